// brantel.formulas._numbering: recognising a list of modelling literals,
// mapping variables by name and numbering them in a formula's pool, one
// native pass per list instead of one interpreted step per variable.
//
// The modelling classes are passed in by the callers: the formulas must not
// import the modelling layer when they load. Every pass holds a reference to
// the object it works on while the interpreter may run code (reading an
// attribute, hashing a name), and reads the list's size again at each step.
#include <Python.h>

#include <climits>
#include <initializer_list>

#include "../Utils/PythonCompat.h"
#include "arguments.h"

namespace {

PyObject* name_name = nullptr;
PyObject* operand_name = nullptr;
PyObject* max_var_name = nullptr;
PyObject* mapping_name = nullptr;
PyObject* inverse_mapping_name = nullptr;

bool is_of(PyObject* object, PyObject* type) { return reinterpret_cast<PyObject*>(Py_TYPE(object)) == type; }

// item.attribute with the item held, so that the code the lookup may run
// cannot free it.
PyObject* attribute_of(PyObject* item, PyObject* attribute) {
    Py_INCREF(item);
    PyObject* value = PyObject_GetAttr(item, attribute);
    Py_DECREF(item);
    return value;
}

// The operand of every item of not_type is of bool_type.
int negations_are_of(PyObject* items, PyObject* bool_type, PyObject* not_type) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
        PyObject* item = PyList_GET_ITEM(items, i);
        if (!is_of(item, not_type)) continue;
        PyObject* operand = attribute_of(item, operand_name);
        if (operand == nullptr) return -1;
        bool plain = is_of(operand, bool_type);
        Py_DECREF(operand);
        if (!plain) return 0;
    }
    return 1;
}

PyObject* literal_kind(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity_is(nargs, 3, "literal_kind")) return nullptr;
    PyObject* items = args[0];
    PyObject* bool_type = args[1];
    PyObject* not_type = args[2];
    if (!PyList_CheckExact(items) || PyList_GET_SIZE(items) == 0) return PyLong_FromLong(0);
    bool negated = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
        PyObject* item = PyList_GET_ITEM(items, i);
        if (is_of(item, bool_type)) continue;
        if (!is_of(item, not_type)) return PyLong_FromLong(0);
        negated = true;
    }
    if (!negated) return PyLong_FromLong(1);
    Py_INCREF(items);
    int plain_operands = negations_are_of(items, bool_type, not_type);
    Py_DECREF(items);
    if (plain_operands < 0) return nullptr;
    return PyLong_FromLong(plain_operands ? 2 : 0);
}

PyObject* map_by_name(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity_is(nargs, 2, "map_by_name")) return nullptr;
    PyObject* mapping = args[0];
    PyObject* variables = args[1];
    if (!PyDict_CheckExact(mapping) || !PyList_CheckExact(variables)) Py_RETURN_FALSE;
    Py_INCREF(variables);
    bool failed = false;
    for (Py_ssize_t i = 0; !failed && i < PyList_GET_SIZE(variables); ++i) {
        PyObject* var = PyList_GET_ITEM(variables, i);
        Py_INCREF(var);
        PyObject* name = PyObject_GetAttr(var, name_name);
        failed = name == nullptr || PyDict_SetItem(mapping, name, var) != 0;
        Py_XDECREF(name);
        Py_DECREF(var);
    }
    Py_DECREF(variables);
    if (failed) return nullptr;
    Py_RETURN_TRUE;
}

// The pool's counter as a number that can still grow by every variable of
// the list; -1 when it is anything else or cannot be read (the pool's own
// steps then meet that with their own errors).
long long plain_counter(PyObject* pool, Py_ssize_t variables) {
    PyObject* counter = PyObject_GetAttr(pool, max_var_name);
    if (counter == nullptr) {
        PyErr_Clear();
        return -1;
    }
    long long value = -1;
    if (PyLong_CheckExact(counter)) {
        int overflow = 0;
        value = PyLong_AsLongLongAndOverflow(counter, &overflow);
        if (overflow != 0 || value < 0 || value > LLONG_MAX - variables) value = -1;
    }
    Py_DECREF(counter);
    return value;
}

// Numbers variables[0], variables[1], ... while they are of bool_type, the
// same way VarManager.add_var does one: its name read, a new number taken,
// then both maps set, one int shared by the two. The counter is stored once,
// at the end, where add_var would have left it, error or not. Returns how
// many variables were numbered, -1 on error.
Py_ssize_t number_run(PyObject* pool, PyObject* mapping, PyObject* inverse, PyObject* variables, PyObject* bool_type,
                      long long first) {
    Py_ssize_t taken = 0;
    bool failed = false;
    for (Py_ssize_t i = 0; !failed && i < PyList_GET_SIZE(variables); ++i) {
        PyObject* var = PyList_GET_ITEM(variables, i);
        if (!is_of(var, bool_type)) break;
        PyObject* name = attribute_of(var, name_name);
        if (name == nullptr) {
            failed = true;
            break;
        }
        ++taken;
        PyObject* number = PyLong_FromLongLong(first + i);
        failed = number == nullptr || PyDict_SetItem(mapping, name, number) != 0 ||
                 PyDict_SetItem(inverse, number, name) != 0;
        Py_XDECREF(number);
        Py_DECREF(name);
    }
    if (taken > 0) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject* counter = PyLong_FromLongLong(first - 1 + taken);
        bool stored = counter != nullptr && PyObject_SetAttr(pool, max_var_name, counter) == 0;
        Py_XDECREF(counter);
        if (type != nullptr) {
            // The first error is the one add_var would have raised.
            if (!stored) PyErr_Clear();
            PyErr_Restore(type, value, traceback);
        }
        failed = failed || !stored;
    }
    return failed ? -1 : taken;
}

PyObject* number_variables(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity_is(nargs, 3, "number_variables")) return nullptr;
    PyObject* pool = args[0];
    PyObject* variables = args[1];
    PyObject* bool_type = args[2];
    if (!PyList_CheckExact(variables)) return PyLong_FromLong(0);
    long long counter = plain_counter(pool, PyList_GET_SIZE(variables));
    PyObject* mapping = counter < 0 ? nullptr : PyObject_GetAttr(pool, mapping_name);
    PyObject* inverse = mapping == nullptr ? nullptr : PyObject_GetAttr(pool, inverse_mapping_name);
    if (inverse == nullptr) PyErr_Clear();
    Py_ssize_t numbered = 0;
    if (inverse != nullptr && PyDict_CheckExact(mapping) && PyDict_CheckExact(inverse)) {
        Py_INCREF(variables);
        numbered = number_run(pool, mapping, inverse, variables, bool_type, counter + 1);
        Py_DECREF(variables);
    }
    Py_XDECREF(inverse);
    Py_XDECREF(mapping);
    if (numbered < 0) return nullptr;
    return PyLong_FromSsize_t(numbered);
}

// Reading `name` from an object of the type runs no Python code: the type
// keeps the generic attribute lookup and no class of its order defines the
// name, so the read finds the instance's own value or fails.
bool reads_name_plainly(PyObject* type_object) {
    if (!PyType_Check(type_object)) return false;
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(type_object);
    PyObject* order = type->tp_mro;
    if (type->tp_getattro != PyObject_GenericGetAttr || order == nullptr || !PyTuple_Check(order)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(order); ++i) {
        PyObject* names = type_namespace(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(order, i)));
        bool defines_name = names == nullptr || !PyDict_CheckExact(names) ||
                            PyDict_GetItemWithError(names, name_name) != nullptr || PyErr_Occurred();
        Py_XDECREF(names);
        if (defines_name) {
            PyErr_Clear();
            return false;
        }
    }
    return true;
}

// Numbers the variables of `names` (a copy of a problem's name -> variable
// map) from `first` on, in its order, as add_var would, when each is of
// bool_type, named by its very key, and `literals` lists them in that
// order: the number replaces the variable in `names`, `inverse` maps it
// back to the name, and `numbers` gets it. 1 when done, 0 when the copy is
// no such map, -1 on error. No Python code runs: the keys are strings and
// the variables stay held by `literals`; replacing values keeps the
// iteration valid.
int number_copied_variables(PyObject* names, PyObject* inverse, PyObject* literals, PyObject* numbers,
                            PyObject* bool_type, long long first) {
    if (PyList_GET_SIZE(literals) != PyDict_GET_SIZE(names)) return 0;
    Py_ssize_t position = 0, i = 0;
    PyObject *key, *var;
    while (PyDict_Next(names, &position, &key, &var)) {
        if (PyList_GET_ITEM(literals, i) != var || !is_of(var, bool_type)) return 0;
        PyObject* name = PyObject_GetAttr(var, name_name);
        if (name == nullptr) {
            PyErr_Clear();
            return 0;
        }
        // The key keeps the name alive.
        Py_DECREF(name);
        if (name != key) return 0;
        PyObject* number = PyLong_FromLongLong(first + i);
        if (number == nullptr) return -1;
        PyList_SET_ITEM(numbers, i, number);
        ++i;
        if (PyDict_SetItem(names, key, number) != 0 || PyDict_SetItem(inverse, number, key) != 0) return -1;
    }
    return 1;
}

// The pool's counter when its maps are exact, empty dicts that only the
// pool holds (so that they can be replaced unseen) and it stores attributes
// generically; -1 otherwise.
long long fresh_pool(PyObject* pool, Py_ssize_t variables) {
    long long counter = plain_counter(pool, variables);
    PyObject* mapping = counter < 0 ? nullptr : PyObject_GetAttr(pool, mapping_name);
    PyObject* inverse = mapping == nullptr ? nullptr : PyObject_GetAttr(pool, inverse_mapping_name);
    if (inverse == nullptr) PyErr_Clear();
    bool fresh = inverse != nullptr && Py_TYPE(pool)->tp_setattro == PyObject_GenericSetAttr;
    for (PyObject* map : {mapping, inverse})
        fresh = fresh && PyDict_CheckExact(map) && PyDict_GET_SIZE(map) == 0 && Py_REFCNT(map) == 2;
    Py_XDECREF(mapping);
    Py_XDECREF(inverse);
    return fresh ? counter : -1;
}

// The new maps and counter of the pool; false on error.
bool install(PyObject* pool, PyObject* names, PyObject* inverse, long long counter) {
    // Only strings and ints are left in the maps: no cycle can go through them.
    PyObject_GC_UnTrack(names);
    PyObject* raised = PyLong_FromLongLong(counter);
    bool stored = raised != nullptr && PyObject_SetAttr(pool, mapping_name, names) == 0 &&
                  PyObject_SetAttr(pool, inverse_mapping_name, inverse) == 0 &&
                  PyObject_SetAttr(pool, max_var_name, raised) == 0;
    Py_XDECREF(raised);
    return stored;
}

PyObject* number_sum_variables(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity_is(nargs, 4, "number_sum_variables")) return nullptr;
    PyObject* pool = args[0];
    PyObject* variables = args[1];
    PyObject* literals = args[2];
    PyObject* bool_type = args[3];
    if (!PyDict_CheckExact(variables) || !PyList_CheckExact(literals) || PyDict_GET_SIZE(variables) == 0 ||
        !reads_name_plainly(bool_type))
        Py_RETURN_NONE;
    Py_INCREF(pool);
    Py_INCREF(literals);
    // The allocations may start a collection, and so run code: the checks
    // come after them and look at the copy, and after them no code runs.
    PyObject* numbers = PyList_New(PyList_GET_SIZE(literals));
    PyObject* inverse = numbers == nullptr ? nullptr : PyDict_New();
    PyObject* names = inverse == nullptr ? nullptr : PyDict_Copy(variables);
    PyObject* result = nullptr;
    if (names != nullptr) {
        long long counter = fresh_pool(pool, PyDict_GET_SIZE(names));
        int numbered =
            counter < 0 ? 0 : number_copied_variables(names, inverse, literals, numbers, bool_type, counter + 1);
        if (numbered == 0) {
            result = Py_None;
        } else if (numbered > 0 && install(pool, names, inverse, counter + PyDict_GET_SIZE(names))) {
            // Ints only: the collector need not walk them while the sum is encoded.
            PyObject_GC_UnTrack(numbers);
            result = numbers;
        }
        Py_XINCREF(result);
    }
    Py_XDECREF(names);
    Py_XDECREF(inverse);
    Py_XDECREF(numbers);
    Py_DECREF(literals);
    Py_DECREF(pool);
    return result;
}

// The number of a literal: mapping[literal.name] for one of bool_type, the
// negated mapping[literal.operand.name] for any other.
PyObject* literal_number(PyObject* mapping, PyObject* literal, PyObject* bool_type) {
    bool plain = is_of(literal, bool_type);
    PyObject* var = plain ? (Py_INCREF(literal), literal) : attribute_of(literal, operand_name);
    PyObject* name = var == nullptr ? nullptr : attribute_of(var, name_name);
    Py_XDECREF(var);
    if (name == nullptr) return nullptr;
    PyObject* number = PyObject_GetItem(mapping, name);
    if (number != nullptr) number = plain ? (Py_INCREF(number), number) : PyNumber_Negative(number);
    Py_DECREF(name);
    return number;
}

PyObject* literal_numbers(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity_is(nargs, 3, "literal_numbers")) return nullptr;
    PyObject* mapping = args[0];
    PyObject* literals = args[1];
    PyObject* bool_type = args[2];
    if (!PyList_CheckExact(literals)) {
        PyErr_SetString(PyExc_TypeError, "literal_numbers() needs a list of literals");
        return nullptr;
    }
    Py_ssize_t size = PyList_GET_SIZE(literals);
    PyObject* numbers = PyList_New(size);
    if (numbers == nullptr) return nullptr;
    Py_INCREF(mapping);
    Py_INCREF(literals);
    // The slots are filled in order; if code run by a lookup shortens the
    // literals, the numbers end where they do.
    Py_ssize_t filled = 0;
    bool failed = false;
    for (; !failed && filled < size && filled < PyList_GET_SIZE(literals); ++filled) {
        PyObject* number = literal_number(mapping, PyList_GET_ITEM(literals, filled), bool_type);
        failed = number == nullptr;
        PyList_SET_ITEM(numbers, filled, number);
    }
    Py_SET_SIZE(numbers, failed ? filled - 1 : filled);
    Py_DECREF(literals);
    Py_DECREF(mapping);
    if (!failed) return numbers;
    Py_DECREF(numbers);
    return nullptr;
}

PyMethodDef numbering_methods[] = {
    {"literal_kind", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(literal_kind)), METH_FASTCALL,
     "literal_kind(items, bool_type, not_type) -> int\n\n"
     "1 when the non-empty list `items` holds only objects of `bool_type`, 2 when\n"
     "it also holds objects of `not_type` whose operand is of `bool_type`, 0\n"
     "otherwise."},
    {"map_by_name", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(map_by_name)), METH_FASTCALL,
     "map_by_name(mapping, variables) -> bool\n\n"
     "mapping[var.name] = var for every var of the list, in order, when\n"
     "`mapping` is a dict; False, with nothing done, otherwise."},
    {"number_variables", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(number_variables)),
     METH_FASTCALL,
     "number_variables(pool, variables, bool_type) -> int\n\n"
     "What pool.add_var does, for the variables at the start of the list that\n"
     "are of `bool_type`, when the pool's counter is an int and its maps dicts;\n"
     "returns how many were numbered."},
    {"number_sum_variables", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(number_sum_variables)),
     METH_FASTCALL,
     "number_sum_variables(pool, variables, literals, bool_type) -> list or None\n\n"
     "When `literals` lists, in order, every variable of the name -> variable\n"
     "dict `variables`, each of `bool_type` and named by its key, and the pool\n"
     "has numbered nothing yet: what pool.add_var does for each, and the\n"
     "literals' numbers. None, with nothing done, otherwise."},
    {"literal_numbers", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(literal_numbers)),
     METH_FASTCALL,
     "literal_numbers(mapping, literals, bool_type) -> list\n\n"
     "mapping[literal.name] for a literal of `bool_type`, -mapping[literal.operand.name]\n"
     "for any other, for every literal of the list."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef numbering_module = {
    PyModuleDef_HEAD_INIT, "brantel.formulas._numbering", "Numbering modelling literals in bulk.", -1,
    numbering_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__numbering(void) {
    name_name = PyUnicode_InternFromString("name");
    operand_name = PyUnicode_InternFromString("operand");
    max_var_name = PyUnicode_InternFromString("_max_var");
    mapping_name = PyUnicode_InternFromString("mapping");
    inverse_mapping_name = PyUnicode_InternFromString("inverse_mapping");
    if (name_name == nullptr || operand_name == nullptr || max_var_name == nullptr || mapping_name == nullptr ||
        inverse_mapping_name == nullptr)
        return nullptr;
    return PyModule_Create(&numbering_module);
}
