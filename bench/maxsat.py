"""Linear MaxSAT search beside a hand-written linear SAT-UNSAT loop on
python-sat (its CaDiCaL 1.5.3 binding and ITotalizer) and beside RC2, on
generated WCNF files, in one run. Every run is a fresh process held to two
cores and to a time limit. Prints the optimum, time and peak memory of each
side, the ratios LinearMaxSat / loop and LinearMaxSat / RC2, the clauses of
the search's cardinality encoding beside those of python-sat's ITotalizer
for the same bound, the search's SAT calls, and the goals, which count each
family's ratios as one (the circuit families have several files: their
draws differ most); fails when two optima differ. The loop handles unit
weights only, so weighted files are compared with RC2 alone. With
``--files DIR`` the WCNF files of that folder (plain, gzip or bzip2, as
both readers take them) are run in place of the generated ones, each file
its own family.

    python bench/maxsat.py [--scale 0.6] [--soft 10000] [--circuits 3] [--repeat 3] [--seed 7] [--files DIR]
"""
import argparse
import contextlib
import io
import json
import math
import os
import random
import re
import resource
import subprocess
import sys
import tempfile
import time

from pysat.card import ITotalizer
from pysat.examples.rc2 import RC2
from pysat.formula import WCNF as PysatWCNF
from pysat.solvers import Cadical153

from brantel.encoders import incremental
from brantel.formulas.loaders import load_wcnf
from brantel.maxsat import linear

TIME_LIMIT = 30.0
MEMORY_LIMIT_MB = 1024
CORES = 2
ADDRESS_SPACE_LIMIT = 4 << 30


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


def faulty_circuit(rnd, num_soft, weighted):
    """A random circuit of two-input gates with one observed input vector and
    the outputs that one wrong gate gives it, all clauses soft. A first
    model breaks many gates where one or two suffice."""
    num_inputs = max(8, num_soft // 60)
    value = {var: rnd.random() < 0.5 for var in range(1, num_inputs + 1)}
    gates, num_clauses, out = [], 2 * num_inputs, num_inputs
    while num_clauses < num_soft:
        out += 1
        kind = rnd.choice(["and", "or", "xor"])
        gates.append((out, kind) + tuple(rnd.sample(range(max(1, out - 40), out), 2)))
        num_clauses += 4 if kind == "xor" else 3

    def simulate(wrong):
        values = dict(value)
        for gate_out, kind, a, b in gates:
            result = {"and": values[a] and values[b], "or": values[a] or values[b], "xor": values[a] != values[b]}
            values[gate_out] = result[kind] != (gate_out == wrong)
        return values

    outputs = [gate[0] for gate in gates[-num_inputs:]]
    correct = simulate(None)
    while True:
        seen = simulate(rnd.choice(gates[len(gates) // 2:])[0])
        if any(seen[output] != correct[output] for output in outputs):
            break
    tseitin = {"and": lambda o, a, b: [[-o, a], [-o, b], [o, -a, -b]],
               "or": lambda o, a, b: [[o, -a], [o, -b], [-o, a, b]],
               "xor": lambda o, a, b: [[-o, a, b], [-o, -a, -b], [o, -a, b], [o, a, -b]]}
    clauses = [clause for gate_out, kind, a, b in gates for clause in tseitin[kind](gate_out, a, b)]
    clauses += [[var if value[var] else -var] for var in range(1, num_inputs + 1)]
    clauses += [[output if seen[output] else -output] for output in outputs]
    return [], [(rnd.randint(1, 50) if weighted else 1, clause) for clause in clauses]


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


class CountingEncoder(incremental.IncrementalEncoder):
    """The search's encoder, noting the largest clause batch and its bound:
    the clauses it returns and those it added to the solver itself."""

    largest = (0, None)

    def __init__(self, *args, solver=None, **kwargs):
        super().__init__(*args, solver=solver, **kwargs)
        self._solver = solver

    def get_init_clauses(self):
        return self._note(self._bound, super().get_init_clauses)

    def extend(self, bound):
        return self._note(bound, lambda: super(CountingEncoder, self).extend(bound))

    def _note(self, bound, step):
        before = self._added_to_solver()
        result = step()
        clauses = len(result[1]) + self._added_to_solver() - before
        if clauses > CountingEncoder.largest[0]:
            CountingEncoder.largest = (clauses, bound)
        return result

    def _added_to_solver(self):
        return 0 if self._solver is None else self._solver.num_clauses()


def ours(path):
    linear.IncrementalEncoder = CountingEncoder
    # The solver set up as the search's command line sets it up.
    solver = linear._new_search_solver()
    formula = load_wcnf(path, solver)
    models = []
    start = time.perf_counter()
    with quiet():
        cost = linear.LinearMaxSat(formula, solver, opt_callback_func=lambda *model: models.append(model),
                                   verbose=False).solve()
    seconds = time.perf_counter() - start
    clauses, bound = CountingEncoder.largest
    itotalizer = "-"
    weights = [weight for weight, _ in formula.soft_clauses]
    if bound is not None and len(set(weights)) == 1:
        itotalizer = incremental.totalizer_size(len(weights), bound // weights[0])
    # Every model is one SAT call; a search that did not end at cost 0 ends
    # with one more, which found none.
    sat_calls = len(models) + (cost != 0)
    return seconds, cost, {"clauses": clauses, "itotalizer": itotalizer, "sat_calls": sat_calls}


def read_wcnf(path):
    formula = PysatWCNF(from_file=path)
    return formula.hard, list(zip(formula.wght, formula.soft))


def hand_written_loop(path):
    hard, soft = read_wcnf(path)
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
    return time.perf_counter() - start, cost, {}


def rc2(path):
    formula = PysatWCNF(from_file=path)
    start = time.perf_counter()
    with RC2(formula, solver="cd15") as solver:
        cost = None if solver.compute() is None else solver.cost
    return time.perf_counter() - start, cost, {}


SIDES = {"linear": ours, "loop": hand_written_loop, "rc2": rc2}


def run_side(side, path):
    """One run in this process; prints its time, cost and peak memory."""
    available = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, available[:CORES])
    # The loop's full totalizer over ten thousand literals would take many
    # gigabytes of a shared machine before the time limit stops it.
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT))
    seconds, cost, extra = SIDES[side](path)
    extra.update(seconds=seconds, cost=cost, peak_mb=resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
    print(json.dumps(extra))


def measure(side, path):
    """A run in a fresh process: its record, or None past the time or the
    address space limit."""
    try:
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--run", side, path],
                              capture_output=True, text=True, timeout=TIME_LIMIT, check=True)
    except (subprocess.TimeoutExpired, subprocess.CalledProcessError):
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def best_of(repeat, side, path):
    """The fastest of ``repeat`` runs with the largest peak memory seen; a
    run past the time limit is not repeated."""
    runs = []
    for _ in range(repeat):
        run = measure(side, path)
        if run is None:
            return None
        runs.append(run)
    best = min(runs, key=lambda run: run["seconds"])
    best["peak_mb"] = max(run["peak_mb"] for run in runs)
    return best


def geometric_mean(values):
    return math.exp(sum(math.log(value) for value in values) / len(values)) if values else float("nan")


def instances(rnd, scale, num_soft, num_circuits):
    for kind, generate in KINDS.items():
        for weighted in (False, True):
            yield "{}-{}".format(kind, "w" if weighted else "u"), generate(rnd, scale, weighted)
    # Circuits differ most from one draw to the next: a single one would
    # hide the draws on which the search stalls.
    for index in range(1, num_circuits + 1):
        for weighted in (False, True):
            yield "circuit{}-{}".format(index if index > 1 else "", "w" if weighted else "u"), \
                faulty_circuit(rnd, num_soft, weighted)


def generated_files(folder, args):
    rnd = random.Random(args.seed)
    for name, (hard, soft) in instances(rnd, args.scale, args.soft, args.circuits):
        path = os.path.join(folder, name + ".wcnf")
        write_wcnf(path, hard, soft)
        yield name, path


# What load_wcnf and python-sat's reader both take as they come.
READABLE_SUFFIXES = (".wcnf", ".wcnf.gz", ".wcnf.bz2")


def user_files(folder):
    """The folder's files that both readers take, by name; the others are
    named as skipped."""
    files = []
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if entry.endswith(READABLE_SUFFIXES) and os.path.isfile(path):
            files.append((entry, path))
        else:
            print("skipped {}: not a {} file".format(entry, " / ".join(READABLE_SUFFIXES)), flush=True)
    return files


def soft_weights(path):
    """The file's soft clause weights, or None with the reader's error
    printed."""
    try:
        return [weight for weight, _ in load_wcnf(path).soft_clauses]
    except TypeError as error:
        print("skipped {}: {}".format(os.path.basename(path), error), flush=True)
        return None


def cell(record, key, text="{:.4f}"):
    return "-" if record is None else text.format(record[key])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scale", type=float, default=0.6, help="size factor of the small families")
    parser.add_argument("--soft", type=int, default=10000, help="soft clauses of a circuit instance")
    parser.add_argument("--circuits", type=int, default=3, help="circuit instances of each family")
    parser.add_argument("--repeat", type=int, default=3, help="runs per side; the best time counts")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--files", metavar="DIR", help="run the WCNF files of this folder instead of generated ones")
    parser.add_argument("--run", nargs=2, metavar=("SIDE", "FILE"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run:
        run_side(*args.run)
        return
    files = None
    if args.files:
        if not os.path.isdir(args.files):
            parser.error("--files: {} is not a folder".format(args.files))
        files = user_files(args.files)
        if not files:
            parser.error("--files: {} holds no {} file".format(args.files, " / ".join(READABLE_SUFFIXES)))

    loop_ratios, rc2_ratios, disagreements, missed = [], [], [], []
    row = "{:<11} {:>6} {:>8} {:>9} {:>9} {:>9} {:>6} {:>6} {:>7} {:>7} {:>9} {:>9} {:>5}"
    print(row.format("file", "softs", "optimum", "linear s", "loop s", "rc2 s", "/loop", "/rc2",
                     "lin MB", "rc2 MB", "enc cls", "itot cls", "calls"))
    with tempfile.TemporaryDirectory() as folder:
        for name, path in files or generated_files(folder, args):
            weights = soft_weights(path)
            if weights is None:
                continue
            weighted = any(weight != 1 for weight in weights)
            ours_run = best_of(args.repeat, "linear", path)
            rc2_run = best_of(args.repeat, "rc2", path)
            loop_run = None if weighted else best_of(args.repeat, "loop", path)
            runs = [run for run in (ours_run, rc2_run, loop_run) if run is not None]
            if len({run["cost"] for run in runs}) > 1:
                disagreements.append((name, [run["cost"] for run in runs]))
            if ours_run is None or ours_run["peak_mb"] > MEMORY_LIMIT_MB:
                missed.append(name)
            loop_text = rc2_text = "-"
            if ours_run is not None and loop_run is not None:
                loop_ratios.append(ours_run["seconds"] / loop_run["seconds"])
                loop_text = "{:.2f}".format(loop_ratios[-1])
            if rc2_run is not None:
                # A search past the limit counts as taking the whole limit.
                ours_seconds = TIME_LIMIT if ours_run is None else ours_run["seconds"]
                rc2_ratios.append((name, ours_seconds / rc2_run["seconds"]))
                rc2_text = "{}{:.2f}".format(">" if ours_run is None else "", rc2_ratios[-1][1])
            print(row.format(name, len(weights), cell(ours_run, "cost", "{}"), cell(ours_run, "seconds"),
                             cell(loop_run, "seconds"), cell(rc2_run, "seconds"), loop_text, rc2_text,
                             cell(ours_run, "peak_mb", "{:.0f}"), cell(rc2_run, "peak_mb", "{:.0f}"),
                             cell(ours_run, "clauses", "{}"), cell(ours_run, "itotalizer", "{}"),
                             cell(ours_run, "sat_calls", "{}")), flush=True)
    print_goal("geometric mean LinearMaxSat / loop", geometric_mean(loop_ratios), 1.0)
    families = family_ratios(rc2_ratios, by_name=bool(args.files))
    print("LinearMaxSat / RC2 per family (geometric mean of its files): " +
          ", ".join("{} {:.2f}".format(family, ratio) for family, ratio in families.items()))
    print_goal("geometric mean LinearMaxSat / RC2", geometric_mean(list(families.values())), 2.0)
    worst = max(families.items(), key=lambda entry: entry[1])
    print_goal("largest LinearMaxSat / RC2 ({})".format(worst[0]), worst[1], 5.0)
    print("every optimum within {:.0f} s and {} MB on {} cores: {} (goal){}".format(
        TIME_LIMIT, MEMORY_LIMIT_MB, CORES, "met" if not missed else "not met",
        "" if not missed else "; missed by " + ", ".join(missed)))
    if disagreements:
        print("optima disagree: {}".format(disagreements))
        sys.exit(1)
    print("all optima agree")


def family_ratios(ratios, by_name=False):
    """The geometric mean of each family's ratios, in order: a family with
    more files does not weigh more in the goals. ``by_name`` makes each file
    its own family."""
    by_family = {}
    for name, ratio in ratios:
        # "circuit2-u" is the second file of the family "circuit-u".
        by_family.setdefault(name if by_name else re.sub(r"\d+-", "-", name), []).append(ratio)
    return {family: geometric_mean(values) for family, values in by_family.items()}


def print_goal(text, value, goal):
    print("{}: {:.2f} (goal: at most {:.2f}) {}".format(text, value, goal, "met" if value <= goal else "not met"))


if __name__ == "__main__":
    main()
