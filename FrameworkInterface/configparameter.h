// Description of one tunable plug-in parameter, handed out through
// configurable_isat_solver. Each record owns its name and its three cells
// (lower bound, upper bound, default).
#pragma once

#include <cstdint>
#include <cstring>

// Describes a tunable parameter as a type tag plus three untyped heap cells. The public value
// constructors pass through the private one, which copies the name and reserves zeroed cells, and
// then write the bounds and default. The tag decides the cell width, so the allocation, the
// copying and a reader's cast all depend on it. Copies duplicate the storage, which lets records
// live in a std::vector and be destroyed independently.
enum BRANTEL_CONFIG_PARAMETER_TYPE {
    BRAN_CONFIG_LONG = 0,
    BRAN_CONFIG_DOUBLE = 1,
    BRAN_CONFIG_BOOL = 2,
};

class BrantelConfigParameter {
public:
    BrantelConfigParameter(const char* name, long lower, long upper, long default_v)
        : BrantelConfigParameter(name, BRAN_CONFIG_LONG) {
        // The explicit int64_t widens a long where that type has only 32 bits, so the value fills
        // the 8-byte cell that sizeOfValues() prescribes.
        fill<int64_t>(lower, upper, default_v);
    }
    // Without this overload, int arguments would convert equally well to long, double or float,
    // and the call would be ambiguous.
    BrantelConfigParameter(const char* name, int lower, int upper, int default_v)
        : BrantelConfigParameter(name, static_cast<long>(lower), static_cast<long>(upper),
                                 static_cast<long>(default_v)) {}
    BrantelConfigParameter(const char* name, double lower, double upper, double default_v)
        : BrantelConfigParameter(name, BRAN_CONFIG_DOUBLE) {
        fill<double>(lower, upper, default_v);
    }
    BrantelConfigParameter(const char* name, float lower, float upper, float default_v)
        : BrantelConfigParameter(name, static_cast<double>(lower), static_cast<double>(upper),
                                 static_cast<double>(default_v)) {}
    BrantelConfigParameter(const char* name, bool default_v)
        : BrantelConfigParameter(name, BRAN_CONFIG_BOOL) {
        fill<bool>(false, true, default_v);
    }

    BrantelConfigParameter(const BrantelConfigParameter& other)
        : BrantelConfigParameter(other.name, other.type) {
        copyCells(other);
    }
    BrantelConfigParameter& operator=(const BrantelConfigParameter& other) {
        // On self-assignment, release() would free the very name and cells that are about to be
        // copied.
        if (this != &other) {
            release();
            name = copyName(other.name);
            // Must precede reserveSpace(), which takes the cell width from the current type.
            type = other.type;
            reserveSpace();
            copyCells(other);
        }
        return *this;
    }
    ~BrantelConfigParameter() { release(); }

    std::size_t sizeOfValues() const {
        switch (type) {
            case BRAN_CONFIG_LONG:
            case BRAN_CONFIG_DOUBLE: return 8;
            case BRAN_CONFIG_BOOL: return 1;
            default: return 0;
        }
    }

    const char* getName() const { return name; }
    BRANTEL_CONFIG_PARAMETER_TYPE getType() const { return type; }
    // The record keeps ownership of the returned cell; read it as int64_t, double or bool
    // according to getType(). Assigning to the record or destroying it invalidates the pointer.
    void* getLowerBound() const { return lower_bound; }
    void* getUpperBound() const { return upper_bound; }
    void* getDefaultValue() const { return default_value; }

private:
    BrantelConfigParameter(const char* name_text, BRANTEL_CONFIG_PARAMETER_TYPE kind)
        : name(copyName(name_text)), lower_bound(nullptr), upper_bound(nullptr),
          default_value(nullptr), type(kind) {
        // The initializer list has already set type, on which the cell width depends.
        reserveSpace();
    }

    static char* copyName(const char* text) {
        std::size_t size = std::strlen(text) + 1;
        char* copy = new char[size];
        std::memcpy(copy, text, size);
        return copy;
    }

    void reserveSpace() {
        std::size_t width = sizeOfValues();
        if (width == 0) {
            lower_bound = upper_bound = default_value = nullptr;
            return;
        }
        lower_bound = new unsigned char[width]();
        upper_bound = new unsigned char[width]();
        default_value = new unsigned char[width]();
    }

    // T must be exactly as wide as sizeOfValues() for the current type, since sizeof(T) bytes are
    // copied into each cell: 8 for int64_t and double, 1 for bool.
    template <typename T>
    void fill(T lower, T upper, T default_v) {
        std::memcpy(lower_bound, &lower, sizeof(T));
        std::memcpy(upper_bound, &upper, sizeof(T));
        std::memcpy(default_value, &default_v, sizeof(T));
    }

    void copyCells(const BrantelConfigParameter& other) {
        std::size_t width = sizeOfValues();
        if (width == 0) return;
        std::memcpy(lower_bound, other.lower_bound, width);
        std::memcpy(upper_bound, other.upper_bound, width);
        std::memcpy(default_value, other.default_value, width);
    }

    void release() {
        // The cells were allocated as unsigned char arrays, so they need that type and delete[]
        // here; a null cell is harmless.
        delete[] static_cast<unsigned char*>(lower_bound);
        delete[] static_cast<unsigned char*>(upper_bound);
        delete[] static_cast<unsigned char*>(default_value);
        delete[] name;
        lower_bound = upper_bound = default_value = nullptr;
        name = nullptr;
    }

    char* name;
    void* lower_bound;
    void* upper_bound;
    void* default_value;
    BRANTEL_CONFIG_PARAMETER_TYPE type;
};
