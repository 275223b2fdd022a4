// Solver plug-in over the CaDiCaL library. CaDiCaL aborts the process when
// its API contract is broken, so every operation checks the solver's state
// and its literals first and throws the interface's exceptions instead.
#include <cadical.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "isat.h"
#include "proof_file.h"

namespace {

class InterruptFlag : public CaDiCaL::Terminator {
public:
    bool terminate() override { return requested.load(std::memory_order_relaxed); }
    std::atomic<bool> requested{false};
};

// The library has no query for an option's range, but moves a value outside
// it to the nearest end; the current value is put back. Only while options
// may change, before the first clause.
struct Range {
    int lower;
    int upper;
    bool isSwitch() const { return lower == 0 && upper == 1; }
};

Range option_range(CaDiCaL::Solver& solver, const char* key) {
    const int current = solver.get(key);
    Range range{};
    solver.set(key, INT_MIN);
    range.lower = solver.get(key);
    solver.set(key, INT_MAX);
    range.upper = solver.get(key);
    solver.set(key, current);
    return range;
}

// The tunable options handed out by configurable_isat_solver, with the
// ranges worth searching, narrowed to what the library accepts; defaults are
// read from a fresh solver.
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
    // which belongs to the program that embeds the solver. Its own profile
    // of every search, only ever printed in its reports, reads the clock
    // several times per search: the process's CPU time costs a system call
    // that sums over every thread, far more than the search of an easy
    // incremental step, where the wall clock it offers instead costs nothing.
    CadicalSolver() {
        solver.set("quiet", 1);
        solver.set("realtime", 1);
        solver.connect_terminator(&interrupt_flag);
    }

    int newVar() override {
        requireReady();
        if (max_var == INT_MAX) throw VariableLimitException(static_cast<long long>(INT_MAX) + 1, INT_MAX);
        library([this] { solver.reserve(max_var + 1); });
        return ++max_var;
    }

    bool addClause(const std::vector<int>& clause) override {
        requireReady();
        int highest = 0;
        for (int literal : clause) {
            checkLiteral(literal);
            highest = std::max(highest, std::abs(literal));
        }
        // Room for every variable first: running out of memory then leaves
        // no clause half added.
        growTo(highest);
        library([&] {
            for (int literal : clause) solver.add(literal);
            solver.add(0);
        });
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
    // The file is opened here: the library keeps its tracer attached even
    // when it cannot open the file, and writes the next clause through it.
    void traceProof(const char* path) override {
        if (solver.state() != CaDiCaL::CONFIGURING || tracing_proof) throw IllegalSolverState();
        std::unique_ptr<ProofFile> opened(new ProofFile(path));
        if (!solver.trace_proof(opened->stream(), path)) throw IllegalSolverState();
        proof = std::move(opened);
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
        std::unique_ptr<CadicalSolver> copy(new CadicalSolver());
        // The library hands a root-level unit of a variable that is not
        // frozen to the copy as a witness instead of a clause, and a copy of
        // that copy then drops clauses added in between. Frozen, every unit
        // travels as a clause.
        library([this] {
            for (int var = 1; var <= max_var; ++var) solver.freeze(var);
        });
        struct Melt {
            CaDiCaL::Solver& solver;
            int max_var;
            ~Melt() {
                for (int var = 1; var <= max_var; ++var) solver.melt(var);
            }
        } melt{solver, max_var};
        solver.copy(copy->solver);
        copy->max_var = max_var;
        copy->num_clauses = num_clauses;
        copy->conflicts_budget = conflicts_budget;
        copy->phases = phases;
        copy->known_unsat = known_unsat;
        copy->interrupt_flag.requested.store(interrupt_flag.requested.load());
        if (max_var > 0) copy->solver.reserve(max_var);
        for (size_t var = 1; var < phases.size(); ++var)
            if (phases[var] != 0) copy->solver.phase(phases[var] > 0 ? static_cast<int>(var) : -static_cast<int>(var));
        return copy.release();
    }

    bool unsatState() override { return known_unsat; }

    // The library would move a value outside an option's range to the
    // nearest end without a word, so such values are refused instead.
    void set(const char* key, int value) override {
        const Range range = settableRange(key);
        if (value < range.lower || value > range.upper) refuseValue(key, range);
        solver.set(key, value);
    }

    // Options of range [0, 1] are switches and take a bool as well; the
    // others take only integers.
    void set(const char* key, bool value) override {
        const Range range = settableRange(key);
        if (!range.isSwitch()) refuseValue(key, range);
        solver.set(key, value ? 1 : 0);
    }

    void set(const char* key, double) override { refuseValue(key, settableRange(key)); }
    void set(const char* key, const char*) override { refuseValue(key, settableRange(key)); }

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
        if (damaged || (solver.state() & CaDiCaL::READY) == 0) throw IllegalSolverState();
    }

    Range settableRange(const char* key) {
        requireOption(key);
        if (solver.state() != CaDiCaL::CONFIGURING) throw IllegalSolverState();
        return option_range(solver, key);
    }

    [[noreturn]] static void refuseValue(const char* key, const Range& range) {
        if (range.isSwitch()) throw ParameterValueException::boolean(key);
        throw ParameterValueException::integer(key, range.lower, range.upper);
    }

    // Runs a call that may grow the library. Once the library has run out of
    // memory part way through a call its state is unknown: the instance then
    // refuses every later call that needs a ready solver.
    template <typename Call>
    auto library(Call&& call) -> decltype(call()) {
        try {
            return call();
        } catch (const std::bad_alloc&) {
            damaged = true;
            throw;
        }
    }

    void growTo(int highest) {
        if (highest <= max_var) return;
        library([&] { solver.reserve(highest); });
        max_var = highest;
    }

    E_STATE search(const std::vector<int>& assumptions, bool limited) {
        requireReady();
        int highest = 0;
        for (int literal : assumptions) {
            checkLiteral(literal);
            highest = std::max(highest, std::abs(literal));
        }
        growTo(highest);
        last_assumptions = assumptions;
        int answer = library([&] {
            for (int literal : assumptions) solver.assume(literal);
            if (limited && conflicts_budget >= 0)
                solver.limit("conflicts", static_cast<int>(std::min<int64_t>(conflicts_budget, INT_MAX)));
            return solver.solve();
        });
        if (proof) {
            // The proof of this search is whole in the file when the call
            // returns, or the call says it is not.
            solver.flush_proof_trace();
            proof->checkWritten();
        }
        if (answer == 10) return SAT;
        if (answer != 20) return UNKNOWN;
        if (std::none_of(last_assumptions.begin(), last_assumptions.end(),
                         [this](int literal) { return solver.failed(literal); }))
            known_unsat = true;
        return UNSAT;
    }

    // Declared before the solver, which writes the rest of its proof while it
    // is destroyed, so the file is closed after that.
    std::unique_ptr<ProofFile> proof;
    CaDiCaL::Solver solver;
    InterruptFlag interrupt_flag;
    int max_var = 0;
    unsigned int num_clauses = 0;
    int64_t conflicts_budget = -1;
    std::vector<int> last_assumptions;
    std::vector<signed char> phases;
    bool known_unsat = false;
    bool tracing_proof = false;
    bool damaged = false;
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
        for (const TunableOption& option : TUNABLE_INT_OPTIONS) {
            const Range accepted = option_range(defaults, option.name);
            parameters->emplace_back(option.name, std::max(accepted.lower, option.lower),
                                     std::min(accepted.upper, option.upper), defaults.get(option.name));
        }
        for (const char* name : TUNABLE_BOOL_OPTIONS) parameters->emplace_back(name, defaults.get(name) != 0);
    } catch (...) {
    }
}
}
