"""Loading speed and peak memory of the fast DIMACS readers.

Random 3-CNF formulas of 10^5, 10^6 and 4*10^6 clauses are written once;
then every run of a side is a fresh process of its own, the two sides of
each ratio alternating run by run, best of several rounds per side:
  - the floor: building the same lists of lists from the parsed array in C
    (numpy's tolist()) with the collector paused, which no reader can beat;
  - load_cnf into a formula, the caller's next collection included;
  - python-sat's CNF(from_file=...), for the peak memory;
  - load_cnf straight into a Cadical solver, against a C++ loop of CaDiCaL's
    own add calls over the parsed literals, compiled here against
    libcadical-dev.

Goals: load at most 1.3x the floor at every size; time per clause at the
largest size at most 1.3x that at the smallest (linear); peak memory at most
0.8x python-sat's; into a solver at most 1.15x CaDiCaL's add calls.

Usage: python bench/load.py [--sizes N,N,...]
"""
import argparse
import os
import shutil
import subprocess
import tempfile

import numpy as np

from measuring import (alternated_bests, best_time, fresh_side, goal_line, peak_kib_of, print_machine, report,
                       side_result)

RATIO = 4.26
FLOOR_GOAL = 1.3
LINEAR_GOAL = 1.3
MEMORY_GOAL = 0.8
SOLVER_GOAL = 1.15

CADICAL_ADD_LOOP = r"""
#include <cadical.hpp>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    std::FILE* in = std::fopen(argv[1], "rb");
    std::vector<int> lits;
    int lit;
    while (std::fread(&lit, sizeof lit, 1, in) == 1) lits.push_back(lit);
    std::fclose(in);
    auto* solver = new CaDiCaL::Solver();
    auto start = std::chrono::steady_clock::now();
    for (int value : lits) solver->add(value);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    delete solver;
    std::printf("%.6f\n", took.count());
}
"""


def generate(folder, clause_count, seed=2024):
    """Writes the formula as DIMACS text, its literals as a numpy array and
    as the flat int32 stream (0 after each clause) of the C++ loop."""
    rng = np.random.default_rng(seed)
    var_count = int(clause_count / RATIO)
    variables = rng.integers(1, var_count + 1, size=(clause_count, 3), dtype=np.int32)
    signs = rng.choice(np.array([-1, 1], dtype=np.int32), size=(clause_count, 3))
    literals = variables * signs
    rows = np.column_stack([literals, np.zeros(clause_count, dtype=np.int32)])
    base = os.path.join(folder, "random%d" % clause_count)
    with open(base + ".cnf", "w") as out:
        out.write("c random 3-CNF\np cnf %d %d\n" % (var_count, clause_count))
        np.savetxt(out, rows, fmt="%d")
    np.save(base + ".npy", literals)
    rows.astype(np.int32).tofile(base + ".bin")
    return base


def cadical_type():
    try:
        from brantel.solvers import sat
    except ImportError:
        return None
    return getattr(sat, "Cadical", None)


def compile_add_loop(folder):
    if shutil.which("g++") is None or not os.path.exists("/usr/include/cadical.hpp"):
        return None
    source, program = os.path.join(folder, "add_loop.cpp"), os.path.join(folder, "add_loop")
    with open(source, "w") as out:
        out.write(CADICAL_ADD_LOOP)
    subprocess.run(["g++", "-O2", "-std=c++17", source, "-o", program, "-lcadical"], check=True)
    return program


def rounds_for(size):
    """Short runs are swung harder by a moment's load, so they get more rounds."""
    if size <= 10 ** 5:
        return 9
    return 5 if size <= 10 ** 6 else 3


def add_calls(program, base):
    completed = subprocess.run([program, base + ".bin"], capture_output=True, text=True, check=True)
    return {"seconds": float(completed.stdout)}


def run_side(side, base):
    from brantel.formulas.loaders import load_cnf
    from pysat.formula import CNF

    path = base + ".cnf"
    # A process's first load imports the native module, which loads every
    # solver plug-in: a cost paid once per process, not by each load.
    import brantel.solvers.sat.quellon  # noqa: F401

    if side == "floor":
        flat = np.ascontiguousarray(np.load(base + ".npy"))
        report(seconds=best_time(flat.tolist, collect=False))
    elif side == "formula":
        report(seconds=best_time(lambda: load_cnf(path)))
    elif side == "solver":
        # The solver is made before the timed load.
        solver = cadical_type()()
        report(seconds=best_time(lambda: load_cnf(path, solver)))
    elif side == "formula-peak":
        report(kib=peak_kib_of(lambda: load_cnf(path)))
    elif side == "pysat-peak":
        report(kib=peak_kib_of(lambda: CNF(from_file=path)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="100000,1000000,4000000")
    parser.add_argument("--side", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.side:
        run_side(*args.side)
        return

    import pysat

    print_machine()
    print("python-sat %s; each run of a side in a fresh process, the sides of a ratio alternating, "
          "best of the rounds" % pysat.__version__)
    sizes = [int(size) for size in args.sizes.split(",")]
    with tempfile.TemporaryDirectory() as folder:
        add_loop = compile_add_loop(folder) if cadical_type() is not None else None
        if add_loop is None:
            print("no Cadical plug-in or no libcadical-dev: the solver goal is left out")
        per_clause = {}
        for size in sizes:
            base = generate(folder, size)
            runs = [fresh_side(__file__, "floor", base), fresh_side(__file__, "formula", base)]
            if add_loop is not None:
                runs += [fresh_side(__file__, "solver", base), lambda: add_calls(add_loop, base)]
            rounds = rounds_for(size)
            floor, ours, *into_solver = (best["seconds"] for best in alternated_bests(runs, rounds))
            # Peak memory barely moves with the machine's load: one run each.
            ours_kib = side_result(__file__, "formula-peak", base)["kib"]
            theirs_kib = side_result(__file__, "pysat-peak", base)["kib"]
            per_clause[size] = ours / size
            print("%d clauses, best of %d: floor %.3f s, load_cnf %.3f s; peak memory ours %.0f MiB, "
                  "python-sat %.0f MiB" % (size, rounds, floor, ours, ours_kib / 1024, theirs_kib / 1024))
            goal_line("load_cnf / floor, %d clauses" % size, ours / floor, FLOOR_GOAL)
            goal_line("peak memory / python-sat's, %d clauses" % size, ours_kib / theirs_kib, MEMORY_GOAL)
            if into_solver:
                ours_into, adds = into_solver
                print("%d clauses, best of %d: into Cadical %.3f s, CaDiCaL's add calls %.3f s"
                      % (size, rounds, ours_into, adds))
                goal_line("load_cnf into Cadical / CaDiCaL add calls, %d clauses" % size, ours_into / adds,
                          SOLVER_GOAL)
        if len(sizes) > 1:
            smallest, largest = min(sizes), max(sizes)
            goal_line("time per clause, %d / %d clauses (linear)" % (largest, smallest),
                      per_clause[largest] / per_clause[smallest], LINEAR_GOAL)


if __name__ == "__main__":
    main()
