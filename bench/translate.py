"""Translation time and clause counts of the modelling layer beside
python-sat's own Tseitin clausification of the same formula, and of sums of
literals compared with an int beside python-sat's CardEnc; each run of a
side in a fresh process, the two sides alternating run by run, best of the
rounds per side, the collector's work after the call counted.

Run: python bench/translate.py [--nodes N] [--seed S]
Ratios are ours / python-sat: time below 1.0 is faster, clauses below 1.0
is fewer. Goal: every sum at most 1.2x CardEnc.
"""
import argparse
import random
import sys

import pysat.formula as pf
from pysat.card import CardEnc, EncType

from brantel.modelling import And, Bool, Not, Or, Problem, Xor
from brantel.modelling.modelling import Add
from measuring import alternated_bests, best_time, calls_per_sample, fresh_side, goal_line, print_machine, report

CARDINALITY_GOAL = 1.2
# Sums up to 10^4 literals, bounds from 1 to one below the sum; each side is
# timed with its clauses built as Python lists and collected.
CARDINALITY_CASES = [(10000, 1), (10000, 10), (10000, 9999), (2000, 10), (2000, 100), (2000, 1999), (1000, 500),
                     (500, 100), (100, 1), (100, 50), (100, 99)]
# A sample is as many calls in a row as take about this long, its time per
# call the figure: a call of fifty microseconds timed alone is mostly the
# clock's and the machine's noise. Best of this many samples per process.
SAMPLE_SECONDS = 0.05
SAMPLES = 5
FORMULA_ROUNDS = 3
SUM_ROUNDS = 3

# Each connective nests its operands one level deeper; the interpreter's
# default stack holds trees a few hundred levels deep.
sys.setrecursionlimit(20000)


def random_tree(size, names, rnd):
    """The same random formula as a modelling tree and as a python-sat one."""
    if size <= 2:
        name = rnd.choice(names)
        if size == 2:
            return Not(Bool(name)), pf.Neg(pf.Atom(name))
        return Bool(name), pf.Atom(name)
    kind = rnd.choice(["and", "or", "or", "and", "not", "xor"])
    if kind == "not":
        ours, theirs = random_tree(size - 1, names, rnd)
        return Not(ours), pf.Neg(theirs)
    fanout = 2 if kind == "xor" else rnd.randint(2, 5)
    fanout = min(fanout, size - 1)
    cuts = sorted(rnd.sample(range(1, size - 1), fanout - 1)) if fanout > 1 else []
    sizes = [b - a for a, b in zip([0] + cuts, cuts + [size - 1])]
    children = [random_tree(max(s, 1), names, rnd) for s in sizes]
    ours = [c[0] for c in children]
    theirs = [c[1] for c in children]
    if kind == "and":
        return And(ours), pf.And(*theirs)
    if kind == "or":
        return Or(ours), pf.Or(*theirs)
    return Xor(ours), pf.XOr(*theirs)


def count_nodes(tree):
    stack, total = [tree], 0
    while stack:
        node = stack.pop()
        total += 1
        stack.extend(node.list_operands())
    return total


def run_side(case, side, first, second):
    if case == "formula":
        rnd = random.Random(second)
        # Enough names that equal subformulas are rare: python-sat names each
        # distinct subformula once, the translation encodes every occurrence.
        names = ["x%d" % i for i in range(max(first // 10, 10))]
        ours_tree, their_formula = random_tree(first, names, rnd)
        made = []
        if side == "ours":
            seconds = best_time(lambda: made.append(Problem(ours_tree).to_cnf_dimacs()))
            report(seconds=seconds, clauses=len(made[0].clauses), nodes=count_nodes(ours_tree))
        else:
            # Once only: python-sat keeps the clauses it made in the formula.
            seconds = best_time(lambda: made.append(their_formula.clausify() or list(their_formula)))
            report(seconds=seconds, clauses=len(made[0]))
        return
    n, k = first, second
    if side == "ours":
        expr = Add([Bool("v%d" % i) for i in range(n)]) <= k
        report(seconds=best_of_enough(lambda: Problem(expr).to_cnf_dimacs()),
               clauses=len(Problem(expr).to_cnf_dimacs().clauses))
        return
    # The translation reifies the bound in both directions: at most k when its
    # literal is true, at least k + 1 when it is false. The peer encodes the
    # same two directions, unconditioned, with the same encoding.
    lits = list(range(1, n + 1))

    def peer():
        at_most = CardEnc.atmost(lits=lits, bound=k, top_id=n, encoding=EncType.seqcounter)
        at_least = CardEnc.atleast(lits=lits, bound=k + 1, top_id=at_most.nv, encoding=EncType.seqcounter)
        return at_most, at_least

    at_most, at_least = peer()
    report(seconds=best_of_enough(peer), clauses=len(at_most.clauses) + len(at_least.clauses))


def best_of_enough(action):
    return best_time(action, repeats=SAMPLES, calls=calls_per_sample(action, SAMPLE_SECONDS))


def row(label, ours, theirs):
    print("%-40s %9.6fs %9.6fs %6.2fx %9d %9d %6.3fx" % (
        label, ours["seconds"], theirs["seconds"], ours["seconds"] / theirs["seconds"],
        ours["clauses"], theirs["clauses"], ours["clauses"] / theirs["clauses"]), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--side", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.side:
        case, side, first, second = args.side
        run_side(case, side, int(first), int(second))
        return

    print_machine()
    print("%-40s %10s %10s %7s %9s %9s %7s" % ("case", "ours", "peer", "time", "clauses", "peer", "ratio"), flush=True)
    ours, theirs = alternated_bests([fresh_side(__file__, "formula", side, args.nodes, args.seed)
                                     for side in ("ours", "peer")], FORMULA_ROUNDS)
    row("formula, %d nodes (pysat.formula)" % ours["nodes"], ours, theirs)
    ratios = []
    for n, k in CARDINALITY_CASES:
        ours, theirs = alternated_bests([fresh_side(__file__, "sum", side, n, k) for side in ("ours", "peer")],
                                        SUM_ROUNDS)
        row("sum of %d <= %d (CardEnc)" % (n, k), ours, theirs)
        ratios.append(("sum of %d <= %d / CardEnc" % (n, k), ours["seconds"] / theirs["seconds"]))
    for name, ratio in ratios:
        goal_line(name, ratio, CARDINALITY_GOAL)


if __name__ == "__main__":
    main()
