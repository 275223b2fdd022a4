"""Cost of the small calls of incremental loops (MUS extraction, core-guided
MaxSAT, model enumeration, cube-and-conquer): our Cadical and Glucose41
plug-ins against python-sat's bindings of the same solvers (Cadical153,
Glucose4).

Per operation and solver, each side runs in a fresh process of its own, the
two sides alternating, best of 3 rounds; a side times, on 5 fresh solvers
in turn, one loop of many calls made the way a researcher's script makes
them, and keeps the best:
  - add_clause of a 3-literal clause, as a list and as a tuple;
  - solve under 3 assumptions on a small satisfiable formula;
  - solve, then the full model, on a formula of 10^3 variables;
  - solve under assumptions that make the formula unsat, then the core;
  - propagate under 3 assumptions (Glucose41 only: our Cadical offers none);
  - enumeration of 2000 models (solve, model, blocking clause).

Goal: our time at most 1.2x python-sat's for every operation.

Usage: python bench/incremental.py [--scale F]   (F scales the call counts)
"""
import argparse
import random
import time

from measuring import alternated_bests, fresh_side, goal_line, print_machine, report

GOAL = 1.2
SEED = 7
SMALL_VARS = 100
MODEL_VARS = 1000
ENUMERATED_MODELS = 2000
INNER_REPEATS = 5

# (operation, calls at scale 1)
OPERATIONS = [
    ("add_clause list", 10 ** 5),
    ("add_clause tuple", 10 ** 5),
    ("solve 3 assumptions", 10 ** 5),
    ("solve + model 10^3 vars", 10 ** 4),
    ("solve unsat + core", 10 ** 5),
    ("propagate 3 assumptions", 10 ** 5),
    ("enumerate 2000 models", 1),
]

# (ours, python-sat's); our Cadical has no propagate
PAIRS = [("Cadical", "Cadical153"), ("Glucose41", "Glucose4")]
UNOFFERED = {("Cadical", "propagate 3 assumptions")}


def random_clauses(num_vars, count, rng):
    return [[v * rng.choice((1, -1)) for v in rng.sample(range(1, num_vars + 1), 3)] for _ in range(count)]


def planted_formula(num_vars, count, rng):
    """Random 3-literal clauses all satisfied by one hidden assignment, which
    the formula and the assignment both return."""
    hidden = [v if rng.random() < 0.5 else -v for v in range(1, num_vars + 1)]
    clauses = []
    while len(clauses) < count:
        clause = [v * rng.choice((1, -1)) for v in rng.sample(range(1, num_vars + 1), 3)]
        if any(literal == hidden[abs(literal) - 1] for literal in clause):
            clauses.append(clause)
    return clauses, hidden


class Ours:
    """The calls of a brantel solver, bound once as a script would."""

    def __init__(self, name, clauses=()):
        from brantel.solvers import sat
        self.solver = getattr(sat, name)()
        for clause in clauses:
            self.solver.add_clause(clause)
        self.add_clause = self.solver.add_clause
        self.solve = self.solver.solve
        self.model = self.solver.model
        self.core = self.solver.core
        self.propagate = self.solver.propagate


class Theirs:
    def __init__(self, name, clauses=()):
        from pysat import solvers
        self.solver = getattr(solvers, name)(bootstrap_with=clauses)
        self.add_clause = self.solver.add_clause
        self.solve = self.solver.solve
        self.model = self.solver.get_model
        self.core = self.solver.get_core
        self.propagate = self.solver.propagate


def add_clause_loop(make, name, calls, rng, shape):
    clauses = [shape(clause) for clause in random_clauses(SMALL_VARS * 10, calls, rng)]
    add = make(name).add_clause

    def loop():
        for clause in clauses:
            add(clause)
    return loop


def assumptions_loop(make, name, calls, rng, method):
    formula, hidden = planted_formula(SMALL_VARS, 3 * SMALL_VARS, rng)
    cubes = [[hidden[v - 1] for v in rng.sample(range(1, SMALL_VARS + 1), 3)] for _ in range(calls)]
    call = getattr(make(name, formula), method)

    def loop():
        for cube in cubes:
            call(cube)
    return loop


def model_loop(make, name, calls, rng):
    formula, _ = planted_formula(MODEL_VARS, 2 * MODEL_VARS, rng)
    solver = make(name, formula)
    solve, model = solver.solve, solver.model

    def loop():
        for _ in range(calls):
            solve()
            model()
    return loop


def core_loop(make, name, calls, rng):
    # x_i excludes x_{i+1}: assuming a neighbouring pair plus one more
    # literal fails with a core of the pair.
    formula = [[-v, -(v + 1)] for v in range(1, SMALL_VARS)]
    starts = [rng.randrange(1, SMALL_VARS - 3) for _ in range(calls)]
    cubes = [[start, start + 1, -(start + 3)] for start in starts]
    solver = make(name, formula)
    solve, core = solver.solve, solver.core

    def loop():
        for cube in cubes:
            if solve(cube) is not False:
                raise RuntimeError("expected unsat under %s" % cube)
            core()
    return loop


def enumeration_loop(make, name, calls, rng):
    # Twelve free variables, one clause: 4095 models, 2000 taken.
    solver = make(name, [list(range(1, 13))])
    solve, model, add = solver.solve, solver.model, solver.add_clause

    def loop():
        for _ in range(ENUMERATED_MODELS):
            if not solve():
                raise RuntimeError("ran out of models")
            add([-literal for literal in model()])
    return loop


LOOPS = {
    "add_clause list": lambda *common: add_clause_loop(*common, list),
    "add_clause tuple": lambda *common: add_clause_loop(*common, tuple),
    "solve 3 assumptions": lambda *common: assumptions_loop(*common, "solve"),
    "solve + model 10^3 vars": model_loop,
    "solve unsat + core": core_loop,
    "propagate 3 assumptions": lambda *common: assumptions_loop(*common, "propagate"),
    "enumerate 2000 models": enumeration_loop,
}


def run_side(library, name, operation, calls):
    """Times the loop on a fresh solver several times over; on a loaded
    machine a single loop of a few tens of milliseconds swings widely."""
    make = Ours if library == "ours" else Theirs
    best = float("inf")
    for _ in range(INNER_REPEATS):
        loop = LOOPS[operation](make, name, calls, random.Random(SEED))
        started = time.perf_counter()
        loop()
        best = min(best, time.perf_counter() - started)
        del loop
    report(seconds=best)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--side", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.side:
        library, name, operation, calls = args.side
        run_side(library, name, operation, int(calls))
        return

    print_machine()
    print("best of %d alternating rounds, each run in its own process" % args.rounds)
    print("%-12s %-26s %8s %10s %10s %7s" % ("solver", "operation", "calls", "ours s", "pysat s", "ratio"))
    verdicts = []
    for ours, theirs in PAIRS:
        for operation, calls in OPERATIONS:
            if (ours, operation) in UNOFFERED:
                continue
            count = max(1, int(calls * args.scale)) if calls > 1 else 1
            our_best, their_best = alternated_bests(
                [fresh_side(__file__, "ours", ours, operation, count),
                 fresh_side(__file__, "theirs", theirs, operation, count)], args.rounds)
            ratio = our_best["seconds"] / their_best["seconds"]
            print("%-12s %-26s %8d %10.4f %10.4f %6.2fx" % (ours, operation, count, our_best["seconds"],
                                                            their_best["seconds"], ratio), flush=True)
            verdicts.append(("%s %s / python-sat %s" % (ours, operation, theirs), ratio))
    for label, ratio in verdicts:
        goal_line(label, ratio, GOAL)


if __name__ == "__main__":
    main()
