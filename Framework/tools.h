// Conversions between interpreter lists and native literal vectors. Every
// failure sets the interpreter's TypeError and answers false / nullptr.
#pragma once

#include <Python.h>

#include <vector>

// Appends the integers of any iterable to `out`. Integers outside the 32-bit
// range are refused; with `literals_only`, so are 0 and INT_MIN, which are
// not literals (INT_MIN has no negation). A refusal (not iterable, an element
// that is no such integer) raises TypeError with `refusal`, or with the
// conversion's own message when it is nullptr. What the iterable itself
// raises while it is walked, and an interrupt or memory error met while an
// element converts, passes unchanged.
bool Get_Int_Vect_Form_Python_To_C(PyObject* obj, std::vector<int>& out, bool literals_only = false,
                                   const char* refusal = nullptr);

// Appends one newly made vector per inner iterable; the caller owns them. On
// failure the vectors made so far are freed and `out` is left empty. Errors
// as above; a refused clause raises "parameter must be a int list.".
bool Get_Vector_Of_Ints_Vector_From_Python_To_C(PyObject* obj, std::vector<std::vector<int>*>& out,
                                                bool literals_only = false);

void Free_Vectors_Memory(std::vector<std::vector<int>*>& vectors);

PyObject* Get_Vect_Int_From_C_To_Python(const std::vector<int>* vect);
PyObject* Get_Vect_Double_From_C_To_Python(const std::vector<double>* vect);
PyObject* Get_Vector_Of_Ints_Vector_From_C_To_Python(const std::vector<std::vector<int>>& vects);
