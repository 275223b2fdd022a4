"""Building and writing a random 3-CNF of 10^6 clauses with brantel's CNF
beside python-sat's CNF on the same clauses; each run of a side in a fresh
process, the two sides alternating run by run, best of the rounds per side.

Ratios are brantel time / python-sat time: below 1.0 means brantel is faster.
Goal: CNF.add_clause at most 0.9x python-sat's CNF.append.

Run: python bench/formulas.py [--clauses N] [--vars V]
"""
import argparse
import os
import random
import tempfile

from measuring import alternated_bests, best_time, fresh_side, goal_line, print_machine, report

ADD_CLAUSE_GOAL = 0.9
ROUNDS = 5


def random_3cnf(num_clauses, num_vars, seed):
    rnd = random.Random(seed)
    return [[rnd.choice((-1, 1)) * rnd.randint(1, num_vars) for _ in range(3)]
            for _ in range(num_clauses)]


def build_brantel(clauses):
    from brantel.formulas import CNF

    cnf = CNF()
    add_clause = cnf.add_clause
    for clause in clauses:
        add_clause(clause)
    return cnf


def build_peer(clauses):
    from pysat.formula import CNF

    cnf = CNF()
    append = cnf.append
    for clause in clauses:
        append(clause)
    return cnf


def run_side(side, num_clauses, num_vars, seed):
    import brantel.formulas  # noqa: F401  (imports are not part of the timed calls)
    import pysat.formula  # noqa: F401

    clauses = random_3cnf(num_clauses, num_vars, seed)
    build = build_brantel if side == "brantel" else build_peer
    build_time = best_time(lambda: build(clauses))
    formula = build(clauses)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "formula.cnf")
        write = formula.write_dimacs_file if side == "brantel" else formula.to_file
        write_time = best_time(lambda: write(path))
    report(build=build_time, write=write_time)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clauses", type=int, default=10 ** 6)
    parser.add_argument("--vars", type=int, default=10 ** 5)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--side", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.side:
        side, *numbers = args.side
        run_side(side, *map(int, numbers))
        return

    print_machine()
    sides = ("brantel", "python-sat")
    bests = alternated_bests([fresh_side(__file__, side, args.clauses, args.vars, args.seed) for side in sides],
                             ROUNDS)
    times = dict(zip(sides, bests))
    print("{} clauses, {} variables, best of {} alternating rounds, each run in its own process".format(
        args.clauses, args.vars, ROUNDS))
    print("{:<28}{:>12}{:>12}{:>8}".format("operation", "brantel s", "pysat s", "ratio"))
    for operation, key in (("add_clause / append", "build"), ("write_dimacs_file / to_file", "write")):
        ours, theirs = times["brantel"][key], times["python-sat"][key]
        print("{:<28}{:>12.3f}{:>12.3f}{:>7.2f}x".format(operation, ours, theirs, ours / theirs))
    goal_line("CNF.add_clause / python-sat CNF.append, %d clauses" % args.clauses,
              times["brantel"]["build"] / times["python-sat"]["build"], ADD_CLAUSE_GOAL)


if __name__ == "__main__":
    main()
