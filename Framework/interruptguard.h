// Guard around the long plug-in calls (adding many clauses, solving,
// propagating): the interpreter lock is released for the length of the call
// and, in the main thread, Ctrl-C abandons the call by a jump back here, the
// object is cancelled and TypeError is raised instead of KeyboardInterrupt.
#pragma once

#include <Python.h>

#include <csetjmp>

#include "boundary.h"
#include "branteldec.h"

extern sigjmp_buf environment;

// In the main thread: disarms `env` and installs `handler` for SIGINT,
// answering the handler it replaced. Elsewhere: nothing, answers nullptr.
PyOS_sighandler_t set_siginit_solve(PyOS_sighandler_t handler, sigjmp_buf env);
// In the main thread: puts `previous` back for SIGINT.
void free_sigint_solve(PyOS_sighandler_t previous);
bool sigint_check_env_init(const sigjmp_buf env);
void sigint_handler(int signal_number);
bool is_main_thread();
// Records the thread whose call is about to be armed.
void note_armed_thread();

// Runs `call` without the interpreter lock. True when it ended normally;
// otherwise the interpreter error is set (plug-in failure or Ctrl-C).
template <typename Call>
bool run_guarded(PyObject* self, Call&& call) {
    const char* const type_name = Py_TYPE(self)->tp_name;
    const bool main_thread = is_main_thread();
    PyOS_sighandler_t const previous = set_siginit_solve(sigint_handler, environment);
    PyThreadState* const state = PyEval_SaveThread();
    if (main_thread) {
        note_armed_thread();
        if (sigsetjmp(environment, 1) != 0) {
            PyEval_RestoreThread(state);
            free_sigint_solve(previous);
            reinterpret_cast<PyAbstractSolver*>(self)->cancelled = true;
            PyErr_SetString(PyExc_TypeError, "Interrupted solver with KeyboardInterrupt");
            return false;
        }
    }
    PluginFailure failure = call_plugin(type_name, call);
    PyEval_RestoreThread(state);
    free_sigint_solve(previous);
    if (!failure) return true;
    raise_failure(failure, Boundary::Method);
    return false;
}
