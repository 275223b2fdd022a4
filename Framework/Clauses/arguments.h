// The argument count check of the formulas' fast-call functions.
#ifndef BRANTEL_CLAUSES_ARGUMENTS_H
#define BRANTEL_CLAUSES_ARGUMENTS_H

#include <Python.h>

inline bool arity_is(Py_ssize_t nargs, Py_ssize_t expected, const char* name) {
    if (nargs == expected) return true;
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments (%zd given)", name, expected, nargs);
    return false;
}

#endif
