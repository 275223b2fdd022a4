#include "utils_module.h"

#include <climits>
#include <memory>
#include <new>
#include <string>

#include "../pyisatstruct.h"
#include "BufferUtils.h"
#include "ParseAbstract.h"
#include "ParseUtils.h"

namespace {

const char* kwlistparse[] = {"path", "solver", "return_complete", nullptr};

enum class FormulaKind { CNF, WCNF };

PyObject* load_object_from_module(const char* module_name, const char* ob_name) {
    PyObject* module = PyImport_ImportModule(module_name);
    if (module == nullptr) {
        PyErr_SetString(PyExc_TypeError, "ERROR loading the brantel.sat module.");
        return nullptr;
    }
    PyObject* formula = PyObject_CallMethod(module, ob_name, nullptr);
    Py_DECREF(module);
    if (formula == nullptr) PyErr_SetString(PyExc_TypeError, "ERROR loading the cnf object.");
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
    PyObject* sum = weightObject(rounded_value_t(formula_info.sumSoftWeights));
    bool done = sum != nullptr && set_attribute(formula, "hard_clauses", formula_info.hardClauses) &&
                set_attribute(formula, "soft_clauses", formula_info.softClauses) &&
                raise_minimum_vars(formula, formula_info.numVars) &&
                set_attribute(formula, "_sum_soft_weights", sum) &&
                set_attribute(formula, "_header", formula_info.comments);
    Py_XDECREF(sum);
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

// Pauses the cyclic collector for one load. The lists built hold only ints
// and can form no cycle, yet every few hundred of them would start a
// collection that walks all those built so far.
class CollectorPause {
public:
#if PY_VERSION_HEX >= 0x030A0000
    CollectorPause() : wasEnabled(PyGC_Disable()) {}
    ~CollectorPause() {
        if (wasEnabled) PyGC_Enable();
    }

private:
    int wasEnabled;
#endif
};

// Lists that the formula does not take over are released with the record.
struct GatheredLists {
    formula_odt& record;
    ~GatheredLists() {
        Py_XDECREF(record.softClauses);
        Py_XDECREF(record.hardClauses);
        Py_XDECREF(record.comments);
    }
};

PyObject* load(const char* fpath, PyObject* solver, int i_return_entire_formula, FormulaKind kind) {
    std::unique_ptr<BufferUtil> reader;
    try {
        reader = BufferUtilOpenCompressed(fpath);
    } catch (const BrantelException& error) {
        PyErr_SetString(PyExc_TypeError, error.what());
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }

    PyObject* formula = load_object_from_module("brantel.formulas", kind == FormulaKind::CNF ? "CNF" : "WCNF");
    if (formula == nullptr) return nullptr;

    iSAT* target = nullptr;
    if (solver != nullptr) {
        if (!PyObject_TypeCheck(solver, &PyAbstractSolver_Type)) {
            Py_DECREF(formula);
            PyErr_SetString(PyExc_TypeError, "parameters must be a file path and a pyisat.");
            return nullptr;
        }
        target = reinterpret_cast<solver_struct*>(solver)->isat;
    }

    CollectorPause pause;
    formula_odt record{};
    GatheredLists owner{record};
    try {
        ParseAbstract sink(target, &record);
        bool collect_hard = i_return_entire_formula || target == nullptr;
        if (collect_hard) sink.mustAllocateHard();
        if (kind == FormulaKind::WCNF) sink.mustAllocateSoft();
        sink.mustAllocateComments();
        read_all(*reader, sink, kind);
        sink.finish();
    } catch (const BrantelException& error) {
        Py_DECREF(formula);
        PyErr_SetString(PyExc_TypeError, error.what());
        return nullptr;
    } catch (const std::bad_alloc&) {
        Py_DECREF(formula);
        return PyErr_NoMemory();
    } catch (...) {
        Py_DECREF(formula);
        throw;
    }
    reader.reset();

    return kind == FormulaKind::CNF ? set_cnf_attributes(formula, record) : set_wcnf_attributes(formula, record);
}

PyObject* load_from_arguments(PyObject* args, PyObject* kwds, FormulaKind kind) {
    const char* path = nullptr;
    PyObject* solver = nullptr;
    int return_complete = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|Op", const_cast<char**>(kwlistparse), &path, &solver,
                                     &return_complete)) {
        PyErr_SetString(PyExc_TypeError, "parameter must be a file path");
        return nullptr;
    }
    try {
        return load(path, solver, return_complete, kind);
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_TypeError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_TypeError, "Unexpected native error while loading a formula");
    }
    return nullptr;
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

PyObject* Utils_fast_parse_int(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    int32_t value = 0;
    int offending = 0;
    if (parse_int32(text, value, offending)) return PyLong_FromLong(value);
    try {
        failAt(offending);
    } catch (const BrantelException& error) {
        PyErr_SetString(PyExc_TypeError, error.what());
    }
    return nullptr;
}

PyObject* Utils_fast_parse_int_vect(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    std::vector<int32_t> lits;
    try {
        StringBuffer in(text);
        readVector(in, lits);
    } catch (const BrantelException& error) {
        PyErr_SetString(PyExc_TypeError, error.what());
        return nullptr;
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

PyObject* Utils_fast_parse_cnf_parsed(const char* fpath, PyObject* solver, int i_return_entire_formula) {
    return load(fpath, solver, i_return_entire_formula, FormulaKind::CNF);
}

PyObject* Utils_fast_parse_wcnf_parsed(const char* fpath, PyObject* solver, int i_return_entire_formula) {
    return load(fpath, solver, i_return_entire_formula, FormulaKind::WCNF);
}
