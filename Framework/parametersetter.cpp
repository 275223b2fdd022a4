/*
 * Hands one Python key and value to the plug-in's `set`. The value's Python type picks the C++
 * type sent: bool, then int, then float, then str; anything else is refused with TypeError before
 * the plug-in is called. setParam makes the guarded call and turns a failure into a Python error.
 */
#include "parametersetter.h"

#include <climits>
#include <cstring>
#include <string>

#include "boundary.h"

namespace {

const char* const BAD_KEY_VALUE =
    "parameter must be a key (string) and its value (int, float, bool or str).";

// The UTF-8 text of a str without NUL characters, or nullptr.
const char* text_of(PyObject* object) {
    if (!PyUnicode_Check(object)) return nullptr;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    // strlen stops at the first NUL, so "a\0b" has size 3 but length 1 and is refused instead of
    // reaching the plug-in as "a". The text belongs to the str and lasts as long as it does.
    if (text == nullptr || std::strlen(text) != static_cast<size_t>(size)) {
        PyErr_Clear();
        return nullptr;
    }
    return text;
}

bool refuse() {
    PyErr_SetString(PyExc_TypeError, BAD_KEY_VALUE);
    return false;
}

// A number of another library, such as a numpy int drawn as a seed, reads
// as an int or a float to the user: the message then says what it was.
bool refuse_value(PyObject* value) {
    PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
    bool other_number = PyIndex_Check(value) || (number != nullptr && number->nb_float != nullptr);
    if (!other_number) return refuse();
    PyErr_Format(PyExc_TypeError, "%s Found a value of type %s, which int() or float() converts.", BAD_KEY_VALUE,
                 Py_TYPE(value)->tp_name);
    return false;
}

template <typename T>
bool setParam(iSAT* solver, const char* type_name, const char* key, T value, const char* value_type_name) {
    PluginFailure failure = call_plugin(type_name, [&] { solver->set(key, value); });
    if (!failure) return true;
    if (failure.kind == FailureKind::NotImplemented) {
        std::string message = std::string("On method `set` on key `") + key + "` with type `" +
                              value_type_name + "`.";
        PyErr_SetString(PyExc_NotImplementedError, message.c_str());
        return false;
    }
    raise_failure(failure, Boundary::Set);
    return false;
}

bool set_parameter(iSAT* solver, const char* type_name, PyObject* key, PyObject* value) {
    const char* key_text = text_of(key);
    if (key_text == nullptr) return refuse();
    // bool is a subclass of int, so this test must come first: True would otherwise pass
    // PyLong_Check and be sent as the int 1.
    if (PyBool_Check(value))
        return setParam(solver, type_name, key_text, value == Py_True, "bool");
    if (PyLong_Check(value)) {
        int overflow = 0;
        long number = PyLong_AsLongAndOverflow(value, &overflow);
        // Where long has 64 bits, 2147483648 arrives without overflow and the cast to int would
        // change its value, so it is refused here.
        if (overflow != 0 || number < INT_MIN || number > INT_MAX) return refuse();
        return setParam(solver, type_name, key_text, static_cast<int>(number), "int");
    }
    if (PyFloat_Check(value)) {
        double number = PyFloat_AsDouble(value);
        // -1.0 is both a valid value and the error answer; the pending error tells them apart.
        if (number == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return refuse();
        }
        return setParam(solver, type_name, key_text, number, "double");
    }
    const char* value_text = text_of(value);
    if (value_text != nullptr) return setParam(solver, type_name, key_text, value_text, "char*");
    return refuse_value(value);
}

}  // namespace

bool ParameterSetter::setParameter(iSAT* solver, const char* type_name, PyObject* key, PyObject* value) {
    return memory_checked([&] { return set_parameter(solver, type_name, key, value); }, false);
}
