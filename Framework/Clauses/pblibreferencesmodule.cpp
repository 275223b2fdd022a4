// brantel.encoders.pb._pblib_references: giving back the references that
// PBLib's Python binding never releases.
//
// Its clause database hands out each clause list, and each int in it, with
// one reference more than the list of clauses holds, so nothing PBLib
// encodes is ever freed: a few hundred bytes per clause, for the life of
// the process.
#include <Python.h>

namespace {

// One reference given back on each clause and each literal, but only when
// every one of them carries a reference beyond the list that holds it: a
// binding that counts right leaves the clauses with no spare reference,
// and then nothing is touched.
PyObject* release(PyObject*, PyObject* clauses) {
    if (!PyList_CheckExact(clauses)) {
        PyErr_SetString(PyExc_TypeError, "release() takes the list of clauses PBLib returned");
        return nullptr;
    }
    Py_ssize_t count = PyList_GET_SIZE(clauses);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* clause = PyList_GET_ITEM(clauses, i);
        if (!PyList_CheckExact(clause) || Py_REFCNT(clause) < 2) Py_RETURN_FALSE;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(clause); ++j) {
            PyObject* literal = PyList_GET_ITEM(clause, j);
            if (!PyLong_CheckExact(literal) || Py_REFCNT(literal) < 2) Py_RETURN_FALSE;
        }
    }
    // No Python code runs from here on: the checks above still hold.
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* clause = PyList_GET_ITEM(clauses, i);
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(clause); ++j) Py_DECREF(PyList_GET_ITEM(clause, j));
        Py_DECREF(clause);
    }
    Py_RETURN_TRUE;
}

PyMethodDef references_methods[] = {
    {"release", release, METH_O,
     "release(clauses) -> bool: gives back the reference PBLib's binding leaks on each clause and literal of "
     "the list; False, touching nothing, when they carry none to spare."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef references_module = {
    PyModuleDef_HEAD_INIT, "brantel.encoders.pb._pblib_references",
    "Giving back the references PBLib's binding leaks on the clauses it returns.", -1,
    references_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__pblib_references(void) { return PyModule_Create(&references_module); }
