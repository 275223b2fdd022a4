// The methods of every solver type: checked forwarders to the plug-in.
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boundary.h"
#include "busymark.h"
#include "branteldec.h"
#include "interruptguard.h"
#include "tools.h"
#include "utils_module.h"

namespace {

const char* const MSG_INT_LIST = "parameter must be an int list.";
const char* const MSG_INTEGER = "parameter must be an integer.";
const char* const MSG_VAR_RANGE = "Expected variable in range [1, numVars]";
const char* const MSG_OLDER_INTERFACE = "This solver does not support this method (implemented interface is older)";
const char* const MSG_PROPAGATE_ARGS =
    "parameters can be list of integers [assumptions], a boolean [wether or not to remove assumptions from "
    "propagated literals]";

// Replaces whatever error argument parsing or a conversion left pending with the method's own
// message. It answers nullptr so that a method can refuse in a single return statement.
PyObject* type_error(const char* message) {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, message);
    return nullptr;
}

// A state that is neither SAT nor UNSAT becomes None, so callers in Python must tell None from
// False: both are falsy, but False is a definite answer.
PyObject* from_state(E_STATE state) {
    if (state == SAT) Py_RETURN_TRUE;
    if (state == UNSAT) Py_RETURN_FALSE;
    Py_RETURN_NONE;
}

// Refuses the call unless the plug-in implements at least `version`.
bool version_at_least(PyObject* self, int version) {
    int implemented = 0;
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { implemented = solver->getVersion(); })) return false;
    // The comparison accepts newer plug-ins too: one that answers 4 may serve `clone` (3) and
    // `get_trail` (4) but is refused for `unsat_state` (5).
    if (implemented >= version) return true;
    type_error(MSG_OLDER_INTERFACE);
    return false;
}

// Takes one positional 32-bit int; false with `message` on failure.
bool take_int(PyObject* args, const char* format, int* value, const char* message) {
    // The "i" format raises OverflowError for an int beyond 32 bits and TypeError for a wrong
    // type; both leave here as TypeError with `message`.
    if (PyArg_ParseTuple(args, format, value)) return true;
    type_error(message);
    return false;
}

bool variable_in_range(PyObject* self, int var) {
    unsigned int max_var = 0;
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { max_var = solver->getMaxVar(); })) return false;
    // The test against 1 comes first, so a negative number never reaches the cast, where -1 would
    // become 4294967295. With 5 variables, 1 to 5 pass while 0 and 6 are refused.
    if (var >= 1 && static_cast<unsigned int>(var) <= max_var) return true;
    type_error(MSG_VAR_RANGE);
    return false;
}

// Optional assumptions: omitted means none, anything else must be a list of
// non-zero 32-bit literals.
bool take_assumptions(PyObject* assumptions, std::vector<int>& out, const char* refusal) {
    // An omitted argument leaves the pointer null and `out` empty. An explicit None is no
    // omission: the converter finds that it cannot be iterated and raises TypeError with
    // `refusal`.
    return assumptions == nullptr || Get_Int_Vect_Form_Python_To_C(assumptions, out, true, refusal);
}

// Checks the object once, then lends its instance to `ask`, which makes its own guarded call and
// builds the result. `ask` must answer a new reference, or nullptr with the error set.
template <typename Answer>
PyObject* answer_of(PyObject* self, Answer&& ask) {
    if (!solver_is_usable(self)) return nullptr;
    return ask(solver_of(self));
}

// Shows the pattern of the short methods: check the object, let the guarded lambda write a C++
// local, and build the Python result once the guard has answered true. On false the local is
// ignored and nullptr goes back to the interpreter.
PyObject* New_Var(PyObject* self, PyObject*) {
    if (!solver_is_usable(self)) return nullptr;
    int var = 0;
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { var = solver->newVar(); })) return nullptr;
    return PyLong_FromLong(var);
}

// Converts the whole list before the first clause goes in, so a bad element in the last clause
// leaves the instance unchanged. A plug-in failure or Ctrl-C during the adding is different: the
// clauses already passed on are not taken back.
PyObject* Add_Clauses(PyObject* self, PyObject* args) {
    if (!solver_is_usable(self)) return nullptr;
    PyObject* clauses_obj = nullptr;
    if (!PyArg_ParseTuple(args, "O", &clauses_obj)) return type_error("parameter must be a list of integers list.");
    std::vector<std::vector<int>*> clauses;
    if (!Get_Vector_Of_Ints_Vector_From_Python_To_C(clauses_obj, clauses, true)) return nullptr;
    iSAT* solver = solver_of(self);
    size_t next = 0;
    bool done = run_guarded(self, [&] {
        // Runs without the interpreter lock, so nothing here may touch a Python object. Checking
        // for Ctrl-C before each clause ends a long list early, since a stop request to the
        // plug-in does not by itself leave this loop.
        for (; next < clauses.size() && !ctrl_c_pending(); ++next) {
            solver->addClause(*clauses[next]);
            // Each vector is freed as soon as its clause is in, so the converted copy shrinks
            // while the instance grows. The slot is then nulled because Free_Vectors_Memory
            // deletes every entry later and would free this one twice.
            delete clauses[next];
            clauses[next] = nullptr;
        }
    });
    // Frees the vectors that the loop did not reach after a failure or Ctrl-C; the nulled slots
    // cost nothing, as deleting a null pointer does nothing. It must run before the early return
    // below.
    Free_Vectors_Memory(clauses);
    if (!done) return nullptr;
    Py_RETURN_NONE;
}

PyObject* Add_Clause(PyObject* self, PyObject* args) {
    if (!solver_is_usable(self)) return nullptr;
    PyObject* clause_obj = nullptr;
    std::vector<int> clause;
    if (!PyArg_ParseTuple(args, "O", &clause_obj)) return type_error(MSG_INT_LIST);
    // With literals_only set, the converter refuses 0 and also INT_MIN, whose negation does not
    // fit in an int. So [1, -2] passes, while [1, 0] raises TypeError naming position 1.
    if (!Get_Int_Vect_Form_Python_To_C(clause_obj, clause, true, MSG_INT_LIST)) return nullptr;
    bool added = false;
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { added = solver->addClause(clause); })) return nullptr;
    return PyBool_FromLong(added);
}

// Argument parsing shared by both loads. `path` stays a borrowed reference and is passed on as the
// object the caller gave; any truthy `return_complete` arrives as 1, and omitting it means 0.
template <typename Load>
PyObject* load_into_solver(PyObject* self, PyObject* args, PyObject* kwds, Load load) {
    if (!solver_is_usable(self)) return nullptr;
    static const char* keywords[] = {"path", "return_complete", nullptr};
    PyObject* path = nullptr;
    int return_complete = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|p", const_cast<char**>(keywords), &path, &return_complete))
        return type_error("parameter must be a file path");
    // The reader turns every failure, its own and the plug-in's, into the
    // interpreter's error itself.
    return load(path, self, return_complete);
}

PyObject* Load_Cnf(PyObject* self, PyObject* args, PyObject* kwds) {
    return load_into_solver(self, args, kwds, Utils_fast_parse_cnf_parsed);
}

PyObject* Load_Wcnf(PyObject* self, PyObject* args, PyObject* kwds) {
    return load_into_solver(self, args, kwds, Utils_fast_parse_wcnf_parsed);
}

// Common body of the three solve methods, which differ in the plug-in call that `solve` makes. The
// assumptions are copied into a C++ vector first, because the solving runs without the interpreter
// lock and could not read a Python list.
template <typename Solve>
PyObject* solve_with(PyObject* self, PyObject* args, PyObject* kwds, Solve solve) {
    if (!solver_is_usable(self)) return nullptr;
    static const char* keywords[] = {"assumptions", nullptr};
    PyObject* assumptions_obj = nullptr;
    std::vector<int> assumptions;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O", const_cast<char**>(keywords), &assumptions_obj))
        return type_error(MSG_INT_LIST);
    if (!take_assumptions(assumptions_obj, assumptions, MSG_INT_LIST)) return nullptr;
    E_STATE state = UNKNOWN;
    iSAT* solver = solver_of(self);
    // On Ctrl-C this answers false even if the plug-in returned a state, so the state is dropped
    // and the caller gets the exception.
    if (!run_guarded(self, [&] { state = solve(solver, assumptions); })) return nullptr;
    return from_state(state);
}

PyObject* Solve(PyObject* self, PyObject* args, PyObject* kwds) {
    return solve_with(self, args, kwds, [](iSAT* s, const std::vector<int>& a) { return s->solve(a); });
}

PyObject* Solve_Limited(PyObject* self, PyObject* args, PyObject* kwds) {
    return solve_with(self, args, kwds, [](iSAT* s, const std::vector<int>& a) { return s->solveLimit(a); });
}

PyObject* Solve_Hard_Limited(PyObject* self, PyObject* args, PyObject* kwds) {
    return solve_with(self, args, kwds, [](iSAT* s, const std::vector<int>& a) { return s->solveHardLimited(a); });
}

PyObject* Max_Var(PyObject* self, PyObject*) {
    if (!solver_is_usable(self)) return nullptr;
    unsigned int count = 0;
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { count = solver->getMaxVar(); })) return nullptr;
    // Converted as unsigned, so a count above 2147483647 does not turn negative.
    PyObject* result = PyLong_FromUnsignedLong(count);
    if (result == nullptr) PyErr_SetString(PyExc_RuntimeError, "Error occurred while parsing the number of variables.");
    return result;
}

PyObject* Num_Clauses(PyObject* self, PyObject*) {
    if (!solver_is_usable(self)) return nullptr;
    unsigned int count = 0;
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { count = solver->getNumClauses(); })) return nullptr;
    PyObject* result = PyLong_FromUnsignedLong(count);
    if (result == nullptr) PyErr_SetString(PyExc_RuntimeError, "Error occurred while parsing the number of clauses.");
    return result;
}

// Common body of the methods that answer a list of literals. `fill` writes into a vector inside
// the guard, and the list is built after it. If the plug-in writes nothing, the caller gets an
// empty list, not None.
template <typename Fill>
PyObject* literal_list(PyObject* self, Fill fill) {
    if (!solver_is_usable(self)) return nullptr;
    std::vector<int> literals;
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { fill(solver, literals); })) return nullptr;
    return Get_Vect_Int_From_C_To_Python(&literals);
}

PyObject* Model(PyObject* self, PyObject*) {
    return literal_list(self, [](iSAT* s, std::vector<int>& out) { s->getModel(out); });
}

PyObject* Core(PyObject* self, PyObject*) {
    return literal_list(self, [](iSAT* s, std::vector<int>& out) { s->core(out); });
}

PyObject* Get_Trail(PyObject* self, PyObject* args) {
    // The version comes before the argument, so an older plug-in is reported as such even when the
    // argument is wrong too.
    if (!version_at_least(self, 4) || !solver_is_usable(self)) return nullptr;
    int level = 0;
    if (!take_int(args, "i", &level, MSG_INTEGER)) return nullptr;
    return literal_list(self, [level](iSAT* s, std::vector<int>& out) { s->getTrail(level, out); });
}

// Drops from `propagated` every literal that equals an assumption, keeping
// the order of the others.
void remove_assumptions(std::vector<int> assumptions, std::vector<int>& propagated) {
    // Sorting serves the binary search below and works on a copy, since the parameter is taken by
    // value. Signs count: assumptions [3, -1] turn [-1, 2, 3, -4] into [2, -4], but assumption -1
    // would not drop literal 1.
    std::sort(assumptions.begin(), assumptions.end());
    propagated.erase(std::remove_if(propagated.begin(), propagated.end(),
                                    [&](int literal) {
                                        return std::binary_search(assumptions.begin(), assumptions.end(), literal);
                                    }),
                     propagated.end());
}

// Answers a pair: whether the plug-in found the propagation consistent, and the literals it wrote.
// Both are delivered even when the first is False, so a conflict is a result here and not an
// exception.
PyObject* Propagate(PyObject* self, PyObject* args, PyObject* kwds) {
    if (!solver_is_usable(self)) return nullptr;
    static const char* keywords[] = {"assumptions", "remove_assumptions", nullptr};
    PyObject* assumptions_obj = nullptr;
    // Omitting the flag removes the assumptions from the answer; callers must pass a false value
    // to keep them.
    int remove = 1;
    std::vector<int> assumptions;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|Op", const_cast<char**>(keywords), &assumptions_obj, &remove))
        return type_error(MSG_PROPAGATE_ARGS);
    if (!take_assumptions(assumptions_obj, assumptions, MSG_PROPAGATE_ARGS)) return nullptr;
    std::vector<int> propagated;
    bool consistent = false;
    iSAT* solver = solver_of(self);
    if (!run_guarded(self, [&] { consistent = solver->propagate(assumptions, propagated); })) return nullptr;
    if (remove) remove_assumptions(assumptions, propagated);
    PyObject* literals = Get_Vect_Int_From_C_To_Python(&propagated);
    if (literals == nullptr) return nullptr;
    // "N" hands the list's reference to the tuple, so no decrement follows, while "O" takes a new
    // reference to True or False, which are borrowed here.
    return Py_BuildValue("(ON)", consistent ? Py_True : Py_False, literals);
}

// Common body of both budgets. "L" reads a signed 64-bit number: 2**63 - 1 passes, 2**63 is
// refused with TypeError. Negative amounts go to the plug-in unchanged.
template <typename Apply>
PyObject* budget(PyObject* self, PyObject* args, Apply apply) {
    if (!solver_is_usable(self)) return nullptr;
    long long amount = 0;
    if (!PyArg_ParseTuple(args, "L", &amount)) return type_error("parameter must be an int.");
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { apply(solver, static_cast<int64_t>(amount)); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* Set_Conf_Budget(PyObject* self, PyObject* args) {
    return budget(self, args, [](iSAT* s, int64_t b) { s->setConflictsBudget(b); });
}

PyObject* Set_Prop_Budget(PyObject* self, PyObject* args) {
    return budget(self, args, [](iSAT* s, int64_t b) { s->setPropagationBudget(b); });
}

// For plug-in calls without a result: None on success, nullptr with the error set otherwise.
// mark_interrupt relies on this difference to know whether the request was accepted.
template <typename Act>
PyObject* action(PyObject* self, Act act) {
    if (!solver_is_usable(self)) return nullptr;
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { act(solver); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* Set_Incremental(PyObject* self, PyObject*) {
    return action(self, [](iSAT* s) { s->setIncremental(); });
}

// Marks the record as the plug-in answers: a request the plug-in refused
// stops nothing.
PyObject* mark_interrupt(PyObject* self, PyObject* answer, bool requested) {
    // A null answer leaves the flag as it was. The answer passes through with its reference, so
    // callers return it directly.
    if (answer != nullptr)
        reinterpret_cast<PyAbstractSolver*>(self)->interrupt_requested.store(requested, std::memory_order_relaxed);
    return answer;
}

// Meant to be called from another thread while a solve runs with the interpreter lock released.
// That solve holds the busy mark, so this method is registered without `exclusive`; wrapping it
// would keep the request from reaching the running call.
PyObject* Interrupt(PyObject* self, PyObject*) {
    return mark_interrupt(self, action(self, [](iSAT* s) { s->interrupt(); }), true);
}

// Unlike `interrupt`, this is registered through `exclusive`, so it does not withdraw a request in
// the middle of another marked call.
PyObject* Clear_Interrupt(PyObject* self, PyObject*) {
    return mark_interrupt(self, action(self, [](iSAT* s) { s->clearInterrupt(); }), false);
}

// Common body of the queries about one variable. The range check makes a plug-in call of its own
// first, so `query` receives a number from 1 to the current maximum and needs no check.
template <typename Query>
PyObject* variable_state(PyObject* self, PyObject* args, Query query) {
    if (!solver_is_usable(self)) return nullptr;
    int var = 0;
    if (!take_int(args, "i", &var, MSG_INTEGER) || !variable_in_range(self, var)) return nullptr;
    E_STATE state = UNKNOWN;
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { state = query(solver, var); })) return nullptr;
    return from_state(state);
}

PyObject* Get_Polarity(PyObject* self, PyObject* args) {
    return variable_state(self, args, [](iSAT* s, int v) { return s->getPolarity(v); });
}

PyObject* Value(PyObject* self, PyObject* args) {
    return variable_state(self, args, [](iSAT* s, int v) { return s->getValue(v); });
}

PyObject* Set_Polarity(PyObject* self, PyObject* args) {
    if (!solver_is_usable(self)) return nullptr;
    int var = 0;
    int polarity = 0;
    // "p" takes the truth value of any object, so 0 and an empty list mean false while any
    // non-empty string, even "False", means true.
    if (!PyArg_ParseTuple(args, "ip", &var, &polarity))
        return type_error("parameters must be an integer and a boolean value.");
    if (!variable_in_range(self, var)) return nullptr;
    return action(self, [=](iSAT* s) { s->setVarPolarity(var, polarity != 0); });
}

PyObject* Unset_Polarity(PyObject* self, PyObject* args) {
    if (!solver_is_usable(self)) return nullptr;
    int var = 0;
    if (!take_int(args, "i", &var, MSG_INTEGER) || !variable_in_range(self, var)) return nullptr;
    return action(self, [=](iSAT* s) { s->unsetVarPolarity(var); });
}

PyObject* Trace_Proof(PyObject* self, PyObject* args) {
    if (!solver_is_usable(self)) return nullptr;
    PyObject* name = nullptr;
    std::string path;
    // A text or a path object, spelt as the readers and open() spell it.
    if (!PyArg_ParseTuple(args, "O", &name) || !path_text(name, path))
        return type_error("parameter must be file name.");
    // `path` is a local of this method, so the pointer given to the plug-in holds until the method
    // returns, which covers the call.
    return action(self, [&path](iSAT* s) { s->traceProof(path.c_str()); });
}

PyObject* Set_Decision_Var(PyObject* self, PyObject* args) {
    if (!solver_is_usable(self)) return nullptr;
    int var = 0;
    int decision = 0;
    // Without the second argument `decision` keeps its 0, so set_decision_var(5) passes false for
    // variable 5.
    if (!PyArg_ParseTuple(args, "i|p", &var, &decision))
        return type_error("parameter must be an integer and optionally a boolean value.");
    if (!variable_in_range(self, var)) return nullptr;
    return action(self, [=](iSAT* s) { s->setDecisionVariable(var, decision != 0); });
}

PyObject* Is_Full_Model(PyObject* self, PyObject*) {
    // The lambda must name its return type: it returns both nullptr and a PyObject*, from which
    // the compiler could not deduce one type.
    return answer_of(self, [self](iSAT* s) -> PyObject* {
        bool full = false;
        if (!guard_method_call(self, [&] { full = s->isFullModel(); })) return nullptr;
        return PyBool_FromLong(full);
    });
}

PyObject* Num_Conflicts(PyObject* self, PyObject*) {
    return answer_of(self, [self](iSAT* s) -> PyObject* {
        // Stays 64 bits wide through to PyLong_FromLongLong, so counts beyond the int range arrive
        // whole.
        int64_t conflicts = 0;
        if (!guard_method_call(self, [&] { conflicts = s->getNumConflicts(); })) return nullptr;
        return PyLong_FromLongLong(conflicts);
    });
}

PyObject* Learnt_Clauses(PyObject* self, PyObject*) {
    return answer_of(self, [self](iSAT* s) -> PyObject* {
        // The plug-in fills a local copy, so the list of lists given to Python is a snapshot that
        // later solving does not change.
        std::vector<std::vector<int>> clauses;
        if (!guard_method_call(self, [&] { s->getLearntClauses(clauses); })) return nullptr;
        return Get_Vector_Of_Ints_Vector_From_C_To_Python(clauses);
    });
}

PyObject* Get_Activities(PyObject* self, PyObject*) {
    return answer_of(self, [self](iSAT* s) -> PyObject* {
        std::vector<double> activities;
        if (!guard_method_call(self, [&] { s->getActivities(activities); })) return nullptr;
        return Get_Vect_Double_From_C_To_Python(&activities);
    });
}

PyObject* Set_Static_Heuristic(PyObject* self, PyObject* args) {
    if (!solver_is_usable(self)) return nullptr;
    PyObject* literals_obj = nullptr;
    if (!PyArg_ParseTuple(args, "O", &literals_obj)) return type_error("parameter must be a list of integers.");
    // Allocated on the heap because the plug-in is given a pointer that outlives this method.
    // Until the call succeeds the unique_ptr owns the vector, so each early return frees it. An
    // empty list skips the checks below and is handed over as an empty order.
    auto order = std::make_unique<std::vector<int>>();
    if (!Get_Int_Vect_Form_Python_To_C(literals_obj, *order)) return nullptr;
    for (int literal : *order) {
        // Zero names no variable and needs its own test, because a magnitude of 0 would pass the
        // comparison with max_var.
        if (literal == 0) return type_error(MSG_VAR_RANGE);
        // Negates in unsigned arithmetic, since -INT_MIN overflows an int. For -3 the cast gives
        // 4294967293, and 0 minus that wraps around to 3; for INT_MIN the result is 2147483648.
        unsigned int magnitude = literal < 0 ? 0u - static_cast<unsigned int>(literal) : static_cast<unsigned int>(literal);
        unsigned int max_var = 0;
        iSAT* solver = solver_of(self);
        if (!guard_method_call(self, [&] { max_var = solver->getMaxVar(); })) return nullptr;
        if (magnitude > max_var) return type_error(MSG_VAR_RANGE);
    }
    iSAT* solver = solver_of(self);
    std::vector<int>* handed = order.get();
    if (!guard_method_call(self, [&] { solver->setStaticHeuristic(handed); })) return nullptr;
    // Gives up ownership once the call has succeeded. Released earlier, the vector would leak on a
    // failure; not released, it would be freed on return while the plug-in still has the pointer.
    order.release();
    Py_RETURN_NONE;
}

PyObject* Enable_Static_Heuristic(PyObject* self, PyObject* args) {
    if (!solver_is_usable(self)) return nullptr;
    int activate = 1;
    // Any non-zero int enables the heuristic, and so does calling without an argument. True and
    // False work because bool is a subclass of int.
    if (!PyArg_ParseTuple(args, "|i", &activate)) return type_error("parameter must be a boolean value.");
    return action(self, [=](iSAT* s) { s->enableStaticHeuristic(activate != 0); });
}

PyObject* Clone(PyObject* self, PyObject*) {
    if (!version_at_least(self, 3) || !solver_is_usable(self)) return nullptr;
    iSAT* copy = nullptr;
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { copy = solver->clone(); })) return nullptr;
    // A null copy is no failure to the guard, so no error is pending yet; returning nullptr
    // without setting one would make the interpreter raise SystemError.
    if (copy == nullptr) return type_error("Error creating Solver");
    // The plug-ins copy a pending request with the instance.
    PyObject* copied = InstantiatePyAbstractSolver(Py_TYPE(self), copy, nullptr);
    // `copied` is both the object to mark and the answer. If creating it failed it is null, and
    // the null test in mark_interrupt keeps the flag from being written through it.
    return mark_interrupt(copied, copied, interrupt_requested(self));
}

PyObject* Unsat_State(PyObject* self, PyObject*) {
    if (!version_at_least(self, 5) || !solver_is_usable(self)) return nullptr;
    bool unsat = false;
    iSAT* solver = solver_of(self);
    if (!guard_method_call(self, [&] { unsat = solver->unsatState(); })) return nullptr;
    return PyBool_FromLong(unsat);
}

// Every method but `interrupt` holds the object's busy mark for its length.
template <PyObject* (*method)(PyObject*, PyObject*)>
PyObject* exclusive(PyObject* self, PyObject* args) {
    // The method is a template argument, so each instantiation is a plain function with the
    // signature the method table needs. The mark is taken before the method runs, so its
    // solver_is_usable check and its plug-in calls all happen under the same mark.
    BusyMark mark(self);
    if (!mark.acquire()) return nullptr;
    return memory_checked([&] { return method(self, args); }, static_cast<PyObject*>(nullptr));
}

template <PyObject* (*method)(PyObject*, PyObject*, PyObject*)>
PyObject* exclusive_kw(PyObject* self, PyObject* args, PyObject* kwds) {
    // The same for methods with keywords. `kwds` is null when the caller gives none, which
    // PyArg_ParseTupleAndKeywords accepts.
    BusyMark mark(self);
    if (!mark.acquire()) return nullptr;
    return memory_checked([&] { return method(self, args, kwds); }, static_cast<PyObject*>(nullptr));
}

}  // namespace

// Flags and signatures must agree: entries with METH_KEYWORDS are cast from three-argument
// functions, and the flag is what makes the interpreter pass the third. METH_CLASS gives
// `get_config` the type instead of an object, so it has no instance to mark. The null entry ends
// the table.
PyMethodDef PyAbstractSolver_methods[] = {
    {"new_var", exclusive<New_Var>, METH_NOARGS, "Create a new variable."},
    {"add_clauses", exclusive<Add_Clauses>, METH_VARARGS, "Adds a list of clauses."},
    {"add_clause", exclusive<Add_Clause>, METH_VARARGS, "Adds a new clauses."},
    // The loads share their reader with the module's load functions, which
    // takes the mark itself while it feeds the solver.
    {"load_cnf", reinterpret_cast<PyCFunction>(Load_Cnf), METH_VARARGS | METH_KEYWORDS,
     "Parse a cnf file into the solver"},
    {"load_wcnf", reinterpret_cast<PyCFunction>(Load_Wcnf),
     METH_VARARGS | METH_KEYWORDS, "Parse a wcnf file into the solver"},
    {"solve", reinterpret_cast<PyCFunction>(exclusive_kw<Solve>), METH_VARARGS | METH_KEYWORDS,
     "Search for a model that respects a given set of assumptions."},
    {"max_var", exclusive<Max_Var>, METH_NOARGS, "Return the number of vars."},
    {"num_clauses", exclusive<Num_Clauses>, METH_NOARGS, "Return the current number of clauses."},
    {"model", exclusive<Model>, METH_NOARGS, "Return the model description."},
    {"get_trail", exclusive<Get_Trail>, METH_VARARGS,
     "Obtain all the literals in unit clauses (in original and learnt clauses)."},
    {"propagate", reinterpret_cast<PyCFunction>(exclusive_kw<Propagate>),
     METH_VARARGS | METH_KEYWORDS, "Propagate method description."},
    {"set_conf_budget", exclusive<Set_Conf_Budget>, METH_VARARGS, "Set conflicts budget method description."},
    {"set_prop_budget", exclusive<Set_Prop_Budget>, METH_VARARGS, "Set propagation budget method description."},
    {"solve_limited", reinterpret_cast<PyCFunction>(exclusive_kw<Solve_Limited>),
     METH_VARARGS | METH_KEYWORDS, "Solve limited method description."},
    {"core", exclusive<Core>, METH_NOARGS, "Core method description."},
    {"set_incremental", exclusive<Set_Incremental>, METH_NOARGS, "Set incremental method description."},
    {"get_polarity", exclusive<Get_Polarity>, METH_VARARGS, "Get polarity method description."},
    {"set_polarity", exclusive<Set_Polarity>, METH_VARARGS, "Set polarity method description."},
    {"unset_polarity", exclusive<Unset_Polarity>, METH_VARARGS, nullptr},
    {"trace_proof", exclusive<Trace_Proof>, METH_VARARGS, "Trace proof method description."},
    {"interrupt", Interrupt, METH_NOARGS, "Interrupt method description."},
    {"clear_interrupt", exclusive<Clear_Interrupt>, METH_NOARGS, nullptr},
    {"value", exclusive<Value>, METH_VARARGS, "Get variable value method description."},
    {"set_decision_var", exclusive<Set_Decision_Var>, METH_VARARGS, "Set decision variable method description."},
    {"is_full_model", exclusive<Is_Full_Model>, METH_NOARGS, "Is Full assignment method description."},
    {"num_conflicts", exclusive<Num_Conflicts>, METH_NOARGS, "Get number of conflicts method description."},
    {"learnt_clauses", exclusive<Learnt_Clauses>, METH_NOARGS, "Get learnt clauses method description."},
    {"solve_hard_limited", reinterpret_cast<PyCFunction>(exclusive_kw<Solve_Hard_Limited>),
     METH_VARARGS | METH_KEYWORDS, "Search for a model that respects a given set of assumptions, within strict budget."},
    {"set_static_heuristic", exclusive<Set_Static_Heuristic>, METH_VARARGS,
     "Set a static heuristic through a list of pairs (variable, bool)."},
    {"enable_static_heuristic", exclusive<Enable_Static_Heuristic>, METH_VARARGS, "Activate the static heuristic."},
    {"get_activities", exclusive<Get_Activities>, METH_NOARGS, "Get activities of the variables."},
    {"clone", exclusive<Clone>, METH_NOARGS, "Clones the solver."},
    {"unsat_state", exclusive<Unsat_State>, METH_NOARGS, "Returns True if the solver is in an unsat state."},
    {"set", exclusive<PyAbstractSolver_Set_Parameter>, METH_VARARGS,
     "Set the parameter given as a key equal to given value."},
    {"get", exclusive<PyAbstractSolver_Get_Parameter>, METH_VARARGS,
     "Get the parameter associated with the given key."},
    {"get_config", PyAbstractSolver_Get_Config, METH_NOARGS | METH_CLASS, "Return the solver configuration."},
    {nullptr, nullptr, 0, nullptr},
};
