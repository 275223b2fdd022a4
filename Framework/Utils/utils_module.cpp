#include "utils_module.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "../boundary.h"
#include "../busymark.h"
#include "../pyisatstruct.h"
#include "BufferUtils.h"
#include "InterpreterLock.h"
#include "ParseAbstract.h"
#include "ParseUtils.h"
#include "PythonCompat.h"

namespace {

const char* kwlistparse[] = {"path", "solver", "return_complete", nullptr};

enum class FormulaKind { CNF, WCNF };

// Ctrl-C, or another signal handler's KeyboardInterrupt or SystemExit, that
// came while the formula was made, and a memory error, are not the formula
// module's fault: they reach the caller as they are.
void replace_failure(const char* message) {
    if (PyErr_ExceptionMatches(PyExc_Exception) && !PyErr_ExceptionMatches(PyExc_MemoryError))
        PyErr_SetString(PyExc_TypeError, message);
}

PyObject* load_object_from_module(const char* module_name, const char* ob_name) {
    PyObject* module = PyImport_ImportModule(module_name);
    if (module == nullptr) {
        replace_failure("ERROR loading the brantel.sat module.");
        return nullptr;
    }
    PyObject* formula = PyObject_CallMethod(module, ob_name, nullptr);
    Py_DECREF(module);
    if (formula == nullptr) replace_failure("ERROR loading the cnf object.");
    return formula;
}

bool set_attribute(PyObject* formula, const char* name, PyObject* value) {
    return value == nullptr || PyObject_SetAttrString(formula, name, value) == 0;
}

bool raise_minimum_vars(PyObject* formula, int32_t num_vars) {
    PyObject* result = PyObject_CallMethod(formula, "set_minimum_vars", "i", num_vars);
    Py_XDECREF(result);
    return result != nullptr;
}

// Each returns the formula, or null (the formula released) with an error set.
PyObject* set_cnf_attributes(PyObject* formula, const formula_odt& formula_info) {
    bool done = set_attribute(formula, "clauses", formula_info.hardClauses) &&
                raise_minimum_vars(formula, formula_info.numVars) &&
                set_attribute(formula, "_header", formula_info.comments);
    if (done) return formula;
    Py_DECREF(formula);
    return nullptr;
}

PyObject* set_wcnf_attributes(PyObject* formula, const formula_odt& formula_info) {
    bool done = set_attribute(formula, "hard_clauses", formula_info.hardClauses) &&
                set_attribute(formula, "soft_clauses", formula_info.softClauses) &&
                raise_minimum_vars(formula, formula_info.numVars) &&
                set_attribute(formula, "_sum_soft_weights", formula_info.sumSoftWeights) &&
                set_attribute(formula, "_header", formula_info.comments);
    if (done) return formula;
    Py_DECREF(formula);
    return nullptr;
}

// Dispatches on the concrete reader, so that each read loop is compiled with
// its reader's byte advance inlined.
template <class Sink>
void read_all(BufferUtil& reader, Sink& sink, FormulaKind kind) {
    if (auto* bz2 = dynamic_cast<BZ2StreamBuffer*>(&reader)) {
        kind == FormulaKind::CNF ? parseCNFFile(*bz2, sink) : parseWCNFFile(*bz2, sink);
    } else {
        auto& gz = static_cast<GZStreamBuffer&>(reader);
        kind == FormulaKind::CNF ? parseCNFFile(gz, sink) : parseWCNFFile(gz, sink);
    }
}

// Lists that the formula does not take over are released with the record.
struct GatheredLists {
    formula_odt& record;
    ~GatheredLists() {
        Py_XDECREF(record.softClauses);
        Py_XDECREF(record.hardClauses);
        Py_XDECREF(record.comments);
        Py_XDECREF(record.sumSoftWeights);
    }
};

// Releases the new formula unless it is handed on.
struct FormulaHolder {
    PyObject* formula;
    ~FormulaHolder() { Py_XDECREF(formula); }
    PyObject* release() {
        PyObject* handed = formula;
        formula = nullptr;
        return handed;
    }
};

const char* const MSG_FILE_PATH = "parameter must be a file path";

PyObject* type_error(const char* message) {
    PyErr_SetString(PyExc_TypeError, message);
    return nullptr;
}

// Messages name the path as given, which need not be valid UTF-8 text.
PyObject* type_error(const std::string& message) {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text != nullptr) {
        PyErr_SetObject(PyExc_TypeError, text);
        Py_DECREF(text);
    }
    return nullptr;
}

// The bytes of a path text as open() spells them for the file system, so
// that a name which is not valid UTF-8 (the interpreter keeps its bytes as
// lone surrogates) names the file it came from. A text the file system's
// encoding cannot spell is taken as UTF-8.
PyObject* path_bytes(PyObject* text) {
    PyObject* encoded = PyUnicode_EncodeFSDefault(text);
    if (encoded != nullptr) return encoded;
    PyErr_Clear();
    return PyUnicode_AsUTF8String(text);
}

// A file that fails on its first line may be packed in a format that the
// readers do not unpack (zlib reads plain and gzip files alike, bzip2 only
// under the .bz2 ending); its leading bytes tell which.
std::string packing_hint(const std::string& path) {
    struct Packing {
        const char* hint;
        const char* magic;
        size_t size;
    };
    static const Packing packings[] = {
        {": the file is xz-compressed; plain, gzip and bzip2 files are read", "\xFD" "7zXZ\x00", 6},
        // The lzma format has no magic number: these are the properties and
        // dictionary sizes its tools write by default.
        {": the file seems lzma-compressed; plain, gzip and bzip2 files are read", "\x5D\x00\x00", 3},
        {": the file is zstd-compressed; plain, gzip and bzip2 files are read", "\x28\xB5\x2F\xFD", 4},
        {": the file is lz4-compressed; plain, gzip and bzip2 files are read", "\x04\x22\x4D\x18", 4},
        {": the file is a zip archive; plain, gzip and bzip2 files are read", "PK\x03\x04", 4},
        {": the file is a 7z archive; plain, gzip and bzip2 files are read", "7z\xBC\xAF\x27\x1C", 6},
        {": the file is bzip2-compressed, which is read under a name ending in .bz2", "BZh", 3},
    };
    // Under that ending the bytes were bzip2 data already.
    if (path.size() > 3 && str_ends_with(path, ".bz2")) return "";
    char head[6] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "";
    size_t read = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    for (const Packing& packing : packings)
        if (read >= packing.size && std::memcmp(head, packing.magic, packing.size) == 0) return packing.hint;
    return "";
}

PyObject* read_formula(const std::string& path, PyObject* solver, int i_return_entire_formula, FormulaKind kind) {
    InterpreterLock lock;
    std::unique_ptr<BufferUtil> reader = BufferUtilOpenCompressed(path, &lock);

    FormulaHolder formula{
        load_object_from_module("brantel.formulas", kind == FormulaKind::CNF ? "CNF" : "WCNF")};
    if (formula.formula == nullptr) return nullptr;

    iSAT* target = nullptr;
    // Other threads run while the solver is fed; they must not use it meanwhile.
    std::optional<BusyMark> mark;
    if (solver != nullptr) {
        if (!PyObject_TypeCheck(solver, &PyAbstractSolver_Type))
            return type_error("parameters must be a file path and a pyisat.");
        mark.emplace(solver);
        if (!mark->acquire()) return nullptr;
        target = reinterpret_cast<solver_struct*>(solver)->isat;
    }

    CollectorPause pause;
    formula_odt record{};
    GatheredLists owner{record};
    {
        ParseAbstract sink(target, &record, &lock);
        bool collect_hard = i_return_entire_formula || target == nullptr;
        if (collect_hard) sink.mustAllocateHard();
        if (kind == FormulaKind::WCNF) sink.mustAllocateSoft();
        sink.mustAllocateComments();
        if (target != nullptr) lock.startReleasing();
        try {
            read_all(*reader, sink, kind);
        } catch (LocatedParsingException& error) {
            lock.stopReleasing();
            if (reader->lineNumber() == 1) error.suggest(packing_hint(path));
            error.locate(path, reader->lineNumber());
            throw;
        } catch (...) {
            lock.stopReleasing();
            throw;
        }
        lock.stopReleasing();
        sink.finish();
        if (kind == FormulaKind::WCNF) record.sumSoftWeights = sink.sumSoftWeights();
    }
    reader.reset();

    PyObject* loaded = formula.release();
    return kind == FormulaKind::CNF ? set_cnf_attributes(loaded, record) : set_wcnf_attributes(loaded, record);
}

// Both ways in, the module functions and the solver methods, end here, so
// that one file fails the same way through either.
PyObject* load(PyObject* path_argument, PyObject* solver, int i_return_entire_formula, FormulaKind kind) {
    std::string path;
    if (!path_text(path_argument, path)) {
        PyErr_Clear();
        return type_error(MSG_FILE_PATH);
    }
    prepare_exception_state();
    try {
        return read_formula(path, solver, i_return_entire_formula, kind);
    } catch (const LoadInterrupted&) {
        return nullptr;
    } catch (const BrantelException& error) {
        // An interpreter object the reader could not allocate has set
        // MemoryError already; that, not the reader's report, is the cause.
        if (PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
        return type_error(std::string(error.what()));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& error) {
        return type_error(std::string(error.what()));
    } catch (...) {
        return type_error("Unexpected native error while loading a formula");
    }
}

PyObject* load_from_arguments(PyObject* args, PyObject* kwds, FormulaKind kind) {
    PyObject* path = nullptr;
    PyObject* solver = nullptr;
    int return_complete = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|Op", const_cast<char**>(kwlistparse), &path, &solver,
                                     &return_complete)) {
        PyErr_Clear();
        return type_error(MSG_FILE_PATH);
    }
    return load(path, solver, return_complete, kind);
}

// Converters read texts, not files: their input ends as a text does.
PyObject* raise_text_error(const UnexpectedInputException& error) {
    if (error.byte == END_OF_INPUT) return type_error("Parsing Error. Unexpected end of text");
    return type_error(std::string(error.what()));
}

// An optional sign, then digits, within the 32-bit signed range.
bool parse_int32(const char* text, int32_t& value, int& offending) {
    const char* cursor = text;
    bool negative = *cursor == '-';
    if (*cursor == '-' || *cursor == '+') ++cursor;
    if (!isDigit(static_cast<unsigned char>(*cursor))) {
        offending = *cursor == '\0' ? END_OF_INPUT : static_cast<unsigned char>(*cursor);
        return false;
    }
    int64_t magnitude = 0;
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; *cursor != '\0'; ++cursor) {
        unsigned char byte = static_cast<unsigned char>(*cursor);
        magnitude = magnitude * 10 + (byte - '0');
        if (!isDigit(byte) || magnitude > limit) {
            offending = byte;
            return false;
        }
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

bool path_text(PyObject* argument, std::string& path) {
    PyObject* fspath = PyOS_FSPath(argument);
    if (fspath == nullptr) return false;
    PyObject* encoded = PyUnicode_Check(fspath) ? path_bytes(fspath) : nullptr;
    Py_DECREF(fspath);
    if (encoded == nullptr) return false;
    const char* bytes = PyBytes_AS_STRING(encoded);
    size_t length = static_cast<size_t>(PyBytes_GET_SIZE(encoded));
    bool usable = std::strlen(bytes) == length;
    if (usable) path.assign(bytes, length);
    Py_DECREF(encoded);
    return usable;
}

PyObject* Utils_fast_parse_int(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    int32_t value = 0;
    int offending = 0;
    if (parse_int32(text, value, offending)) return PyLong_FromLong(value);
    return raise_text_error(UnexpectedInputException(offending));
}

PyObject* Utils_fast_parse_int_vect(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    std::vector<int32_t> lits;
    try {
        StringBuffer in(text);
        readVector(in, lits);
    } catch (const UnexpectedInputException& error) {
        return raise_text_error(error);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(lits.size()));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < lits.size(); ++i) {
        PyObject* lit = PyLong_FromLong(lits[i]);
        if (lit == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), lit);
    }
    return list;
}

PyObject* Utils_fast_parse_cnf(PyObject*, PyObject* args, PyObject* kwds) {
    return load_from_arguments(args, kwds, FormulaKind::CNF);
}

PyObject* Utils_fast_parse_wcnf(PyObject*, PyObject* args, PyObject* kwds) {
    return load_from_arguments(args, kwds, FormulaKind::WCNF);
}

PyObject* Utils_fast_parse_cnf_parsed(PyObject* path, PyObject* solver, int i_return_entire_formula) {
    return load(path, solver, i_return_entire_formula, FormulaKind::CNF);
}

PyObject* Utils_fast_parse_wcnf_parsed(PyObject* path, PyObject* solver, int i_return_entire_formula) {
    return load(path, solver, i_return_entire_formula, FormulaKind::WCNF);
}
