// What a plug-in failure becomes at the interpreter boundary. Plug-in calls
// run inside call_plugin, which needs no interpreter lock: it only records
// the failure, and raise_failure turns the record into the interpreter's
// exception once the lock is held again.
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "isat.h"

enum class FailureKind { None, NotImplemented, ParameterNotFound, OtherInterface, OutOfMemory };

struct PluginFailure {
    FailureKind kind = FailureKind::None;
    std::string message;

    explicit operator bool() const { return kind != FailureKind::None; }
};

// Which column of the mapping applies: the solver methods, `get`, or `set`
// and the keyword arguments of object creation.
enum class Boundary { Method, Get, Set };

// Writes the unrecoverable-error line for `type_name` on standard error and
// ends the process with status 255. Async-signal-safe, no interpreter call.
[[noreturn]] void brantel_fatal_stop(const char* type_name);

// The C++ runtime makes a thread's exception state when the thread throws
// for the first time, and the process ends if that allocation fails (glibc:
// "cannot allocate memory for thread-local data"). Under a memory limit the
// first exception is often the allocation failure itself, so the entry
// points that may throw make the state first, while memory is left.
// (The runtime declares the call pure: only a result kept keeps the call.)
inline void prepare_exception_state() {
    volatile int uncaught = std::uncaught_exceptions();
    (void)uncaught;
}

template <typename Call>
PluginFailure call_plugin(const char* type_name, Call&& call) {
    PluginFailure failure;
    prepare_exception_state();
    try {
        call();
    } catch (const NotImplementedException& e) {
        failure.kind = FailureKind::NotImplemented;
        failure.message = e.what();
    } catch (const ParameterNotFoundException& e) {
        failure.kind = FailureKind::ParameterNotFound;
        failure.message = e.what();
    } catch (const BrantelException& e) {
        failure.kind = FailureKind::OtherInterface;
        failure.message = e.what();
    } catch (const std::bad_alloc&) {
        failure.kind = FailureKind::OutOfMemory;
    } catch (const std::length_error&) {
        failure.kind = FailureKind::OutOfMemory;
    } catch (...) {
        brantel_fatal_stop(type_name);
    }
    return failure;
}

// Sets the interpreter exception for `failure` under `boundary`; returns nullptr.
PyObject* raise_failure(const PluginFailure& failure, Boundary boundary);

// Runs `body` with the interpreter lock held and turns the allocation
// failures of the binding's own containers into MemoryError, answering
// `failed`: an exception that leaves an interpreter entry point ends the
// process.
template <typename Body, typename Result>
Result memory_checked(Body&& body, Result failed) {
    prepare_exception_state();
    try {
        return body();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    PyErr_NoMemory();
    return failed;
}

// Runs `call` under the solver-method column; false with the error set on failure.
template <typename Call>
bool guard_method_call(PyObject* self, Call&& call) {
    PluginFailure failure = call_plugin(Py_TYPE(self)->tp_name, call);
    if (!failure) return true;
    raise_failure(failure, Boundary::Method);
    return false;
}
