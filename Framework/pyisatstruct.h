// Leading part of every solver object. Native code outside the solver type
// (the fast readers) reaches the plug-in instance through `isat` alone.
#pragma once

#include <Python.h>

#include <atomic>

class iSAT;

typedef struct {
    PyObject_HEAD
    iSAT* isat;
    // Set while one call uses the instance; see busymark.h.
    std::atomic<bool> busy;
} solver_struct;

// The base solver type `PyiSAT`; every solver type derives from it.
extern PyTypeObject PyAbstractSolver_Type;
