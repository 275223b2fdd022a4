#include "tools.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "Utils/SignalChecks.h"
#include "boundary.h"

namespace {

const char* const NOT_ITERABLE = "parameter must be iterable";
const char* const NOT_INT_LIST = "parameter must be a list of int.";
const char* const NOT_CLAUSE_LIST = "parameter must be a int list.";

// A length hint only sizes the first reservation, so a hint from a careless
// or hostile __len__ cannot ask for more than this many literals up front.
const Py_ssize_t MAX_HINTED_RESERVATION = Py_ssize_t{1} << 20;

// Owns one reference for the length of a scope, whatever leaves it.
struct Reference {
    PyObject* object;
    ~Reference() { Py_XDECREF(object); }
};

// An interrupt or a memory error is not the element's fault: it must reach
// the caller as it is.
bool pending_error_is_refusal() {
    return PyErr_ExceptionMatches(PyExc_Exception) && !PyErr_ExceptionMatches(PyExc_MemoryError);
}

bool fail(const char* message) {
    PyErr_SetString(PyExc_TypeError, message);
    return false;
}

// Where a refusal happens: its message, whether the elements are literals,
// and the clause's index in a list of clauses (-1 outside one).
struct Refusal {
    const char* message;
    bool literals_only;
    Py_ssize_t clause;
};

// At most this many bytes of a refused value's text are shown.
const size_t SHOWN_CHARACTERS = 60;

// The value's repr, cut to SHOWN_CHARACTERS, into `text`; a value whose
// repr fails is shown by its type. False when the repr met an interrupt or
// a memory error, which is left pending for the caller.
bool shown(PyObject* value, std::string& text) {
    Reference repr{PyObject_Repr(value)};
    const char* bytes = repr.object == nullptr ? nullptr : PyUnicode_AsUTF8(repr.object);
    if (bytes == nullptr) {
        if (!pending_error_is_refusal()) return false;
        PyErr_Clear();
        text = std::string("an unprintable ") + Py_TYPE(value)->tp_name;
        return true;
    }
    text = bytes;
    if (text.size() > SHOWN_CHARACTERS) {
        // Cut where a character starts: half a UTF-8 sequence would show as
        // a replacement character.
        size_t cut = SHOWN_CHARACTERS;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
    }
    return true;
}

// The refusal's message alone reads as a refusal of the whole list, "must
// be an int list" of a list of ints that holds a 0, say: for literals it
// goes on with the element refused and where it is.
bool refuse_element(const Refusal& refusal, PyObject* item, Py_ssize_t position) {
    if (PyErr_Occurred() && !pending_error_is_refusal()) return false;
    PyErr_Clear();
    const char* message = refusal.message != nullptr ? refusal.message : NOT_INT_LIST;
    if (!refusal.literals_only) return fail(message);
    std::string text;
    if (!shown(item, text)) return false;
    // One message, of propagate, ends without a full stop.
    const char* stop = message[0] != '\0' && message[std::strlen(message) - 1] == '.' ? "" : ".";
    if (refusal.clause < 0)
        PyErr_Format(PyExc_TypeError, "%s%s It holds %s at position %zd, where a literal is a non-zero int that "
                     "fits in 32 bits.", message, stop, text.c_str(), position);
    else
        PyErr_Format(PyExc_TypeError, "%s%s Clause %zd holds %s at position %zd, where a literal is a non-zero "
                     "int that fits in 32 bits.", message, stop, refusal.clause, text.c_str(), position);
    return false;
}

// A clause that is no iterable is most often a literal given where a list
// of clauses was expected, as in add_clauses([1, 2]).
bool refuse_iterable(const Refusal& refusal, PyObject* obj, const char* otherwise) {
    const char* message = refusal.message != nullptr ? refusal.message : otherwise;
    if (refusal.clause < 0) return fail(message);
    std::string text;
    if (!shown(obj, text)) return false;
    PyErr_Format(PyExc_TypeError, "%s Clause %zd is %s, of type %s, where a clause is a list of literals such as "
                 "[1, -2].", message, refusal.clause, text.c_str(), Py_TYPE(obj)->tp_name);
    return false;
}

bool to_literal(PyObject* item, bool literals_only, int& literal) {
    // An element that is no int converts through __index__ alone. Left to
    // itself, PyLong_AsLongAndOverflow before Python 3.10 falls back to
    // __int__ and so would take 1.5 as 1.
    Reference index{nullptr};
    if (!PyLong_Check(item)) {
        index.object = PyNumber_Index(item);
        if (index.object == nullptr) return false;
        item = index.object;
    }
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(item, &overflow);
    if (overflow != 0 || (value == -1 && PyErr_Occurred()) || value < INT_MIN || value > INT_MAX ||
        (literals_only && (value == 0 || value == INT_MIN)))
        return false;
    literal = static_cast<int>(value);
    return true;
}

// Lists and tuples are read in place. An element's __index__ may run code
// that shrinks the list or frees its item array, so the size and the item
// are read afresh for every element and the item is held while it converts.
bool sequence_to_vector(PyObject* sequence, std::vector<int>& out, const Refusal& refusal) {
    out.reserve(out.size() + static_cast<size_t>(PySequence_Fast_GET_SIZE(sequence)));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence); ++i) {
        Reference item{PySequence_Fast_GET_ITEM(sequence, i)};
        Py_INCREF(item.object);
        int literal;
        if (!to_literal(item.object, refusal.literals_only, literal)) return refuse_element(refusal, item.object, i);
        out.push_back(literal);
    }
    return true;
}

bool iterable_to_vector(PyObject* obj, std::vector<int>& out, const Refusal& refusal) {
    Reference iterator{PyObject_GetIter(obj)};
    if (iterator.object == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
        PyErr_Clear();
        return refuse_iterable(refusal, obj, NOT_ITERABLE);
    }
    Py_ssize_t hint = PyObject_LengthHint(obj, 0);
    if (hint < 0) {
        if (!pending_error_is_refusal()) return false;
        PyErr_Clear();
    }
    out.reserve(out.size() + static_cast<size_t>(std::min(std::max<Py_ssize_t>(hint, 0), MAX_HINTED_RESERVATION)));
    for (Py_ssize_t position = 0;; ++position) {
        Reference item{PyIter_Next(iterator.object)};
        if (item.object == nullptr) return !PyErr_Occurred();
        int literal;
        if (!to_literal(item.object, refusal.literals_only, literal))
            return refuse_element(refusal, item.object, position);
        out.push_back(literal);
    }
}

bool to_vector(PyObject* obj, std::vector<int>& out, const Refusal& refusal) {
    return memory_checked(
        [&] {
            if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) return sequence_to_vector(obj, out, refusal);
            return iterable_to_vector(obj, out, refusal);
        },
        false);
}

}  // namespace

bool Get_Int_Vect_Form_Python_To_C(PyObject* obj, std::vector<int>& out, bool literals_only, const char* refusal) {
    return to_vector(obj, out, Refusal{refusal, literals_only, -1});
}

bool Get_Vector_Of_Ints_Vector_From_Python_To_C(PyObject* obj, std::vector<std::vector<int>*>& out,
                                                bool literals_only) {
    bool converted = memory_checked([&] {
        Reference iterator{PyObject_GetIter(obj)};
        if (iterator.object == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
            PyErr_Clear();
            return fail(NOT_ITERABLE);
        }
        for (;;) {
            Reference clause{PyIter_Next(iterator.object)};
            // A signal that came during the last stretch is handled before
            // the clauses go anywhere, not once they all went in.
            if (clause.object == nullptr) return !PyErr_Occurred() && PyErr_CheckSignals() == 0;
            out.push_back(nullptr);
            out.back() = new std::vector<int>();
            Refusal refusal{NOT_CLAUSE_LIST, literals_only, static_cast<Py_ssize_t>(out.size() - 1)};
            if (!to_vector(clause.object, *out.back(), refusal)) return false;
            if (!signals_handled_after(out.size())) return false;
        }
    }, false);
    if (!converted) Free_Vectors_Memory(out);
    return converted;
}

void Free_Vectors_Memory(std::vector<std::vector<int>*>& vectors) {
    for (std::vector<int>* literals : vectors) delete literals;
    vectors.clear();
}

namespace {

template <typename T, typename Make>
PyObject* vector_to_list(const std::vector<T>* vect, Make make_item) {
    if (vect == nullptr) {
        PyErr_SetString(PyExc_TypeError, "error parsing vector (NULL pointer).");
        return nullptr;
    }
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(vect->size()));
    if (list == nullptr) {
        PyErr_SetString(PyExc_TypeError, "error creating python list object.");
        return nullptr;
    }
    for (size_t i = 0; i < vect->size(); ++i) {
        PyObject* item = make_item((*vect)[i]);
        if (item == nullptr) {
            Py_DECREF(list);
            PyErr_SetString(PyExc_TypeError, "error creating python list object.");
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

}  // namespace

PyObject* Get_Vect_Int_From_C_To_Python(const std::vector<int>* vect) {
    return vector_to_list(vect, [](int v) { return PyLong_FromLong(v); });
}

PyObject* Get_Vect_Double_From_C_To_Python(const std::vector<double>* vect) {
    return vector_to_list(vect, [](double v) { return PyFloat_FromDouble(v); });
}

PyObject* Get_Vector_Of_Ints_Vector_From_C_To_Python(const std::vector<std::vector<int>>& vects) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(vects.size()));
    if (list == nullptr) {
        PyErr_SetString(PyExc_TypeError, "error creating python list object.");
        return nullptr;
    }
    for (size_t i = 0; i < vects.size(); ++i) {
        PyObject* inner = Get_Vect_Int_From_C_To_Python(&vects[i]);
        if (inner == nullptr) {
            Py_DECREF(list);
            PyErr_SetString(PyExc_TypeError, "error parsing C vector.");
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), inner);
    }
    return list;
}
