"""Translation time and clause counts of the modelling layer beside
python-sat's own Tseitin clausification of the same formula.

Run: python bench/translate.py [--nodes N] [--seed S]
Ratios are ours / python-sat: time below 1.0 is faster, clauses below 1.0
is fewer.
"""
import argparse
import random
import sys
import time

import pysat.formula as pf
from pysat.card import CardEnc, EncType

from brantel.modelling import And, Bool, Not, Or, Problem, Xor
from brantel.modelling.modelling import Add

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


def time_ours(expr):
    start = time.perf_counter()
    cnf = Problem(expr).to_cnf_dimacs()
    return time.perf_counter() - start, len(cnf.clauses)


def time_theirs(formula):
    start = time.perf_counter()
    formula.clausify()
    clauses = list(formula)
    return time.perf_counter() - start, len(clauses)


def best_of(repeats, run):
    """The shortest of a few runs: other work on the machine only adds time."""
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        elapsed = time.perf_counter() - start
        if best is None or elapsed < best:
            best = elapsed
    return best, result


def cardinality(n, k, repeats):
    names = ["v%d" % i for i in range(n)]
    expr = Add([Bool(name) for name in names]) <= k
    ours, cnf = best_of(repeats, lambda: Problem(expr).to_cnf_dimacs())
    # The translation reifies the bound in both directions: at most k when its
    # literal is true, at least k + 1 when it is false. The peer encodes the
    # same two directions, unconditioned, with the same encoding.
    lits = list(range(1, n + 1))

    def peer():
        at_most = CardEnc.atmost(lits=lits, bound=k, top_id=n, encoding=EncType.seqcounter)
        at_least = CardEnc.atleast(lits=lits, bound=k + 1, top_id=at_most.nv, encoding=EncType.seqcounter)
        return len(at_most.clauses) + len(at_least.clauses)

    theirs, their_clauses = best_of(repeats, peer)
    return ours, len(cnf.clauses), theirs, their_clauses


def row(label, ours, theirs, ours_clauses, theirs_clauses):
    print("%-40s %9.3fs %9.3fs %6.2fx %9d %9d %6.3fx" % (
        label, ours, theirs, ours / theirs, ours_clauses, theirs_clauses, ours_clauses / theirs_clauses))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--repeats", type=int, default=3, help="runs of each cardinality case")
    args = parser.parse_args()
    rnd = random.Random(args.seed)
    # Enough names that equal subformulas are rare: python-sat names each
    # distinct subformula once, the translation encodes every occurrence.
    names = ["x%d" % i for i in range(max(args.nodes // 10, 10))]
    ours_tree, their_formula = random_tree(args.nodes, names, rnd)
    print("%-40s %10s %10s %7s %9s %9s %7s" % ("case", "ours", "peer", "time", "clauses", "peer", "ratio"))
    ours, ours_clauses = time_ours(ours_tree)
    theirs, theirs_clauses = time_theirs(their_formula)
    row("formula, %d nodes (pysat.formula)" % count_nodes(ours_tree), ours, theirs, ours_clauses, theirs_clauses)
    for n, k in [(2000, 10), (1000, 500), (500, 100)]:
        ours, ours_clauses, theirs, theirs_clauses = cardinality(n, k, args.repeats)
        row("sum of %d <= %d (CardEnc)" % (n, k), ours, theirs, ours_clauses, theirs_clauses)


if __name__ == "__main__":
    main()
