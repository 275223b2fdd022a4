// Entry points of the fast DIMACS readers, registered by the module start-up
// (module functions) and by the solver type (its load_cnf / load_wcnf methods).
#pragma once

#include <Python.h>

#include <string>

// Module functions fast_int, fast_int_list, load_cnf, load_wcnf.
PyObject* Utils_fast_parse_int(PyObject* self, PyObject* args);
PyObject* Utils_fast_parse_int_vect(PyObject* self, PyObject* args);
PyObject* Utils_fast_parse_cnf(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* Utils_fast_parse_wcnf(PyObject* self, PyObject* args, PyObject* kwds);

// One load of a file. `path` is a text or a path-like object, `solver` a
// PyiSAT instance or nullptr. Returns the new formula, or nullptr with an
// interpreter error set; every failure of the load, native or not, is
// turned into that error here.
PyObject* Utils_fast_parse_cnf_parsed(PyObject* path, PyObject* solver, int i_return_entire_formula);
PyObject* Utils_fast_parse_wcnf_parsed(PyObject* path, PyObject* solver, int i_return_entire_formula);

// The file-system spelling of `argument`, a text or a path-like object whose
// path is a text, as open() spells it (a name that is not valid UTF-8 comes
// back as its own bytes); false, with or without an error set, for anything
// else and for a path with a NUL byte.
bool path_text(PyObject* argument, std::string& path);
