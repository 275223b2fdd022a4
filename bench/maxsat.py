"""Linear MaxSAT search beside a hand-written linear SAT-UNSAT loop on
python-sat (its CaDiCaL 1.5.3 binding and ITotalizer) and beside RC2, on
generated WCNF files, in one run. Prints the optimum and time of each side,
the ratios LinearMaxSat / loop and LinearMaxSat / RC2, and fails when two
optima differ. The loop handles unit weights only, so weighted files are
compared with RC2 alone.

    python bench/maxsat.py [--scale 0.6] [--repeat 3] [--seed 7]
"""
import argparse
import contextlib
import io
import math
import os
import random
import sys
import tempfile
import time

from pysat.card import ITotalizer
from pysat.examples.rc2 import RC2
from pysat.formula import WCNF as PysatWCNF
from pysat.solvers import Cadical153

from brantel.formulas.loaders import load_wcnf
from brantel.maxsat.linear import LinearMaxSat
from brantel.solvers.sat import Cadical


def random_maxsat(rnd, scale, weighted):
    num_vars = int(60 * scale)
    hard = [[rnd.choice([-1, 1]) * rnd.randint(1, num_vars) for _ in range(3)] for _ in range(2 * num_vars)]
    soft = [(rnd.randint(1, 50) if weighted else 1,
             [rnd.choice([-1, 1]) * rnd.randint(1, num_vars) for _ in range(rnd.randint(1, 2))])
            for _ in range(4 * num_vars)]
    return hard, soft


def set_cover(rnd, scale, weighted):
    num_sets = int(60 * scale)
    hard = [rnd.sample(range(1, num_sets + 1), 3) for _ in range(int(3 * num_sets))]
    soft = [(rnd.randint(1, 30) if weighted else 1, [-s]) for s in range(1, num_sets + 1)]
    return hard, soft


def max_cut(rnd, scale, weighted):
    num_nodes = int(18 * scale)
    pairs = [(u, v) for u in range(1, num_nodes + 1) for v in range(u + 1, num_nodes + 1)]
    soft = []
    for u, v in rnd.sample(pairs, len(pairs) // 3):
        weight = rnd.randint(1, 9) if weighted else 1
        soft += [(weight, [u, v]), (weight, [-u, -v])]
    return [], soft


def unsatisfiable(rnd, scale, weighted):
    hard, soft = random_maxsat(rnd, scale, weighted)
    return hard + [[1, 2], [1, -2], [-1, 2], [-1, -2]], soft


KINDS = {"random": random_maxsat, "setcover": set_cover, "maxcut": max_cut, "unsat": unsatisfiable}


def write_wcnf(path, hard, soft):
    top = sum(weight for weight, _ in soft) + 1
    num_vars = max(abs(lit) for clause in hard + [clause for _, clause in soft] for lit in clause)
    with open(path, "w") as stream:
        stream.write("p wcnf {} {} {}\n".format(num_vars, len(hard) + len(soft), top))
        for clause in hard:
            stream.write("{} {} 0\n".format(top, " ".join(map(str, clause))))
        for weight, clause in soft:
            stream.write("{} {} 0\n".format(weight, " ".join(map(str, clause))))


@contextlib.contextmanager
def quiet():
    """Silence standard output, also what native code writes to it."""
    sys.stdout.flush()
    saved = os.dup(1)
    with open(os.devnull, "w") as devnull:
        os.dup2(devnull.fileno(), 1)
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                yield
        finally:
            os.dup2(saved, 1)
            os.close(saved)


def ours(path):
    solver = Cadical()
    formula = load_wcnf(path, solver)
    start = time.perf_counter()
    with quiet():
        cost = LinearMaxSat(formula, solver, verbose=False).solve()
    return time.perf_counter() - start, cost


def hand_written_loop(hard, soft):
    start = time.perf_counter()
    with Cadical153(bootstrap_with=hard) as solver:
        top = max([abs(lit) for clause in hard + [c for _, c in soft] for lit in clause])
        blocking = []
        for _, clause in soft:
            if len(clause) == 1:
                blocking.append(-clause[0])
            else:
                top += 1
                solver.add_clause(clause + [top])
                blocking.append(top)
        totalizer = ITotalizer(blocking, ubound=len(blocking), top_id=top)
        solver.append_formula(totalizer.cnf.clauses)
        cost = None
        while solver.solve():
            model = set(solver.get_model())
            cost = sum(1 for _, clause in soft if not any(lit in model for lit in clause))
            if cost == 0:
                break
            solver.add_clause([-totalizer.rhs[cost - 1]])
        totalizer.delete()
    return time.perf_counter() - start, cost


def rc2(hard, soft):
    formula = PysatWCNF()
    for clause in hard:
        formula.append(clause)
    for weight, clause in soft:
        formula.append(clause, weight=weight)
    start = time.perf_counter()
    with RC2(formula, solver="cd15") as solver:
        cost = None if solver.compute() is None else solver.cost
    return time.perf_counter() - start, cost


def best_of(repeat, measure):
    runs = [measure() for _ in range(repeat)]
    return min(seconds for seconds, _ in runs), runs[0][1]


def geometric_mean(values):
    return math.exp(sum(math.log(value) for value in values) / len(values)) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scale", type=float, default=0.6, help="instance size factor")
    parser.add_argument("--repeat", type=int, default=3, help="runs per side; the best time counts")
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()

    rnd = random.Random(args.seed)
    loop_ratios, rc2_ratios, disagreements = [], [], []
    print("{:<14} {:>6} {:>8} {:>10} {:>10} {:>10} {:>8} {:>8}".format(
        "file", "softs", "optimum", "linear s", "loop s", "rc2 s", "/loop", "/rc2"))
    with tempfile.TemporaryDirectory() as folder:
        for kind, generate in KINDS.items():
            for weighted in (False, True):
                name = "{}-{}".format(kind, "w" if weighted else "u")
                hard, soft = generate(rnd, args.scale, weighted)
                path = os.path.join(folder, name + ".wcnf")
                write_wcnf(path, hard, soft)
                ours_time, ours_cost = best_of(args.repeat, lambda: ours(path))
                rc2_time, rc2_cost = best_of(args.repeat, lambda: rc2(hard, soft))
                costs = [ours_cost, rc2_cost]
                loop_text = ratio_text = "-"
                if not weighted:
                    loop_time, loop_cost = best_of(args.repeat, lambda: hand_written_loop(hard, soft))
                    costs.append(loop_cost)
                    loop_ratios.append(ours_time / loop_time)
                    loop_text, ratio_text = "{:.4f}".format(loop_time), "{:.2f}".format(loop_ratios[-1])
                rc2_ratios.append(ours_time / rc2_time)
                if len(set(costs)) != 1:
                    disagreements.append((name, costs))
                print("{:<14} {:>6} {:>8} {:>10.4f} {:>10} {:>10.4f} {:>8} {:>8.2f}".format(
                    name, len(soft), str(ours_cost), ours_time, loop_text, rc2_time, ratio_text, rc2_ratios[-1]),
                    flush=True)
    print("geometric mean LinearMaxSat / loop: {:.2f} (goal: at most 1.00)".format(geometric_mean(loop_ratios)))
    print("geometric mean LinearMaxSat / RC2:  {:.2f}".format(geometric_mean(rc2_ratios)))
    if disagreements:
        print("optima disagree: {}".format(disagreements))
        sys.exit(1)
    print("all optima agree")


if __name__ == "__main__":
    main()
