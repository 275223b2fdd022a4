// The base solver type, creation and destruction of solver objects, and
// their parameter operations.
#include <Python.h>

#include <atomic>
#include <new>
#include <vector>

#include "boundary.h"
#include "branteldec.h"
#include "configparametergetter.h"
#include "parametergetter.h"
#include "parametersetter.h"
#include "registry.h"

namespace {

PyObject* creation_failed() {
    PyErr_SetString(PyExc_TypeError, "Error creating Solver");
    return nullptr;
}

// Gives the instance back to the plug-in that created it, found through the object's type or one
// of its bases. It reads both the record and the type, so the deallocators call it before tp_free.
void destroy_instance(PyObject* self) {
    iSAT* instance = reinterpret_cast<PyAbstractSolver*>(self)->solverstruct.isat;
    const SolverHandle* plugin = find_serving_plugin(Py_TYPE(self));
    if (instance != nullptr && plugin != nullptr) plugin->destroy(instance);
}

// One (key, value) dictionary of parameters as the "params" record entry.
PyObject* describe(const BrantelConfigParameter& parameter) {
    PyObject* record = PyDict_New();
    if (record == nullptr) return nullptr;
    // Each conversion runs only if the one before succeeded, so none starts with an exception
    // pending. Values not reached stay nullptr, which Py_XDECREF accepts; the dictionary holds its
    // own references to the others.
    PyObject* type = ConfigParameterGetter::getType(parameter);
    PyObject* domain = type != nullptr ? ConfigParameterGetter::getDomain(parameter) : nullptr;
    PyObject* default_value = domain != nullptr ? ConfigParameterGetter::getDefaultValue(parameter) : nullptr;
    bool built = default_value != nullptr && PyDict_SetItemString(record, "type", type) == 0 &&
                 PyDict_SetItemString(record, "domain", domain) == 0 &&
                 PyDict_SetItemString(record, "default", default_value) == 0;
    Py_XDECREF(type);
    Py_XDECREF(domain);
    Py_XDECREF(default_value);
    if (!built) Py_CLEAR(record);
    return record;
}

}  // namespace

// Only the object header is set here; the slots are filled by PyAbstractSolver_Prepare_Type, which
// has to run before PyType_Ready.
PyTypeObject PyAbstractSolver_Type = {PyVarObject_HEAD_INIT(nullptr, 0)};

void PyAbstractSolver_Prepare_Type() {
    PyAbstractSolver_Type.tp_name = "PyiSAT";
    PyAbstractSolver_Type.tp_basicsize = sizeof(PyAbstractSolver);
    PyAbstractSolver_Type.tp_dealloc = PyAbstractSolver_Dealloc;
    PyAbstractSolver_Type.tp_hash = PyObject_HashNotImplemented;
    PyAbstractSolver_Type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    PyAbstractSolver_Type.tp_doc = "Abstract Solver";
    PyAbstractSolver_Type.tp_methods = PyAbstractSolver_methods;
    PyAbstractSolver_Type.tp_new = PyAbstractSolver_New;
}

bool solver_is_usable(PyObject* self) {
    if (!reinterpret_cast<PyAbstractSolver*>(self)->cancelled) return true;
    PyErr_SetString(PyExc_TypeError, "Interrupted solver cannot be called again");
    return false;
}

PyObject* PyAbstractSolver_Interrupt_Requested(PyObject*, PyObject* solver) {
    // The record is reached by an unchecked cast, so an object of any other type must be turned
    // away first. Subclasses pass.
    if (!PyObject_TypeCheck(solver, &PyAbstractSolver_Type)) {
        PyErr_SetString(PyExc_TypeError, "the solver must be an object of one of the plug-in solver types");
        return nullptr;
    }
    return PyBool_FromLong(interrupt_requested(solver));
}

PyObject* PyAbstractSolver_New(PyTypeObject* type, PyObject*, PyObject* kwds) {
    // The lookup climbs the base types, so a Python subclass of a plug-in type gets that plug-in's
    // instance. PyiSAT itself has no plug-in and ends in "Error creating Solver". Positional
    // arguments are ignored.
    const SolverHandle* plugin = find_serving_plugin(type);
    if (plugin == nullptr) return creation_failed();
    iSAT* instance = plugin->create();
    if (instance == nullptr) return creation_failed();
    return InstantiatePyAbstractSolver(type, instance, kwds);
}

PyObject* InstantiatePyAbstractSolver(PyTypeObject* type, iSAT* instance, PyObject* kwds) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        // There is no object yet whose deallocation would free the instance, so it is destroyed
        // here. The allocation error is then replaced by the common TypeError.
        const SolverHandle* plugin = find_serving_plugin(type);
        if (plugin != nullptr) plugin->destroy(instance);
        PyErr_Clear();
        return creation_failed();
    }
    auto* record = reinterpret_cast<PyAbstractSolver*>(self);
    record->cancelled = false;
    record->solverstruct.isat = instance;
    // tp_alloc hands out zeroed memory without running constructors, so the atomics are
    // constructed in place. All fields are set before the first parameter is applied, since a
    // failure there deallocates the object.
    new (&record->solverstruct.busy) std::atomic<bool>(false);
    new (&record->interrupt_requested) std::atomic<bool>(false);
    record->solver = instance;
    if (kwds == nullptr) return self;
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwds, &position, &key, &value)) {
        if (!ParameterSetter::setParameter(instance, Py_TYPE(self)->tp_name, key, value)) {
            // Dropping the only reference runs the deallocator, which also destroys the instance.
            // Parameters after the failing one are not tried.
            Py_DECREF(self);
            return nullptr;
        }
    }
    return self;
}

void PyAbstractSolver_Dealloc(PyObject* self) {
    destroy_instance(self);
    Py_TYPE(self)->tp_free(self);
}

void PyPluginSolver_Dealloc(PyObject* self) {
    // The type is fetched first because `self` is gone after tp_free, and released last because
    // tp_free is read from it.
    PyTypeObject* type = Py_TYPE(self);
    destroy_instance(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* PyAbstractSolver_Set_Parameter(PyObject* self, PyObject* args) {
    if (!solver_is_usable(self)) return nullptr;
    if (PyTuple_GET_SIZE(args) != 2) {
        PyErr_SetString(PyExc_TypeError, "parameter must be a key and its value.");
        return nullptr;
    }
    if (!ParameterSetter::setParameter(solver_of(self), Py_TYPE(self)->tp_name, PyTuple_GET_ITEM(args, 0),
                                       PyTuple_GET_ITEM(args, 1)))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyAbstractSolver_Get_Parameter(PyObject* self, PyObject* args) {
    if (!solver_is_usable(self)) return nullptr;
    Parameter parameter;
    const char* key = nullptr;
    if (!PyArg_ParseTuple(args, "s", &key)) {
        // The "s" format also refuses a string with an embedded null character; either way the
        // parser's error gives way to this one.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "parameter must be a string.");
        return nullptr;
    }
    iSAT* solver = solver_of(self);
    PluginFailure failure = call_plugin(Py_TYPE(self)->tp_name, [&] { solver->get(key, parameter); });
    if (failure) return raise_failure(failure, Boundary::Get);
    return ParameterGetter::getParameter(parameter);
}

namespace {

PyObject* get_config(PyObject* cls) {
    const SolverHandle* plugin = find_serving_plugin(reinterpret_cast<PyTypeObject*>(cls));
    if (plugin == nullptr || plugin->configurable == nullptr) {
        PyErr_SetString(PyExc_TypeError, "ERROR loading the configuration. List of options not available. ");
        return nullptr;
    }
    std::vector<BrantelConfigParameter> records;
    plugin->configurable(&records);
    PyObject* parameters = PyDict_New();
    if (parameters == nullptr) return nullptr;
    // A long parameter "x" with bounds 0 and 10 and default 5 becomes {"x": {"type": "integer",
    // "domain": [0, 10], "default": 5}}. If a name comes twice, the later record replaces the
    // earlier.
    for (const BrantelConfigParameter& original : records) {
        BrantelConfigParameter parameter(original);
        PyObject* record = describe(parameter);
        if (record == nullptr || PyDict_SetItemString(parameters, parameter.getName(), record) < 0) {
            Py_XDECREF(record);
            Py_DECREF(parameters);
            return nullptr;
        }
        Py_DECREF(record);
    }
    // The N format passes on the reference to `parameters`, so it is not released here.
    PyObject* config = Py_BuildValue("{s:N}", "params", parameters);
    return config;
}

}  // namespace

PyObject* PyAbstractSolver_Get_Config(PyObject* cls, PyObject*) {
    // Filling the vector can throw, and a C++ exception must not travel into the interpreter's C
    // code.
    return memory_checked([cls] { return get_config(cls); }, static_cast<PyObject*>(nullptr));
}
