"""PBLib's clauses added straight into a plug-in solver from native code:
the same clauses, in the same order and numbering, as the encoder front's
lists. The Scripted test plug-in records every clause it is given."""
import json
import os
import random
import textwrap

import pytest

_DRAW = random.Random(3)
WEIGHTS = [_DRAW.randint(1, 40) for _ in range(60)]
LITERALS = [(-1) ** index * (index + 1) for index in range(60)]

# (encoding, weights, first bound, tighter bounds); no tighter bound for
# the encodings that are built anew for each bound.
PBLIB_CASES = {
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
