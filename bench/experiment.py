"""Overhead of the experiment runner over the bare limiter.

Runs 200 short tasks (the cadical program on small formulas, one seed each,
under a wall-time limit) with one worker and with one worker per core: once
through `run_experiment`, once as the same command lines started directly
under the limiter with their output in a file. Prints the overhead per task
of the runner beside the goal.

    python bench/experiment.py [TASKS]
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running.runner import run_experiment

SATLIB = Path(__file__).resolve().parent.parent / "examples" / "satlib"
INSTANCES = [SATLIB / name for name in ("uf50-01.cnf", "uuf50-01.cnf", "ais6.cnf", "medium.cnf")]
WALL_TIME = 10
REPEATS = 3
GOAL_MS = 20.0


def through_runner(cadical, seeds, workers):
    box = SystemBlackBox([cadical, "--seed=" + SystemBlackBox.Seed, SystemBlackBox.Instance])
    constraints = ExecutionConstraints(RunSolver(), s_wall_time=WALL_TIME)
    with tempfile.TemporaryDirectory() as folder:
        start = time.perf_counter()
        run_experiment({"cadical": box}, INSTANCES, seeds, folder, constraints, workers=workers, progress=False)
        return time.perf_counter() - start


def directly(cadical, seeds, workers):
    limiter = RunSolver().path
    with tempfile.TemporaryDirectory() as folder:
        def run(number, instance, seed):
            with open(os.path.join(folder, "%d.o" % number), "wb") as log:
                subprocess.run([limiter, "-W", str(WALL_TIME), "-w", os.path.join(folder, "%d.w" % number),
                                cadical, "--seed=%d" % seed, str(instance)],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

        commands = [(instance, seed) for instance in INSTANCES for seed in seeds]
        start = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            list(pool.map(run, range(len(commands)), *zip(*commands)))
        return time.perf_counter() - start


def main(tasks):
    cadical = shutil.which("cadical")
    if cadical is None:
        sys.exit("cadical is not installed")
    seeds = list(range(1, tasks // len(INSTANCES) + 1))
    tasks = len(seeds) * len(INSTANCES)
    print("tasks: %d, best of %d" % (tasks, REPEATS))
    for workers in (1, len(os.sched_getaffinity(0))):
        runner = min(through_runner(cadical, seeds, workers) for _ in range(REPEATS))
        direct = min(directly(cadical, seeds, workers) for _ in range(REPEATS))
        overhead_ms = (runner - direct) / tasks * 1000
        print("%2d worker(s): runner %.2f s, limiter alone %.2f s, ratio %.2f; overhead %.1f ms per task "
              "(goal <= %.0f ms): %s" % (workers, runner, direct, runner / direct, overhead_ms, GOAL_MS,
                                         "met" if overhead_ms <= GOAL_MS else "NOT met"))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 200)
