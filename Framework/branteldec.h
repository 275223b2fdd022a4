// The solver object record and the functions of the solver types.
#pragma once

#include <Python.h>

#include <atomic>

#include "isat.h"
#include "pyisatstruct.h"

typedef struct {
    solver_struct solverstruct;
    iSAT* solver;
    bool cancelled;
    // Raised by `interrupt`, lowered by `clear_interrupt`: the plug-ins keep
    // a request until it is withdrawn, but offer no way to ask whether one
    // is pending, which the native work between searches needs to know.
    std::atomic<bool> interrupt_requested;
} PyAbstractSolver;

extern PyMethodDef PyAbstractSolver_methods[];

// Fills the static base type; called by the module start-up before readying it.
void PyAbstractSolver_Prepare_Type();

PyObject* PyAbstractSolver_New(PyTypeObject* type, PyObject* args, PyObject* kwds);
// Second half of creation, shared with clone: wraps `instance` (owned from
// then on) in a new object of `type` and applies the keyword parameters.
PyObject* InstantiatePyAbstractSolver(PyTypeObject* type, iSAT* instance, PyObject* kwds);
void PyAbstractSolver_Dealloc(PyObject* self);
// Destruction of the heap types made for plug-ins: also drops the
// reference that each instance holds on its heap type.
void PyPluginSolver_Dealloc(PyObject* self);

PyObject* PyAbstractSolver_Set_Parameter(PyObject* self, PyObject* args);
PyObject* PyAbstractSolver_Get_Parameter(PyObject* self, PyObject* args);
PyObject* PyAbstractSolver_Get_Config(PyObject* cls, PyObject* unused);

// Fails with TypeError "Interrupted solver cannot be called again" when the
// object was cancelled by Ctrl-C; true when it may still be used.
bool solver_is_usable(PyObject* self);

inline iSAT* solver_of(PyObject* self) { return reinterpret_cast<PyAbstractSolver*>(self)->solver; }

// True once `interrupt` asked the solver of `self` to stop and
// `clear_interrupt` has not withdrawn the request. Safe without the
// interpreter lock.
inline bool interrupt_requested(PyObject* self) {
    return reinterpret_cast<PyAbstractSolver*>(self)->interrupt_requested.load(std::memory_order_relaxed);
}

// quellon's private _interrupt_requested(solver): interrupt_requested of a
// solver object, for the clauses that Python hands over in slices.
PyObject* PyAbstractSolver_Interrupt_Requested(PyObject* module, PyObject* solver);
