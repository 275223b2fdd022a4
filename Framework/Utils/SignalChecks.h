// Signal checks inside the long loops that run with the interpreter lock
// held. The interpreter runs a signal's handler only between its own steps,
// so without them Ctrl-C would wait until a loop over millions of clauses
// has ended; checked every few thousand items, as the interpreter's own long
// loops do, they cost nothing visible.
#pragma once

#include <Python.h>

#include <cstddef>

constexpr size_t ITEMS_BETWEEN_SIGNAL_CHECKS = 4096;

// False, with the handler's exception set, when a handler raised; checks
// only after every ITEMS_BETWEEN_SIGNAL_CHECKS items done.
inline bool signals_handled_after(size_t items_done) {
    return items_done % ITEMS_BETWEEN_SIGNAL_CHECKS != 0 || PyErr_CheckSignals() == 0;
}
