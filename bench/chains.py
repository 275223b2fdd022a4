"""Long formulas written the way users write them: sums and chains built
with the operators, and chains of equivalences translated to clauses.

Each figure comes from a fresh process (best of the rounds), each run in it
the best of several samples of calls in a row, its collection counted.

Goals:
- the operator chains are linear: the time per literal at 10^5 literals
  over that at 10^3 is at most 1.3;
- `sum(xs) <= k` with the operators beside the floor of one node built per
  literal by a constructor (`Not(x)` for each x), at most 2.5x: each
  operator call builds a node of its own, so `Add(*xs) <= k`, which builds
  one node in all, is shown beside it but is no peer for it;
- a chain of n equivalences translates to clauses and time linear in n:
  clauses per level at n = 1000 over those at n = 10, and seconds per
  level at n = 1000 over those at n = 100, each at most 1.3.

Run: python bench/chains.py
"""
import argparse
import functools
import operator

from brantel.modelling import Add, Bool, Iff, Not, Problem
from measuring import alternated_bests, best_time, calls_per_sample, fresh_side, goal_line, print_machine, report

ROUNDS = 3
REPEATS = 3
# A sample is as many calls in a row as take about this long: a build of a
# thousand literals takes a few milliseconds, which a moment's load swings.
SAMPLE_SECONDS = 0.2
SMALL, LARGE = 10 ** 3, 10 ** 5
BOUND = 3


def conjunction_loop(xs):
    chain = xs[0]
    for x in xs[1:]:
        chain = chain & x
    return chain


BUILDS = {
    "sum(xs) <= k": lambda xs: sum(xs) <= BOUND,
    "reduce(or_, xs)": lambda xs: functools.reduce(operator.or_, xs),
    "e = e & x": conjunction_loop,
    "reduce(xor, xs)": lambda xs: functools.reduce(operator.xor, xs),
    "sum(w * x)": lambda xs: sum((i % 5 + 1) * x for i, x in enumerate(xs)),
    "Add(*xs) <= k": lambda xs: Add(*xs) <= BOUND,
    "Not(x) for each x": lambda xs: [Not(x) for x in xs],
}


def equivalences(count):
    xs = [Bool("x%d" % i) for i in range(count)]
    chain = xs[0]
    for x in xs[1:]:
        chain = Iff(chain, x)
    return chain


def run_side(case, size):
    if case == "iff":
        chain = equivalences(size)
        clauses = len(Problem(chain).to_cnf_dimacs().clauses)
        report(seconds=best_of_samples(lambda: Problem(chain).to_cnf_dimacs()), clauses=clauses)
        return
    xs = [Bool("x%d" % i) for i in range(size)]
    build = BUILDS[case]
    report(seconds=best_of_samples(lambda: build(xs)))


def best_of_samples(action):
    return best_time(action, repeats=REPEATS, calls=calls_per_sample(action, SAMPLE_SECONDS))


def per_literal(case, size):
    return alternated_bests([fresh_side(__file__, case, size)], ROUNDS)[0]["seconds"] / size


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.side:
        case, size = args.side
        run_side(case, int(size))
        return

    print_machine()
    print("%-22s %16s %16s" % ("build", "us/literal 10^3", "us/literal 10^5"), flush=True)
    large = {}
    goals = []
    for case in BUILDS:
        small, large[case] = per_literal(case, SMALL), per_literal(case, LARGE)
        print("%-22s %16.3f %16.3f" % (case, small * 1e6, large[case] * 1e6), flush=True)
        if case in ("sum(xs) <= k", "reduce(or_, xs)", "e = e & x", "reduce(xor, xs)", "sum(w * x)"):
            goals.append(("%s: per literal at 10^5 / at 10^3" % case, large[case] / small, 1.3))
    goals.append(("sum(xs) <= k / Not(x) for each x at 10^5", large["sum(xs) <= k"] / large["Not(x) for each x"],
                  2.5))

    print("%-22s %10s %14s" % ("equivalences", "clauses", "ms/level"), flush=True)
    chains = {}
    for count in (10, 100, 1000):
        chains[count] = alternated_bests([fresh_side(__file__, "iff", count)], ROUNDS)[0]
        print("%-22d %10d %14.4f" % (count, chains[count]["clauses"], chains[count]["seconds"] / count * 1e3),
              flush=True)
    goals.append(("equivalences: clauses per level at 1000 / at 10",
                  (chains[1000]["clauses"] / 1000) / (chains[10]["clauses"] / 10), 1.3))
    goals.append(("equivalences: seconds per level at 1000 / at 100",
                  (chains[1000]["seconds"] / 1000) / (chains[100]["seconds"] / 100), 1.3))
    for name, measured, limit in goals:
        goal_line(name, measured, limit)


if __name__ == "__main__":
    main()
