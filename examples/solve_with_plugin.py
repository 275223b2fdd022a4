"""Solves a DIMACS CNF file with one of the package's native solver types and
prints the status line that SAT solver programs print, so that the native
solvers run as programs in an experiment beside the others.

    python examples/solve_with_plugin.py Cadical SEED FILE
"""
import sys

from brantel.solvers import sat

STATUS = {True: "SATISFIABLE", False: "UNSATISFIABLE", None: "UNKNOWN"}


def seeded_solver(solver_type, seed):
    try:
        return solver_type(seed=seed)
    except (NotImplementedError, KeyError):
        # A plug-in without parameters, or without this one.
        sys.exit(solver_type.__name__ + " has no seed parameter")
    except TypeError:
        # The native text for a seed beyond 32 bits names no range.
        seeds = solver_type.get_config()["params"]["seed"]["domain"]
        sys.exit("{} takes a seed in {}, not {}".format(solver_type.__name__, seeds, seed))


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: " + __doc__.strip().splitlines()[-1].strip())
    solver_type, seed, path = sys.argv[1:]
    if solver_type not in sat.__all__:
        sys.exit("unknown solver type " + solver_type + " (the loaded types are " + ", ".join(sat.__all__) + ")")
    if not seed.isdigit():
        sys.exit("the seed must be a whole number, not " + seed)
    solver = seeded_solver(getattr(sat, solver_type), int(seed))
    try:
        solver.load_cnf(path)
    except TypeError as error:  # the native reader's way of refusing a file
        sys.exit(str(error))
    print("s " + STATUS[solver.solve()], flush=True)


if __name__ == "__main__":
    main()
