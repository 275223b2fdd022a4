#pragma once

#include "abstractparametergetter.h"
#include "parameter.h"

class ParameterGetter : public AbstractParameterGetter {
public:
    // The value stored in `parameter`, or nullptr with TypeError set.
    static PyObject* getParameter(const Parameter& parameter);
};
