#pragma once

#include "abstractparametergetter.h"
#include "configparameter.h"

class ConfigParameterGetter : public AbstractParameterGetter {
public:
    // Each answers a new reference, or nullptr with TypeError set.
    static PyObject* getType(const BrantelConfigParameter& parameter);
    static PyObject* getDomain(const BrantelConfigParameter& parameter);
    static PyObject* getDefaultValue(const BrantelConfigParameter& parameter);
    static PyObject* toPyObj(const void* cell, BRANTEL_CONFIG_PARAMETER_TYPE kind);
};
