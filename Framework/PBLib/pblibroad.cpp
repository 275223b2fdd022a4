// PBLib's at-most-k encodings added straight into a plug-in solver as PBLib
// makes each clause: on ten thousand literals an encoding is up to a million
// clauses, which as Python lists cost more to make, walk and free than PBLib
// takes to build them. The interpreter lock stays held, as it does while
// pypblib encodes.
#include "pblibroad.h"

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

// Hands each clause to the plug-in as PBLib makes it, counting them.
class SolverClauses : public ClauseDatabase {
public:
    SolverClauses(PBConfig config, iSAT* solver) : ClauseDatabase(config), solver_(solver) {}
    int64_t added() const { return added_; }

private:
    void addClauseIntern(const std::vector<int32_t>& clause) override {
        solver_->addClause(clause);
        ++added_;
    }

    iSAT* solver_;
    int64_t added_ = 0;
};

// Keeps the clauses for a later decision: whether they join the solver.
class HeldClauses : public ClauseDatabase {
public:
    HeldClauses(PBConfig config, std::vector<std::vector<int32_t>>& held) : ClauseDatabase(config), held_(held) {}

private:
    void addClauseIntern(const std::vector<int32_t>& clause) override { held_.push_back(clause); }

    std::vector<std::vector<int32_t>>& held_;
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

// Runs `encode` into the solver of `solver_object` under its busy mark;
// the number of clauses added, or -1 with the error set. An allocation
// failure of PBLib's or of the plug-in's becomes MemoryError; the clauses
// added before it stay in the solver.
template <typename Encode>
int64_t encode_into(PyObject* solver_object, PBConfig config, Encode&& encode) {
    if (!solver_is_usable(solver_object)) return -1;
    BusyMark mark(solver_object);
    if (!mark.acquire()) return -1;
    int64_t added = 0;
    iSAT* solver = solver_of(solver_object);
    bool done = guard_method_call(solver_object, [&] {
        SolverClauses database(config, solver);
        encode(database);
        added = database.added();
    });
    if (!done && PyErr_ExceptionMatches(PyExc_MemoryError)) PyErr_SetString(PyExc_MemoryError, MSG_NO_MEMORY);
    return done ? added : -1;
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
    int64_t added = -1;
    if (!hold) {
        added = encode_into(constraint.solver, config, encode);
    } else {
        HeldClauses database(config, incremental->held);
        encode(database);
        added = static_cast<int64_t>(incremental->held.size());
    }
    if (added < 0) return nullptr;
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
        int64_t added = encode_into(constraint.solver, config, [&](ClauseDatabase& database) {
            PB2CNF pb2cnf(config);
            pb2cnf.encode(PBLib::PBConstraint(constraint.literals, PBLib::LEQ, constraint.bound), database,
                          aux_vars);
        });
        if (added < 0) return nullptr;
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
        int64_t added = encode_into(incremental->solver, incremental->config, [&](ClauseDatabase& database) {
            incremental->constraint->encodeNewLeq(bound, database, *incremental->aux_vars);
        });
        if (added < 0) return nullptr;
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
        std::size_t next = 0;
        bool done = guard_method_call(incremental->solver, [&] {
            for (; next < held.size(); ++next) solver->addClause(held[next]);
        });
        // Those added are not added twice if the call is made again.
        held.erase(held.begin(), held.begin() + next);
        if (!done) return nullptr;
        held.shrink_to_fit();
        return PyLong_FromSize_t(next);
    }, static_cast<PyObject*>(nullptr));
}
