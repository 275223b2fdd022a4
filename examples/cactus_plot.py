"""Cactus plot of an executed experiment: for every solver, how many instances
it solves within a given time.

    python examples/cactus_plot.py [RUN_FOLDER] [--out cactus.png]

RUN_FOLDER is a run folder as the results processor reads it ("running.json"
and the logs under logs/output/<solver>/). Without one, a small experiment is
run first: CaDiCaL and CryptoMiniSat on a few benchmark formulas, two seeds
each, under the package's resource limiter. The table is always printed; the
plot is drawn only when matplotlib is installed.
"""
import argparse
import shutil
import tempfile
from pathlib import Path

import pandas as pd

from brantel.running import ParsingInfo, RunningScenario
from brantel.running.processor import num_solved, par_score, parse_scenario

BENCHMARKS = Path(__file__).resolve().parent / "satlib"
SOLVERS = {
    "cadical": ["cadical", "--seed=__BLACKBOX_SUBS_SEED__", "__BLACKBOX_SUBS_INSTANCE__"],
    "cryptominisat": ["cryptominisat5", "--random", "__BLACKBOX_SUBS_SEED__", "__BLACKBOX_SUBS_INSTANCE__"],
}
TIME_LIMIT = 60


def run_small_experiment(folder: Path) -> Path:
    from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
    tasks = sorted(str(path) for path in BENCHMARKS.glob("*.cnf"))
    constraints = ExecutionConstraints(RunSolver(timestamp=True), s_wall_time=TIME_LIMIT)
    for solver, command in SOLVERS.items():
        if shutil.which(command[0]) is None:
            continue
        box = SystemBlackBox(command, constraints=constraints)
        output = folder / "logs" / "output" / solver
        output.mkdir(parents=True)
        for task_index, task in enumerate(tasks):
            for seed in (1, 2):
                log = output / "{}_{}_{}.o".format(Path(task).name, seed, task_index)
                box.run(task, seed=seed, stdout=str(log))
    RunningScenario(tasks, "logs", timestamp=True).save_to_path(folder)
    return folder


def long_table(run_folder: Path) -> pd.DataFrame:
    """One row per run, with "instance", "seed", "solver", "sat" and "time" columns."""
    table = parse_scenario(str(run_folder), ParsingInfo.from_template("sat"), trim_path="name",
                           simplify_index=False)
    runs = table.stack(level=0, future_stack=True).reset_index()
    runs = runs.rename(columns={runs.columns[2]: "solver", "wall_time_sat": "time"})
    # A run without a status line did not solve its instance.
    runs.loc[runs["sat"].isna(), "time"] = None
    return runs[["instance", "seed", "solver", "sat", "time"]]


def cactus(runs: pd.DataFrame) -> pd.DataFrame:
    """Column per solver: the sorted times of its solved runs, by solved count."""
    solved = runs.dropna(subset=["time"])
    curves = {solver: group["time"].sort_values().reset_index(drop=True)
              for solver, group in solved.groupby("solver")}
    frame = pd.DataFrame(curves)
    frame.index = frame.index + 1
    frame.index.name = "solved runs"
    return frame


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("run_folder", nargs="?", type=Path)
    parser.add_argument("--out", type=Path, default=Path("cactus.png"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        run_folder = args.run_folder or run_small_experiment(Path(scratch))
        runs = long_table(run_folder)

    print("Solved runs (averaged over the seeds):")
    print(num_solved(runs))
    print("\nPAR-2 time by solver:")
    print(par_score(runs, "time", 2, TIME_LIMIT).groupby("solver")["par_2"].sum())
    curves = cactus(runs)
    print("\nCactus table (seconds of wall time):")
    print(curves.to_string())

    try:
        import matplotlib
    except ImportError:
        print("\nmatplotlib is not installed: no plot drawn.")
        return
    matplotlib.use("Agg")
    axes = curves.plot(drawstyle="steps-post", marker=".")
    axes.set_xlabel("solved runs")
    axes.set_ylabel("wall time (s)")
    axes.figure.savefig(args.out, bbox_inches="tight")
    print("\nCactus plot written to", args.out)


if __name__ == "__main__":
    main()
