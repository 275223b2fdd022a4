/*
 * Turns a raw memory cell of a known type into a new Python object. Numeric cells are copied out
 * through read_cell, text is read in place, and every result passes through checked, so a failed
 * conversion surfaces as one TypeError.
 */
#include "abstractparametergetter.h"

#include <cstring>

namespace {
// Copying the bytes keeps the read defined even where the cell is not aligned for T.
template <typename T>
T read_cell(const void* cell) {
    T value;
    std::memcpy(&value, cell, sizeof(T));
    return value;
}
}  // namespace

PyObject* AbstractParameterGetter::checked(PyObject* built) {
    if (built == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "error parsing returned argument.");
    }
    return built;
}

PyObject* AbstractParameterGetter::fromBool(const void* cell) {
    return checked(PyBool_FromLong(read_cell<bool>(cell)));
}

// Unsigned cells are read as the signed numbers of their width.
PyObject* AbstractParameterGetter::fromInt(const void* cell) {
    return checked(Py_BuildValue("i", read_cell<int32_t>(cell)));
}

// A cell holding 4294967295 comes out as -1.
PyObject* AbstractParameterGetter::fromUnsignedInt(const void* cell) { return fromInt(cell); }

PyObject* AbstractParameterGetter::fromLong(const void* cell) {
    return checked(Py_BuildValue("L", static_cast<long long>(read_cell<int64_t>(cell))));
}

PyObject* AbstractParameterGetter::fromUnsignedLong(const void* cell) { return fromLong(cell); }

PyObject* AbstractParameterGetter::fromFloat(const void* cell) {
    return checked(Py_BuildValue("d", static_cast<double>(read_cell<float>(cell))));
}

PyObject* AbstractParameterGetter::fromDouble(const void* cell) {
    return checked(Py_BuildValue("d", read_cell<double>(cell)));
}

PyObject* AbstractParameterGetter::fromText(const void* cell) {
    // The cell itself holds the characters, not a pointer to them, and must end in a NUL byte.
    return checked(Py_BuildValue("s", static_cast<const char*>(cell)));
}
