"""Loading speed and peak memory of the fast DIMACS readers against python-sat.

Generates a random 3-CNF of about a million clauses, plain and gzip-compressed,
and prints, in one run, ratios (python-sat time / ours, so above 1 means we are
faster) of:
  - load_cnf into a formula against python-sat's CNF(from_file=...);
  - load_cnf straight into a Cadical solver against python-sat's read plus
    Solver(bootstrap_with=...);
  - the peak memory of each, every load in a process of its own;
  - a floor: building the same list of lists from a preparsed flat array in C
    (numpy's tolist()), which no reader can beat.

Usage: python bench/load.py [--clauses N] [--repeat R]
"""
import argparse
import gc
import gzip
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

RATIO = 4.26


def generate(path, clause_count, seed=2024):
    rng = np.random.default_rng(seed)
    var_count = int(clause_count / RATIO)
    variables = rng.integers(1, var_count + 1, size=(clause_count, 3), dtype=np.int32)
    signs = rng.choice(np.array([-1, 1], dtype=np.int32), size=(clause_count, 3))
    literals = variables * signs
    with open(path, "w") as out:
        out.write("c random 3-CNF\np cnf %d %d\n" % (var_count, clause_count))
        rows = np.column_stack([literals, np.zeros(clause_count, dtype=np.int32)])
        np.savetxt(out, rows, fmt="%d")
    with open(path, "rb") as plain, gzip.open(path + ".gz", "wb", compresslevel=6) as packed:
        while True:
            block = plain.read(1 << 20)
            if not block:
                break
            packed.write(block)
    return literals


def ours_formula(path):
    from brantel.formulas.loaders import load_cnf

    return load_cnf(path)


def pysat_formula(path):
    from pysat.formula import CNF

    return CNF(from_file=path)


def cadical_type():
    try:
        from brantel.solvers import sat
    except ImportError:
        return None
    return getattr(sat, "Cadical", None)


def ours_solver(path):
    from brantel.formulas.loaders import load_cnf

    solver = cadical_type()()
    load_cnf(path, solver)
    return solver


def pysat_solver(path):
    from pysat.formula import CNF
    from pysat.solvers import Solver

    return Solver(name="cadical153", bootstrap_with=CNF(from_file=path).clauses)


LOADS = {
    "ours-formula": ours_formula,
    "pysat-formula": pysat_formula,
    "ours-solver": ours_solver,
    "pysat-solver": pysat_solver,
}


def best_time(action, repeat):
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        start = time.perf_counter()
        result = action()
        best = min(best, time.perf_counter() - start)
        del result
    return best


def peak_kib(load, path):
    """Peak resident memory that one load adds, measured in a fresh process."""
    output = subprocess.run(
        [sys.executable, __file__, "--child", load, path], capture_output=True, text=True, check=True
    ).stdout
    return int(output.split()[-1])


def high_water_kib():
    """Peak resident memory of this process. Not getrusage: on Linux its peak
    carries over from the parent across exec, and the parent is large."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM in /proc/self/status")


def child(load, path):
    import brantel.formulas.loaders  # noqa: F401  (imports are not part of the load)
    import pysat.formula  # noqa: F401
    import pysat.solvers  # noqa: F401

    if load.endswith("solver"):
        cadical_type()
    before = high_water_kib()
    result = LOADS[load](path)
    after = high_water_kib()
    del result
    print(after - before)


def floor_times(literals, repeat):
    """Times building the clause lists from the preparsed literals, with the
    cyclic collector running (as for every load timed here) and paused."""
    flat = np.ascontiguousarray(literals)
    running = best_time(flat.tolist, repeat)
    gc.disable()
    try:
        paused = best_time(flat.tolist, repeat)
    finally:
        gc.enable()
    return running, paused


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clauses", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", nargs=2, metavar=("LOAD", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(*args.child)
        return

    import pysat

    print("python-sat %s" % pysat.__version__)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "random.cnf")
        literals = generate(path, args.clauses)
        print(
            "formula: %d clauses, %.1f MB plain, %.1f MB gzip"
            % (args.clauses, os.path.getsize(path) / 1e6, os.path.getsize(path + ".gz") / 1e6)
        )
        with_solver = cadical_type() is not None
        if not with_solver:
            print("no Cadical plug-in loaded: the solver rows are left out")

        floor, floor_paused = floor_times(literals, args.repeat)
        print(
            "floor (numpy tolist of the preparsed clauses): %.3f s, %.3f s with the collector paused"
            % (floor, floor_paused)
        )
        for label, file_path in (("plain", path), ("gzip", path + ".gz")):
            ours = best_time(lambda: ours_formula(file_path), args.repeat)
            theirs = best_time(lambda: pysat_formula(file_path), args.repeat)
            print(
                "%-5s into a formula: ours %.3f s, python-sat %.3f s, speed-up %.2fx, "
                "ours / floor %.2f (%.2f against the paused floor)"
                % (label, ours, theirs, theirs / ours, ours / floor, ours / floor_paused)
            )
            if with_solver:
                ours = best_time(lambda: ours_solver(file_path), args.repeat)
                theirs = best_time(lambda: pysat_solver(file_path), args.repeat)
                print(
                    "%-5s into a solver:  ours %.3f s, python-sat %.3f s, speed-up %.2fx"
                    % (label, ours, theirs, theirs / ours)
                )

        pairs = [("formula", "ours-formula", "pysat-formula")]
        if with_solver:
            pairs.append(("solver", "ours-solver", "pysat-solver"))
        for label, ours, theirs in pairs:
            ours_peak, theirs_peak = peak_kib(ours, path), peak_kib(theirs, path)
            print(
                "peak memory into a %s: ours %.0f MiB, python-sat %.0f MiB, ours / python-sat %.2f"
                % (label, ours_peak / 1024, theirs_peak / 1024, ours_peak / theirs_peak)
            )


if __name__ == "__main__":
    main()
