"""Solves a DIMACS CNF file with one of the package's native solver types and
prints the status line that SAT solver programs print, so that the native
solvers run as programs in an experiment beside the others.

    python examples/solve_with_plugin.py Cadical SEED FILE
"""
import sys

from brantel.solvers import sat

STATUS = {True: "SATISFIABLE", False: "UNSATISFIABLE", None: "UNKNOWN"}


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: " + __doc__.strip().splitlines()[-1].strip())
    solver_type, seed, path = sys.argv[1:]
    solver = getattr(sat, solver_type)(seed=int(seed))
    solver.load_cnf(path)
    print("s " + STATUS[solver.solve()], flush=True)


if __name__ == "__main__":
    main()
