// Prints what the interface declarations do, one observation a line, for
// the test that builds it against the installed headers.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "isat.h"

namespace {

// Runs one call and prints its label with the outcome: the exception's what() text, or "no
// exception" when the call returns. Only BrantelException and types derived from it are caught;
// anything else would leave main and end the program before the remaining lines are printed.
void expect_not_implemented(const char* label, const std::function<void()>& call) {
    try {
        call();
        std::printf("%s: no exception\n", label);
    } catch (const BrantelException& e) {
        std::printf("%s: %s\n", label, e.what());
    }
}

// The calls go to a plain iSAT, so the base class bodies answer. getVersion stands outside the
// wrapper because its result is printed; an exception from it would not be turned into a line.
void defaults() {
    iSAT s;
    std::vector<int> v;
    std::vector<std::vector<int>> vv;
    std::vector<double> d;
    Parameter p;
    std::printf("getVersion: %d\n", s.getVersion());
    expect_not_implemented("newVar", [&] { s.newVar(); });
    expect_not_implemented("addClause", [&] { s.addClause(v); });
    expect_not_implemented("getMaxVar", [&] { s.getMaxVar(); });
    expect_not_implemented("getNumClauses", [&] { s.getNumClauses(); });
    expect_not_implemented("setConflictsBudget", [&] { s.setConflictsBudget(1); });
    expect_not_implemented("setPropagationBudget", [&] { s.setPropagationBudget(1); });
    expect_not_implemented("solve", [&] { s.solve(v); });
    expect_not_implemented("propagate", [&] { s.propagate(v, v); });
    expect_not_implemented("core", [&] { s.core(v); });
    expect_not_implemented("getModel", [&] { s.getModel(v); });
    expect_not_implemented("solveLimit", [&] { s.solveLimit(v); });
    expect_not_implemented("setIncremental", [&] { s.setIncremental(); });
    expect_not_implemented("getPolarity", [&] { s.getPolarity(1); });
    expect_not_implemented("unsetVarPolarity", [&] { s.unsetVarPolarity(1); });
    expect_not_implemented("setVarPolarity", [&] { s.setVarPolarity(1, true); });
    expect_not_implemented("traceProof", [&] { s.traceProof("x"); });
    expect_not_implemented("interrupt", [&] { s.interrupt(); });
    expect_not_implemented("clearInterrupt", [&] { s.clearInterrupt(); });
    expect_not_implemented("getValue", [&] { s.getValue(1); });
    expect_not_implemented("setDecisionVariable", [&] { s.setDecisionVariable(1, true); });
    expect_not_implemented("isFullModel", [&] { s.isFullModel(); });
    expect_not_implemented("getNumConflicts", [&] { s.getNumConflicts(); });
    expect_not_implemented("getLearntClauses", [&] { s.getLearntClauses(vv); });
    expect_not_implemented("getTrail", [&] { s.getTrail(0, v); });
    expect_not_implemented("getUnits", [&] { s.getUnits(v); });
    expect_not_implemented("solveHardLimited", [&] { s.solveHardLimited(v); });
    // This passes the address of a local vector, so it fits only a body that does not take
    // ownership of the pointer. The Scripted plugin's override deletes its argument and could not
    // be called this way.
    expect_not_implemented("setStaticHeuristic", [&] { s.setStaticHeuristic(&v); });
    expect_not_implemented("enableStaticHeuristic", [&] { s.enableStaticHeuristic(true); });
    expect_not_implemented("getActivities", [&] { s.getActivities(d); });
    expect_not_implemented("clone", [&] { s.clone(); });
    expect_not_implemented("unsatState", [&] { s.unsatState(); });
    // The type of the second argument alone selects the overload: 1 is int, 1.0 is double, true is
    // bool and a string literal is const char*.
    expect_not_implemented("set int", [&] { s.set("k", 1); });
    expect_not_implemented("set double", [&] { s.set("k", 1.0); });
    expect_not_implemented("set bool", [&] { s.set("k", true); });
    expect_not_implemented("set text", [&] { s.set("k", "v"); });
    expect_not_implemented("get", [&] { s.get("k", p); });
}

void parameters() {
    Parameter p;
    std::printf("fresh: %d %d\n", p.getType(), p.getValue() == nullptr);
    p.set(3);
    // A second set on the same object shows whether the later type and value replace the int 3.
    // The number is 1099511627776, too large for 32 bits, so narrowed storage would show in the
    // output. The cast below must name the type stored last, because getValue carries no type.
    p.set(1UL << 40);
    std::printf("unsigned long: %d %lu\n", p.getType(), *static_cast<unsigned long*>(p.getValue()));
    char text[] = "seed";
    p.set(text);
    // Overwriting the caller's buffer after set tells a copied text from a kept pointer: the first
    // still prints "seed", the second "gone". Both words take five bytes with the terminator, so
    // the array is large enough.
    std::strcpy(text, "gone");
    std::printf("text: %d %s\n", p.getType(), static_cast<char*>(p.getValue()));
}

void config_parameters() {
    BrantelConfigParameter from_ints("n", 1, 10, 5);
    // The arguments are ints but the default is read back through a long pointer, so this line
    // depends on the constructor storing ints as long. The floats below are likewise read as
    // double.
    std::printf("ints: %d %zu %ld\n", from_ints.getType(), from_ints.sizeOfValues(),
                *static_cast<long*>(from_ints.getDefaultValue()));
    BrantelConfigParameter from_floats("x", 0.5f, 1.5f, 1.0f);
    std::printf("floats: %d %g\n", from_floats.getType(), *static_cast<double*>(from_floats.getUpperBound()));
    // The source lives on the heap so that it can be destroyed before the copy is read. The copy
    // must therefore own its name and values; sharing them would mean reading freed memory.
    auto* source = new BrantelConfigParameter("b", true);
    BrantelConfigParameter copy(*source);
    delete source;
    std::printf("bool copy: %s %d %d %d %d\n", copy.getName(), copy.getType(),
                *static_cast<bool*>(copy.getLowerBound()), *static_cast<bool*>(copy.getUpperBound()),
                *static_cast<bool*>(copy.getDefaultValue()));
}

// Each what() pointer belongs to a temporary, which lives until the end of the full printf
// statement. Storing the pointer for a later line would leave it dangling.
void exceptions() {
    std::printf("%s\n", PythonAPIException().what());
    std::printf("%s\n", PythonAPIException("detail").what());
    std::printf("%s\n", ParsingException().what());
    std::printf("%s\n", ParsingException('x').what());
    std::printf("%s\n", FileException("a.cnf").what());
    std::printf("%s\n", ParameterNotFoundException("seed").what());
    std::printf("%s\n", IllegalSolverState().what());
}

}  // namespace

int main() {
    defaults();
    parameters();
    config_parameters();
    exceptions();
    return 0;
}
