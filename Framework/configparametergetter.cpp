/*
 * Turns a plug-in's description of a configuration parameter into Python objects for the
 * configuration dictionary. Bounds and default arrive as untyped cells, and toPyObj lets the
 * parameter's kind decide how each is read, so kind and cell must belong together. A kind other
 * than long, double or bool ends in a TypeError.
 */
#include "configparametergetter.h"

namespace {
PyObject* unsupported_kind() {
    PyErr_SetString(PyExc_TypeError, "config parameter type not supported.");
    return nullptr;
}
}  // namespace

PyObject* ConfigParameterGetter::getType(const BrantelConfigParameter& parameter) {
    switch (parameter.getType()) {
        case BRAN_CONFIG_LONG: return checked(PyUnicode_FromString("integer"));
        case BRAN_CONFIG_DOUBLE: return checked(PyUnicode_FromString("real"));
        case BRAN_CONFIG_BOOL: return checked(PyUnicode_FromString("bool"));
        default: return unsupported_kind();
    }
}

PyObject* ConfigParameterGetter::getDomain(const BrantelConfigParameter& parameter) {
    PyObject* lower = toPyObj(parameter.getLowerBound(), parameter.getType());
    if (lower == nullptr) return nullptr;
    PyObject* upper = toPyObj(parameter.getUpperBound(), parameter.getType());
    if (upper == nullptr) {
        Py_DECREF(lower);
        return nullptr;
    }
    PyObject* domain = PyList_New(2);
    if (domain == nullptr) {
        Py_DECREF(lower);
        Py_DECREF(upper);
        return checked(nullptr);
    }
    // PyList_SET_ITEM takes over both references, so neither bound is released after this. Before
    // this point each failure path has to release what it already holds.
    PyList_SET_ITEM(domain, 0, lower);
    PyList_SET_ITEM(domain, 1, upper);
    return domain;
}

PyObject* ConfigParameterGetter::getDefaultValue(const BrantelConfigParameter& parameter) {
    return toPyObj(parameter.getDefaultValue(), parameter.getType());
}

PyObject* ConfigParameterGetter::toPyObj(const void* cell, BRANTEL_CONFIG_PARAMETER_TYPE kind) {
    switch (kind) {
        case BRAN_CONFIG_LONG: return fromLong(cell);
        case BRAN_CONFIG_DOUBLE: return fromDouble(cell);
        case BRAN_CONFIG_BOOL: return fromBool(cell);
        default: return unsupported_kind();
    }
}
