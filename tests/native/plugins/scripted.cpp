// Answers fixed values and records what the binding handed it, so that the
// binding's argument handling and answer conversions can be observed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "isat.h"

namespace {

// Shared by getMaxVar, which answers 5, and newVar, which answers 6 on every call because no
// variable is really added.
const int MAX_VAR = 5;
// Solving under this assumption spins until interrupted (or 30 s).
const int SPIN_LITERAL = 99;

// Recording methods append entries ending in a semicolon to one log, in call order, and get("log")
// hands that text back. The solver keeps no clauses, so its answers come from constants or from
// the arguments.
class Scripted final : public iSAT {
public:
    using iSAT::set;

    int newVar() override { return MAX_VAR + 1; }
    // The clause length decides the answer: one literal gives true, while an empty clause or two
    // literals give false.
    bool addClause(const std::vector<int>& clause) override {
        record("clause", clause);
        return clause.size() % 2 == 1;
    }
    unsigned int getMaxVar() override { return MAX_VAR; }
    // The value is above 2147483647, so passing it through a signed 32-bit integer would change
    // it.
    unsigned int getNumClauses() override { return 4000000000u; }
    void setConflictsBudget(int64_t budget) override { log += "conflicts " + std::to_string(budget) + ";"; }
    // Recording comes before the spin, so the log names the assumptions even when the call is
    // later interrupted. The three solving methods each give a different state, which shows which
    // one was reached.
    E_STATE solve(const std::vector<int>& assumptions) override {
        record("solve", assumptions);
        for (int literal : assumptions)
            if (literal == SPIN_LITERAL) return spin();
        return UNKNOWN;
    }
    E_STATE solveLimit(const std::vector<int>& assumptions) override {
        record("limited", assumptions);
        return SAT;
    }
    E_STATE solveHardLimited(const std::vector<int>& assumptions) override {
        record("hard", assumptions);
        return UNSAT;
    }
    // The list is unsorted, repeats 1 and holds both 2 and -2, so reordering or removing
    // duplicates would be noticeable. It is filled even though the result is false.
    bool propagate(const std::vector<int>& assumptions, std::vector<int>& implied) override {
        record("propagate", assumptions);
        implied = {1, 3, -2, 2, 1};
        return false;
    }
    void getModel(std::vector<int>& out) override { out = {1, -2, 3}; }
    E_STATE getPolarity(int) override { return UNKNOWN; }
    void setVarPolarity(int var, bool polarity) override {
        log += "polarity " + std::to_string(var) + " " + std::to_string(polarity) + ";";
    }
    // The flag stays set until clearInterrupt. A spinning solve started before that returns
    // without waiting.
    void interrupt() override { interrupted = true; }
    void clearInterrupt() override { interrupted = false; }
    E_STATE getValue(int var) override { return var == 1 ? SAT : var == 2 ? UNSAT : UNKNOWN; }
    void setDecisionVariable(int var, bool decide) override {
        log += "decision " + std::to_string(var) + " " + std::to_string(decide) + ";";
    }
    int64_t getNumConflicts() override { return (int64_t(1) << 31) + 5; }
    void getLearntClauses(std::vector<std::vector<int>>& out) override { out = {{1, 2}, {}, {-3}}; }
    void getTrail(int level, std::vector<int>& out) override { out = {level}; }
    // Takes ownership of the vector, so the caller must pass a non-null pointer from new and not
    // use it afterwards. The literals are recorded before the delete.
    void setStaticHeuristic(std::vector<int>* order) override {
        record("heuristic", *order);
        delete order;
    }
    void enableStaticHeuristic(bool activate) override { log += "static " + std::to_string(activate) + ";"; }
    void getActivities(std::vector<double>& out) override { out = {0.5, 2.0}; }
    // The copy starts with its own log entry instead of this object's log, so reading the log
    // tells a clone from its source. The caller owns the result.
    iSAT* clone() override {
        auto* copy = new Scripted();
        copy->log = "cloned;";
        return copy;
    }
    bool unsatState() override { return true; }
    // Each overload writes its own kind, so the log shows which one was chosen. A double is
    // written with six decimals: 0.5 becomes "0.500000".
    void set(const char* key, int value) override { setLog(key, "int", std::to_string(value)); }
    void set(const char* key, double value) override { setLog(key, "double", std::to_string(value)); }
    void set(const char* key, bool value) override { setLog(key, "bool", std::to_string(value)); }
    void set(const char* key, const char* value) override { setLog(key, "text", value); }
    void get(const char* key, Parameter& out) override {
        if (std::strcmp(key, "log") == 0) out.set(log.c_str());
        else if (std::strcmp(key, "int") == 0) out.set(-7);
        else if (std::strcmp(key, "uint") == 0) out.set(7u);
        else if (std::strcmp(key, "long") == 0) out.set(-(1L << 40));
        else if (std::strcmp(key, "ulong") == 0) out.set(1UL << 40);
        else if (std::strcmp(key, "float") == 0) out.set(1.5f);
        else if (std::strcmp(key, "double") == 0) out.set(0.25);
        else if (std::strcmp(key, "bool") == 0) out.set(true);
        else if (std::strcmp(key, "twice") == 0) {
            // Two sets in one call, an int and then a text, show whether the later one wins. The
            // key "undef" leaves out untouched, and a key that matches nothing throws.
            out.set(3);
            out.set("second");
        } else if (std::strcmp(key, "undef") != 0)
            throw ParameterNotFoundException(key);
    }

private:
    // Literals 1 and -2 under "clause" give "clause 1 -2;", and an empty list gives "clause;".
    void record(const char* what, const std::vector<int>& literals) {
        log += what;
        for (int literal : literals) log += " " + std::to_string(literal);
        log += ";";
    }
    void setLog(const char* key, const char* kind, const std::string& value) {
        log += std::string("set ") + kind + " " + key + " " + value + ";";
    }
    // Polls about once a millisecond. The flag is atomic because the interrupt has to come from
    // another thread while this one is busy. Interruption and timeout both return UNKNOWN.
    E_STATE spin() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!interrupted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return UNKNOWN;
    }

    std::string log;
    std::atomic<bool> interrupted{false};
};

}  // namespace

extern "C" {
const char* name_isat_solver() { return "Scripted"; }
iSAT* create_isat_solver() { return new Scripted(); }
void destroy_isat_solver(iSAT* solver) { delete static_cast<Scripted*>(solver); }
// Appends to the caller's vector without clearing it. The name "n" is added twice, first with int
// bounds and then with long ones, so duplicates reach the reader in this order.
void configurable_isat_solver(std::vector<BrantelConfigParameter>* parameters) {
    parameters->emplace_back("p", true);
    parameters->emplace_back("n", 1, 10, 5);
    parameters->emplace_back("x", 0.5, 2.5, 1.0);
    parameters->emplace_back("n", 2L, 20L, 7L);
}
}
