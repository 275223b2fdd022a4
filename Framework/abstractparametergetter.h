// Conversions of native parameter cells into interpreter values, shared by
// the getters of current values and of configuration records.
#pragma once

#include <Python.h>

#include <cstdint>

class AbstractParameterGetter {
protected:
    // Replaces a failed conversion's error by the binding's own message.
    static PyObject* checked(PyObject* built);
    static PyObject* fromBool(const void* cell);
    static PyObject* fromInt(const void* cell);
    static PyObject* fromUnsignedInt(const void* cell);
    static PyObject* fromLong(const void* cell);
    static PyObject* fromUnsignedLong(const void* cell);
    static PyObject* fromFloat(const void* cell);
    static PyObject* fromDouble(const void* cell);
    static PyObject* fromText(const void* cell);
};
