// Solver plug-in over the sequential solver of Glucose 4.1. The library
// checks its API contract with assertions only (compiled out here) and ends
// the process on some misuse, so every operation checks the solver's state
// and its literals first and throws the interface's exceptions instead.
#include "core/Solver.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "isat.h"
#include "proof_file.h"

namespace {

using Glucose::lbool;
using Glucose::Lit;
using Glucose::vec;

// A literal's code is twice its variable index plus its sign, in an int.
const int MAX_VARIABLE = 1 << 30;
// The period of the library's own program.
const int REPORT_EVERY_CONFLICTS = 10000;

// Opens the search internals that the interface reaches and that the
// library keeps to itself: propagation at decision levels, the trail and
// the learnt clause database.
class Engine final : public Glucose::Solver {
public:
    // The library leaves the period of its verbose reports to its own
    // program, and divides by it once verbose.
    Engine() { verbEveryConflicts = REPORT_EVERY_CONFLICTS; }
    // The library's copy also leaves out that the original is already
    // inconsistent, and starts its conflict stamp again at zero while it
    // keeps the variables' stamps: an old stamp equal to a new one then makes
    // clause minimisation drop literals from a learnt clause, which gives
    // wrong clauses and wrong answers.
    Engine(const Engine& other) : Glucose::Solver(other) {
        ok = other.ok;
        MYFLAG = other.MYFLAG;
        verbEveryConflicts = other.verbEveryConflicts;
    }

    // One decision level per assumption not yet true, each propagated, then
    // back to level 0. Fills what the assumptions added to the trail.
    bool propagateUnder(const vec<Lit>& assumed, std::vector<int>& implied) {
        if (!ok) return false;
        int level_zero_end = trail.size();
        bool consistent = true;
        for (int i = 0; i < assumed.size() && consistent; ++i) {
            Lit p = assumed[i];
            if (value(p) == l_True) continue;
            if (value(p) == l_False) {
                consistent = false;
                break;
            }
            newDecisionLevel();
            uncheckedEnqueue(p);
            consistent = propagate() == Glucose::CRef_Undef;
        }
        if (consistent)
            for (int i = level_zero_end; i < trail.size(); ++i) implied.push_back(toDimacs(trail[i]));
        cancelUntil(0);
        return consistent;
    }

    void learntClauses(std::vector<std::vector<int>>& out) const {
        for (const vec<Glucose::CRef>* database : {&learnts, &permanentLearnts})
            for (int i = 0; i < database->size(); ++i) {
                const Glucose::Clause& clause = ca[(*database)[i]];
                if (clause.mark() == 1) continue;
                std::vector<int> literals;
                literals.reserve(static_cast<size_t>(clause.size()));
                for (int j = 0; j < clause.size(); ++j) literals.push_back(toDimacs(clause[j]));
                out.push_back(std::move(literals));
            }
    }

    void trailUpTo(int up_to_level, std::vector<int>& out) const {
        for (int i = 0; i < trail.size(); ++i)
            if (level(Glucose::var(trail[i])) <= up_to_level) out.push_back(toDimacs(trail[i]));
    }

    void activities(std::vector<double>& out) const {
        out.reserve(static_cast<size_t>(nVars()));
        for (int v = 0; v < nVars(); ++v) out.push_back(activity[v]);
    }

    // After a failure inside a search, so that clauses can be added again.
    void backToLevelZero() { cancelUntil(0); }

    static int toDimacs(Lit lit) {
        int number = Glucose::var(lit) + 1;
        return Glucose::sign(lit) ? -number : number;
    }
};

// The tunable fields of the library, with ranges whose both ends it takes.
struct IntField {
    const char* name;
    int Glucose::Solver::*field;
    int lower;
    int upper;
};
struct RealField {
    const char* name;
    double Glucose::Solver::*field;
    double lower;
    double upper;
};
struct BoolField {
    const char* name;
    bool Glucose::Solver::*field;
};

const IntField INT_FIELDS[] = {
    {"ccmin_mode", &Glucose::Solver::ccmin_mode, 0, 2},
    {"phase_saving", &Glucose::Solver::phase_saving, 0, 2},
};
const RealField REAL_FIELDS[] = {
    {"K", &Glucose::Solver::K, 0.0, 1.0},
    {"R", &Glucose::Solver::R, 1.0, 5.0},
    {"random_var_freq", &Glucose::Solver::random_var_freq, 0.0, 1.0},
};
const BoolField BOOL_FIELDS[] = {
    {"rnd_init_act", &Glucose::Solver::rnd_init_act},
};
// The library's generator takes a positive real; seeds count from 0 here,
// as for the other plug-ins, and the default leaves the library's own.
const char* const SEED = "seed";
const int DEFAULT_SEED = 91648252;
const char* const VERBOSITY = "verbosity";
const int MAX_VERBOSITY = 2;

template <typename Field, size_t N>
const Field* findField(const Field (&fields)[N], const char* key) {
    for (const Field& field : fields)
        if (std::strcmp(field.name, key) == 0) return &field;
    return nullptr;
}

// A value of another type than the parameter's, or outside its range.
[[noreturn]] void refuseValue(const char* key) {
    if (std::strcmp(key, SEED) == 0) throw ParameterValueException::integer(key, 0, INT_MAX);
    if (std::strcmp(key, VERBOSITY) == 0) throw ParameterValueException::integer(key, 0, MAX_VERBOSITY);
    if (const IntField* field = findField(INT_FIELDS, key))
        throw ParameterValueException::integer(key, field->lower, field->upper);
    if (const RealField* field = findField(REAL_FIELDS, key))
        throw ParameterValueException::real(key, field->lower, field->upper);
    if (findField(BOOL_FIELDS, key) != nullptr) throw ParameterValueException::boolean(key);
    throw ParameterNotFoundException(key);
}

class GlucoseSolver final : public iSAT {
public:
    using iSAT::set;

    GlucoseSolver() = default;
    GlucoseSolver(const GlucoseSolver&) = delete;
    GlucoseSolver& operator=(const GlucoseSolver&) = delete;
    ~GlucoseSolver() { dropProof(); }

    int newVar() override {
        if (engine.nVars() >= MAX_VARIABLE) throw VariableLimitException(engine.nVars() + 1LL, MAX_VARIABLE);
        library([this] { return engine.newVar(); });
        last_answer = UNKNOWN;
        return engine.nVars();
    }

    bool addClause(const std::vector<int>& clause) override {
        toLits(clause, lits);
        last_answer = UNKNOWN;
        ++num_clauses;
        return library([this] { return engine.addClause_(lits); });
    }

    unsigned int getMaxVar() override { return static_cast<unsigned int>(engine.nVars()); }
    unsigned int getNumClauses() override { return num_clauses; }

    void setConflictsBudget(int64_t budget) override { conflicts_budget = budget; }
    void setPropagationBudget(int64_t budget) override { propagation_budget = budget; }

    E_STATE solve(const std::vector<int>& assumptions) override { return search(assumptions, false); }
    E_STATE solveLimit(const std::vector<int>& assumptions) override { return search(assumptions, true); }
    E_STATE solveHardLimited(const std::vector<int>& assumptions) override { return search(assumptions, true); }

    bool propagate(const std::vector<int>& assumptions, std::vector<int>& implied) override {
        vec<Lit> assumed;
        toLits(assumptions, assumed);
        return library([&] { return engine.propagateUnder(assumed, implied); });
    }

    // The library answers the negations of the failed assumptions.
    void core(std::vector<int>& out) override {
        if (last_answer != UNSAT) throw IllegalSolverState();
        for (int i = 0; i < engine.conflict.size(); ++i) out.push_back(-Engine::toDimacs(engine.conflict[i]));
    }

    // Variables the search never assigned (non-decision ones) read as false.
    void getModel(std::vector<int>& out) override {
        if (last_answer != SAT) throw IllegalSolverState();
        out.reserve(static_cast<size_t>(engine.model.size()));
        for (int v = 0; v < engine.model.size(); ++v)
            out.push_back(engine.model[v] == l_True ? v + 1 : -(v + 1));
    }

    // The library is incremental from the start; its own incremental mode is
    // a different search strategy that cannot write proofs.
    void setIncremental() override {}

    E_STATE getPolarity(int var) override {
        checkVariable(var);
        if (static_cast<size_t>(var) >= phases.size() || phases[var] == 0) return UNKNOWN;
        return phases[var] > 0 ? SAT : UNSAT;
    }

    // The library's polarity flag is the sign of the literal it branches on,
    // and phase saving overrides it as the search goes.
    void setVarPolarity(int var, bool polarity) override {
        checkVariable(var);
        engine.setPolarity(var - 1, !polarity);
        if (static_cast<size_t>(var) >= phases.size()) phases.resize(static_cast<size_t>(var) + 1, 0);
        phases[var] = polarity ? 1 : -1;
    }

    void unsetVarPolarity(int var) override {
        checkVariable(var);
        engine.setPolarity(var - 1, true);
        if (static_cast<size_t>(var) < phases.size()) phases[var] = 0;
    }

    // The library writes its proof from the first clause on and closes the
    // file when its next search ends, so tracing starts on an empty solver
    // and covers one search without assumptions (the library would close a
    // search that fails under assumptions with the empty clause).
    void traceProof(const char* path) override {
        if (engine.nVars() > 0 || num_clauses > 0 || proof) throw IllegalSolverState();
        proof.reset(new ProofFile(path));
        engine.certifiedOutput = proof->stream();
        engine.certifiedUNSAT = true;
        engine.vbyte = false;
    }

    void interrupt() override {
        interrupt_requested.store(true);
        engine.interrupt();
    }
    void clearInterrupt() override {
        interrupt_requested.store(false);
        engine.clearInterrupt();
    }

    E_STATE getValue(int var) override {
        checkVariable(var);
        if (last_answer != SAT || var > engine.model.size()) return UNKNOWN;
        lbool value = engine.model[var - 1];
        if (value == l_True) return SAT;
        if (value == l_False) return UNSAT;
        return UNKNOWN;
    }

    void setDecisionVariable(int var, bool decide) override {
        checkVariable(var);
        engine.setDecisionVar(var - 1, decide);
    }

    bool isFullModel() override {
        if (last_answer != SAT) return false;
        for (int v = 0; v < engine.model.size(); ++v)
            if (engine.model[v] == l_Undef) return false;
        return true;
    }

    int64_t getNumConflicts() override { return static_cast<int64_t>(engine.conflicts); }

    void getLearntClauses(std::vector<std::vector<int>>& out) override { engine.learntClauses(out); }

    // Between calls the solver stands at level 0, where the trail holds the
    // literals implied by the clauses alone.
    void getTrail(int level, std::vector<int>& out) override {
        if (level < 0) throw IllegalSolverState();
        engine.trailUpTo(level, out);
    }

    void getUnits(std::vector<int>& out) override { engine.trailUpTo(0, out); }

    void getActivities(std::vector<double>& out) override { engine.activities(out); }

    iSAT* clone() override {
        if (damaged) throw IllegalSolverState();
        return standardMemoryErrors([this] {
            auto* copy = new GlucoseSolver(engine);
            copy->num_clauses = num_clauses;
            copy->conflicts_budget = conflicts_budget;
            copy->propagation_budget = propagation_budget;
            copy->phases = phases;
            copy->seed = seed;
            copy->interrupt_requested.store(interrupt_requested.load());
            return static_cast<iSAT*>(copy);
        });
    }

    bool unsatState() override { return !engine.okay(); }

    void set(const char* key, int value) override {
        if (std::strcmp(key, SEED) == 0) {
            if (value < 0) refuseValue(key);
            engine.random_seed = static_cast<double>(value) + 1.0;
            seed = value;
        } else if (std::strcmp(key, VERBOSITY) == 0) {
            if (value < 0 || value > MAX_VERBOSITY) refuseValue(key);
            engine.verbosity = value;
        } else if (const IntField* field = findField(INT_FIELDS, key)) {
            if (value < field->lower || value > field->upper) refuseValue(key);
            engine.*(field->field) = value;
        } else if (findField(REAL_FIELDS, key) != nullptr) {
            set(key, static_cast<double>(value));
        } else {
            refuseValue(key);
        }
    }

    void set(const char* key, double value) override {
        const RealField* field = findField(REAL_FIELDS, key);
        if (field == nullptr || !(value >= field->lower && value <= field->upper)) refuseValue(key);
        engine.*(field->field) = value;
    }

    void set(const char* key, bool value) override {
        const BoolField* field = findField(BOOL_FIELDS, key);
        if (field == nullptr) refuseValue(key);
        engine.*(field->field) = value;
    }

    void set(const char* key, const char* value) override {
        (void)value;
        refuseValue(key);
    }

    void get(const char* key, Parameter& out) override {
        if (std::strcmp(key, SEED) == 0) {
            out.set(seed);
        } else if (std::strcmp(key, VERBOSITY) == 0) {
            out.set(engine.verbosity);
        } else if (const IntField* int_field = findField(INT_FIELDS, key)) {
            out.set(engine.*(int_field->field));
        } else if (const RealField* real_field = findField(REAL_FIELDS, key)) {
            out.set(engine.*(real_field->field));
        } else if (const BoolField* bool_field = findField(BOOL_FIELDS, key)) {
            out.set(engine.*(bool_field->field));
        } else {
            throw ParameterNotFoundException(key);
        }
    }

private:
    explicit GlucoseSolver(const Engine& original) : engine(original) {}

    void checkVariable(int var) const {
        if (var < 1 || var > engine.nVars()) throw IllegalSolverState();
    }

    // Converts DIMACS literals, creating the variables the solver lacks.
    void toLits(const std::vector<int>& literals, vec<Lit>& out) {
        out.clear();
        int highest = 0;
        for (int literal : literals) {
            if (literal == 0 || literal == INT_MIN) throw IllegalSolverState();
            highest = std::max(highest, std::abs(literal));
        }
        if (highest > MAX_VARIABLE) throw VariableLimitException(highest, MAX_VARIABLE);
        if (engine.nVars() < highest) last_answer = UNKNOWN;
        library([&] {
            out.capacity(static_cast<int>(literals.size()));
            while (engine.nVars() < highest) engine.newVar();
            for (int literal : literals) out.push(Glucose::mkLit(std::abs(literal) - 1, literal < 0));
            return 0;
        });
    }

    E_STATE search(const std::vector<int>& assumptions, bool limited) {
        vec<Lit> assumed;
        toLits(assumptions, assumed);
        if (proof && assumed.size() > 0) throw IllegalSolverState();
        if (interrupt_requested.load()) return last_answer = UNKNOWN;
        engine.budgetOff();
        if (limited && conflicts_budget >= 0) engine.setConfBudget(conflicts_budget);
        if (limited && propagation_budget >= 0) engine.setPropBudget(propagation_budget);
        lbool answer;
        try {
            answer = library([&] { return engine.solveLimited(assumed); });
        } catch (...) {
            dropProof();
            engine.backToLevelZero();
            throw;
        }
        engine.budgetOff();
        last_answer = answer == l_True ? SAT : answer == l_False ? UNSAT : UNKNOWN;
        endProof();
        return last_answer;
    }

    // The library reports exhausted memory with its own exception type.
    template <typename Call>
    static auto standardMemoryErrors(Call&& call) -> decltype(call()) {
        try {
            return call();
        } catch (const Glucose::OutOfMemoryException&) {
            throw std::bad_alloc();
        }
    }

    // Runs a call that may grow the library. Once the library has run out of
    // memory part way through a call, its state is unknown: the instance
    // then refuses every later such call.
    template <typename Call>
    auto library(Call&& call) -> decltype(call()) {
        if (damaged) throw IllegalSolverState();
        try {
            return standardMemoryErrors(call);
        } catch (const std::bad_alloc&) {
            damaged = true;
            throw;
        }
    }

    // The proof covers one search: after it the file is closed (the library
    // has closed it itself at the end of a search that started on a
    // consistent solver), and a write that failed on the way is reported.
    void endProof() {
        if (!proof) return;
        std::unique_ptr<ProofFile> ended = detachProof();
        ended->finish();
    }

    void dropProof() { detachProof(); }

    std::unique_ptr<ProofFile> detachProof() {
        engine.certifiedOutput = nullptr;
        engine.certifiedUNSAT = false;
        return std::move(proof);
    }

    Engine engine;
    vec<Lit> lits;
    std::atomic<bool> interrupt_requested{false};
    unsigned int num_clauses = 0;
    int64_t conflicts_budget = -1;
    int64_t propagation_budget = -1;
    E_STATE last_answer = UNKNOWN;
    std::vector<signed char> phases;
    int seed = DEFAULT_SEED;
    std::unique_ptr<ProofFile> proof;
    bool damaged = false;
};

}  // namespace

extern "C" {

const char* name_isat_solver() { return "Glucose41"; }

iSAT* create_isat_solver() {
    try {
        return new GlucoseSolver();
    } catch (...) {
        return nullptr;
    }
}

void destroy_isat_solver(iSAT* solver) { delete static_cast<GlucoseSolver*>(solver); }

void configurable_isat_solver(std::vector<BrantelConfigParameter>* parameters) {
    try {
        Glucose::Solver defaults;
        parameters->emplace_back(SEED, 0, INT_MAX, DEFAULT_SEED);
        for (const IntField& field : INT_FIELDS)
            parameters->emplace_back(field.name, field.lower, field.upper, defaults.*(field.field));
        for (const RealField& field : REAL_FIELDS)
            parameters->emplace_back(field.name, field.lower, field.upper, defaults.*(field.field));
        for (const BoolField& field : BOOL_FIELDS) parameters->emplace_back(field.name, defaults.*(field.field));
    } catch (...) {
    }
}
}
