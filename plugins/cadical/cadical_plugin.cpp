// Solver plug-in over the CaDiCaL library. CaDiCaL aborts the process when
// its API contract is broken, so every operation checks the solver's state
// and its literals first and throws the interface's exceptions instead.
#include <cadical.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <vector>

#include "isat.h"

namespace {

class InterruptFlag : public CaDiCaL::Terminator {
public:
    bool terminate() override { return requested.load(std::memory_order_relaxed); }
    std::atomic<bool> requested{false};
};

// The tunable options handed out by configurable_isat_solver, with ranges
// that the library accepts; defaults are read from a fresh solver.
struct TunableOption {
    const char* name;
    int lower;
    int upper;
};
const TunableOption TUNABLE_INT_OPTIONS[] = {
    {"seed", 0, INT_MAX},
    {"restartint", 1, 10000},
    {"reduceint", 10, 100000},
    {"chrono", 0, 2},
};
const char* const TUNABLE_BOOL_OPTIONS[] = {"phase", "stabilize", "elim", "subsume", "vivify"};

class CadicalSolver final : public iSAT {
public:
    using iSAT::set;

    // The library reports some findings on the process's standard output,
    // which belongs to the program that embeds the solver.
    CadicalSolver() {
        solver.set("quiet", 1);
        solver.connect_terminator(&interrupt_flag);
    }

    int newVar() override {
        requireReady();
        if (max_var == INT_MAX) throw IllegalSolverState();
        solver.reserve(++max_var);
        return max_var;
    }

    bool addClause(const std::vector<int>& clause) override {
        requireReady();
        for (int literal : clause) checkLiteral(literal);
        for (int literal : clause) {
            solver.add(literal);
            max_var = std::max(max_var, std::abs(literal));
        }
        solver.add(0);
        ++num_clauses;
        if (clause.empty()) known_unsat = true;
        return !clause.empty();
    }

    unsigned int getMaxVar() override { return static_cast<unsigned int>(max_var); }
    unsigned int getNumClauses() override { return num_clauses; }

    void setConflictsBudget(int64_t budget) override { conflicts_budget = budget; }

    E_STATE solve(const std::vector<int>& assumptions) override { return search(assumptions, false); }
    E_STATE solveLimit(const std::vector<int>& assumptions) override { return search(assumptions, true); }
    E_STATE solveHardLimited(const std::vector<int>& assumptions) override { return search(assumptions, true); }

    void core(std::vector<int>& out) override {
        if (solver.state() != CaDiCaL::UNSATISFIED) throw IllegalSolverState();
        for (int literal : last_assumptions)
            if (solver.failed(literal)) out.push_back(literal);
    }

    void getModel(std::vector<int>& out) override {
        if (solver.state() != CaDiCaL::SATISFIED) throw IllegalSolverState();
        out.reserve(static_cast<size_t>(max_var));
        for (int var = 1; var <= max_var; ++var) out.push_back(solver.val(var) > 0 ? var : -var);
    }

    // The library is incremental from the start.
    void setIncremental() override {}

    E_STATE getPolarity(int var) override {
        checkVariable(var);
        if (static_cast<size_t>(var) >= phases.size() || phases[var] == 0) return UNKNOWN;
        return phases[var] > 0 ? SAT : UNSAT;
    }

    void setVarPolarity(int var, bool polarity) override {
        checkVariable(var);
        requireReady();
        solver.phase(polarity ? var : -var);
        if (static_cast<size_t>(var) >= phases.size()) phases.resize(static_cast<size_t>(var) + 1, 0);
        phases[var] = polarity ? 1 : -1;
    }

    void unsetVarPolarity(int var) override {
        checkVariable(var);
        requireReady();
        solver.unphase(var);
        if (static_cast<size_t>(var) < phases.size()) phases[var] = 0;
    }

    // Proofs must be switched on before the first clause, and only once.
    void traceProof(const char* path) override {
        if (solver.state() != CaDiCaL::CONFIGURING || tracing_proof) throw IllegalSolverState();
        if (!solver.trace_proof(path)) throw FileException(path);
        tracing_proof = true;
    }

    void interrupt() override { interrupt_flag.requested.store(true, std::memory_order_relaxed); }
    void clearInterrupt() override { interrupt_flag.requested.store(false, std::memory_order_relaxed); }

    E_STATE getValue(int var) override {
        checkVariable(var);
        if (solver.state() != CaDiCaL::SATISFIED) return UNKNOWN;
        return solver.val(var) > 0 ? SAT : UNSAT;
    }

    bool isFullModel() override { return solver.state() == CaDiCaL::SATISFIED; }

    iSAT* clone() override {
        requireReady();
        auto* copy = new CadicalSolver();
        solver.copy(copy->solver);
        copy->max_var = max_var;
        copy->num_clauses = num_clauses;
        copy->conflicts_budget = conflicts_budget;
        copy->phases = phases;
        copy->known_unsat = known_unsat;
        if (max_var > 0) copy->solver.reserve(max_var);
        for (size_t var = 1; var < phases.size(); ++var)
            if (phases[var] != 0) copy->solver.phase(phases[var] > 0 ? static_cast<int>(var) : -static_cast<int>(var));
        return copy;
    }

    bool unsatState() override { return known_unsat; }

    void set(const char* key, int value) override {
        requireOption(key);
        if (solver.state() != CaDiCaL::CONFIGURING) throw IllegalSolverState();
        solver.set(key, value);
    }
    void set(const char* key, bool value) override { set(key, value ? 1 : 0); }

    void get(const char* key, Parameter& out) override {
        requireOption(key);
        out.set(solver.get(key));
    }

private:
    static void checkLiteral(int literal) {
        if (literal == 0 || literal == INT_MIN) throw IllegalSolverState();
    }

    void checkVariable(int var) const {
        if (var < 1 || var > max_var) throw IllegalSolverState();
    }

    static void requireOption(const char* key) {
        if (!CaDiCaL::Solver::is_valid_option(key)) throw ParameterNotFoundException(key);
    }

    void requireReady() const {
        if ((solver.state() & CaDiCaL::READY) == 0) throw IllegalSolverState();
    }

    E_STATE search(const std::vector<int>& assumptions, bool limited) {
        requireReady();
        for (int literal : assumptions) checkLiteral(literal);
        for (int literal : assumptions) {
            solver.assume(literal);
            max_var = std::max(max_var, std::abs(literal));
        }
        last_assumptions = assumptions;
        if (limited && conflicts_budget >= 0)
            solver.limit("conflicts", static_cast<int>(std::min<int64_t>(conflicts_budget, INT_MAX)));
        int answer = solver.solve();
        if (answer == 10) return SAT;
        if (answer != 20) return UNKNOWN;
        if (std::none_of(last_assumptions.begin(), last_assumptions.end(),
                         [this](int literal) { return solver.failed(literal); }))
            known_unsat = true;
        return UNSAT;
    }

    CaDiCaL::Solver solver;
    InterruptFlag interrupt_flag;
    int max_var = 0;
    unsigned int num_clauses = 0;
    int64_t conflicts_budget = -1;
    std::vector<int> last_assumptions;
    std::vector<signed char> phases;
    bool known_unsat = false;
    bool tracing_proof = false;
};

}  // namespace

extern "C" {

const char* name_isat_solver() { return "Cadical"; }

iSAT* create_isat_solver() {
    try {
        return new CadicalSolver();
    } catch (...) {
        return nullptr;
    }
}

void destroy_isat_solver(iSAT* solver) { delete static_cast<CadicalSolver*>(solver); }

void configurable_isat_solver(std::vector<BrantelConfigParameter>* parameters) {
    try {
        CaDiCaL::Solver defaults;
        for (const TunableOption& option : TUNABLE_INT_OPTIONS)
            parameters->emplace_back(option.name, option.lower, option.upper, defaults.get(option.name));
        for (const char* name : TUNABLE_BOOL_OPTIONS) parameters->emplace_back(name, defaults.get(name) != 0);
    } catch (...) {
    }
}
}
