// Records filled while one DIMACS file is read.
#pragma once

#include <Python.h>

#include <cstdint>

// What one load has gathered. Created zeroed: no lists, no counts.
struct formula_odt {
    PyObject* softClauses;     // (weight, clause) pairs, or null when not collected
    PyObject* hardClauses;     // clauses as lists of ints, or null when not collected
    PyObject* comments;        // comment texts, or null when not collected
    PyObject* sumSoftWeights;  // the sum of the soft weights, once the input is read
    int32_t numVars;           // largest absolute literal read
    bool loaded;               // the input was read to its end
};
