// quellon's private functions that encode with PBLib straight into a
// plug-in solver. Each takes the solver, the literals, their weights, the
// bound, the highest variable in use and the encoding's name, and answers
// the new highest variable and the number of clauses it added:
//
//     _pblib_at_most_into(solver, literals, weights, bound, top_var, "bdd" | "binarymerge")
//         -> (top_var, added)
//     _pblib_incremental_at_most_into(solver, literals, weights, bound, top_var, "adder" | "card"[, hold])
//         -> (top_var, added, constraint)
//     _pblib_add_held(constraint) -> added
//     _pblib_tighten_into(constraint, bound) -> (top_var, added)
//
// The incremental constraint keeps its solver alive and tightens into it.
// With `hold` true its first clauses (`added` counts them) stay in the
// constraint until _pblib_add_held adds them, so that the caller can weigh
// the encoding before the solver has it; dropped, they are freed with it.
//
// Each answers None instead once the solver's interrupt is requested, before
// the call or while it builds: the build stops there, and the clauses added
// before stay in the solver. A tightening cut short, by that or by an error,
// leaves a constraint that refuses to be tightened again; _pblib_add_held
// keeps the clauses it did not add, and adds them when called again. A
// signal handler's exception, KeyboardInterrupt among them, comes out of the
// call as it comes out of a solver call.
#pragma once

#include <Python.h>

PyObject* PBLib_At_Most_Into(PyObject* module, PyObject* args);
PyObject* PBLib_Incremental_At_Most_Into(PyObject* module, PyObject* args);
PyObject* PBLib_Add_Held(PyObject* module, PyObject* constraint);
PyObject* PBLib_Tighten_Into(PyObject* module, PyObject* args);
