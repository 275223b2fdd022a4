// PBLib's at-most-k encodings added straight into a plug-in solver as PBLib
// makes each clause: on ten thousand literals an encoding is up to a million
// clauses, which as Python lists cost more to make, walk and free than PBLib
// takes to build them. The interpreter lock is held, as it is while pypblib
// encodes, but for a moment every so many clauses: a build of seconds must
// not keep a limiter's SIGTERM, Ctrl-C or a timer waiting, or the program is
// killed before it prints what it found.
#include "pblibroad.h"

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "auxvarmanager.h"
#include "boundary.h"
#include "branteldec.h"
#include "busymark.h"
#include "clausedatabase.h"
#include "incpbconstraint.h"
#include "pb2cnf.h"
#include "tools.h"

namespace {

const char* const HANDLE_NAME = "brantel.quellon.pblib_incremental";
const char* const MSG_SOLVER = "the solver must be an object of one of the plug-in solver types";
const char* const MSG_LITERALS = "the literals must be a list of non-zero 32-bit ints";
const char* const MSG_NO_MEMORY =
    "The memory ran out while PBLib's clauses went into the solver; those added before stay in it.";

// The limit a named encoding gets, so that PBLib keeps it however large.
const int64_t NO_CLAUSE_LIMIT = 2147483647;

// PBLib makes a million clauses in about a second: a look every 1024 of
// them answers within milliseconds and costs nothing that can be measured.
const int CLAUSES_PER_LOOK = 1024;

// A thread that waits for the interpreter lock asks its holder to let go
// only once the interpreter's switch interval (5 ms) has passed without a
// release: let go at every look, the lock woke the waiter before that each
// time, and a timer waited for a quarter of a second. So it is let go at
// most this often; the waiter then has it at the next release.
const std::chrono::milliseconds RELEASE_INTERVAL(10);

// Thrown out of PBLib to end a build early: with the interpreter error set
// when a signal handler raised, without when the solver was asked to stop.
struct BuildStopped {};

// Every CLAUSES_PER_LOOK clauses, and before the first: lets the threads
// that wait for the interpreter lock run (the search's timers, the helper
// that takes SIGTERM), runs the signal handlers that are due, and stops the
// build once the solver's interrupt is requested, as a search stops.
class Lookout {
public:
    explicit Lookout(PyObject* solver) : solver_(solver), released_(std::chrono::steady_clock::now()) {}

    void clause_made() {
        if (++since_look_ < CLAUSES_PER_LOOK) return;
        since_look_ = 0;
        look();
    }

    void look() {
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        if (now - released_ >= RELEASE_INTERVAL) {
            Py_BEGIN_ALLOW_THREADS
            Py_END_ALLOW_THREADS
            released_ = now;
        }
        if (PyErr_CheckSignals() < 0 || interrupt_requested(solver_)) throw BuildStopped();
    }

private:
    PyObject* solver_;
    std::chrono::steady_clock::time_point released_;
    int since_look_ = 0;
};

// Runs `build` after a first look; false when a look stopped it.
template <typename Build>
bool watched(Lookout& lookout, Build&& build) {
    try {
        lookout.look();
        build();
        return true;
    } catch (const BuildStopped&) {
        return false;
    }
}

// One build at a time in the process: PBLib keeps caches and its current
// configuration in static variables, and a build lets other threads run
// between its clauses. The lock is waited for without the interpreter lock,
// which its holder needs to go on.
pthread_mutex_t pblib_lock = PTHREAD_MUTEX_INITIALIZER;
thread_local bool building_here = false;

// A process forked while another thread builds (a worker pool started from
// the main thread, say) has only the forking thread, so nothing there would
// ever release the lock, and the child's first build would wait for good.
// Another thread can only have been between two clauses, PBLib's statics
// whole, as the interpreter lock is let go nowhere else. A build of the
// forking thread itself goes on in the child and releases the lock there.
void free_lock_in_child() {
    if (!building_here) pthread_mutex_init(&pblib_lock, nullptr);
}
const int fork_handler_installed = pthread_atfork(nullptr, nullptr, free_lock_in_child);

class PBLibTurn {
public:
    PBLibTurn() = default;
    PBLibTurn(const PBLibTurn&) = delete;
    PBLibTurn& operator=(const PBLibTurn&) = delete;
    ~PBLibTurn() {
        if (!held_) return;
        building_here = false;
        pthread_mutex_unlock(&pblib_lock);
    }

    // False, with RuntimeError set, in a signal handler that runs during a
    // build of this thread: that build holds the lock until it goes on.
    bool take() {
        if (building_here) {
            PyErr_SetString(PyExc_RuntimeError, "PBLib is building an encoding in this thread: a signal handler "
                                                "cannot start another");
            return false;
        }
        if (pthread_mutex_trylock(&pblib_lock) != 0) {
            Py_BEGIN_ALLOW_THREADS
            pthread_mutex_lock(&pblib_lock);
            Py_END_ALLOW_THREADS
        }
        building_here = held_ = true;
        return true;
    }

private:
    bool held_ = false;
};

// Hands each clause to the plug-in as PBLib makes it, counting them.
class SolverClauses : public ClauseDatabase {
public:
    SolverClauses(PBConfig config, iSAT* solver, Lookout& lookout)
        : ClauseDatabase(config), solver_(solver), lookout_(lookout) {}
    int64_t added() const { return added_; }

private:
    void addClauseIntern(const std::vector<int32_t>& clause) override {
        solver_->addClause(clause);
        ++added_;
        lookout_.clause_made();
    }

    iSAT* solver_;
    Lookout& lookout_;
    int64_t added_ = 0;
};

// Keeps the clauses for a later decision: whether they join the solver.
class HeldClauses : public ClauseDatabase {
public:
    HeldClauses(PBConfig config, std::vector<std::vector<int32_t>>& held, Lookout& lookout)
        : ClauseDatabase(config), held_(held), lookout_(lookout) {}

private:
    void addClauseIntern(const std::vector<int32_t>& clause) override {
        held_.push_back(clause);
        lookout_.clause_made();
    }

    std::vector<std::vector<int32_t>>& held_;
    Lookout& lookout_;
};

struct Constraint {
    PyObject* solver = nullptr;
    std::vector<PBLib::WeightedLit> literals;
    int64_t bound = 0;
    int top_var = 0;
};

// The configuration the encoder front gives pypblib for each encoding it
// names: PBLib's defaults, that encoding, and no clause limit.
bool configure(const std::string& encoding, bool incremental, PBConfig& config) {
    config = std::make_shared<PBConfigClass>();
    config->MAX_CLAUSES_PER_CONSTRAINT = NO_CLAUSE_LIMIT;
    if (!incremental && encoding == "bdd")
        config->pb_encoder = PB_ENCODER::BDD;
    else if (!incremental && encoding == "binarymerge")
        config->pb_encoder = PB_ENCODER::BINARY_MERGE;
    else if (incremental && encoding == "adder")
        config->pb_encoder = PB_ENCODER::ADDER;
    else if (incremental && encoding == "card")
        config->amk_encoder = AMK_ENCODER::CARD;
    else
        return false;
    return true;
}

bool take_weights(PyObject* weights, std::vector<int64_t>& out) {
    if (!PyList_Check(weights)) {
        PyErr_SetString(PyExc_TypeError, "the weights must be a list of signed 64-bit ints");
        return false;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(weights); ++i) {
        long long weight = PyLong_AsLongLong(PyList_GET_ITEM(weights, i));
        if (weight == -1 && PyErr_Occurred()) return false;
        out.push_back(weight);
    }
    return true;
}

// (solver, literals, weights, bound, top_var, encoding[, hold]), checked;
// `hold` is taken where it is given a place.
bool take_constraint(PyObject* args, bool incremental, Constraint& constraint, PBConfig& config,
                     int* hold = nullptr) {
    PyObject *literals = nullptr, *weights = nullptr;
    long long bound = 0;
    const char* encoding = nullptr;
    bool parsed = hold != nullptr ? PyArg_ParseTuple(args, "OOOLis|p", &constraint.solver, &literals, &weights,
                                                     &bound, &constraint.top_var, &encoding, hold)
                                  : PyArg_ParseTuple(args, "OOOLis", &constraint.solver, &literals, &weights,
                                                     &bound, &constraint.top_var, &encoding);
    if (!parsed) return false;
    if (!PyObject_TypeCheck(constraint.solver, &PyAbstractSolver_Type)) {
        PyErr_SetString(PyExc_TypeError, MSG_SOLVER);
        return false;
    }
    std::vector<int> lits;
    std::vector<int64_t> numbers;
    if (!Get_Int_Vect_Form_Python_To_C(literals, lits, true, MSG_LITERALS) || !take_weights(weights, numbers))
        return false;
    if (lits.size() != numbers.size()) {
        PyErr_Format(PyExc_ValueError, "got %zu literals and %zu weights", lits.size(), numbers.size());
        return false;
    }
    if (!configure(encoding, incremental, config)) {
        PyErr_Format(PyExc_ValueError, "no %s PBLib encoding is named \"%s\"", incremental ? "incremental" : "plain",
                     encoding);
        return false;
    }
    for (std::size_t i = 0; i < lits.size(); ++i) constraint.literals.emplace_back(lits[i], numbers[i]);
    constraint.bound = bound;
    return true;
}

// What became of a build into a solver. Refused: nothing was added, the
// error is set. Failed: the error is set, and clauses may have gone in.
// Stopped: the solver's interrupt ended it, no error is set, and clauses
// may have gone in. Whole: every clause is in.
enum class Build { Refused, Failed, Stopped, Whole };

// Runs `encode` into the solver of `solver_object` under its busy mark,
// counting the clauses added in `added`. An allocation failure of PBLib's
// or of the plug-in's becomes MemoryError; the clauses added before it stay
// in the solver.
template <typename Encode>
Build encode_into(PyObject* solver_object, PBConfig config, int64_t& added, Encode&& encode) {
    if (!solver_is_usable(solver_object)) return Build::Refused;
    BusyMark mark(solver_object);
    PBLibTurn turn;
    if (!mark.acquire() || !turn.take()) return Build::Refused;
    iSAT* solver = solver_of(solver_object);
    Lookout lookout(solver_object);
    bool whole = false;
    bool done = guard_method_call(solver_object, [&] {
        SolverClauses database(config, solver, lookout);
        whole = watched(lookout, [&] { encode(database); });
        added = database.added();
    });
    if (!done && PyErr_ExceptionMatches(PyExc_MemoryError)) PyErr_SetString(PyExc_MemoryError, MSG_NO_MEMORY);
    if (!done || PyErr_Occurred()) return Build::Failed;
    return whole ? Build::Whole : Build::Stopped;
}

// The answer for a build that did not end whole: nullptr with the error
// set, or None when the solver's interrupt stopped it.
PyObject* unfinished(Build build) {
    if (build == Build::Stopped) Py_RETURN_NONE;
    return nullptr;
}

PyObject* result(int top_var, int64_t added) { return Py_BuildValue("(iL)", top_var, static_cast<long long>(added)); }

// What an incremental constraint keeps between its tightenings, and its
// first clauses while they are held.
struct Incremental {
    PyObject* solver = nullptr;
    PBConfig config;
    std::unique_ptr<IncPBConstraint> constraint;
    std::unique_ptr<AuxVarManager> aux_vars;
    std::vector<std::vector<int32_t>> held;
    // A tightening that did not end whole left PBLib's state and the
    // solver's clauses with only part of it.
    bool cut = false;
};

Incremental* incremental_of(PyObject* handle) {
    return static_cast<Incremental*>(PyCapsule_GetPointer(handle, HANDLE_NAME));
}

void free_incremental(PyObject* handle) {
    Incremental* incremental = incremental_of(handle);
    Py_XDECREF(incremental->solver);
    delete incremental;
}

PyObject* incremental_at_most(PyObject* args) {
    Constraint constraint;
    std::unique_ptr<Incremental> incremental(new Incremental());
    int hold = 0;
    if (!take_constraint(args, true, constraint, incremental->config, &hold)) return nullptr;
    incremental->constraint.reset(new IncPBConstraint(constraint.literals, PBLib::LEQ, constraint.bound));
    incremental->aux_vars.reset(new AuxVarManager(constraint.top_var + 1));
    PBConfig config = incremental->config;
    auto encode = [&](ClauseDatabase& database) {
        PB2CNF pb2cnf(config);
        pb2cnf.encodeIncInital(*incremental->constraint, database, *incremental->aux_vars);
    };
    int64_t added = 0;
    Build build = Build::Whole;
    if (!hold) {
        build = encode_into(constraint.solver, config, added, encode);
    } else {
        PBLibTurn turn;
        if (!turn.take()) return nullptr;
        Lookout lookout(constraint.solver);
        HeldClauses database(config, incremental->held, lookout);
        if (!watched(lookout, [&] { encode(database); })) build = PyErr_Occurred() ? Build::Failed : Build::Stopped;
        added = static_cast<int64_t>(incremental->held.size());
    }
    if (build != Build::Whole) return unfinished(build);
    int top_var = incremental->aux_vars->getBiggestReturnedAuxVar();
    Py_INCREF(constraint.solver);
    incremental->solver = constraint.solver;
    PyObject* handle = PyCapsule_New(incremental.get(), HANDLE_NAME, free_incremental);
    if (handle == nullptr) {
        Py_DECREF(constraint.solver);
        return nullptr;
    }
    incremental.release();
    return Py_BuildValue("(iLN)", top_var, static_cast<long long>(added), handle);
}

}  // namespace

PyObject* PBLib_At_Most_Into(PyObject*, PyObject* args) {
    return memory_checked([&]() -> PyObject* {
        Constraint constraint;
        PBConfig config;
        if (!take_constraint(args, false, constraint, config)) return nullptr;
        AuxVarManager aux_vars(constraint.top_var + 1);
        int64_t added = 0;
        Build build = encode_into(constraint.solver, config, added, [&](ClauseDatabase& database) {
            PB2CNF pb2cnf(config);
            pb2cnf.encode(PBLib::PBConstraint(constraint.literals, PBLib::LEQ, constraint.bound), database,
                          aux_vars);
        });
        if (build != Build::Whole) return unfinished(build);
        return result(aux_vars.getBiggestReturnedAuxVar(), added);
    }, static_cast<PyObject*>(nullptr));
}

PyObject* PBLib_Incremental_At_Most_Into(PyObject*, PyObject* args) {
    return memory_checked([&] { return incremental_at_most(args); }, static_cast<PyObject*>(nullptr));
}

PyObject* PBLib_Tighten_Into(PyObject*, PyObject* args) {
    return memory_checked([&]() -> PyObject* {
        PyObject* handle = nullptr;
        long long bound = 0;
        if (!PyArg_ParseTuple(args, "OL", &handle, &bound)) return nullptr;
        Incremental* incremental = incremental_of(handle);
        if (incremental == nullptr) return nullptr;
        if (!incremental->held.empty()) {
            // Tightened before its first clauses joined the solver, it
            // would leave the solver with only part of the constraint.
            PyErr_SetString(PyExc_ValueError, "the constraint's first clauses are held: add them first");
            return nullptr;
        }
        if (incremental->cut) {
            PyErr_SetString(PyExc_ValueError, "an earlier tightening of the constraint was cut short: the solver "
                                              "holds only part of it");
            return nullptr;
        }
        int64_t added = 0;
        Build build = encode_into(incremental->solver, incremental->config, added, [&](ClauseDatabase& database) {
            incremental->constraint->encodeNewLeq(bound, database, *incremental->aux_vars);
        });
        if (build == Build::Failed || build == Build::Stopped) incremental->cut = true;
        if (build != Build::Whole) return unfinished(build);
        return result(incremental->aux_vars->getBiggestReturnedAuxVar(), added);
    }, static_cast<PyObject*>(nullptr));
}

PyObject* PBLib_Add_Held(PyObject*, PyObject* handle) {
    return memory_checked([&]() -> PyObject* {
        Incremental* incremental = incremental_of(handle);
        if (incremental == nullptr) return nullptr;
        if (!solver_is_usable(incremental->solver)) return nullptr;
        BusyMark mark(incremental->solver);
        if (!mark.acquire()) return nullptr;
        std::vector<std::vector<int32_t>>& held = incremental->held;
        iSAT* solver = solver_of(incremental->solver);
        Lookout lookout(incremental->solver);
        std::size_t next = 0;
        bool whole = false;
        bool done = guard_method_call(incremental->solver, [&] {
            whole = watched(lookout, [&] {
                while (next < held.size()) {
                    solver->addClause(held[next]);
                    ++next;
                    lookout.clause_made();
                }
            });
        });
        // Those added are not added twice if the call is made again.
        held.erase(held.begin(), held.begin() + next);
        if (!done || PyErr_Occurred()) return nullptr;
        if (!whole) Py_RETURN_NONE;
        held.shrink_to_fit();
        return PyLong_FromSize_t(next);
    }, static_cast<PyObject*>(nullptr));
}
