#include "tools.h"

#include <climits>

namespace {

const char* const NOT_ITERABLE = "parameter must be iterable";
const char* const NOT_INT_LIST = "parameter must be a list of int.";
const char* const NOT_CLAUSE_LIST = "parameter must be a int list.";

bool to_literal(PyObject* item, bool literals_only, int& literal) {
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(item, &overflow);
    if (overflow != 0 || (value == -1 && PyErr_Occurred()) || value < INT_MIN || value > INT_MAX ||
        (literals_only && (value == 0 || value == INT_MIN))) {
        PyErr_Clear();
        return false;
    }
    literal = static_cast<int>(value);
    return true;
}

bool fail(const char* message) {
    PyErr_SetString(PyExc_TypeError, message);
    return false;
}

}  // namespace

bool Get_Int_Vect_Form_Python_To_C(PyObject* obj, std::vector<int>& out, bool literals_only) {
    if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(obj);
        PyObject** items = PySequence_Fast_ITEMS(obj);
        out.reserve(out.size() + static_cast<size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            int literal;
            if (!to_literal(items[i], literals_only, literal)) return fail(NOT_INT_LIST);
            out.push_back(literal);
        }
        return true;
    }
    PyObject* iterator = PyObject_GetIter(obj);
    if (iterator == nullptr) return fail(NOT_ITERABLE);
    Py_ssize_t hint = PyObject_LengthHint(obj, 0);
    if (hint > 0) out.reserve(out.size() + static_cast<size_t>(hint));
    PyErr_Clear();
    PyObject* item;
    while ((item = PyIter_Next(iterator)) != nullptr) {
        int literal;
        bool converted = to_literal(item, literals_only, literal);
        Py_DECREF(item);
        if (!converted) {
            Py_DECREF(iterator);
            return fail(NOT_INT_LIST);
        }
        out.push_back(literal);
    }
    Py_DECREF(iterator);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return fail(NOT_INT_LIST);
    }
    return true;
}

bool Get_Vector_Of_Ints_Vector_From_Python_To_C(PyObject* obj, std::vector<std::vector<int>*>& out,
                                                bool literals_only) {
    PyObject* iterator = PyObject_GetIter(obj);
    if (iterator == nullptr) return fail(NOT_ITERABLE);
    PyObject* clause;
    while ((clause = PyIter_Next(iterator)) != nullptr) {
        auto* literals = new std::vector<int>();
        bool converted = Get_Int_Vect_Form_Python_To_C(clause, *literals, literals_only);
        Py_DECREF(clause);
        out.push_back(literals);
        if (!converted) break;
    }
    Py_DECREF(iterator);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        Free_Vectors_Memory(out);
        return fail(NOT_CLAUSE_LIST);
    }
    return true;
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
