// Which plug-in library serves which solver type. Filled once, by the first
// initialisation of the module; only read afterwards.
#pragma once

#include <Python.h>

#include "isat.h"

struct SolverHandle {
    PyTypeObject* tp;
    void* handle;
    create_isat_solver_fn create;
    destroy_isat_solver_fn destroy;
    configurable_isat_solver_fn configurable;  // null when the plug-in has none
};

// The library handle registered for exactly `type`, or nullptr.
void* get_brantel_solver_handler(PyTypeObject* type);

// The plug-in that serves objects of `type`: the registry entry of `type` or
// of its nearest base that has one (so Python subclasses of a solver type
// keep their plug-in). nullptr for PyiSAT and its direct subclasses.
const SolverHandle* find_serving_plugin(PyTypeObject* type);
