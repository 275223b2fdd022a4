"""PBLib's clauses added straight into a plug-in solver from native code:
the same clauses, in the same order and numbering, as the encoder front's
lists. The Scripted test plug-in records every clause it is given."""
import json
import os
import random
import re
import textwrap

import pytest

_DRAW = random.Random(3)
WEIGHTS = [_DRAW.randint(1, 40) for _ in range(60)]
LITERALS = [(-1) ** index * (index + 1) for index in range(60)]

# (encoding, weights, first bound, tighter bounds); no tighter bound for
# the encodings that are built anew for each bound.
PBLIB_CASES = {
    # Settled without PBLib: no sum of the weights is that low.
    "bdd below 0": ("bdd", WEIGHTS, -1, []),
    "binary merge below 0": ("binarymerge", WEIGHTS, -1, []),
    "bdd at 0": ("bdd", WEIGHTS, 0, []),
    "bdd at 1": ("bdd", WEIGHTS, 1, []),
    "bdd at 37": ("bdd", WEIGHTS, 37, []),
    "bdd one below the sum": ("bdd", WEIGHTS, sum(WEIGHTS) - 1, []),
    "binary merge at 0": ("binarymerge", WEIGHTS, 0, []),
    "binary merge at 1": ("binarymerge", WEIGHTS, 1, []),
    "binary merge at 37": ("binarymerge", WEIGHTS, 37, []),
    "binary merge one below the sum": ("binarymerge", WEIGHTS, sum(WEIGHTS) - 1, []),
    "adder from the sum down": ("adder", WEIGHTS, sum(WEIGHTS) - 1, [300, 37, 1, 0]),
    "adder at 1": ("adder", WEIGHTS, 1, [0]),
    "card network from 50 down": ("card", None, 50, [17, 2, 1, 0]),
    "card network at 2": ("card", None, 2, [0]),
    "card network at 0": ("card", None, 0, []),
}

# The steps of the search's encoder on each road, over 300 literals of
# unit weight or over WEIGHTS: (weights, bounds from the first on, budget
# of re-encodings).
SEARCH_CASES = {
    # A network that wins over the totalizer, later outgrown by one.
    "unit weights, network then totalizer": (None, [300, 150, 60, 3, 0], None),
    # A network built, weighed and dropped for a smaller totalizer.
    "unit weights, network dropped": (None, [300, 40, 5], None),
    "weights, a merge for each bound": (WEIGHTS, [sum(WEIGHTS), 600, 200, 20, 3], None),
    "weights, adder beside relaxed merges": (WEIGHTS, [sum(WEIGHTS), 600, 200, 40, 3], 0),
}

RUNNER = textwrap.dedent(
    """
    import json, sys
    from brantel.solvers.sat import quellon
    from brantel.encoders import IncrementalEncoder, incremental
    from brantel.encoders.pb import Encoder, into_solver

    class Recorded:
        # The clauses the Scripted plug-in was given since the last call.
        def __init__(self):
            self.solver, self.seen = quellon.Scripted(), 0

        def new_clauses(self):
            entries = [entry.split() for entry in self.solver.get("log").split(";")]
            clauses = [[int(literal) for literal in entry[1:]] for entry in entries if entry[:1] == ["clause"]]
            new, self.seen = clauses[self.seen:], len(clauses)
            return new

    def pblib_steps(encoding, weights, bound, tighter, road):
        literals = LITERALS if weights is not None else [abs(literal) for literal in LITERALS]
        if road == "lists" and encoding in ("bdd", "binarymerge"):
            return [list(Encoder.at_most_k(literals, bound, weights=weights, max_var=70, encoding=encoding))]
        if road == "lists":
            top, clauses, context = Encoder.init_inc_at_most_k(literals, bound, weights=weights, max_var=70,
                                                               encoding=encoding)
            return [[top, clauses]] + [list(Encoder.extend_inc_at_most_k(context, k)) for k in tighter]
        recorded, answers = Recorded(), []

        def note(top, added):
            clauses = recorded.new_clauses()
            assert added == len(clauses), (added, len(clauses))
            answers.append([top, clauses])

        if encoding in ("bdd", "binarymerge"):
            note(*into_solver.at_most_k_into(recorded.solver, literals, bound, weights, 70, encoding))
            return answers
        top, added, context = into_solver.init_inc_at_most_k_into(recorded.solver, literals, bound, weights, 70,
                                                                  encoding)
        note(top, added)
        for k in tighter:
            note(*into_solver.extend_inc_at_most_k_into(context, k))
        return answers

    def search_steps(weights, bounds, budget, road):
        if budget is not None:
            incremental.REENCODING_BUDGET = budget
        literals = list(range(1, 301 if weights is None else len(weights) + 1))
        recorded = Recorded() if road == "solver" else None
        encoder = IncrementalEncoder(literals, bounds[0], weights=weights, max_var=len(literals),
                                     solver=recorded and recorded.solver)
        answers = []
        for step in [encoder.get_init_clauses] + [lambda bound=bound: encoder.extend(bound) for bound in bounds[1:]]:
            top, clauses = step()
            # Those that went straight in, then those left to the caller
            # (python-sat's totalizer).
            answers.append([top, (recorded.new_clauses() if recorded else []) + clauses])
        return answers

    given = json.loads(sys.stdin.read())
    LITERALS, cases = given["literals"], given["cases"]
    answers = {}
    for name, (kind, arguments) in cases.items():
        steps = pblib_steps if kind == "pblib" else search_steps
        answers[name] = {road: steps(*arguments, road) for road in ("lists", "solver")}
    print(json.dumps(answers))
    """
)


@pytest.fixture(scope="module")
def roads(plugin_folders, run_python):
    cases = {name: ("pblib", case) for name, case in PBLIB_CASES.items()}
    cases.update({name: ("search", case) for name, case in SEARCH_CASES.items()})
    done = run_python(RUNNER, plugin_folders["good"], timeout=300,
                      stdin=json.dumps({"literals": LITERALS, "cases": cases}))
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


@pytest.mark.parametrize("name", sorted(PBLIB_CASES))
def test_pblib_encodings_add_the_clauses_of_their_lists(roads, name):
    lists, solver = roads[name]["lists"], roads[name]["solver"]
    assert [top for top, _ in solver] == [top for top, _ in lists]
    assert solver == lists
    assert any(clauses for _, clauses in lists)


@pytest.mark.parametrize("name", sorted(SEARCH_CASES))
def test_the_search_encoder_gives_a_solver_the_clauses_of_its_lists(roads, name):
    lists, solver = roads[name]["lists"], roads[name]["solver"]
    assert [top for top, _ in solver] == [top for top, _ in lists]
    for step, (listed, added) in enumerate(zip(lists, solver)):
        assert added[1] == listed[1], "step {}".format(step)


# Under AddressSanitizer the process maps terabytes of shadow memory, so no
# address-space limit can be set.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="no address-space limit under AddressSanitizer")
@pytest.mark.parametrize("call", [
    "quellon._pblib_at_most_into(Cadical(), literals, [2] * 10000, 5000, 10000, 'binarymerge')",
    "quellon._pblib_incremental_at_most_into(Cadical(), literals, [1] * 10000, 5000, 10000, 'card')",
    "quellon._pblib_incremental_at_most_into(Cadical(), literals, [1] * 10000, 5000, 10000, 'card', True)",
])
def test_running_out_of_memory_in_pblib_or_the_solver_raises_memory_error(last_outcome, call):
    # The encoders' room checks are passed by: about a million clauses meet
    # a limit of a hundred megabytes more than the child uses.
    setup = """
        import resource
        from brantel.solvers.sat import quellon, Cadical
        literals = list(range(1, 10001))
        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 100 * 2 ** 20, resource.RLIM_INFINITY))
    """
    assert last_outcome(setup, call)[-1].startswith("MemoryError")


@pytest.mark.parametrize("call, outcome", [
    ("quellon._pblib_at_most_into([], [1, 2], [2, 3], 2, 2, 'bdd')",
     "TypeError: the solver must be an object of one of the plug-in solver types"),
    ("quellon._pblib_at_most_into(Cadical(), [1, 2], [2], 2, 2, 'bdd')", "ValueError: got 2 literals and 1 weights"),
    ("quellon._pblib_at_most_into(Cadical(), [1, 2], (2, 3), 2, 2, 'bdd')",
     "TypeError: the weights must be a list of signed 64-bit ints"),
    ("quellon._pblib_at_most_into(Cadical(), [1, 2], [2, 2 ** 64], 2, 2, 'bdd')",
     "OverflowError: int too big to convert"),
    ("quellon._pblib_at_most_into(Cadical(), [1, 0], [2, 3], 2, 2, 'bdd')",
     "TypeError: the literals must be a list of non-zero 32-bit ints. It holds 0 at position 1, where a literal is "
     "a non-zero int that fits in 32 bits."),
    ("quellon._pblib_at_most_into(Cadical(), [1, 2], [2, 3], 2, 2, 'adder')",
     'ValueError: no plain PBLib encoding is named "adder"'),
    ("quellon._pblib_incremental_at_most_into(Cadical(), [1, 2], [2, 3], 2, 2, 'bdd')",
     'ValueError: no incremental PBLib encoding is named "bdd"'),
    # Tightened before its first clauses are in, the solver would hold only
    # part of the constraint.
    ("quellon._pblib_tighten_into(quellon._pblib_incremental_at_most_into(Cadical(), [1, 2, 3], [1, 1, 1], 2, 3, "
     "'card', True)[2], 1)", "ValueError: the constraint's first clauses are held: add them first"),
    # The constraint keeps its solver: tightened after the caller let go of
    # the solver, it still has one.
    ("(lambda handle: (gc.collect(), quellon._pblib_tighten_into(handle, 1))[1])("
     "quellon._pblib_incremental_at_most_into(Cadical(), [1, 2, 3], [2, 3, 4], 6, 3, 'adder')[2])", None),
])
def test_misuses_of_the_native_pblib_road_are_refused(last_outcome, call, outcome):
    lines = last_outcome("import gc\nfrom brantel.solvers.sat import quellon, Cadical\n", call)
    if outcome is None:
        assert lines[-1].startswith("(")
    else:
        assert lines[-1] == outcome


STOPS = textwrap.dedent(
    """
    import json, signal, threading
    from brantel.solvers.sat import quellon, Cadical

    small = list(range(1, 61))
    small_weights = [index % 7 + 1 for index in range(60)]
    large = list(range(1, 20001))
    large_weights = [index % 37 + 1 for index in range(20000)]

    def outcome(call):
        try:
            return repr(call())
        except BaseException as error:
            return type(error).__name__ + ": " + str(error)

    def without_handle(answer):
        return answer if answer is None else answer[:2]

    def merge(solver, literals, weights):
        return quellon._pblib_at_most_into(solver, literals, weights, len(literals) // 4, len(literals),
                                           "binarymerge")

    def adder(solver, literals, weights):
        return quellon._pblib_incremental_at_most_into(solver, literals, weights, len(literals), len(literals),
                                                       "adder")

    def network(solver, literals, hold):
        return quellon._pblib_incremental_at_most_into(solver, literals, [1] * len(literals), 20, len(literals),
                                                       "card", hold)

    # Each call once with an interrupt pending, then again once it is
    # withdrawn: (first answer, clauses it added, second answer).
    PENDING = {
        "plain": (lambda solver: None, lambda solver, _: merge(solver, small, small_weights)),
        "incremental": (lambda solver: None, lambda solver, _: without_handle(adder(solver, small, small_weights))),
        "held": (lambda solver: None, lambda solver, _: without_handle(network(solver, small, True))),
        "tightening": (lambda solver: adder(solver, small, small_weights)[2],
                       lambda solver, handle: quellon._pblib_tighten_into(handle, 30)),
        "adding the held": (lambda solver: network(solver, small, True)[2],
                            lambda solver, handle: quellon._pblib_add_held(handle)),
    }

    def pending(prepare, call):
        solver = Cadical()
        handle = prepare(solver)
        before = solver.num_clauses()
        solver.interrupt()
        first = outcome(lambda: call(solver, handle))
        added = solver.num_clauses() - before
        solver.clear_interrupt()
        return [first, added, outcome(lambda: call(solver, handle))]

    # A SIGALRM handler does its part while a build of seconds runs: (the
    # build's answer, whether the handler found the build under way, what
    # the solver then answers for its clauses).
    def interrupt(solver):
        solver.interrupt()

    def fail(solver):
        raise ZeroDivisionError("from the handler")

    def build_another(solver):
        quellon._pblib_at_most_into(Cadical(), [1, 2, 3], [1, 2, 3], 3, 3, "bdd")

    HANDLED = {"interrupt": interrupt, "raise": fail, "build another": build_another}

    def during_build(action, build):
        solver = Cadical()
        under_way = []

        def handler(*_):
            under_way.append(outcome(solver.num_clauses) == "TypeError: Solver is busy in another thread")
            action(solver)

        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        answer = outcome(lambda: build(solver))
        signal.setitimer(signal.ITIMER_REAL, 0)
        return [answer, under_way, outcome(lambda: solver.num_clauses() > 0)]

    def held_added_in_two_goes():
        solver = Cadical()
        _, held, handle = network(solver, large, True)
        signal.signal(signal.SIGALRM, lambda *_: solver.interrupt())
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        first = quellon._pblib_add_held(handle)
        in_after_first = solver.num_clauses()
        solver.clear_interrupt()
        second = quellon._pblib_add_held(handle)
        return [first, 0 < in_after_first < held, in_after_first + second == held == solver.num_clauses()]

    def side_by_side():
        alone = adder(Cadical(), large, large_weights)[:2]
        answers = [None, None]

        def build(index):
            answers[index] = adder(Cadical(), large, large_weights)[:2]

        threads = [threading.Thread(target=build, args=(index,)) for index in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return answers == [alone, alone]

    results = {name: pending(*steps) for name, steps in PENDING.items()}
    results.update({"while building: " + name: during_build(action, lambda solver: merge(solver, large, large_weights))
                    for name, action in HANDLED.items()})
    results["held added in two goes"] = held_added_in_two_goes()
    results["side by side"] = side_by_side()
    print(json.dumps(results))
    """
)


@pytest.fixture(scope="module")
def stops(run_python):
    done = run_python(STOPS, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


@pytest.mark.parametrize("name, second", [
    ("plain", r"\(\d+, \d+\)"),
    ("incremental", r"\(\d+, \d+\)"),
    ("held", r"\(\d+, \d+\)"),
    # Stopped, a tightening may have left PBLib's state half made.
    ("tightening", re.escape("ValueError: an earlier tightening of the constraint was cut short: the solver holds "
                             "only part of it")),
    ("adding the held", r"[1-9]\d*"),
], ids=["plain", "incremental", "held", "tightening", "adding the held"])
def test_a_pending_interrupt_stops_a_build_before_its_first_clause(stops, name, second):
    first, added, again = stops[name]
    assert (first, added) == ("None", 0)
    assert re.fullmatch(second, again), again


@pytest.mark.parametrize("name, answer", [
    ("interrupt", "None"),
    ("raise", "ZeroDivisionError: from the handler"),
    ("build another", "RuntimeError: PBLib is building an encoding in this thread: a signal handler cannot start "
                      "another"),
], ids=["interrupt", "raise", "build another"])
def test_a_signal_handler_during_a_build_stops_it_and_leaves_the_solver_usable(stops, name, answer):
    assert stops["while building: " + name] == [answer, [True], "True"]


def test_held_clauses_cut_short_go_in_whole_when_added_again(stops):
    assert stops["held added in two goes"] == [None, True, True]


def test_builds_of_two_threads_give_what_each_gives_alone(stops):
    assert stops["side by side"] is True


FORK_DURING_BUILD = textwrap.dedent(
    """
    import os, threading, time
    from brantel.solvers.sat import quellon, Cadical

    # A build of a second or more.
    large = list(range(1, 40001))
    weights = [index % 37 + 1 for index in range(40000)]
    finished = threading.Event()
    outcome = []

    def fork_meanwhile():
        time.sleep(0.1)
        under_way = not finished.is_set()
        pid = os.fork()
        if pid == 0:
            quellon._pblib_at_most_into(Cadical(), [1, 2, 3], [1, 2, 3], 3, 3, "bdd")
            os._exit(0)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.waitpid(pid, os.WNOHANG)[0]:
                outcome.append((under_way, "built"))
                return
            time.sleep(0.05)
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        outcome.append((under_way, "waits for good"))

    forker = threading.Thread(target=fork_meanwhile)
    forker.start()
    quellon._pblib_incremental_at_most_into(Cadical(), large, weights, len(large), len(large), "adder")
    finished.set()
    forker.join()
    print(outcome[0])
    """
)


def test_a_process_forked_during_a_build_in_another_thread_can_build(run_python):
    done = run_python(FORK_DURING_BUILD, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "(True, 'built')"
