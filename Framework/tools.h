// Conversions between interpreter lists and native literal vectors. Every
// failure sets the interpreter's TypeError and answers false / nullptr.
#pragma once

#include <Python.h>

#include <vector>

// Appends the integers of any iterable to `out`. Integers outside the 32-bit
// range are refused; with `literals_only`, so are 0 and INT_MIN, which are
// not literals (INT_MIN has no negation).
bool Get_Int_Vect_Form_Python_To_C(PyObject* obj, std::vector<int>& out, bool literals_only = false);

// Appends one newly made vector per inner iterable; the caller owns them. On
// failure the vectors made so far are freed and `out` is left empty.
bool Get_Vector_Of_Ints_Vector_From_Python_To_C(PyObject* obj, std::vector<std::vector<int>*>& out,
                                                bool literals_only = false);

void Free_Vectors_Memory(std::vector<std::vector<int>*>& vectors);

PyObject* Get_Vect_Int_From_C_To_Python(const std::vector<int>* vect);
PyObject* Get_Vect_Double_From_C_To_Python(const std::vector<double>* vect);
PyObject* Get_Vector_Of_Ints_Vector_From_C_To_Python(const std::vector<std::vector<int>>& vects);
