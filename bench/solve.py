"""Time of our Cadical plug-in against python-sat's CaDiCaL 1.5.3 binding.

Both solve the same instances (pigeon-hole and random 3-SAT near the
threshold, generated with fixed seeds) in one run; the script prints the
best time of each over a few alternating rounds, and their ratio per
instance (ours / python-sat).

    python bench/solve.py
"""
import random
import time

from pysat.solvers import Cadical153

from brantel.solvers.sat import Cadical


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


def ours(clauses):
    solver = Cadical()
    solver.add_clauses(clauses)
    return solver.solve()


def theirs(clauses):
    with Cadical153(bootstrap_with=clauses) as solver:
        return solver.solve()


def timed(run, clauses):
    started = time.perf_counter()
    answer = run(clauses)
    return answer, time.perf_counter() - started


def best_of(rounds, clauses):
    """Alternates the two solvers so that machine load hits both alike."""
    best = {ours: float("inf"), theirs: float("inf")}
    answers = set()
    for _ in range(rounds):
        for run in best:
            answer, seconds = timed(run, clauses)
            answers.add(answer)
            best[run] = min(best[run], seconds)
    assert len(answers) == 1
    return answers.pop(), best[ours], best[theirs]


def main(rounds=3):
    instances = [("pigeon-hole 8", pigeon_hole(8))]
    instances += [(f"random 3-SAT n=250 seed={seed}", random_3sat(250, 4.26, seed)) for seed in (1, 2, 3, 4)]
    print(f"{'instance':32} {'answer':>6} {'ours s':>8} {'pysat s':>8} {'ratio':>6}")
    for name, clauses in instances:
        answer, our_time, their_time = best_of(rounds, clauses)
        print(f"{name:32} {str(answer):>6} {our_time:8.3f} {their_time:8.3f} {our_time / their_time:6.3f}", flush=True)


if __name__ == "__main__":
    main()
