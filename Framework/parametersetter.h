#pragma once

#include <Python.h>

#include "isat.h"

class ParameterSetter {
public:
    // Sets one parameter of `solver` from an interpreter key and value.
    // False with the interpreter error set on failure; `type_name` names the
    // solver type in the unrecoverable-error line.
    static bool setParameter(iSAT* solver, const char* type_name, PyObject* key, PyObject* value);
};
