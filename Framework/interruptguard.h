// Guard around the long plug-in calls (adding many clauses, solving,
// propagating): the interpreter lock is released for the length of the call
// and, in the main thread, Ctrl-C ends the call early: the object is
// cancelled and TypeError is raised instead of KeyboardInterrupt.
//
// Ctrl-C stops the call through the plug-in's own interrupt request, never by
// jumping out of the plug-in from the signal handler. Such a jump lands
// wherever the plug-in happened to be, often inside the allocator or while a
// lock is held: the heap is left half-updated or its lock taken for good, and
// the process later aborts ("free(): invalid pointer") or hangs, in the
// instance's destruction or in any other allocation. So the SIGINT handler
// only records the signal and wakes a helper thread, which asks the running
// instance to stop exactly as a timer thread calling `interrupt` would. The
// call returns by itself and leaves the instance whole, so it is destroyed
// with its object as usual.
#pragma once

#include <Python.h>

#include "boundary.h"
#include "branteldec.h"

// In the main thread, unless SIGINT is ignored: installs sigint_handler for
// SIGINT, makes Ctrl-C stop `instance` until disarm_ctrl_c and answers the
// handler it replaced. Otherwise: nothing, answers nullptr.
PyOS_sighandler_t arm_ctrl_c(iSAT* instance, const char* type_name);
// In the main thread: puts `previous` back for SIGINT, then waits until no
// stop request is being made of the instance. True when Ctrl-C came while
// the call was armed.
bool disarm_ctrl_c(PyOS_sighandler_t previous);
// True in the armed thread once Ctrl-C asked its call to stop; loops of
// several plug-in calls check it between calls.
bool ctrl_c_pending();
void sigint_handler(int signal_number);
bool is_main_thread();

// Runs `call` without the interpreter lock. True when it ended normally;
// otherwise the interpreter error is set (plug-in failure or Ctrl-C). Ctrl-C
// wins over a plug-in failure: the instance was asked to stop either way.
template <typename Call>
bool run_guarded(PyObject* self, Call&& call) {
    const char* const type_name = Py_TYPE(self)->tp_name;
    PyOS_sighandler_t const previous = arm_ctrl_c(solver_of(self), type_name);
    PyThreadState* const state = PyEval_SaveThread();
    PluginFailure failure = call_plugin(type_name, call);
    const bool interrupted = disarm_ctrl_c(previous);
    PyEval_RestoreThread(state);
    if (interrupted) {
        reinterpret_cast<PyAbstractSolver*>(self)->cancelled = true;
        PyErr_SetString(PyExc_TypeError, "Interrupted solver with KeyboardInterrupt");
        return false;
    }
    if (!failure) return true;
    raise_failure(failure, Boundary::Method);
    return false;
}
