#include "ParseAbstract.h"

#include <algorithm>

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

}  // namespace

LiteralCache::~LiteralCache() {
    settle();
    for (Slot& slot : slots) Py_XDECREF(slot.value);
}

void LiteralCache::settle() {
    for (Slot& slot : slots) {
        if (slot.handedOut == 0) continue;
        Py_SET_REFCNT(slot.value, Py_REFCNT(slot.value) + slot.handedOut);
        slot.handedOut = 0;
    }
}

bool LiteralCache::covers(int32_t var) {
    size_t needed = 2 * static_cast<size_t>(var) + 2;
    if (needed <= slots.size()) return true;
    size_t budget = std::max(CACHE_MIN_SLOTS, CACHE_SLOTS_PER_LITERAL * literalsRead);
    if (needed > budget) return false;
    slots.resize(std::min(budget, std::max(needed, 2 * slots.size())));
    return true;
}

void LiteralCache::prefetch(const int32_t* lits, size_t count) const {
    // The literals of a clause are far apart in the table; asking for all
    // of them at once overlaps their cache misses.
    for (size_t i = 0; i < count; ++i) {
        size_t slot = slotOf(lits[i]);
        if (slot < slots.size()) __builtin_prefetch(&slots[slot], 1);
    }
}

PyObject* LiteralCache::get(int32_t lit) {
    ++literalsRead;
    int32_t var = lit < 0 ? -lit : lit;
    if (!covers(var)) return PyLong_FromLong(lit);
    Slot& slot = slots[slotOf(lit)];
    if (slot.value == nullptr) {
        slot.value = PyLong_FromLong(lit);
        if (slot.value == nullptr) return nullptr;
    }
    ++slot.handedOut;
    return slot.value;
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

PyObject* ParseAbstract::newIntList(const std::vector<int32_t>& lits) {
    literals.prefetch(lits.data(), lits.size());
    return newIntList(lits.data(), lits.size());
}

PyObject* ParseAbstract::newIntList(const int32_t* lits, size_t count) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    if (list == nullptr) throw PythonAPIException("error parsing C vector");
    for (size_t i = 0; i < count; ++i) {
        PyObject* lit = literals.get(lits[i]);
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

void ParseAbstract::buildOldestHardClause() {
    size_t begin = oldestPending == 0 ? 0 : pendingEnds[oldestPending - 1];
    size_t end = pendingEnds[oldestPending++];
    if (!appendBuilt(formula_t->hardClauses, newIntList(pendingLits.data() + begin, end - begin)))
        throw PythonAPIException("error creating hard clauses");
    if (oldestPending < PENDING_COMPACTION) return;
    pendingLits.erase(pendingLits.begin(), pendingLits.begin() + static_cast<std::ptrdiff_t>(end));
    pendingEnds.erase(pendingEnds.begin(), pendingEnds.begin() + static_cast<std::ptrdiff_t>(oldestPending));
    for (size_t& pendingEnd : pendingEnds) pendingEnd -= end;
    oldestPending = 0;
}

void ParseAbstract::finish() {
    while (formula_t->hardClauses != nullptr && oldestPending < pendingEnds.size()) buildOldestHardClause();
}

PyObject* weightObject(const rounded_value_t& weight) {
    if (isInteger(weight)) return PyLong_FromLongLong(weight.rounded);
    return PyFloat_FromDouble(static_cast<double>(weight.origin));
}

ParseAbstract::ParseAbstract(formula_odt* formula) : ParseAbstract(nullptr, formula) {}

ParseAbstract::ParseAbstract(iSAT* solver, formula_odt* formula) : formula_t(formula), isat(solver) {
    formula_t->softClauses = nullptr;
    formula_t->hardClauses = nullptr;
    formula_t->comments = nullptr;
}

void ParseAbstract::mustAllocateHard() { allocateList(formula_t->hardClauses); }
void ParseAbstract::mustAllocateSoft() { allocateList(formula_t->softClauses); }
void ParseAbstract::mustAllocateComments() { allocateList(formula_t->comments); }

bool ParseAbstract::addClause(const std::vector<int32_t>& lits) {
    if (isat != nullptr) isat->addClause(lits);
    if (formula_t->hardClauses == nullptr) return true;
    // Hard clause lists are built a few clauses behind the reading, so that
    // the table slots of their literals are fetched meanwhile.
    literals.prefetch(lits.data(), lits.size());
    pendingLits.insert(pendingLits.end(), lits.begin(), lits.end());
    pendingEnds.push_back(pendingLits.size());
    if (pendingEnds.size() - oldestPending > PREFETCH_DISTANCE) buildOldestHardClause();
    return true;
}

bool ParseAbstract::addSoftClause(const rounded_value_t& weight, const std::vector<int32_t>& lits) {
    if (formula_t->softClauses == nullptr) return true;
    PyObject* clause = newIntList(lits);
    PyObject* weightValue = weightObject(weight);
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
