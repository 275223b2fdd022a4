// The clause sink of the DIMACS readers: builds the interpreter lists of one
// load and feeds hard clauses to a target solver.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../../FrameworkInterface/isat.h"
#include "InterpreterLock.h"
#include "ParseStructs.h"
#include "ParseUtils.h"

// Nothing here is used outside the module; calls between these functions
// then need no indirection and may be inlined.
#pragma GCC visibility push(hidden)

// Storage that the kernel is asked to back with huge pages once it spans
// one: the literal table is read at random, and with small pages nearly
// every literal of a large formula would also miss the address cache.
template <class T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(size_t count);
    void deallocate(T* items, size_t count);

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const HugePageAllocator<U>&) const {
        return false;
    }
};

// Shares one int object per literal value among the clauses of a load, as
// the interpreter does for small ints: a big formula repeats each literal
// many times, and one object per occurrence would dominate its memory. The
// table grows with the variables met, never far ahead of the literals read.
//
// The references handed out are counted in the table and added to the
// objects' counts only by settle(): writing each object's count at every
// occurrence would touch a random place in memory per literal read. Until
// settled, no list built from the table may be released.
//
// Each slot is one word, so that the table of a formula with millions of
// variables still fits the shared cache: the int's address in the low bits
// (user-space addresses leave the top 16 free; an int whose address does not
// is simply not shared) and the references handed out in the top 16, added
// to the object early whenever they would overflow.
class LiteralCache {
public:
    LiteralCache() = default;
    LiteralCache(const LiteralCache&) = delete;
    LiteralCache& operator=(const LiteralCache&) = delete;
    ~LiteralCache();

    // Counts the literals of a clause whose largest variable is `widest` and
    // makes room for all of them, then asks for their slots, which lie far
    // apart: asking for all of them at once overlaps their cache misses.
    // False when the table may not grow that far; the clause's ints are then
    // its own.
    bool reserveFor(const int32_t* lits, size_t count, uint32_t widest) {
        literalsRead += count;
        if (2 * static_cast<size_t>(widest) + 2 > slots.size() && !grow(widest)) return false;
        for (size_t i = 0; i < count; ++i) __builtin_prefetch(&slots[slotOf(lits[i])], 1);
        return true;
    }
    // A reference to the int `lit`, of a clause reserveFor() made room for,
    // that the caller owns once settle() has run; null on failure.
    PyObject* get(int32_t lit) {
        uint64_t& slot = slots[slotOf(lit)];
        if (slot == 0) {
            PyObject* value = PyLong_FromLong(lit);
            if (value == nullptr || !fitsSlot(value)) return value;
            slot = reinterpret_cast<uintptr_t>(value);
        }
        if (slot >= FULL_COUNT) {
            addReferences(slot >> COUNT_SHIFT, objectOf(slot));
            slot &= ADDRESS_MASK;
        }
        slot += ONE_REFERENCE;
        return objectOf(slot);
    }
    void settle();

private:
    static constexpr unsigned COUNT_SHIFT = 48;
    static constexpr uint64_t ADDRESS_MASK = (uint64_t(1) << COUNT_SHIFT) - 1;
    static constexpr uint64_t ONE_REFERENCE = uint64_t(1) << COUNT_SHIFT;
    static constexpr uint64_t FULL_COUNT = ~ADDRESS_MASK;

    static bool fitsSlot(PyObject* value) { return (reinterpret_cast<uintptr_t>(value) & ~ADDRESS_MASK) == 0; }
    static PyObject* objectOf(uint64_t slot) { return reinterpret_cast<PyObject*>(slot & ADDRESS_MASK); }
    static void addReferences(uint64_t count, PyObject* value) {
        Py_SET_REFCNT(value, Py_REFCNT(value) + static_cast<Py_ssize_t>(count));
    }

    // Makes the table cover `var`, if it may grow that far.
    bool grow(uint32_t var);
    static size_t slotOf(int32_t lit) {
        return 2 * static_cast<size_t>(lit < 0 ? -static_cast<int64_t>(lit) : lit) + (lit < 0 ? 1 : 0);
    }

    // Slot 2v holds v, slot 2v + 1 holds -v; 0 while it holds nothing. The
    // table owns a reference to each int it holds.
    std::vector<uint64_t, HugePageAllocator<uint64_t>> slots;
    size_t literalsRead = 0;
};

// The exact sum of the soft weights of one load: integer weights add up
// without rounding at any size; weights with a fraction add up as floats.
class WeightSum {
public:
    WeightSum() = default;
    WeightSum(const WeightSum&) = delete;
    WeightSum& operator=(const WeightSum&) = delete;
    ~WeightSum() { Py_XDECREF(large); }

    void addSmall(uint64_t weight) { small += weight; }
    void addFraction(double weight) {
        fractions += weight;
        anyFraction = true;
    }
    // Adds an int object without taking the caller's reference; false with
    // the interpreter's error set on failure.
    bool addLarge(PyObject* weight);

    // The sum as an int when it is integral, a float otherwise; a new
    // reference. Throws PythonAPIException on failure.
    PyObject* total() const;

private:
    unsigned __int128 small = 0;  // weights below 10^18: 2^60 of them cannot overflow it
    PyObject* large = nullptr;    // the int sum of the larger weights
    long double fractions = 0;
    bool anyFraction = false;
};

class ParseAbstract {
public:
    explicit ParseAbstract(formula_odt* formula);
    // `lock`, when given, is taken before any interpreter object is built.
    ParseAbstract(iSAT* solver, formula_odt* formula, InterpreterLock* lock = nullptr);

    void mustAllocateHard();
    void mustAllocateSoft();
    void mustAllocateComments();

    // Each throws PythonAPIException when an interpreter call fails.
    // `maxVar`: the largest variable of the clause, as the tokenizer found it.
    bool addClause(const std::vector<int32_t>& lits, int32_t maxVar);
    bool addSoftClause(const weight_token& weight, const std::vector<int32_t>& lits, int32_t maxVar);
    // Builds the hard clause lists still pending; once the input is read.
    void finish();
    template <class B>
    bool addComment(B& in);

    // The sum of the soft weights read, as a new reference.
    PyObject* sumSoftWeights() const { return softWeights.total(); }

    formula_odt* formula_t;
    iSAT* isat;

private:
    bool appendComment(const char* line, int32_t length);
    // `maxVar`: the largest variable of `lits`.
    PyObject* newIntList(const std::vector<int32_t>& lits, int32_t maxVar);
    // `shared`: whether reserveFor() made room for the literals.
    PyObject* newIntList(const int32_t* lits, size_t count, bool shared);
    void appendHardClause(PyObject* built);
    void buildOldestHardClause();
    // Releases, or appends and gives up, an object holding a list of
    // newIntList, settling the shared ints first whenever it may be freed.
    void releaseBuilt(PyObject* built);
    bool appendBuilt(PyObject* list, PyObject* built);
    // The weight as an interpreter object, added to the sum of the soft weights.
    PyObject* countedWeightObject(const weight_token& weight);
    void takeInterpreter() {
        if (interpreter != nullptr) interpreter->take();
    }

    LiteralCache literals;
    WeightSum softWeights;
    InterpreterLock* interpreter;
    // The literals of the hard clauses read but not yet built, one after the
    // other, all with room in the table; pendingEnds[i] tells where clause i
    // ends, oldestPending is the first not built.
    std::vector<int32_t> pendingLits;
    std::vector<size_t> pendingEnds;
    size_t oldestPending = 0;
};

template <class B>
bool ParseAbstract::addComment(B& in) {
    if (formula_t->comments == nullptr) return true;
    char line[COMMENT_MAX_BYTES];
    int32_t length = readCommentLine(in, line);
    takeInterpreter();
    return appendComment(line, length);
}

#pragma GCC visibility pop
