// The few places where the interpreter's C interface differs between the
// versions the package supports; every version check of the native code
// lives here, so that the rest reads the same on all of them.
#pragma once

#include <Python.h>

// A type's own namespace, a new reference; null when it has none. Since 3.12
// the static built-in types (object among them) keep theirs per interpreter
// and leave tp_dict empty, so the field alone would find no namespace there.
inline PyObject* type_namespace(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    return PyType_GetDict(type);
#else
    Py_XINCREF(type->tp_dict);
    return type->tp_dict;
#endif
}

// Pauses the cyclic collector while it lives; a load uses it, since the
// lists it builds hold only ints and can form no cycle, yet every few hundred
// of them would start a collection that walks all those built so far. Before
// 3.10 the interface has no pause, and the collector runs on.
class CollectorPause {
public:
#if PY_VERSION_HEX >= 0x030A0000
    CollectorPause() : wasEnabled(PyGC_Disable()) {}
    ~CollectorPause() {
        if (wasEnabled) PyGC_Enable();
    }

private:
    int wasEnabled;
#endif
};
