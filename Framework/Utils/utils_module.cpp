// Placeholder bodies until the fast readers land; they keep the module linkable.
#include "utils_module.h"

static PyObject* not_ready() {
    PyErr_SetString(PyExc_NotImplementedError, "fast DIMACS readers are not built yet");
    return nullptr;
}

PyObject* Utils_fast_parse_int(PyObject*, PyObject*) { return not_ready(); }
PyObject* Utils_fast_parse_int_vect(PyObject*, PyObject*) { return not_ready(); }
PyObject* Utils_fast_parse_cnf(PyObject*, PyObject*, PyObject*) { return not_ready(); }
PyObject* Utils_fast_parse_wcnf(PyObject*, PyObject*, PyObject*) { return not_ready(); }
PyObject* Utils_fast_parse_cnf_parsed(const char*, PyObject*, int) { return not_ready(); }
PyObject* Utils_fast_parse_wcnf_parsed(const char*, PyObject*, int) { return not_ready(); }
