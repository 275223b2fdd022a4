"""Cactus plot of a real experiment: for every solver, how many runs it
solves within a given time.

    python examples/cactus_plot.py [RUN_FOLDER] [--out cactus.png]

Runs the package's two native solver types (through
examples/solve_with_plugin.py) and the cadical and minisat programs on the
shipped SATLIB formulas with three seeds each, under the resource limiter,
into RUN_FOLDER (a temporary folder by default; an existing one is
continued). Prints the table of the runs and the scores, and draws the
cactus plot when matplotlib is installed (pip install ".[plot]"), in the
format of the suffix of --out (.png, .pdf, .svg, ...; PNG without one).
"""
import argparse
import sys
import tempfile
from pathlib import Path

import pandas as pd

from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running import ParsingInfo
from brantel.running.processor import num_solved, par_score, parse_scenario, solved, virtual_best_solver
from brantel.running.runner import run_experiment

EXAMPLES = Path(__file__).resolve().parent
INSTANCES = sorted((EXAMPLES / "satlib").glob("*.cnf"))
SEEDS = [1, 2, 3]
TIME_LIMIT = 60
PLUGIN_SOLVER = [sys.executable, str(EXAMPLES / "solve_with_plugin.py")]
SOLVERS = {
    "Cadical type": SystemBlackBox(PLUGIN_SOLVER + ["Cadical", SystemBlackBox.Seed, SystemBlackBox.Instance]),
    "CryptoMiniSat type": SystemBlackBox(PLUGIN_SOLVER + ["CryptoMiniSat", SystemBlackBox.Seed,
                                                         SystemBlackBox.Instance]),
    "cadical": SystemBlackBox(["cadical", "--seed=" + SystemBlackBox.Seed, SystemBlackBox.Instance]),
    "minisat": SystemBlackBox(["minisat", "-rnd-seed=" + SystemBlackBox.Seed, SystemBlackBox.Instance]),
}


def parsing_info():
    """The status line of every solver: "s SATISFIABLE" and the like, and
    minisat's bare "SATISFIABLE"."""
    minisat = ParsingInfo()
    minisat.add_filter("sat", r"^(SATISFIABLE|UNSATISFIABLE)$", timestamp=True)
    info = {name: ParsingInfo.from_template("sat") for name in SOLVERS}
    info["minisat"] = minisat
    return info


def long_table(run_folder: Path) -> pd.DataFrame:
    """One row per run: "instance", "seed", "solver", "sat", how the limiter
    saw it end ("limit", "signal"), "time", and the "cost" (0 when solved)
    and "time_cost" columns that the scores read."""
    table = parse_scenario(str(run_folder), parsing_info(), trim_path="name", simplify_index=False)
    runs = table.stack(level=0, future_stack=True).reset_index()
    runs = runs.rename(columns={runs.columns[2]: "solver", "wall_time_sat": "time"})
    # A status line alone is no solved run: the program may have crashed or
    # been stopped at the limit after it, or given up.
    done = solved(runs)
    runs.loc[~done, "time"] = None
    runs["cost"] = [0 if run_solved else None for run_solved in done]
    runs["time_cost"] = runs["time"]
    return runs[["instance", "seed", "solver", "sat", "limit", "signal", "time", "cost", "time_cost"]]


def cactus(runs: pd.DataFrame) -> pd.DataFrame:
    """Column per solver: the sorted times of its solved runs, by solved count."""
    solved = runs.dropna(subset=["time"])
    curves = {solver: group["time"].sort_values().reset_index(drop=True)
              for solver, group in solved.groupby("solver")}
    frame = pd.DataFrame(curves)
    frame.index = frame.index + 1
    frame.index.name = "solved runs"
    return frame


def plot_format_error(out: Path):
    """Why matplotlib could not write the plot to `out`, or None; without
    matplotlib no plot is drawn, so any name will do."""
    try:
        from matplotlib.backend_bases import FigureCanvasBase
    except ImportError:
        return None
    formats = FigureCanvasBase.get_supported_filetypes()
    suffix = out.suffix[1:].lower()
    if suffix in formats:
        return None
    return "--out: matplotlib cannot write ." + suffix + " files; it writes " + ", ".join(
        "." + name for name in sorted(formats))


def draw(curves: pd.DataFrame, out: Path):
    try:
        import matplotlib
    except ImportError:
        print("\nmatplotlib is not installed: no plot drawn.")
        return
    matplotlib.use("Agg")
    axes = curves.plot(drawstyle="steps-post", marker=".")
    axes.set_xlabel("solved runs")
    axes.set_ylabel("wall time (s)")
    try:
        axes.figure.savefig(out, bbox_inches="tight")
    except OSError as error:
        # A full disk or a quota; the tables above are printed already.
        sys.exit("{}: error: the plot could not be written to {}: {}".format(Path(sys.argv[0]).name, out, error))
    print("\nCactus plot written to", out)


def report(run_folder: Path, out: Path):
    runs = long_table(run_folder)
    print("Runs:")
    print(runs.to_string(index=False))
    print("\nSolved runs (averaged over the seeds):")
    print(num_solved(runs))
    print("\nPAR-2 time by solver:")
    print(par_score(runs, "time", 2, TIME_LIMIT).groupby("solver")["par_2"].sum())
    print("\nVirtual best solver:")
    print(virtual_best_solver(runs))
    curves = cactus(runs)
    print("\nCactus table (seconds of wall time):")
    print(curves.to_string())
    draw(curves, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("run_folder", nargs="?", type=Path)
    parser.add_argument("--out", type=Path, default=Path("cactus.png"))
    args = parser.parse_args()
    # Checked before the experiment, which would otherwise run in vain.
    if not args.out.parent.is_dir():
        parser.error("--out: the folder " + str(args.out.parent) + " does not exist")
    if not args.out.suffix:
        # matplotlib writes a name without a suffix as PNG under name.png.
        args.out = args.out.with_name(args.out.name + ".png")
    format_error = plot_format_error(args.out)
    if format_error:
        parser.error(format_error)

    constraints = ExecutionConstraints(RunSolver(timestamp=True), s_wall_time=TIME_LIMIT)
    with tempfile.TemporaryDirectory() as scratch:
        run_folder = args.run_folder or Path(scratch)
        try:
            run_experiment(SOLVERS, INSTANCES, SEEDS, run_folder, constraints)
        except (OSError, ValueError) as error:
            # A run folder that is not a folder or holds another experiment.
            sys.exit(parser.prog + ": error: " + str(error))
        except KeyboardInterrupt:
            if args.run_folder:
                print("\nStopped; the same command goes on where it was.", file=sys.stderr)
            else:
                print("\nStopped.", file=sys.stderr)
            sys.exit(130)
        report(run_folder, args.out)


if __name__ == "__main__":
    main()
