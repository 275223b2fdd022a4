"""Time of our Cadical and Glucose41 plug-ins against python-sat's bindings
of the same solvers (CaDiCaL 1.5.3, Glucose 4.1).

Each pair solves the same instances (pigeon-hole and random 3-SAT near the
threshold, generated with fixed seeds) in one run; the script prints the
best time of each over a few alternating rounds and their ratio per
instance (ours / python-sat), then the ratio of the summed best times
against the pair's goal.

    python bench/solve.py
"""
import random
import time

from pysat.solvers import Cadical153, Glucose4

from brantel.solvers.sat import Cadical, Glucose41


def pigeon_hole(holes):
    var = lambda pigeon, hole: pigeon * holes + hole + 1  # noqa: E731
    clauses = [[var(p, h) for h in range(holes)] for p in range(holes + 1)]
    clauses += [[-var(p, h), -var(q, h)]
                for h in range(holes) for p in range(holes + 1) for q in range(p + 1, holes + 1)]
    return clauses


def random_3sat(num_vars, ratio, seed):
    rng = random.Random(seed)
    return [[v * rng.choice((1, -1)) for v in rng.sample(range(1, num_vars + 1), 3)]
            for _ in range(int(num_vars * ratio))]


def ours(solver_type):
    def run(clauses):
        solver = solver_type()
        solver.add_clauses(clauses)
        return solver.solve()

    return run


def theirs(solver_type):
    def run(clauses):
        with solver_type(bootstrap_with=clauses) as solver:
            return solver.solve()

    return run


# (our type, python-sat's type, goal for the ratio of summed times or None)
PAIRS = [(Cadical, Cadical153, None), (Glucose41, Glucose4, 1.05)]


def timed(run, clauses):
    started = time.perf_counter()
    answer = run(clauses)
    return answer, time.perf_counter() - started


def best_of(rounds, clauses, our_run, their_run):
    """Alternates the two solvers so that machine load hits both alike; each
    solver object is freed before the other side runs."""
    best = {our_run: float("inf"), their_run: float("inf")}
    answers = set()
    for _ in range(rounds):
        for run in best:
            answer, seconds = timed(run, clauses)
            answers.add(answer)
            best[run] = min(best[run], seconds)
    assert len(answers) == 1
    return answers.pop(), best[our_run], best[their_run]


def main(rounds=3):
    instances = [("pigeon-hole 8", pigeon_hole(8))]
    instances += [(f"random 3-SAT n=250 seed={seed}", random_3sat(250, 4.26, seed)) for seed in (1, 2, 3, 4)]
    goals = []
    for our_type, their_type, goal in PAIRS:
        label = f"{our_type.__name__} / python-sat {their_type.__name__}"
        print(f"{label:32} {'answer':>6} {'ours s':>8} {'pysat s':>8} {'ratio':>6}")
        total_ours = total_theirs = 0.0
        for name, clauses in instances:
            answer, our_time, their_time = best_of(rounds, clauses, ours(our_type), theirs(their_type))
            total_ours += our_time
            total_theirs += their_time
            print(f"{name:32} {str(answer):>6} {our_time:8.3f} {their_time:8.3f} {our_time / their_time:6.3f}",
                  flush=True)
        goals.append((label, total_ours / total_theirs, goal))
        print()
    for label, ratio, goal in goals:
        verdict = "no goal" if goal is None else f"goal <= {goal}: {'met' if ratio <= goal else 'NOT met'}"
        print(f"solve time {label}: ratio {ratio:.3f}, {verdict}")


if __name__ == "__main__":
    main()
