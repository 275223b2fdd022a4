// Typed value through which a plug-in answers iSAT::get. The record owns one
// heap cell of the stored kind; the caller creates an empty record, hands it
// to the plug-in, reads it and destroys it.
#pragma once

#include <cstdlib>
#include <cstring>

// Holds one value of a kind chosen at run time, as a type tag and an untyped heap pointer. The set
// overloads free the old value before storing the new one, so a record can be reused. Tag and
// pointer must change together, because freeValue() picks the matching delete from the tag.
enum PARAMETER_TYPE {
    BRAN_PT_INTEGER = 0,
    BRAN_PT_UNSIGNED_INTEGER = 1,
    BRAN_PT_LONG = 2,
    BRAN_PT_UNSIGNED_LONG = 3,
    BRAN_PT_FLOAT = 4,
    BRAN_PT_DOUBLE = 5,
    BRAN_PT_STRING = 6,
    BRAN_PT_BOOL = 7,
    BRAN_PT_UNDEF = 8,
};

class Parameter {
public:
    Parameter() : type(BRAN_PT_UNDEF), value(nullptr) {}
    ~Parameter() { freeValue(); }
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    void set(int v) { store(v, BRAN_PT_INTEGER); }
    void set(unsigned int v) { store(v, BRAN_PT_UNSIGNED_INTEGER); }
    void set(long v) { store(v, BRAN_PT_LONG); }
    void set(unsigned long v) { store(v, BRAN_PT_UNSIGNED_LONG); }
    void set(float v) { store(v, BRAN_PT_FLOAT); }
    void set(double v) { store(v, BRAN_PT_DOUBLE); }
    void set(bool v) { store(v, BRAN_PT_BOOL); }
    // Copies the text with its terminator, so the caller's buffer need not outlive the call; text
    // must not be null.
    void set(const char* text) {
        freeValue();
        std::size_t size = std::strlen(text) + 1;
        char* cell = new char[size];
        std::memcpy(cell, text, size);
        value = cell;
        type = BRAN_PT_STRING;
    }

    PARAMETER_TYPE getType() const { return type; }
    // Null while the type is BRAN_PT_UNDEF. Otherwise cast it to the type getType() names; the
    // pointer dies with the next set, freeValue() or the record.
    void* getValue() const { return value; }

    void freeValue() {
        switch (type) {
            case BRAN_PT_INTEGER: delete static_cast<int*>(value); break;
            case BRAN_PT_UNSIGNED_INTEGER: delete static_cast<unsigned int*>(value); break;
            case BRAN_PT_LONG: delete static_cast<long*>(value); break;
            case BRAN_PT_UNSIGNED_LONG: delete static_cast<unsigned long*>(value); break;
            case BRAN_PT_FLOAT: delete static_cast<float*>(value); break;
            case BRAN_PT_DOUBLE: delete static_cast<double*>(value); break;
            case BRAN_PT_STRING: delete[] static_cast<char*>(value); break;
            case BRAN_PT_BOOL: delete static_cast<bool*>(value); break;
            default: break;
        }
        // Returning to the empty state makes a repeated call, including the destructor's,
        // harmless.
        value = nullptr;
        type = BRAN_PT_UNDEF;
    }

private:
    template <typename T>
    void store(T v, PARAMETER_TYPE kind) {
        freeValue();
        value = new T(v);
        type = kind;
    }

    PARAMETER_TYPE type;
    void* value;
};
