import gc
import subprocess
import sys
import threading
import time

import pytest

from brantel.formulas import WCNF
from brantel.maxsat import nubbet
from brantel.maxsat.linear import LinearMaxSat, sink


def weighted_formula(soft, hard=()):
    formula = WCNF()
    for clause in hard:
        formula.add_clause(clause)
    for weight, clause in soft:
        formula.add_clause(clause, weight)
    return formula


def output_lines(capsys):
    return capsys.readouterr().out.splitlines()


def live_timers():
    return {thread for thread in threading.enumerate() if isinstance(thread, threading.Timer)}


# Soft clauses 7·[1], 4·[2], 3·[3]: the first model costs 7, the second 4.
SEVEN_THEN_FOUR = [[-1, 2, 3, 4, -5], [1, -2, 3, 4, 5]]


def test_two_improving_models_print_the_search_and_tighten_the_bound(scripted_solver, recording_encoder, capsys):
    solver = scripted_solver(SEVEN_THEN_FOUR + [False])
    calls = []
    msat = LinearMaxSat(weighted_formula([(7, [1]), (4, [2]), (3, [3])]), solver,
                        opt_callback_func=lambda *args: calls.append(args))
    before = time.time()

    assert msat.solve() == 4

    assert output_lines(capsys) == ["c Not deciding over [] vars", "c Cost: 7; Best Cost: inf", "o 7",
                                    "c Cost: 4; Best Cost: 7", "o 4", "s OPTIMUM FOUND"]
    (encoder,) = recording_encoder.instances
    assert encoder.extended == [6, 3]
    assert [cost for cost, _, _ in calls] == [7, 4]
    for _, timestamp, start_time in calls:
        assert before <= start_time <= timestamp
    assert msat.get_model() == [1, -2, 3]
    assert msat.prev_model_ == [-1, 2, 3]
    assert (msat.best_cost, msat.best_model_) == (4, [1, -2, 3])


def test_blocking_literals_relax_soft_clauses_of_other_sizes(scripted_solver, recording_encoder):
    formula = weighted_formula([(1, [3]), (2, [1, 2]), (3, [-4]), (4, [4, 5]), (5, [2, 5])])
    solver = scripted_solver([False])
    msat = LinearMaxSat(formula, solver)
    assert msat.num_vars == 5

    msat.solve(assumptions=[2])

    assert msat.block_vars == [-3, 6, 4, 7, 8]
    assert solver.called("add_clause") == [([1, 2, 6],), ([4, 5, 7],), ([2, 5, 8],)]
    assert formula.soft_clauses[1] == (2, [1, 2])
    (encoder,) = recording_encoder.instances
    assert (encoder.literals, encoder.bound, encoder.weights, encoder.max_var) == ([-3, 6, 4, 7, 8], 15,
                                                                                   [1, 2, 3, 4, 5], 8)
    assert solver.called("solve") == [([2],)]


@pytest.mark.parametrize("answers, verbose, expected_lines, expected_cost", [
    ([False], True, ["s UNSATISFIABLE"], None),
    ([False], False, ["s UNSATISFIABLE", "o None"], None),
    # An undecided answer that no timer caused proves nothing.
    ([None], True, ["s UNKNOWN"], None),
    ([[-1, 2, 3], None], True, ["c Cost: 7; Best Cost: inf", "o 7", "s UNKNOWN"], 7),
    ([[-1, 2, 3], [1, -2, 3], False], False, ["s OPTIMUM FOUND", "o 4"], 4),
    ([[1, 2, 3]], True, ["c Cost: 0; Best Cost: inf", "o 0", "s OPTIMUM FOUND"], 0),
])
def test_status_line_and_result(scripted_solver, capsys, answers, verbose, expected_lines, expected_cost):
    solver = scripted_solver(answers)
    msat = LinearMaxSat(weighted_formula([(7, [1]), (4, [2]), (3, [3])]), solver, verbose=verbose)

    assert msat.solve() == expected_cost

    lines = output_lines(capsys)
    assert (lines[1:] if verbose else lines) == expected_lines
    assert not solver.answers


def test_unsatisfiable_hard_clauses_leave_no_model(scripted_solver):
    msat = LinearMaxSat(weighted_formula([(1, [1])], hard=[[2]]), scripted_solver([False]))
    assert msat.solve() is None
    assert (msat.best_model_, msat.best_cost, msat.get_model()) == ([], float("inf"), [])


def test_cost_zero_ends_the_search_without_extending(scripted_solver, recording_encoder):
    solver = scripted_solver([[1, 2, 3, 4, 5]])
    LinearMaxSat(weighted_formula([(7, [1]), (4, [2])]), solver).solve()
    assert recording_encoder.instances[0].extended == []
    assert len(solver.called("solve")) == 1


def test_without_soft_clauses_the_first_model_is_optimal(capsys):
    from brantel.solvers.sat import Cadical

    msat = LinearMaxSat(weighted_formula([], hard=[[1, 2], [-1]]), Cadical())
    assert msat.solve() == 0
    assert msat.block_vars == [] and msat.weights == []
    assert output_lines(capsys)[-2:] == ["o 0", "s OPTIMUM FOUND"]
    assert msat.get_model() == [-1, 2]


def test_unit_soft_clauses_take_no_new_variable(scripted_solver, recording_encoder):
    formula = weighted_formula([(1, [2]), (1, [-1])])
    LinearMaxSat(formula, scripted_solver([False])).solve()
    assert formula.max_var() == 2
    assert recording_encoder.instances[0].literals == [-2, 1]


def test_excluded_variables_are_announced_then_not_decided(scripted_solver, capsys):
    solver = scripted_solver([False])
    LinearMaxSat(weighted_formula([(1, [1, 2]), (1, [3])]), solver, not_decide_vars=[-3]).solve()
    assert output_lines(capsys)[0] == "c Not deciding over [-3] vars"
    assert solver.called("set_decision_var") == [(3, False)]


def test_blocking_and_encoder_variables_can_be_kept_out_of_branching(scripted_solver, recording_encoder, capsys):
    # A WCNF has no num_vars: the list starts after the formula's own variables.
    solver = scripted_solver([False])
    LinearMaxSat(weighted_formula([(1, [1, 2]), (1, [3])]), solver, decide_card_vars=False).solve()
    assert solver.called("set_decision_var") == [(4, False), (5, False), (6, False)]
    assert output_lines(capsys)[0] == "c Not deciding over [4, 5, 6] vars (Num vars formula: 3)"


def test_encoder_variables_made_by_later_bounds_are_kept_out_of_branching(scripted_solver, recording_encoder,
                                                                         monkeypatch):
    class GrowingEncoder(recording_encoder):
        def extend(self, k):
            self.extended.append(k)
            return self.max_var + 4, [[self.max_var + 3, self.max_var + 4]]

    from brantel.maxsat import linear

    monkeypatch.setattr(linear, "IncrementalEncoder", GrowingEncoder)
    solver = scripted_solver([[-1, 2, 3], False])
    LinearMaxSat(weighted_formula([(7, [1]), (4, [2]), (1, [1, 3])]), solver, decide_card_vars=False).solve()
    assert solver.called("set_decision_var") == [(var, False) for var in (4, 5, 6, 7, 8)]


@pytest.mark.parametrize("solver_kind", ["plug-in type", "subclass", "scripted"])
def test_only_a_plug_in_solver_itself_gets_the_encoder_clauses_straight(scripted_solver, recording_encoder,
                                                                         solver_kind):
    from brantel.solvers.sat import Cadical

    class CadicalSubclass(Cadical):
        """May see to its clauses in an add_clauses of its own."""

    solver = {"plug-in type": Cadical, "subclass": CadicalSubclass,
              "scripted": lambda: scripted_solver([False])}[solver_kind]()
    LinearMaxSat(weighted_formula([(1, [1, 2]), (1, [3])]), solver).solve()
    assert recording_encoder.instances[-1].solver is (solver if solver_kind == "plug-in type" else None)


def test_default_solver_is_a_seeded_cadical():
    from brantel.solvers.sat import Cadical

    msat = LinearMaxSat(weighted_formula([(1, [1])]), seed=7)
    assert type(msat.solver) is Cadical
    # Set up for many short incremental calls: no inprocessing, no
    # chronological backtracking, no lucky pass, variables false first,
    # target phases in every mode, no random walks.
    options = ("seed", "inprocessing", "chrono", "lucky", "phase", "target", "walk")
    assert [msat.solver.get(name) for name in options] == [7, 0, 0, 0, 0, 2, 0]
    assert msat.opt_callback_func is sink
    assert sink(1, 2, key=3) is None
    assert nubbet.linear() is None


def test_weights_are_taken_at_construction(scripted_solver):
    formula = weighted_formula([(1, [1])])
    msat = LinearMaxSat(formula, scripted_solver([False]))
    formula.add_clause([2, 3], 5)
    assert msat.weights == [1]
    with pytest.raises(ValueError, match="one weight per literal"):
        msat.solve()


@pytest.mark.parametrize("weight", [2.5, 1.0, "3"])
def test_weights_that_are_not_integers_are_refused(scripted_solver, weight):
    formula = WCNF()
    formula.soft_clauses.append((weight, [1]))
    with pytest.raises(ValueError, match="integer soft clause weights"):
        LinearMaxSat(formula, scripted_solver([]))


def test_malformed_soft_clause_entry_is_refused(scripted_solver):
    formula = WCNF()
    formula.soft_clauses.append((1, [1], "extra"))
    with pytest.raises(ValueError, match="too many values to unpack"):
        LinearMaxSat(formula, scripted_solver([]))


def test_get_model_before_solve_has_no_model(scripted_solver):
    with pytest.raises(AttributeError, match="best_model_': there is no model before solve"):
        LinearMaxSat(weighted_formula([(1, [1])]), scripted_solver([])).get_model()


def test_second_search_on_the_same_object_is_refused(scripted_solver):
    solver = scripted_solver([[-1, 2, 3], False])
    msat = LinearMaxSat(weighted_formula([(7, [1]), (4, [2])]), solver)
    msat.solve()
    calls = len(solver.calls)
    with pytest.raises(RuntimeError, match="only once"):
        msat.solve()
    assert len(solver.calls) == calls


@pytest.mark.parametrize("collecting", [True, False])
@pytest.mark.parametrize("failing_step", [None, "extend"])
def test_encodings_are_built_and_added_with_the_cycle_collector_paused(scripted_solver, recording_encoder,
                                                                      monkeypatch, collecting, failing_step):
    seen = []

    class WatchedEncoder(recording_encoder):
        def get_init_clauses(self):
            seen.append(gc.isenabled())
            return super().get_init_clauses()

        def extend(self, k):
            seen.append(gc.isenabled())
            if failing_step == "extend":
                raise MemoryError("no room")
            return super().extend(k)

    from brantel.maxsat import linear

    monkeypatch.setattr(linear, "IncrementalEncoder", WatchedEncoder)
    solver = scripted_solver(SEVEN_THEN_FOUR + [False])
    was_enabled = gc.isenabled()
    (gc.enable if collecting else gc.disable)()
    try:
        msat = LinearMaxSat(weighted_formula([(7, [1]), (4, [2]), (3, [3])]), solver)
        if failing_step:
            with pytest.raises(MemoryError):
                msat.solve()
        else:
            msat.solve()
        # The caller's setting comes back, also after an error.
        assert gc.isenabled() is collecting
    finally:
        (gc.enable if was_enabled else gc.disable)()
    assert seen and not any(seen)


def test_callback_error_ends_the_search_and_its_timers(scripted_solver):
    def failing_callback(*args):
        raise KeyError("stop")

    def timers():
        return {thread for thread in threading.enumerate() if isinstance(thread, threading.Timer)}

    solver = scripted_solver([[-1, 2, 3]])
    msat = LinearMaxSat(weighted_formula([(7, [1])]), solver, opt_callback_func=failing_callback)
    before = timers()
    # Timers far beyond the search, so that none can fire before the error
    # on a loaded machine; a timer left running would still be alive.
    with pytest.raises(KeyError):
        msat.solve(timeout=60, intermediate_timeout=60)
    left = timers() - before
    for timer in left:
        timer.join(5)
    assert not any(timer.is_alive() for timer in left)
    assert not solver.interrupted.is_set()


@pytest.mark.parametrize("limits", [{"timeout": 0.2}, {"intermediate_timeout": 0.2},
                                    {"timeout": 0.2, "intermediate_timeout": 30}])
def test_a_timer_interrupts_a_running_search(scripted_solver, capsys, limits):
    solver = scripted_solver([[-1, 2, 3], "block"])
    msat = LinearMaxSat(weighted_formula([(7, [1]), (4, [2])]), solver)
    started = time.time()

    assert msat.solve(**limits) == 7

    assert time.time() - started < 5
    assert output_lines(capsys)[-1] == "s UNKNOWN"
    assert msat.get_model() == [-1, 2]


def test_intermediate_timer_restarts_after_every_answer(scripted_solver, capsys):
    class SlowSolver(scripted_solver):
        def solve(self, assumptions=None):
            time.sleep(0.3)
            return super().solve(assumptions)

    solver = SlowSolver([[-1, -2, 3], [-1, 2, 3], [1, -2, 3], False])
    msat = LinearMaxSat(weighted_formula([(7, [1]), (4, [2]), (3, [3])]), solver)
    # Four answers take 1.2 s in all, each well within 0.8 s of the last.
    assert msat.solve(intermediate_timeout=0.8) == 4
    assert output_lines(capsys)[-1] == "s OPTIMUM FOUND"


@pytest.mark.parametrize("limits", [{"timeout": 0}, {"intermediate_timeout": 0}, {"timeout": None}])
def test_zero_means_no_limit(scripted_solver, capsys, limits):
    class SlowSolver(scripted_solver):
        def solve(self, assumptions=None):
            time.sleep(0.1)
            return super().solve(assumptions)

    timers_before = live_timers()
    solver = SlowSolver([[-1, 2, 3], False])
    assert LinearMaxSat(weighted_formula([(7, [1]), (4, [2])]), solver).solve(**limits) == 7
    assert output_lines(capsys)[-1] == "s OPTIMUM FOUND"
    assert not solver.interrupted.is_set()
    assert live_timers() <= timers_before


def test_finished_search_leaves_no_timer_running(scripted_solver):
    timers_before = live_timers()
    solver = scripted_solver([[-1, 2, 3], False])
    LinearMaxSat(weighted_formula([(7, [1])]), solver).solve(timeout=60, intermediate_timeout=60)
    for timer in live_timers() - timers_before:
        timer.join(2)
    assert live_timers() <= timers_before


def test_timeout_interrupts_a_native_solver(capsys):
    from brantel.solvers.sat import Cadical

    # Eleven pigeons in ten holes: far beyond a second of search.
    holes = 10
    formula = WCNF()
    for pigeon in range(holes + 1):
        formula.add_clause([pigeon * holes + hole + 1 for hole in range(holes)])
    for hole in range(holes):
        for first in range(holes + 1):
            for second in range(first + 1, holes + 1):
                formula.add_clause([-(first * holes + hole + 1), -(second * holes + hole + 1)])
    formula.add_clause([1, 2], 3)
    started = time.time()

    assert LinearMaxSat(formula, Cadical()).solve(timeout=0.5) is None

    assert time.time() - started < 10
    assert output_lines(capsys)[-1] == "s UNKNOWN"


def test_a_timeout_during_an_encoding_build_ends_the_search_soon(long_build_wcnf, capsys):
    from brantel.formulas.loaders import load_wcnf

    # The first model comes well within the timeout; the build it starts
    # lasts longer than the timeout and the margin together.
    msat = LinearMaxSat(load_wcnf(str(long_build_wcnf)))
    started = time.time()

    cost = msat.solve(timeout=0.3)

    assert time.time() - started < 1.2
    lines = output_lines(capsys)
    assert lines[-2:] == ["o {}".format(cost), "s UNKNOWN"]
    assert msat.formula.cost(msat.get_model()) == cost == msat.best_cost


@pytest.mark.parametrize("road", ["native", "lists"])
def test_an_interrupt_before_an_encoding_goes_in_ends_the_search_without_it(capsys, road):
    from brantel.solvers.sat import Cadical

    # A subclass of a plug-in type takes the encoder's lists.
    solver = Cadical() if road == "native" else type("OwnCadical", (Cadical,), {})()
    clauses_before = []

    def interrupt_after_the_first_model(*_):
        clauses_before.append(solver.num_clauses())
        solver.interrupt()

    formula = weighted_formula([(3, [-1]), (2, [-2]), (4, [-3])], hard=[[1, 2], [2, 3]])
    msat = LinearMaxSat(formula, solver, opt_callback_func=interrupt_after_the_first_model)

    cost = msat.solve()

    assert output_lines(capsys)[-1] == "s UNKNOWN"
    assert solver.num_clauses() == clauses_before[0]
    assert formula.cost(msat.get_model()) == cost


SIGNAL_DURING_BUILD = """
import os, signal, sys, threading, time
from brantel.formulas.loaders import load_wcnf
from brantel.maxsat.linear import LinearMaxSat

def from_the_handler(*_):
    raise LookupError("from the handler")

signal.signal(signal.SIGALRM, from_the_handler)
number = getattr(signal, sys.argv[2])
sent = []

def send_soon(*_):
    # Once, 0.2 s into the build that the first model starts.
    if not sent:
        sent.append(time.time() + 0.2)
        threading.Timer(0.2, os.kill, (os.getpid(), number)).start()

msat = LinearMaxSat(load_wcnf(sys.argv[1]), opt_callback_func=send_soon, verbose=False)
try:
    msat.solve()
except BaseException as error:
    print(type(error).__name__, time.time() - sent[0] < 0.8)
print(msat.formula.cost(msat.get_model()) == msat.best_cost, msat.solver.num_clauses() > 0)
"""


@pytest.mark.parametrize("signal_name, error", [("SIGINT", "KeyboardInterrupt"), ("SIGALRM", "LookupError")])
def test_an_exception_from_a_signal_handler_during_a_build_ends_the_search_soon(long_build_wcnf, signal_name, error):
    # The interpreter's own SIGINT handler raises KeyboardInterrupt.
    done = subprocess.run([sys.executable, "-c", SIGNAL_DURING_BUILD, str(long_build_wcnf), signal_name],
                          capture_output=True, text=True, timeout=60)
    assert done.stdout.splitlines() == ["{} True".format(error), "True True"], done.stderr


def test_soft_clauses_and_small_counts_stay_preferred_while_free_variables_are_left_to_the_solver():
    # Letting the blocking literals follow each model too made every later
    # search a minimal repair of the last model, one or two units of cost
    # per step: large circuits took minutes. The encoder's variables lean
    # towards a small count. A phase set on a free variable would be
    # forced at each of its decisions, and calls on large circuits stalled
    # for a minute without the solver keeping the values it last had.
    import random

    from brantel.solvers.sat import Cadical

    rnd = random.Random(3)
    hard = [[rnd.choice([-1, 1]) * rnd.randint(1, 60) for _ in range(3)] for _ in range(150)]
    soft = [(1, [-var]) for var in range(1, 31)] + [(1, [var, var + 31]) for var in range(1, 30)]
    costs = []
    msat = LinearMaxSat(weighted_formula(soft, hard), Cadical(), opt_callback_func=lambda cost, *_: costs.append(cost),
                        verbose=False)
    msat.solve()
    assert len(costs) >= 2
    wanted = {abs(literal): literal < 0 for literal in msat.block_vars}
    assert {var: msat.solver.get_polarity(var) for var in wanted} == wanted
    free = range(31, 61)
    assert [msat.solver.get_polarity(var) for var in free] == [None] * len(free)
    encoder_vars = range(msat.formula.max_var() + 1, msat.solver.max_var() + 1)
    assert encoder_vars and [msat.solver.get_polarity(var) for var in encoder_vars] == [False] * len(encoder_vars)


def test_diagnosis_reaches_the_single_fault_in_a_few_solver_calls(faulty_xor_chain):
    # The default solver's first pass tried fixed assignments before
    # searching: it took every gate for faulty and then, at each bound,
    # declared exactly one more gate healthy, one unit of cost per call.
    hard, soft = faulty_xor_chain(40)
    costs = []
    msat = LinearMaxSat(weighted_formula(soft, hard), opt_callback_func=lambda cost, *_: costs.append(cost),
                        verbose=False)
    assert msat.solve() == 1
    assert len(costs) <= 3, costs


def test_the_first_model_tries_the_formulas_variables_false():
    # With the solver's lucky pass off, its default phase (true) began the
    # circuits of soft clauses two to five times farther from the optimum.
    soft = [(1, [-1, -2]), (1, [-3]), (1, [4]), (1, [-2, 5]), (1, [-4, -5])]
    costs = []
    LinearMaxSat(weighted_formula(soft), opt_callback_func=lambda cost, *_: costs.append(cost), verbose=False).solve()
    assert costs == [0]
