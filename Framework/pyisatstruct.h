// Leading part of every solver object. Native code outside the solver type
// (the fast readers) reaches the plug-in instance through `isat` alone.
#pragma once

#include <Python.h>

class iSAT;

typedef struct {
    PyObject_HEAD
    iSAT* isat;
} solver_struct;

// The base solver type `PyiSAT`; every solver type derives from it.
extern PyTypeObject PyAbstractSolver_Type;
