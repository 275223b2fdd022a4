// The interpreter lock during one load, and the load's look-out for signals.
#pragma once

#include <Python.h>

#include "BufferUtils.h"

// Thrown when a signal handler raised during a load; the interpreter's
// exception (KeyboardInterrupt for Ctrl-C) is already set.
struct LoadInterrupted {};

// Signals are looked for at every block read and whenever a system call of
// the reader was interrupted. While the load only feeds a solver, the lock
// is given up at every block and taken back on demand to build interpreter
// objects, so that other threads run, and may interrupt the solver, during
// a long read. Giving it up once per block, not once per object, keeps a
// busy thread from making the load wait for the lock at every clause.
class InterpreterLock final : public InputWatcher {
public:
    InterpreterLock() = default;
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;
    ~InterpreterLock() { take(); }

    void take() {
        if (saved == nullptr) return;
        PyEval_RestoreThread(saved);
        saved = nullptr;
    }

    void startReleasing() {
        releasing = true;
        release();
    }

    void stopReleasing() {
        take();
        releasing = false;
    }

    void poll() override {
        take();
        if (PyErr_CheckSignals() != 0) throw LoadInterrupted();
        if (releasing) release();
    }

private:
    void release() {
        if (saved == nullptr) saved = PyEval_SaveThread();
    }

    bool releasing = false;
    PyThreadState* saved = nullptr;
};
