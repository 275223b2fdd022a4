/*
 * Turns the typed cell of a parameter into a Python object: the type tag picks the converter that
 * reads the untyped pointer, so a tag that disagrees with the cell would have it read as the wrong
 * type.
 */
#include "parametergetter.h"

PyObject* ParameterGetter::getParameter(const Parameter& parameter) {
    const void* cell = parameter.getValue();
    switch (parameter.getType()) {
        case BRAN_PT_INTEGER: return fromInt(cell);
        case BRAN_PT_UNSIGNED_INTEGER: return fromUnsignedInt(cell);
        case BRAN_PT_LONG: return fromLong(cell);
        case BRAN_PT_UNSIGNED_LONG: return fromUnsignedLong(cell);
        case BRAN_PT_FLOAT: return fromFloat(cell);
        case BRAN_PT_DOUBLE: return fromDouble(cell);
        case BRAN_PT_STRING: return fromText(cell);
        case BRAN_PT_BOOL: return fromBool(cell);
        default:
            PyErr_SetString(PyExc_TypeError, "parameter type not supported.");
            return nullptr;
    }
}
