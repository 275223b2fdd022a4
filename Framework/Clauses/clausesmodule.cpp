// brantel.formulas._clauses: the common case of adding clauses to a CNF
// (lists or tuples of plain ints) without the per-clause Python frames.
//
// A module of its own rather than functions of the solver module, because
// the formulas must stay usable without loading any solver plug-in.
#include <Python.h>

#include <climits>
#include <cstring>
#include <vector>

#include "../Utils/PythonCompat.h"
#include "../Utils/SignalChecks.h"
#include "arguments.h"

namespace {

PyObject* max_var_name = nullptr;
PyObject* set_minimum_vars_name = nullptr;
PyObject* clauses_name = nullptr;
PyObject* var_manager_name = nullptr;
PyObject* add_clause_name = nullptr;

// The largest variable of a clause made only of exact, non-zero ints that
// fit a long long; 0 when the clause is anything else (bools, big ints,
// literal expressions, zeros, no literals), which the formula's own steps
// then handle with their messages. Runs no Python code.
long long plain_clause_max_var(PyObject* clause) {
    if (!PyList_CheckExact(clause) && !PyTuple_CheckExact(clause)) return 0;
    Py_ssize_t size = PySequence_Fast_GET_SIZE(clause);
    PyObject** items = PySequence_Fast_ITEMS(clause);
    long long max_var = 0;
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (!PyLong_CheckExact(items[i])) return 0;
        int overflow = 0;
        long long lit = PyLong_AsLongLongAndOverflow(items[i], &overflow);
        if (overflow != 0 || lit == 0 || lit == LLONG_MIN) return 0;
        long long var = lit < 0 ? -lit : lit;
        if (var > max_var) max_var = var;
    }
    return max_var;
}

// A list of ints can be part of no reference cycle, so the copy is left out
// of the collector's walks: a million clauses would otherwise be walked
// again at every full collection.
PyObject* copy_as_list(PyObject* clause) {
    Py_ssize_t size = PySequence_Fast_GET_SIZE(clause);
    PyObject** items = PySequence_Fast_ITEMS(clause);
    PyObject* copy = PyList_New(size);
    if (copy == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < size; ++i) {
        Py_INCREF(items[i]);
        PyList_SET_ITEM(copy, i, items[i]);
    }
    PyObject_GC_UnTrack(copy);
    return copy;
}

// What the pool's set_minimum_vars does, without the call when the pool's
// counter is a plain int.
bool raise_pool(PyObject* pool, long long max_var) {
    PyObject* current = PyObject_GetAttr(pool, max_var_name);
    if (current == nullptr) return false;
    bool done = false;
    if (PyLong_CheckExact(current)) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(current, &overflow);
        if (overflow > 0 || (overflow == 0 && value >= max_var)) {
            done = true;
        } else {
            PyObject* raised = PyLong_FromLongLong(max_var);
            done = raised != nullptr && PyObject_SetAttr(pool, max_var_name, raised) == 0;
            Py_XDECREF(raised);
        }
    } else {
        PyObject* raised = PyLong_FromLongLong(max_var);
        PyObject* result =
            raised == nullptr ? nullptr : PyObject_CallMethodObjArgs(pool, set_minimum_vars_name, raised, nullptr);
        done = result != nullptr;
        Py_XDECREF(result);
        Py_XDECREF(raised);
    }
    Py_DECREF(current);
    return done;
}

// 1 when added, 0 when the clause is not a plain one (nothing done), -1 on
// error. The same effects, in the same order, as the formula's steps: an
// owned copy, the pool raised to the largest variable, then the append.
int append_plain_clause(PyObject* clauses, PyObject* pool, PyObject* clause) {
    long long max_var = plain_clause_max_var(clause);
    if (max_var == 0) return 0;
    PyObject* copy = copy_as_list(clause);
    if (copy == nullptr) return -1;
    int status = raise_pool(pool, max_var) && PyList_Append(clauses, copy) == 0 ? 1 : -1;
    Py_DECREF(copy);
    return status;
}

PyObject* append_int_clause(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity_is(nargs, 3, "append_int_clause")) return nullptr;
    int status = PyList_CheckExact(args[0]) ? append_plain_clause(args[0], args[1], args[2]) : 0;
    if (status < 0) return nullptr;
    return PyBool_FromLong(status);
}

// The formula's clause list and pool are looked up again for every clause,
// as its own steps do: the formula's code run for a clause may replace them.
int add_to_formula(PyObject* formula, PyObject* pool_type, PyObject* clause) {
    PyObject* clauses = PyObject_GetAttr(formula, clauses_name);
    PyObject* pool = clauses == nullptr ? nullptr : PyObject_GetAttr(formula, var_manager_name);
    int status = -1;
    if (pool != nullptr) {
        bool plain_formula = PyList_CheckExact(clauses) && Py_TYPE(pool) == reinterpret_cast<PyTypeObject*>(pool_type);
        status = plain_formula ? append_plain_clause(clauses, pool, clause) : 0;
    }
    Py_XDECREF(pool);
    Py_XDECREF(clauses);
    if (status != 0) return status;
    PyObject* result = PyObject_CallMethodObjArgs(formula, add_clause_name, clause, nullptr);
    Py_XDECREF(result);
    return result == nullptr ? -1 : 1;
}

PyObject* append_int_clauses(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity_is(nargs, 3, "append_int_clauses")) return nullptr;
    PyObject* formula = args[0];
    PyObject* pool_type = args[2];
    if (!PyType_Check(pool_type)) {
        PyErr_SetString(PyExc_TypeError, "append_int_clauses() needs the pool's type");
        return nullptr;
    }
    PyObject* iterator = PyObject_GetIter(args[1]);
    if (iterator == nullptr) return nullptr;
    PyObject* clause = nullptr;
    bool failed = false;
    size_t added = 0;
    // An interrupt leaves the clauses added before it, as a loop of
    // add_clause calls would.
    while (!failed && (clause = PyIter_Next(iterator)) != nullptr) {
        failed = add_to_formula(formula, pool_type, clause) < 0 || !signals_handled_after(++added);
        Py_DECREF(clause);
    }
    Py_DECREF(iterator);
    if (failed || PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// A new list [prefix, *clause], left out of the collector's walks.
PyObject* prefixed_copy(PyObject* prefix, PyObject* clause) {
    Py_ssize_t size = PyList_GET_SIZE(clause);
    PyObject* copy = PyList_New(size + 1);
    if (copy == nullptr) return nullptr;
    Py_INCREF(prefix);
    PyList_SET_ITEM(copy, 0, prefix);
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* lit = PyList_GET_ITEM(clause, i);
        Py_INCREF(lit);
        PyList_SET_ITEM(copy, i + 1, lit);
    }
    PyObject_GC_UnTrack(copy);
    return copy;
}

// The largest variable of a prefix and the clauses it goes in front of, when
// the prefix is a plain non-zero int and every clause a list of them; 0 for
// anything else.
long long plain_prefixed_max_var(PyObject* prefix, PyObject* encoded) {
    if (!PyList_CheckExact(encoded) || !PyLong_CheckExact(prefix)) return 0;
    int overflow = 0;
    long long head = PyLong_AsLongLongAndOverflow(prefix, &overflow);
    if (overflow != 0 || head == 0 || head == LLONG_MIN) return 0;
    long long max_var = head < 0 ? -head : head;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(encoded); ++i) {
        PyObject* clause = PyList_GET_ITEM(encoded, i);
        if (!PyList_CheckExact(clause)) return 0;
        if (PyList_GET_SIZE(clause) == 0) continue;
        long long var = plain_clause_max_var(clause);
        if (var == 0) return 0;
        if (var > max_var) max_var = var;
    }
    return max_var;
}

// Puts the prefix in front of the items of a list, in its own item array
// grown by exactly one slot (the size a copy would have), and leaves the
// list out of the collector's walks. False, with the list unchanged, when
// the array cannot grow.
bool prefix_in_place(PyObject* prefix, PyObject* clause) {
    PyListObject* list = reinterpret_cast<PyListObject*>(clause);
    Py_ssize_t size = PyList_GET_SIZE(clause);
    void* grown = PyMem_Realloc(list->ob_item, static_cast<size_t>(size + 1) * sizeof(PyObject*));
    if (grown == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    list->ob_item = static_cast<PyObject**>(grown);
    memmove(list->ob_item + 1, list->ob_item, static_cast<size_t>(size) * sizeof(PyObject*));
    Py_INCREF(prefix);
    list->ob_item[0] = prefix;
    Py_SET_SIZE(list, size + 1);
    list->allocated = size + 1;
    PyObject_GC_UnTrack(clause);
    return true;
}

// The clause with the prefix in front: the list itself when the encoded
// list is the only one to refer to it (nobody can see the change), a new
// list otherwise. A new reference.
PyObject* prefixed(PyObject* prefix, PyObject* clause) {
    if (!PyList_CheckExact(clause)) return nullptr;
    if (Py_REFCNT(clause) == 1) {
        if (!prefix_in_place(prefix, clause)) return nullptr;
        Py_INCREF(clause);
        return clause;
    }
    // Held while copied: an allocation may start a collection.
    Py_INCREF(clause);
    PyObject* copy = prefixed_copy(prefix, clause);
    Py_DECREF(clause);
    return copy;
}

// Appends the clause with the prefix in front; false on error.
bool append_with_prefix(PyObject* clauses, PyObject* prefix, PyObject* clause) {
    PyObject* with_prefix = prefixed(prefix, clause);
    if (with_prefix == nullptr && !PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "encoded clauses changed");
    int status = with_prefix == nullptr ? -1 : PyList_Append(clauses, with_prefix);
    Py_XDECREF(with_prefix);
    return status == 0;
}

PyObject* append_prefixed_clauses(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity_is(nargs, 4, "append_prefixed_clauses")) return nullptr;
    PyObject* clauses = args[0];
    PyObject* pool = args[1];
    PyObject* prefix = args[2];
    PyObject* encoded = args[3];
    long long max_var = PyList_CheckExact(clauses) && clauses != encoded ? plain_prefixed_max_var(prefix, encoded) : 0;
    if (max_var == 0) Py_RETURN_FALSE;
    if (!raise_pool(pool, max_var)) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(encoded); ++i) {
        // Not held before it is looked at: the encoded list's reference is
        // then the only one when nothing else refers to the clause.
        if (!append_with_prefix(clauses, prefix, PyList_GET_ITEM(encoded, i))) return nullptr;
    }
    Py_RETURN_TRUE;
}

bool is_int_list(PyObject* clause) {
    if (!PyList_CheckExact(clause)) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clause); ++i)
        if (!PyLong_CheckExact(PyList_GET_ITEM(clause, i))) return false;
    return true;
}

// Each clause of an encoder's list with the prefix in front, appended to
// `clauses`. The encoder made the clauses over variables the pool already
// counts, so neither the literals' values nor the pool are looked at; a
// clause that is no list of ints still raises TypeError.
bool append_all_prefixed(PyObject* clauses, PyObject* prefix, PyObject* encoded) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(encoded); ++i) {
        PyObject* clause = PyList_GET_ITEM(encoded, i);
        if (!is_int_list(clause)) {
            PyErr_Format(PyExc_TypeError, "encoded clause %zd is no list of ints", i);
            return false;
        }
        if (!append_with_prefix(clauses, prefix, clause) || !signals_handled_after(static_cast<size_t>(i) + 1))
            return false;
    }
    return true;
}

PyObject* append_encoded_clauses(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity_is(nargs, 3, "append_encoded_clauses")) return nullptr;
    PyObject* clauses = args[0];
    PyObject* prefix = args[1];
    PyObject* encoded = args[2];
    if (!PyList_CheckExact(clauses) || !PyLong_CheckExact(prefix) || !PyList_CheckExact(encoded) ||
        clauses == encoded) {
        PyErr_SetString(PyExc_TypeError, "append_encoded_clauses() needs two lists and an int prefix");
        return nullptr;
    }
    if (!append_all_prefixed(clauses, prefix, encoded)) return nullptr;
    Py_RETURN_NONE;
}

// What one encoder call gave: its clauses and the prefix they get, both
// held.
struct Encoded {
    PyObject* clauses;
    PyObject* prefix;
};

class EncodedList {
public:
    ~EncodedList() {
        for (Encoded& encoded : items) {
            Py_DECREF(encoded.clauses);
            Py_DECREF(encoded.prefix);
        }
    }
    std::vector<Encoded> items;
};

// The clauses and highest variable of an encoder's result: None or an empty
// result for a bound that needs no clause (clauses stay null), a pair
// (list of clauses, int) otherwise. False, with TypeError set, for anything
// else.
bool read_encoding(PyObject* result, PyObject** clauses, long long* top) {
    *clauses = nullptr;
    if (!PyObject_IsTrue(result)) return !PyErr_Occurred();
    if (!PyTuple_CheckExact(result) || PyTuple_GET_SIZE(result) != 2 ||
        !PyList_CheckExact(PyTuple_GET_ITEM(result, 0)) || !PyLong_CheckExact(PyTuple_GET_ITEM(result, 1))) {
        PyErr_SetString(PyExc_TypeError, "an encoder returned no (clauses, top) pair");
        return false;
    }
    *top = PyLong_AsLongLong(PyTuple_GET_ITEM(result, 1));
    if (*top == -1 && PyErr_Occurred()) return false;
    *clauses = PyTuple_GET_ITEM(result, 0);
    Py_INCREF(*clauses);
    return true;
}

// Runs encode(literals, bound, top, encoding, 0) for each (encode, bound,
// prefix) of `calls`, each from the highest variable the one before
// reported, then appends every clause each call made with its prefix in
// front. The encoders' lists hold only ints and are untracked once their
// prefix is in, so the collector is paused meanwhile: the collections their
// allocations would start walk lists that can form no cycle. The highest
// variable of all is returned; an encoder's negative one (its counter
// wrapped) is returned at once, with nothing appended.
long long encode_and_append(PyObject* clauses, PyObject* calls, PyObject* literals, long long top, PyObject* encoding) {
    CollectorPause pause;
    EncodedList encoded;
    PyObject* no_interrupt = PyLong_FromLong(0);
    if (no_interrupt == nullptr) return -1;
    bool failed = false;
    for (Py_ssize_t i = 0; !failed && i < PyList_GET_SIZE(calls); ++i) {
        PyObject* call = PyList_GET_ITEM(calls, i);
        if (!PyTuple_CheckExact(call) || PyTuple_GET_SIZE(call) != 3 || !PyLong_CheckExact(PyTuple_GET_ITEM(call, 2))) {
            PyErr_SetString(PyExc_TypeError, "append_encodings() needs (encode, bound, prefix) calls");
            failed = true;
            break;
        }
        // Held while its encoder runs, which may change the list of calls.
        Py_INCREF(call);
        PyObject* from = PyLong_FromLongLong(top);
        PyObject* arguments[] = {literals, PyTuple_GET_ITEM(call, 1), from, encoding, no_interrupt};
        PyObject* result =
            from == nullptr ? nullptr : PyObject_Vectorcall(PyTuple_GET_ITEM(call, 0), arguments, 5, nullptr);
        Py_XDECREF(from);
        PyObject* made = nullptr;
        long long reported = top;
        failed = result == nullptr || !read_encoding(result, &made, &reported);
        Py_XDECREF(result);
        if (made != nullptr && Py_REFCNT(made) > 1) {
            // The encoder keeps its list: the clauses are copied, not changed.
            PyObject* copy = PyList_GetSlice(made, 0, PY_SSIZE_T_MAX);
            Py_DECREF(made);
            made = copy;
            failed = copy == nullptr;
        }
        PyObject* prefix = PyTuple_GET_ITEM(call, 2);
        Py_INCREF(prefix);
        Py_DECREF(call);
        if (made == nullptr) {
            Py_DECREF(prefix);
            continue;
        }
        encoded.items.push_back({made, prefix});
        if (reported < 0) {
            Py_DECREF(no_interrupt);
            return reported;
        }
        if (reported > top) top = reported;
    }
    Py_DECREF(no_interrupt);
    for (size_t i = 0; !failed && i < encoded.items.size(); ++i)
        failed = !append_all_prefixed(clauses, encoded.items[i].prefix, encoded.items[i].clauses);
    return failed ? -1 : top;
}

PyObject* append_encodings(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity_is(nargs, 5, "append_encodings")) return nullptr;
    PyObject *clauses = args[0], *calls = args[1], *literals = args[2], *encoding = args[4];
    long long top = PyLong_CheckExact(args[3]) ? PyLong_AsLongLong(args[3]) : -1;
    if (!PyList_CheckExact(clauses) || !PyList_CheckExact(calls) || !PyList_CheckExact(literals) || top < 0 ||
        clauses == literals) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError,
                            "append_encodings() needs two lists, the literals' list and a top of 0 or more");
        return nullptr;
    }
    // Held while the encoders run.
    Py_INCREF(calls);
    Py_INCREF(literals);
    long long reached = encode_and_append(clauses, calls, literals, top, encoding);
    Py_DECREF(literals);
    Py_DECREF(calls);
    if (reached == -1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromLongLong(reached);
}

PyMethodDef clause_methods[] = {
    {"append_int_clause", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(append_int_clause)),
     METH_FASTCALL,
     "append_int_clause(clauses, pool, clause) -> bool\n\n"
     "Appends a copy of a list or tuple of non-zero ints to `clauses` and raises\n"
     "the variable pool to its largest variable; False, with nothing done, for\n"
     "any other clause."},
    {"append_int_clauses", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(append_int_clauses)),
     METH_FASTCALL,
     "append_int_clauses(formula, iterable, pool_type)\n\n"
     "append_int_clause for every clause of `iterable`, in order, into the\n"
     "formula's clauses and pool when the pool is of `pool_type`; any other\n"
     "clause goes to the formula's add_clause."},
    {"append_prefixed_clauses",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(append_prefixed_clauses)), METH_FASTCALL,
     "append_prefixed_clauses(clauses, pool, prefix, encoded) -> bool\n\n"
     "When `prefix` and every clause of the list `encoded` are plain ints:\n"
     "appends [prefix, *clause] for each to `clauses`, raises the pool to\n"
     "their largest variable and returns True; False, with nothing done,\n"
     "otherwise. A clause that only `encoded` refers to gets the prefix in\n"
     "place and is appended itself."},
    {"append_encoded_clauses",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(append_encoded_clauses)), METH_FASTCALL,
     "append_encoded_clauses(clauses, prefix, encoded)\n\n"
     "Appends [prefix, *clause] for every clause of `encoded`, lists of ints an\n"
     "encoder made over variables the formula's pool already counts; a clause\n"
     "that only `encoded` refers to gets the prefix in place and is appended\n"
     "itself. TypeError for a clause that is no list of ints."},
    {"append_encodings", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(append_encodings)),
     METH_FASTCALL,
     "append_encodings(clauses, calls, literals, top, encoding) -> int\n\n"
     "Calls encode(literals, bound, top, encoding, 0) for each (encode, bound,\n"
     "prefix) of the list `calls`, each from the highest variable the one before\n"
     "reported; an encoder returns None or an empty result for no clauses, a\n"
     "(clauses, top) pair otherwise. Then appends [prefix, *clause] for every\n"
     "clause, as append_encoded_clauses does, and returns the highest variable\n"
     "of all; a negative one an encoder reported is returned at once, with\n"
     "nothing appended."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef clauses_module = {
    PyModuleDef_HEAD_INIT, "brantel.formulas._clauses", "Adding plain int clauses to a CNF.", -1, clause_methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__clauses(void) {
    max_var_name = PyUnicode_InternFromString("_max_var");
    set_minimum_vars_name = PyUnicode_InternFromString("set_minimum_vars");
    clauses_name = PyUnicode_InternFromString("clauses");
    var_manager_name = PyUnicode_InternFromString("var_manager");
    add_clause_name = PyUnicode_InternFromString("add_clause");
    if (max_var_name == nullptr || set_minimum_vars_name == nullptr || clauses_name == nullptr ||
        var_manager_name == nullptr || add_clause_name == nullptr)
        return nullptr;
    return PyModule_Create(&clauses_module);
}
