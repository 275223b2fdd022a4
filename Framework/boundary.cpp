/*
 * Gives failures their final form: a recorded one becomes a pending Python exception, an
 * unrecoverable one a line on standard error and the end of the process.
 */
#include "boundary.h"

#include <unistd.h>

#include <cstring>

void brantel_fatal_stop(const char* type_name) {
    static const char prefix[] = "Unexpected Unrecoverable error on Brantel solver: ";
    ssize_t ignored = write(STDERR_FILENO, prefix, sizeof(prefix) - 1);
    ignored = write(STDERR_FILENO, type_name, std::strlen(type_name));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    // Unlike exit, this runs no exit handlers or static destructors.
    _exit(255);
}

PyObject* raise_failure(const PluginFailure& failure, Boundary boundary) {
    if (failure.kind == FailureKind::OutOfMemory) return PyErr_NoMemory();
    // Stays for OtherInterface, and for ParameterNotFound under Boundary::Method.
    PyObject* kind = PyExc_TypeError;
    if (failure.kind == FailureKind::NotImplemented)
        kind = PyExc_NotImplementedError;
    else if (failure.kind == FailureKind::ParameterNotFound && boundary != Boundary::Method)
        kind = PyExc_KeyError;
    PyErr_SetString(kind, failure.message.c_str());
    return nullptr;
}
