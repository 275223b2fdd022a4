// Records filled while one DIMACS file is read.
#pragma once

#include <Python.h>

#include <cstdint>

// What one load has gathered. Created zeroed: no lists, no counts.
struct formula_odt {
    PyObject* softClauses;  // (weight, clause) pairs, or null when not collected
    PyObject* hardClauses;  // clauses as lists of ints, or null when not collected
    PyObject* comments;     // comment texts, or null when not collected
    int32_t numVars;        // largest absolute literal read
    int32_t numClauses;     // hard and soft clauses read
    long double sumSoftWeights;
    long double topWeight;
    bool loaded;            // the input was read to its end
};

// One soft weight as read, with its truncation toward zero. `fitsInt64` is
// false when the weight lies outside the signed 64-bit range, where
// truncation has no meaning.
struct rounded_value_t {
    long double origin;
    int64_t rounded;
    bool fitsInt64;

    explicit rounded_value_t(long double value)
        : origin(value), rounded(inInt64Range(value) ? static_cast<int64_t>(value) : 0), fitsInt64(inInt64Range(value)) {}

    static bool inInt64Range(long double value) {
        return value >= -9223372036854775808.0L && value < 9223372036854775808.0L;
    }
};

// The weight and largest variable of one WCNF clause.
struct weight_clause {
    long double weight;
    int32_t maxVar;
};
