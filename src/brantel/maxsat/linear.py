"""Linear SAT-UNSAT search for weighted MaxSAT on one incremental solver.

Run as a program, it solves a DIMACS WCNF file with a new Cadical solver:
``python -m brantel.maxsat.linear FILE.wcnf [--timeout S]
[--intermediate_timeout S] [--assumptions LIT ...]``.
"""

import errno
import gc
import os
import signal
import sys
import threading
import time
from collections import deque
from contextlib import contextmanager
from functools import reduce
from itertools import repeat
from math import gcd
from numbers import Integral, Real

# Glucose41 is not used here; importing it makes a build without the
# preprocessor's solver fail as soon as the MaxSAT module loads.
from brantel.solvers.sat import Glucose41, Cadical, _SOLVER_TYPES, quellon  # noqa: F401
from brantel.encoders import IncrementalEncoder
# The encoder's road into a plug-in solver, loaded with the search: loaded
# by the encoder at its first use, it took half a millisecond of a search
# that takes one or two on small formulas.
from brantel.encoders.pb.into_solver import EncodingInterrupted
from brantel.encoders.room import SOLVER_BYTES_PER_CLAUSE, UNCHECKED_CLAUSES, fits_in_memory
from brantel.internalutils.kinds import type_name
from brantel.internalutils.memory import memory_left
from brantel.internalutils.output import discard_standard_output


def sink(*args, **kwargs):
    pass


def _check_integer_weights(weights):
    # The search tightens the bound to "last cost - 1", which skips costs
    # in between when weights are not integers.
    for weight in weights:
        if isinstance(weight, bool) or not isinstance(weight, Integral):
            raise ValueError("LinearMaxSat needs integer soft clause weights, got {!r}.".format(weight))


def _check_formula_and_solver(formula, solver):
    # Each would fail only at its first use, in words that name neither the
    # argument nor what it takes: a descriptor of the solver type that
    # "doesn't apply to a 'list' object", a text without "max_var".
    if isinstance(formula, (str, os.PathLike)):
        raise TypeError("LinearMaxSat takes a WCNF formula, found the path {!r}; "
                        "brantel.formulas.loaders.load_wcnf reads one".format(str(formula)))
    if isinstance(solver, type):
        raise TypeError("The solver is a solver object such as Cadical(), found the type {} itself".format(
            solver.__name__))
    if isinstance(solver, str):
        raise TypeError("The solver is a solver object such as Cadical(), found the text {!r}".format(solver))


def _check_seconds(name, seconds):
    # A timer of any other value fails in its own thread, after the search
    # has started, which then runs without the limit.
    if seconds is not None and (isinstance(seconds, bool) or not isinstance(seconds, Real)):
        raise TypeError("{} is a number of seconds, found {!r} of type {}".format(
            name, seconds, type_name(seconds)))


# Clauses go to the solver in slices of this many: the native call copies
# each slice whole before adding it.
CLAUSES_PER_CALL = 50000


def _add_in_chunks(solver, clauses, stop_at_interrupt=False):
    # A solver of a plug-in type tells whether its interrupt is pending: an
    # encoding of millions of clauses takes seconds to hand over, which an
    # interrupt that came meanwhile then cuts short as a native build does.
    watched = stop_at_interrupt and isinstance(solver, quellon.PyiSAT)
    for start in range(0, len(clauses), CLAUSES_PER_CALL):
        if watched and quellon._interrupt_requested(solver):
            raise EncodingInterrupted("The solver was interrupted while the encoding's clauses went into it; those "
                                      "added before stay in it.")
        solver.add_clauses(clauses[start:start + CLAUSES_PER_CALL])


def _add_encoding(solver, clauses, bound):
    # The encoder's checks count what building the lists took; the
    # solver's copy must fit too, or the search loses its best model.
    bytes_left = memory_left() if len(clauses) >= UNCHECKED_CLAUSES else None
    if not fits_in_memory(len(clauses), bytes_left, SOLVER_BYTES_PER_CLAUSE):
        raise MemoryError("The {} clauses of the at-most-{} encoding need about {:.1f} GB in the solver; this process "
                          "can use {:.1f} GB more.".format(len(clauses), bound,
                                                           len(clauses) * SOLVER_BYTES_PER_CLAUSE / 2 ** 30,
                                                           bytes_left / 2 ** 30))
    _add_in_chunks(solver, clauses, stop_at_interrupt=True)


@contextmanager
def _cycle_collector_paused():
    # An encoding comes as up to millions of clause lists, which hold only
    # ints and cannot form a cycle. Their allocations set off the cyclic
    # collector over and over, each full pass walking every clause made so
    # far and the formula: a sixth of the search on ten thousand soft
    # clauses, where nothing was ever collected. The collector is left off
    # if the caller turned it off.
    if not gc.isenabled():
        yield
        return
    gc.disable()
    try:
        yield
    finally:
        gc.enable()


def _set_phases(solver, literals):
    """Make the solver try each literal true first, where its plug-in lets
    the phase be set."""
    setter = _polarity_setter(solver)
    if setter is None:
        return
    set_polarity, known = setter
    try:
        for literal in literals:
            # A variable the solver has not met yet has no phase to set.
            if literal > 0:
                if literal <= known:
                    set_polarity(literal, True)
            elif -literal <= known:
                set_polarity(-literal, False)
    except NotImplementedError:
        pass


def _set_encoder_variables_false(solver, last_before, last):
    """Make the solver try the variables above ``last_before`` up to
    ``last`` false first, where its plug-in lets the phase be set."""
    # The encodings' variables say "the count reaches this much" (outputs,
    # sums, carries): tried false first, they lean towards a small count, as
    # the blocking literals do. Left to the solver, single calls on the
    # weighted adder took minutes on ten thousand soft clauses where they
    # now take seconds.
    setter = _polarity_setter(solver)
    if setter is None:
        return
    set_polarity, known = setter
    try:
        # An encoding brings up to hundreds of thousands of variables: the
        # loop runs in C, which halves its time.
        deque(map(set_polarity, range(last_before + 1, min(last, known) + 1), repeat(False)), maxlen=0)
    except NotImplementedError:
        pass


def _polarity_setter(solver):
    # A solver object of the caller's may offer neither operation.
    set_polarity, max_var = getattr(solver, "set_polarity", None), getattr(solver, "max_var", None)
    if set_polarity is None or max_var is None:
        return None
    return set_polarity, max_var()


# The weighted at-most-k encodings count in signed 64-bit integers, on the
# weights divided by their common divisor as the encoder sees them: a sum
# past that range fails deep inside the search or brings the process down.
# Unit weights take a counter without that limit.
_LARGEST_WEIGHT_SUM = 2 ** 63 - 1


def _check_encodable_weights(weights):
    divisor = reduce(gcd, weights, 0) or 1
    reduced = [weight // divisor for weight in weights]
    if all(weight == 1 for weight in reduced):
        return
    if sum(reduced) > _LARGEST_WEIGHT_SUM:
        raise ValueError("LinearMaxSat cannot encode {} soft clause weights that sum to {}: divided by their common "
                         "divisor {}, their sum must stay below 2^63.".format(len(weights), sum(weights), divisor))


# Between the search's many short incremental calls, Cadical's inprocessing
# and its chronological backtracking cost more than they give back: with
# both off no generated family got slower and the large circuits took half
# the time. Its "lucky" pass, which tries fixed assignments before each
# search and ignores the phases set here, made the first model falsify every
# soft clause wherever all variables true satisfy the hard ones (covering
# and diagnosis problems), and then met each new bound exactly: diagnosis
# files of a few thousand soft clauses went down one unit of cost per call,
# a thousand calls in a minute, where the search now needs a few. Without
# that pass, the solver's first guess for a variable is its default phase,
# true, which began circuits of soft clauses five times farther from the
# optimum than false. The solver's target phases, the values of the longest
# assignment without conflict it has seen, normally steer only its stable
# mode; steering every mode with them, searches on large circuits that had
# stalled for a minute in one call ended within twenty seconds, and no
# family got slower. Its random walks, which compute other phases, cost more
# than they gave. All of these can be set only before the first clause.
_SEARCH_SOLVER_OPTIONS = (("inprocessing", 0), ("chrono", 0), ("lucky", 0), ("phase", 0), ("target", 2),
                          ("walk", 0))


def _new_search_solver():
    solver = Cadical()
    for name, value in _SEARCH_SOLVER_OPTIONS:
        solver.set(name, value)
    return solver


def _direct_road_solver(solver):
    """``solver`` where the encoder may add its clauses to it straight from
    native code: an object of a plug-in type itself. A subclass of one may
    see to its clauses in its own add_clauses, and any other solver has only
    that road."""
    return solver if type(solver) in _SOLVER_TYPES.values() else None


def _start_timer(seconds, action):
    # Daemon timers: an ended program must not wait for a pending timeout.
    timer = threading.Timer(seconds, action)
    timer.daemon = True
    timer.start()
    return timer


def _cancel(timer):
    if timer is not None:
        timer.cancel()


class LinearMaxSat(object):
    """Solves a weighted MaxSAT formula to optimum by linear SAT-UNSAT
    search. `solve` adds the formula's hard clauses to the solver (a
    default solver when none is given), returns the optimum cost (None
    when the hard clauses have no model) and may run once; `get_model`
    then gives the best model over the formula's own variables. With
    `verbose=False` only the status and the best cost are printed.
    The blocking variables of soft clauses of two or more literals are
    numbered in the formula itself, so its `max_var()` grows, and a later
    search of the same formula counts them among its own variables: hand
    over `formula.copy()` to keep the formula as it was.

    >>> from brantel.formulas import WCNF
    >>> from brantel.solvers.sat import Cadical
    >>> formula = WCNF()
    >>> formula.add_clauses([[1, 2], [2, 3]])
    >>> formula.add_clause([-1], weight=3)
    >>> formula.add_clause([-2], weight=2)
    >>> formula.add_clause([-3], weight=4)
    >>> msat = LinearMaxSat(formula, Cadical(), verbose=False)
    >>> msat.solve()
    s OPTIMUM FOUND
    o 2
    2
    >>> msat.get_model()
    [-1, 2, -3]
    """
    def __init__(self, formula, solver=None, opt_callback_func=None, seed=1234, not_decide_vars=None,
                 decide_card_vars=True, verbose=True):
        _check_formula_and_solver(formula, solver)
        self.formula = formula
        self.num_vars = formula.max_var()
        self.solver = solver
        if solver is None:
            self.solver = _new_search_solver()
            self.solver.set("seed", seed)
        self.verbose = verbose
        self.weights = [weight for weight, _ in formula.soft_clauses]
        _check_integer_weights(self.weights)
        _check_encodable_weights(self.weights)
        self.opt_callback_func = sink if opt_callback_func is None else opt_callback_func
        self.not_decide_vars = [] if not_decide_vars is None else not_decide_vars
        self.decide_card_vars = decide_card_vars
        self.prev_model_ = []

    def solve(self, assumptions=None, timeout=None, intermediate_timeout=None):
        # The solver keeps the first search's tightened bound and the formula
        # its blocking variables: a second search on them would be wrong.
        if hasattr(self, "block_vars"):
            raise RuntimeError("LinearMaxSat.solve can run only once: its solver keeps the bound of the first search. "
                               "Make a new LinearMaxSat with a new solver to search again.")
        _check_seconds("timeout", timeout)
        _check_seconds("intermediate_timeout", intermediate_timeout)
        assumptions = [] if assumptions is None else assumptions
        start_time = time.time()
        self.block_vars = []
        _add_in_chunks(self.solver, self.formula.hard_clauses)
        for _, clause in self.formula.soft_clauses:
            if len(clause) == 1:
                self.block_vars.append(-clause[0])
            else:
                block_var = self.formula.new_var()
                self.solver.add_clause(list(clause) + [block_var])
                self.block_vars.append(block_var)
        bound = sum(self.weights)
        incr_atmost_k = IncrementalEncoder(self.block_vars, bound=bound, weights=self.weights,
                                           max_var=self.formula.max_var(), solver=_direct_road_solver(self.solver))
        with _cycle_collector_paused():
            max_var, clauses = incr_atmost_k.get_init_clauses()
            _add_encoding(self.solver, clauses, bound)
            del clauses
        # A first model that satisfies soft clauses where it can is near the
        # optimum, and the first bound keeps the encoding small. A phase set
        # here is the solver's choice at every decision on that variable, so
        # the formula's other variables are left to the solver, which starts
        # them false (see _SEARCH_SOLVER_OPTIONS) and then keeps the value
        # each last had, within a call and from one model to the next.
        _set_phases(self.solver, [-literal for literal in self.block_vars])
        _set_encoder_variables_false(self.solver, self.formula.max_var(), max_var)
        if not self.decide_card_vars:
            not_decided = list(range(self.num_vars + 1, max_var + 1))
            for var in not_decided:
                self.solver.set_decision_var(abs(var), False)
            if self.verbose:
                print("c Not deciding over {} vars (Num vars formula: {})".format(not_decided, self.num_vars),
                      flush=True)
        if self.verbose:
            print("c Not deciding over {} vars".format(list(self.not_decide_vars)), flush=True)
        for literal in self.not_decide_vars:
            self.solver.set_decision_var(abs(literal), False)

        # Set before the interrupt, so that an interrupted solver answer
        # always finds the flag raised.
        interrupted = threading.Event()

        def interrupt_solver():
            interrupted.set()
            self.solver.interrupt()

        timer = intermediate_timer = None
        try:
            if timeout:
                timer = _start_timer(timeout, interrupt_solver)
            if intermediate_timeout:
                intermediate_timer = _start_timer(intermediate_timeout, interrupt_solver)
            self.best_model_ = []
            self.best_cost = float("inf")
            cost = None
            while True:
                is_sat = self.solver.solve(assumptions)
                if intermediate_timeout:
                    _cancel(intermediate_timer)
                    if not interrupted.is_set():
                        intermediate_timer = _start_timer(intermediate_timeout, interrupt_solver)
                if not is_sat:
                    print(self._status(is_sat, interrupted.is_set(), cost), flush=True)
                    break
                model = self._formula_assignment(self.solver.model())
                cost = self.formula.cost(model)
                if cost < self.best_cost:
                    if self.verbose:
                        print("c Cost: {}; Best Cost: {}".format(cost, self.best_cost), flush=True)
                    self.prev_model_ = list(self.best_model_)
                    self.best_model_ = model
                    self.best_cost = cost
                if self.verbose:
                    print("o {}".format(cost), flush=True)
                timestamp = time.time()
                self.opt_callback_func(cost, timestamp, start_time)
                if cost == 0:
                    print("s OPTIMUM FOUND")
                    break
                excluded_up_to = max_var
                try:
                    with _cycle_collector_paused():
                        max_var, new_clauses = incr_atmost_k.extend(cost - 1)
                        _add_encoding(self.solver, new_clauses, cost - 1)
                        del new_clauses
                except EncodingInterrupted:
                    # A timer or a signal asked the solver to stop while the
                    # encoding went in, which builds for seconds on large
                    # formulas: the search ends as an interrupted call ends
                    # it, and the solver, holding part of the encoding, is
                    # asked nothing more.
                    print("s UNKNOWN", flush=True)
                    break
                # The solver looks for the next model near this one, but every
                # soft clause is still tried first: with the blocking literals
                # following the model too, each search only repaired the last
                # model by a unit or two of cost, and large circuits took
                # minutes where this takes seconds.
                _set_encoder_variables_false(self.solver, excluded_up_to, max_var)
                # The encoder may create its variables only once the bound
                # forbids something; they are kept out of branching as well.
                if not self.decide_card_vars:
                    for var in range(excluded_up_to + 1, max_var + 1):
                        self.solver.set_decision_var(var, False)
        finally:
            # Also on an error: a timer left behind would interrupt whatever
            # the caller does next with the solver.
            _cancel(timer)
            _cancel(intermediate_timer)
        if not self.verbose:
            print("o {}".format(cost), flush=True)
        return cost

    def _formula_assignment(self, model):
        # A variable of the formula that occurs in no clause given to the
        # solver is missing from its model. Counting the soft clauses over
        # it as falsified would charge a cost that the bound never
        # excludes, and the search would find the same model forever; such
        # a variable is free, so it is made false.
        assignment = model[:self.num_vars]
        assignment.extend(-var for var in range(len(assignment) + 1, self.num_vars + 1))
        return assignment

    @staticmethod
    def _status(is_sat, interrupted, cost):
        # Only a "no model" answer of an uninterrupted solver proves
        # anything; an undecided one is unknown even when no timer fired.
        if interrupted or is_sat is None:
            return "s UNKNOWN"
        if cost is None:
            return "s UNSATISFIABLE"
        return "s OPTIMUM FOUND"

    def get_model(self):
        if not hasattr(self, "best_model_"):
            raise AttributeError("'LinearMaxSat' object has no attribute 'best_model_': there is no model"
                                 " before solve() has run")
        return list(self.best_model_[:self.num_vars])


# The message of the solver error that Ctrl-C raises during a solver call.
_CTRL_C_IN_SOLVER = "Interrupted solver with KeyboardInterrupt"
_EXIT_BAD_FILE = 1
_EXIT_BAD_ARGUMENTS = 2
_EXIT_OUT_OF_MEMORY = 3
_LARGEST_LITERAL = 2 ** 31 - 1
_EXIT_INTERRUPTED = 130
_EXIT_LOST_OUTPUT = 1
# A reader that went away, a full disk, a file-size limit, a quota.
_LOST_OUTPUT = (errno.EPIPE, errno.ENOSPC, errno.EFBIG, errno.EDQUOT, errno.EIO)
_EXIT_TERMINATED = 128 + signal.SIGTERM


def _command_line_error(parser, message, status):
    # One line, as the argument parser's own last line reads: a wrong file or
    # option is the user's slip, not a fault to trace.
    print("{}: error: {}".format(parser.prog, message), file=sys.stderr, flush=True)
    sys.exit(status)


def _parse_command_line():
    import argparse

    parser = argparse.ArgumentParser()
    parser.add_argument("formula", type=str, help="WCNF formula")
    parser.add_argument("--timeout", type=int, default=None,
                        help="Overall timeout (default: unlimited), in whole seconds")
    parser.add_argument("--intermediate_timeout", type=int, default=None,
                        help="Timeout between suboptimal solutions (default: unlimited), in whole seconds")
    parser.add_argument("--assumptions", type=int, nargs="*", default=None,
                        help="List of assumptions: DIMACS literals passed to every solver call")
    args = parser.parse_args()
    for option in ("timeout", "intermediate_timeout"):
        seconds = getattr(args, option)
        if seconds is not None and seconds < 0:
            _command_line_error(parser, "argument --{}: cannot be negative, got {}".format(option, seconds),
                                _EXIT_BAD_ARGUMENTS)
    if args.assumptions and 0 in args.assumptions:
        _command_line_error(parser, "argument --assumptions: 0 is not a literal", _EXIT_BAD_ARGUMENTS)
    # The solver takes 32-bit literals; a larger one would fail deep in the
    # first solver call.
    for literal in args.assumptions or ():
        if abs(literal) > _LARGEST_LITERAL:
            _command_line_error(parser, "argument --assumptions: {} is not a literal: a literal's magnitude must not "
                                "exceed {}".format(literal, _LARGEST_LITERAL), _EXIT_BAD_ARGUMENTS)
    return parser, args


@contextmanager
def _calls_on_termination(action):
    """Calls `action` from a helper thread whenever SIGTERM comes while the
    block runs; the block runs in the main thread, which alone handles
    signals.

    A limiter (runsolver, a batch system, `timeout`) asks a program to stop
    with SIGTERM and kills it a moment later. The interpreter would run a
    handler only once the solver call under way returns, so the signal is
    taken out of the main thread's hands and waited for by the helper, which
    can stop the solver as a timer does."""
    block_ended = threading.Event()

    def wait_for_termination():
        while not block_ended.is_set():
            if signal.sigtimedwait({signal.SIGTERM}, 0.05) is not None:
                action()

    # Blocked before the helper starts, which keeps it blocked as well:
    # sigtimedwait takes only a blocked signal.
    previous_mask = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    helper = threading.Thread(target=wait_for_termination, daemon=True)
    helper.start()
    try:
        yield
    finally:
        block_ended.set()
        helper.join()
        signal.pthread_sigmask(signal.SIG_SETMASK, previous_mask)


def _solve_and_print(msat, **arguments):
    """Runs the search and prints the best model; Ctrl-C and SIGTERM end the
    search as a timeout does, and so does an encoding too large for the
    memory left. Returns the program's exit status."""
    ctrl_c = threading.Event()
    terminated = threading.Event()

    def interrupt_search():
        # Outside a solver call the search is in its own code: asking the
        # solver to stop makes its next call answer "unknown", and the search
        # ends through its usual status line.
        try:
            msat.solver.interrupt()
        except TypeError:
            pass  # a solver that Ctrl-C cancelled has stopped already

    def stop_search(signal_number, frame):
        ctrl_c.set()
        interrupt_search()

    def terminate_search():
        terminated.set()
        interrupt_search()

    status = 0
    previous = signal.signal(signal.SIGINT, stop_search)
    # Up to the model's line: a limiter's SIGTERM must not cut the output.
    with _calls_on_termination(terminate_search):
        try:
            try:
                msat.solve(**arguments)
            except TypeError as error:
                # Ctrl-C during a solver call ends that call with this error,
                # before the search printed any status.
                if str(error) != _CTRL_C_IN_SOLVER:
                    raise
                ctrl_c.set()
                print("s UNKNOWN", flush=True)
            except MemoryError as error:
                # The models found so far are still the user's.
                print("c {}".format(error), flush=True)
                print("s UNKNOWN", flush=True)
                status = _EXIT_OUT_OF_MEMORY
            print(msat.get_model(), flush=True)
        finally:
            signal.signal(signal.SIGINT, previous)
    if terminated.is_set():
        return _EXIT_TERMINATED
    return _EXIT_INTERRUPTED if ctrl_c.is_set() else status


def _run_command_line():
    from brantel.formulas.loaders import load_wcnf

    parser, args = _parse_command_line()
    if sys.stdout is None:
        # The interpreter drops what is printed to a closed standard output:
        # the model would be lost without a word.
        _command_line_error(parser, "the results could not be written to standard output: it is closed",
                            _EXIT_LOST_OUTPUT)
    solver = _new_search_solver()
    try:
        formula = load_wcnf(args.formula, solver)
        msat = LinearMaxSat(formula, solver)
    except (TypeError, ValueError, OSError) as error:
        if str(error) == _CTRL_C_IN_SOLVER:
            raise KeyboardInterrupt
        _command_line_error(parser, error, _EXIT_BAD_FILE)
    try:
        status = _solve_and_print(msat, assumptions=[] if args.assumptions is None else args.assumptions,
                                  timeout=args.timeout, intermediate_timeout=args.intermediate_timeout)
    except OSError as error:
        if error.errno not in _LOST_OUTPUT:
            raise
        discard_standard_output()
        _command_line_error(parser, "the results could not be written to standard output: {}".format(error),
                            _EXIT_LOST_OUTPUT)
    if status:
        sys.exit(status)


if __name__ == "__main__":
    try:
        _run_command_line()
    except KeyboardInterrupt:
        # Ctrl-C before the search started or after it ended: nothing to report.
        sys.exit(_EXIT_INTERRUPTED)
