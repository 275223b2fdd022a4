// One call at a time per solver object. The long calls run without the
// interpreter lock, so another thread could otherwise reach the same plug-in
// instance mid-search, which the libraries answer by aborting the process.
// A call holds the object's mark for its length; a call that finds it taken
// is refused rather than made to wait, since waiting for a search that may
// run for hours would look like a hang. Only `interrupt`, which the
// libraries allow during a search, goes without the mark.
//
//     BusyMark mark(self);
//     if (!mark.acquire()) return nullptr;   // TypeError is set
//     ...                                    // released when mark goes
#pragma once

#include <Python.h>

#include "pyisatstruct.h"

class BusyMark {
public:
    // `solver` is a solver object; nothing is taken before acquire.
    explicit BusyMark(PyObject* solver) : busy_(reinterpret_cast<solver_struct*>(solver)->busy) {}
    ~BusyMark() {
        // A lock's release: a full barrier here would be much of a short call.
        if (held_) busy_.store(false, std::memory_order_release);
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

    // Takes the mark if it is free. False, with TypeError "Solver is busy in
    // another thread" set, when another call holds it.
    bool acquire() {
        if (!held_) held_ = !busy_.exchange(true, std::memory_order_acquire);
        if (!held_) PyErr_SetString(PyExc_TypeError, "Solver is busy in another thread");
        return held_;
    }

private:
    std::atomic<bool>& busy_;
    bool held_ = false;
};
