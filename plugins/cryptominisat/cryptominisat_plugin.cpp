// Solver plug-in over the CryptoMiniSat 5 library.
#include <cryptominisat5/cryptominisat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "isat.h"

namespace {

using CMSat::Lit;
using CMSat::lbool;

// The library throws an exception of its own for more variables than this.
const unsigned int HIGHEST_VARIABLE = (1u << 28) - 1;

// Each thread runs a whole solver of its own: beyond a few per core they
// only cost memory, so more are refused.
const unsigned int THREADS_PER_CORE = 4;

int most_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()) * THREADS_PER_CORE); }

class CryptoMiniSatSolver final : public iSAT {
public:
    using iSAT::set;

    int newVar() override {
        if (solver.nVars() >= HIGHEST_VARIABLE)
            throw VariableLimitException(static_cast<long long>(solver.nVars()) + 1, HIGHEST_VARIABLE);
        last_answer = UNKNOWN;
        library([this] { solver.new_var(); });
        return static_cast<int>(solver.nVars());
    }

    bool addClause(const std::vector<int>& clause) override {
        toLits(clause, lits);
        last_answer = UNKNOWN;
        ++num_clauses;
        bool added = library([this] { return solver.add_clause(lits); });
        noteClauseAdded();
        return added;
    }

    unsigned int getMaxVar() override { return solver.nVars(); }
    unsigned int getNumClauses() override { return num_clauses; }

    void setConflictsBudget(int64_t budget) override { conflicts_budget = budget; }

    E_STATE solve(const std::vector<int>& assumptions) override { return search(assumptions, false); }
    E_STATE solveLimit(const std::vector<int>& assumptions) override { return search(assumptions, true); }
    E_STATE solveHardLimited(const std::vector<int>& assumptions) override { return search(assumptions, true); }

    bool propagate(const std::vector<int>& assumptions, std::vector<int>& implied) override {
        // With several threads the library takes new variables only at a
        // search, so such assumptions are refused before any is created.
        if (threads > 1 && highestVariable(assumptions) > solver.nVars()) throw IllegalSolverState();
        toLits(assumptions, lits);
        catchUpLibrary();
        std::vector<Lit> found;
        bool consistent = library([&] { return solver.implied_by(lits, found); });
        for (const Lit& lit : found) implied.push_back(toInt(lit));
        return consistent;
    }

    // The failed assumptions themselves (the library answers their negations).
    void core(std::vector<int>& out) override {
        if (last_answer != UNSAT) throw IllegalSolverState();
        for (const Lit& lit : solver.get_conflict()) out.push_back(-toInt(lit));
    }

    void getModel(std::vector<int>& out) override {
        if (last_answer != SAT) throw IllegalSolverState();
        const std::vector<lbool>& model = solver.get_model();
        out.reserve(model.size());
        for (size_t var = 0; var < model.size(); ++var) {
            int number = static_cast<int>(var) + 1;
            out.push_back(model[var] == CMSat::l_True ? number : -number);
        }
    }

    // The library is incremental from the start.
    void setIncremental() override {}

    // The library forgets a request when its next search starts, so the
    // request is also kept here until it is withdrawn: every search until
    // then answers UNKNOWN.
    void interrupt() override {
        interrupt_requested.store(true);
        solver.interrupt_asap();
    }
    void clearInterrupt() override { interrupt_requested.store(false); }

    E_STATE getValue(int var) override {
        if (last_answer != SAT) return UNKNOWN;
        const std::vector<lbool>& model = solver.get_model();
        if (var < 1 || static_cast<size_t>(var) > model.size()) return UNKNOWN;
        lbool value = model[static_cast<size_t>(var) - 1];
        if (value == CMSat::l_True) return SAT;
        if (value == CMSat::l_False) return UNSAT;
        return UNKNOWN;
    }

    bool isFullModel() override {
        if (last_answer != SAT) return false;
        for (const lbool& value : solver.get_model())
            if (value == CMSat::l_Undef) return false;
        return true;
    }

    int64_t getNumConflicts() override { return static_cast<int64_t>(solver.get_sum_conflicts()); }

    void getUnits(std::vector<int>& out) override {
        for (const Lit& lit : solver.get_zero_assigned_lits()) out.push_back(toInt(lit));
    }

    bool unsatState() override { return !solver.okay(); }

    void set(const char* key, int value) override {
        long long lower = 0;
        long long upper = 0;
        boundsOf(key, lower, upper);
        if (value < lower || value > upper) throw ParameterValueException::integer(key, lower, upper);
        if (std::strcmp(key, "seed") == 0) {
            solver.set_seed(static_cast<uint32_t>(value));
            seed = value;
        } else if (std::strcmp(key, "verbosity") == 0) {
            solver.set_verbosity(static_cast<unsigned>(value));
            verbosity = value;
        } else {
            // The library ends the process when threads change after clauses or
            // variables exist, and throws when they are chosen a second time.
            if (solver.nVars() > 0 || num_clauses > 0 || threads_chosen) throw IllegalSolverState();
            library([&] { solver.set_num_threads(static_cast<unsigned>(value)); });
            threads = value;
            threads_chosen = true;
        }
    }

    // Every parameter is an integer.
    void set(const char* key, bool) override { refuseValue(key); }
    void set(const char* key, double) override { refuseValue(key); }
    void set(const char* key, const char*) override { refuseValue(key); }

    void get(const char* key, Parameter& out) override {
        if (std::strcmp(key, "seed") == 0)
            out.set(seed);
        else if (std::strcmp(key, "verbosity") == 0)
            out.set(verbosity);
        else if (std::strcmp(key, "threads") == 0)
            out.set(threads);
        else
            throw ParameterNotFoundException(key);
    }

private:
    static void boundsOf(const char* key, long long& lower, long long& upper) {
        lower = 0;
        upper = INT_MAX;
        if (std::strcmp(key, "threads") == 0) {
            lower = 1;
            upper = most_threads();
        } else if (std::strcmp(key, "seed") != 0 && std::strcmp(key, "verbosity") != 0) {
            throw ParameterNotFoundException(key);
        }
    }

    [[noreturn]] static void refuseValue(const char* key) {
        long long lower = 0;
        long long upper = 0;
        boundsOf(key, lower, upper);
        throw ParameterValueException::integer(key, lower, upper);
    }

    // Runs a call that may grow the library. Once the library has run out of
    // memory, or refused a size, part way through a call, its state is
    // unknown: the instance then refuses every later such call.
    template <typename Call>
    auto library(Call&& call) -> decltype(call()) {
        if (damaged) throw IllegalSolverState();
        try {
            return call();
        } catch (const std::bad_alloc&) {
            damaged = true;
            throw;
        } catch (const CMSat::TooManyVarsError&) {
            damaged = true;
        } catch (const CMSat::TooLongClauseError&) {
            damaged = true;
        }
        throw IllegalSolverState();
    }

    // The library holds new variables back until the next clause or search
    // (and, with several threads, clauses until the next search), while
    // implied_by sees only what it holds already and ends the process on
    // any other variable. Searches and single-thread clause adds catch up.
    void noteClauseAdded() {
        if (threads > 1)
            clauses_held_back = true;
        else
            vars_known_to_library = solver.nVars();
    }

    void noteSearchDone() {
        clauses_held_back = false;
        vars_known_to_library = solver.nVars();
    }

    void catchUpLibrary() {
        if (!clauses_held_back && solver.nVars() == vars_known_to_library) return;
        if (threads > 1) throw IllegalSolverState();
        // A tautology hands the held-back variables over and adds nothing.
        Lit highest(solver.nVars() - 1, false);
        library([&] { return solver.add_clause({highest, ~highest}); });
        vars_known_to_library = solver.nVars();
    }

    static Lit toLit(int literal) { return Lit(static_cast<uint32_t>(std::abs(literal)) - 1, literal < 0); }
    static int toInt(const Lit& lit) {
        int number = static_cast<int>(lit.var()) + 1;
        return lit.sign() ? -number : number;
    }

    // Converts DIMACS literals, creating the variables the solver lacks.
    // 0 and INT_MIN are no literals.
    static unsigned int highestVariable(const std::vector<int>& literals) {
        unsigned int highest = 0;
        for (int literal : literals) {
            if (literal == 0 || literal == INT_MIN) throw IllegalSolverState();
            highest = std::max(highest, static_cast<unsigned int>(std::abs(literal)));
        }
        return highest;
    }

    void toLits(const std::vector<int>& literals, std::vector<Lit>& out) {
        out.clear();
        unsigned int highest = highestVariable(literals);
        if (highest > HIGHEST_VARIABLE) throw VariableLimitException(highest, HIGHEST_VARIABLE);
        for (int literal : literals) out.push_back(toLit(literal));
        if (highest <= solver.nVars()) return;
        // A model or core of fewer variables than the solver holds is stale,
        // as after newVar.
        last_answer = UNKNOWN;
        library([&] { solver.new_vars(highest - solver.nVars()); });
    }

    E_STATE search(const std::vector<int>& assumptions, bool limited) {
        std::vector<Lit> assumed;
        toLits(assumptions, assumed);
        if (interrupt_requested.load()) return last_answer = UNKNOWN;
        bool budgeted = limited && conflicts_budget >= 0;
        if (budgeted) solver.set_max_confl(static_cast<uint64_t>(conflicts_budget));
        lbool answer = library([&] { return solver.solve(&assumed); });
        noteSearchDone();
        if (budgeted) solver.set_max_confl(std::numeric_limits<uint64_t>::max());
        last_answer = answer == CMSat::l_True ? SAT : answer == CMSat::l_False ? UNSAT : UNKNOWN;
        return last_answer;
    }

    std::atomic<bool> interrupt_requested{false};
    CMSat::SATSolver solver;
    std::vector<Lit> lits;
    unsigned int num_clauses = 0;
    int64_t conflicts_budget = -1;
    E_STATE last_answer = UNKNOWN;
    int seed = 0;
    int verbosity = 0;
    int threads = 1;
    bool threads_chosen = false;
    unsigned int vars_known_to_library = 0;
    bool clauses_held_back = false;
    bool damaged = false;
};

}  // namespace

extern "C" {

const char* name_isat_solver() { return "CryptoMiniSat"; }

iSAT* create_isat_solver() {
    try {
        return new CryptoMiniSatSolver();
    } catch (...) {
        return nullptr;
    }
}

void destroy_isat_solver(iSAT* solver) { delete static_cast<CryptoMiniSatSolver*>(solver); }

void configurable_isat_solver(std::vector<BrantelConfigParameter>* parameters) {
    try {
        parameters->emplace_back("seed", 0, INT_MAX, 0);
    } catch (...) {
    }
}
}
