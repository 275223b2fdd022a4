#include "ParseAbstract.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// The table never holds more slots than this many times the literals read.
constexpr size_t CACHE_SLOTS_PER_LITERAL = 16;
constexpr size_t CACHE_MIN_SLOTS = 1 << 16;
// Hard clauses read ahead of the one whose list is built, and how many built
// ones the pending buffer keeps before it drops them.
constexpr size_t PREFETCH_DISTANCE = 16;
constexpr size_t PENDING_COMPACTION = 4096;

void allocateList(PyObject*& field) {
    if (field != nullptr) return;
    field = PyList_New(0);
    if (field == nullptr) throw PythonAPIException("error allocating lists");
}

// Appends and gives up the caller's reference, whatever the outcome.
bool appendStolen(PyObject* list, PyObject* item) {
    int status = PyList_Append(list, item);
    Py_DECREF(item);
    return status == 0;
}

constexpr size_t HUGE_PAGE = size_t(1) << 21;
// Below this size the address cache covers the table with small pages, and
// a huge page only costs its first touch, which here is slower than that of
// the small pages it replaces.
constexpr size_t HUGE_PAGE_TABLE_MIN = size_t(8) << 20;

size_t hugePageBytes(size_t bytes) {
    return bytes < HUGE_PAGE_TABLE_MIN ? 0 : (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}

}  // namespace

template <class T>
T* HugePageAllocator<T>::allocate(size_t count) {
    size_t rounded = hugePageBytes(count * sizeof(T));
    if (rounded == 0) return static_cast<T*>(::operator new(count * sizeof(T)));
    void* items = std::aligned_alloc(HUGE_PAGE, rounded);
    if (items == nullptr) throw std::bad_alloc();
    // Only advice: where the kernel has no huge page, small ones serve.
    madvise(items, rounded, MADV_HUGEPAGE);
    return static_cast<T*>(items);
}

template <class T>
void HugePageAllocator<T>::deallocate(T* items, size_t count) {
    if (hugePageBytes(count * sizeof(T)) == 0) {
        ::operator delete(items);
    } else {
        std::free(items);
    }
}

LiteralCache::~LiteralCache() {
    // One pass, as settle() and then the release of the table's references
    // would take two over objects that lie at random in memory.
    for (uint64_t slot : slots) {
        if (slot == 0) continue;
        uint64_t count = slot >> COUNT_SHIFT;
        if (count > 0) {
            // At least one reference stays, so the object cannot be freed here.
            addReferences(count - 1, objectOf(slot));
        } else {
            Py_DECREF(objectOf(slot));
        }
    }
}

void LiteralCache::settle() {
    for (uint64_t& slot : slots) {
        if (slot < ONE_REFERENCE) continue;
        addReferences(slot >> COUNT_SHIFT, objectOf(slot));
        slot &= ADDRESS_MASK;
    }
}

bool LiteralCache::grow(uint32_t var) {
    size_t needed = 2 * static_cast<size_t>(var) + 2;
    size_t budget = std::max(CACHE_MIN_SLOTS, CACHE_SLOTS_PER_LITERAL * literalsRead);
    if (needed > budget) return false;
    slots.resize(std::min(budget, std::max(needed, 2 * slots.size())));
    return true;
}

void ParseAbstract::releaseBuilt(PyObject* built) {
    literals.settle();
    Py_DECREF(built);
}

bool ParseAbstract::appendBuilt(PyObject* list, PyObject* built) {
    if (PyList_Append(list, built) == 0) {
        Py_DECREF(built);
        return true;
    }
    releaseBuilt(built);
    return false;
}

PyObject* ParseAbstract::newIntList(const std::vector<int32_t>& lits, int32_t maxVar) {
    bool shared = literals.reserveFor(lits.data(), lits.size(), static_cast<uint32_t>(maxVar));
    return newIntList(lits.data(), lits.size(), shared);
}

PyObject* ParseAbstract::newIntList(const int32_t* lits, size_t count, bool shared) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    if (list == nullptr) throw PythonAPIException("error parsing C vector");
    for (size_t i = 0; i < count; ++i) {
        PyObject* lit = shared ? literals.get(lits[i]) : PyLong_FromLong(lits[i]);
        if (lit == nullptr) {
            releaseBuilt(list);
            throw PythonAPIException("error parsing C vector");
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), lit);
    }
    // A list of ints can be part of no reference cycle: the collector has
    // nothing to find in it, and walking a million of them at the caller's
    // next collection would cost as much as building them.
    PyObject_GC_UnTrack(list);
    return list;
}

void ParseAbstract::appendHardClause(PyObject* built) {
    if (!appendBuilt(formula_t->hardClauses, built)) throw PythonAPIException("error creating hard clauses");
}

void ParseAbstract::buildOldestHardClause() {
    size_t begin = oldestPending == 0 ? 0 : pendingEnds[oldestPending - 1];
    size_t end = pendingEnds[oldestPending++];
    appendHardClause(newIntList(pendingLits.data() + begin, end - begin, true));
    if (oldestPending < PENDING_COMPACTION) return;
    pendingLits.erase(pendingLits.begin(), pendingLits.begin() + static_cast<std::ptrdiff_t>(end));
    pendingEnds.erase(pendingEnds.begin(), pendingEnds.begin() + static_cast<std::ptrdiff_t>(oldestPending));
    for (size_t& left : pendingEnds) left -= end;
    oldestPending = 0;
}

void ParseAbstract::finish() {
    takeInterpreter();
    while (formula_t->hardClauses != nullptr && oldestPending < pendingEnds.size()) buildOldestHardClause();
}

namespace {

// Digits of a weight below this many fit an int64 and add up in WeightSum's
// 128-bit part.
constexpr size_t SMALL_WEIGHT_DIGITS = 18;

uint64_t smallValue(const std::string& digits) {
    uint64_t value = 0;
    for (char digit : digits) value = value * 10 + static_cast<unsigned>(digit - '0');
    return value;
}

// Replaces `sum` by sum + addend; releases `addend`. Throws on failure.
void addInto(PyObject*& sum, PyObject* addend) {
    if (addend == nullptr) throw PythonAPIException("error summing the soft weights");
    PyObject* result = PyNumber_Add(sum, addend);
    Py_DECREF(addend);
    Py_DECREF(sum);
    sum = result;
    if (sum == nullptr) throw PythonAPIException("error summing the soft weights");
}

PyObject* intOf(unsigned __int128 value) {
    uint64_t low = static_cast<uint64_t>(value);
    uint64_t high = static_cast<uint64_t>(value >> 64);
    PyObject* result = PyLong_FromUnsignedLongLong(low);
    if (result == nullptr || high == 0) return result;
    PyObject* highPart = PyLong_FromUnsignedLongLong(high);
    PyObject* shift = PyLong_FromLong(64);
    PyObject* shifted = highPart != nullptr && shift != nullptr ? PyNumber_Lshift(highPart, shift) : nullptr;
    Py_XDECREF(highPart);
    Py_XDECREF(shift);
    if (shifted == nullptr) {
        Py_DECREF(result);
        return nullptr;
    }
    PyObject* sum = PyNumber_Add(shifted, result);
    Py_DECREF(shifted);
    Py_DECREF(result);
    return sum;
}

}  // namespace

bool WeightSum::addLarge(PyObject* weight) {
    if (large == nullptr) {
        Py_INCREF(weight);
        large = weight;
        return true;
    }
    PyObject* sum = PyNumber_Add(large, weight);
    if (sum == nullptr) return false;
    Py_DECREF(large);
    large = sum;
    return true;
}

PyObject* WeightSum::total() const {
    PyObject* sum = intOf(small);
    if (sum == nullptr) throw PythonAPIException("error summing the soft weights");
    if (large != nullptr) {
        Py_INCREF(large);
        addInto(sum, large);
    }
    if (!anyFraction) return sum;
    // An int too large for a float, summed with real weights, makes a sum
    // past the floating-point range: inf, as the formulas' own sums give.
    if (PyLong_AsDouble(sum) == -1.0 && PyErr_Occurred()) {
        Py_DECREF(sum);
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PythonAPIException("error summing the soft weights");
        PyErr_Clear();
        PyObject* infinite = PyFloat_FromDouble(HUGE_VAL);
        if (infinite == nullptr) throw PythonAPIException("error summing the soft weights");
        return infinite;
    }
    // Fractions that add up to a whole number leave an int, as integral weights
    // do; beyond the 64-bit range a float stays a float, as such a weight does.
    double fraction = static_cast<double>(fractions);
    bool integral = std::isfinite(fraction) && fraction == std::trunc(fraction) && std::fabs(fraction) < INT64_RANGE_END;
    addInto(sum, integral ? PyLong_FromDouble(fraction) : PyFloat_FromDouble(fraction));
    return sum;
}

PyObject* ParseAbstract::countedWeightObject(const weight_token& weight) {
    if (!weight.isInteger()) {
        softWeights.addFraction(weight.binaryValue);
        return PyFloat_FromDouble(weight.binaryValue);
    }
    const std::string& digits = weight.integerDigits();
    if (digits.size() <= SMALL_WEIGHT_DIGITS) {
        uint64_t value = smallValue(digits);
        softWeights.addSmall(value);
        return PyLong_FromUnsignedLongLong(value);
    }
    PyObject* value = PyLong_FromString(digits.c_str(), nullptr, 10);
    if (value != nullptr && !softWeights.addLarge(value)) Py_CLEAR(value);
    return value;
}

ParseAbstract::ParseAbstract(formula_odt* formula) : ParseAbstract(nullptr, formula) {}

ParseAbstract::ParseAbstract(iSAT* solver, formula_odt* formula, InterpreterLock* lock)
    : formula_t(formula), isat(solver), interpreter(lock) {
    formula_t->softClauses = nullptr;
    formula_t->hardClauses = nullptr;
    formula_t->comments = nullptr;
}

void ParseAbstract::mustAllocateHard() { allocateList(formula_t->hardClauses); }
void ParseAbstract::mustAllocateSoft() { allocateList(formula_t->softClauses); }
void ParseAbstract::mustAllocateComments() { allocateList(formula_t->comments); }

bool ParseAbstract::addClause(const std::vector<int32_t>& lits, int32_t maxVar) {
    if (isat != nullptr) isat->addClause(lits);
    if (formula_t->hardClauses == nullptr) return true;
    // Hard clause lists are built a few clauses behind the reading, so that
    // the table slots of their literals are fetched meanwhile.
    if (!literals.reserveFor(lits.data(), lits.size(), static_cast<uint32_t>(maxVar))) {
        // Rare: a variable far beyond those read. Order is kept.
        finish();
        appendHardClause(newIntList(lits.data(), lits.size(), false));
        return true;
    }
    // One by one: a clause is a few literals, too few for a block copy.
    for (int32_t lit : lits) pendingLits.push_back(lit);
    pendingEnds.push_back(pendingLits.size());
    if (pendingEnds.size() - oldestPending <= PREFETCH_DISTANCE) return true;
    takeInterpreter();
    buildOldestHardClause();
    return true;
}

bool ParseAbstract::addSoftClause(const weight_token& weight, const std::vector<int32_t>& lits, int32_t maxVar) {
    if (formula_t->softClauses == nullptr) return true;
    takeInterpreter();
    PyObject* clause = newIntList(lits, maxVar);
    PyObject* weightValue = countedWeightObject(weight);
    if (weightValue == nullptr) {
        releaseBuilt(clause);
        throw PythonAPIException("error parsing C vector");
    }
    PyObject* pair = PyTuple_Pack(2, weightValue, clause);
    Py_DECREF(weightValue);
    if (pair == nullptr) {
        releaseBuilt(clause);
        throw PythonAPIException("error parsing C vector");
    }
    Py_DECREF(clause);
    if (!appendBuilt(formula_t->softClauses, pair)) throw PythonAPIException("error creating soft clauses");
    return true;
}

bool ParseAbstract::appendComment(const char* line, int32_t length) {
    int32_t offset = commentBodyOffset(line, length);
    // Comments come from outside: bytes that are not UTF-8 are replaced, never refused.
    PyObject* text = PyUnicode_DecodeUTF8(line + offset, length - offset, "replace");
    if (text == nullptr || !appendStolen(formula_t->comments, text))
        throw PythonAPIException("error creating comments");
    return true;
}
