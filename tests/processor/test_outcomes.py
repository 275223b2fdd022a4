"""Runs that end in every way a run can end, under the real limiter, read
back into the results table and scored. The expected cells are what the
logs and the limiter's reports say, worked out by hand."""
import shutil
import stat
import sys
import textwrap
from pathlib import Path

import pandas as pd
import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running import ParsingInfo
from brantel.running.processor import num_solved, par_score, parse_scenario, solved, verify, virtual_best_solver
from brantel.running.runner import run_experiment

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
SATLIB = EXAMPLES / "satlib"
SAT, UNSAT, HARD = "uf50-01.cnf", "uuf50-01.cnf", "php12.cnf"
LIMIT = 1

PROGRAMS = {
    # A program asked to stop that answers all the same.
    "answers_when_stopped": """\
        trap true TERM
        sleep 10
        echo "s SATISFIABLE"
        """,
    "crashes_after_answering": """\
        cadical -q "$1"
        kill -SEGV $$
        """,
    "wrong_model": """\
        echo "s SATISFIABLE"
        echo "v -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 0"
        """,
    "wrong_unsat": """\
        echo "s UNSATISFIABLE"
        """,
    "gives_up": """\
        echo "s UNKNOWN"
        """,
    "silent": """\
        exit 0
        """,
}
# Slow enough for the limiter to see the limit passed before an allocation
# fails against the address-space limit it sets with a margin.
MEMORY_HOG = "import time\nblocks = []\nwhile True:\n    blocks.append(bytearray(5 * 10 ** 6))\n    time.sleep(0.03)\n"


def _pigeons(holes):
    """The pigeonhole formula of holes + 1 pigeons: unsatisfiable, and out of
    a solver's reach within the limit from 12 holes on."""
    var = lambda pigeon, hole: pigeon * holes + hole + 1
    clauses = [[var(pigeon, hole) for hole in range(holes)] for pigeon in range(holes + 1)]
    clauses += [[-var(p, hole), -var(q, hole)] for hole in range(holes)
                for p in range(holes + 1) for q in range(p + 1, holes + 1)]
    return "p cnf {} {}\n".format((holes + 1) * holes, len(clauses)) + "".join(
        " ".join(map(str, clause)) + " 0\n" for clause in clauses)


def _program(folder, name, body):
    path = folder / name
    path.write_text("#!/bin/sh\n" + textwrap.dedent(body))
    path.chmod(path.stat().st_mode | stat.S_IEXEC)
    return str(path)


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """The long table of one run of every solver on a satisfiable, an
    unsatisfiable and a hard formula, verified."""
    if any(shutil.which(program) is None for program in ("cadical", "minisat", "cryptominisat5")):
        pytest.skip("solver programs missing")
    folder = tmp_path_factory.mktemp("outcomes")
    (folder / HARD).write_text(_pigeons(12))
    (folder / "hog.py").write_text(MEMORY_HOG)
    stamped = RunSolver(timestamp=True)
    wall = ExecutionConstraints(stamped, s_wall_time=LIMIT)

    def box(args, limits=wall):
        return SystemBlackBox(args + [SystemBlackBox.Instance], constraints=limits)

    solvers = {name: box([_program(folder, name, body)]) for name, body in PROGRAMS.items()}
    solvers["cadical"] = box(["cadical", "--seed=" + SystemBlackBox.Seed],
                             ExecutionConstraints(stamped, s_cpu_time=LIMIT, s_wall_time=10))
    solvers["minisat"] = box(["minisat", "-rnd-seed=" + SystemBlackBox.Seed])
    solvers["cryptominisat"] = box(["cryptominisat5", "--maxtime", "0.3"], ExecutionConstraints(stamped, s_wall_time=10))
    # The package's own solver, as a program that prints no model.
    solvers["plugin"] = box([sys.executable, str(EXAMPLES / "solve_with_plugin.py"), "Cadical", SystemBlackBox.Seed])
    solvers["rejects_option"] = box(["cadical", "--no-such-option=1"])
    solvers["memory_hog"] = box([sys.executable, str(folder / "hog.py")],
                                ExecutionConstraints(stamped, s_wall_time=10, s_real_memory=100))
    solvers["address_space_hog"] = box([sys.executable, str(folder / "hog.py")],
                                       ExecutionConstraints(stamped, s_wall_time=10, s_virtual_memory=150))
    instances = [SATLIB / SAT, SATLIB / UNSAT, folder / HARD]
    run_experiment(solvers, instances, [1], folder / "run", progress=False)
    infos = {name: ParsingInfo.from_template("sat", "auto") for name in solvers}
    infos["minisat"] = ParsingInfo()
    infos["minisat"].add_filter("sat", r"^(SATISFIABLE|UNSATISFIABLE)$", timestamp=True)
    table = parse_scenario(str(folder / "run"), infos, trim_path="full", simplify_index=False)
    long = verify(table.stack(level=0, future_stack=True).reset_index().rename(columns={"level_2": "solver"}))
    long["instance"] = long["instance"].map(lambda path: Path(path).name)
    return long.set_index(["solver", "instance"], drop=False)


# (solver, instance): status, limit, signal, exit status, solved.
OUTCOMES = {
    ("cadical", SAT): ("SATISFIABLE", None, None, 10, True),
    ("cadical", UNSAT): ("UNSATISFIABLE", None, None, 20, True),
    ("cadical", HARD): (None, "cpu time", 15, None, False),
    # Without a model a SATISFIABLE cannot be refuted.
    ("minisat", SAT): ("SATISFIABLE", None, None, 10, True),
    ("minisat", HARD): (None, "wall time", 15, None, False),
    ("plugin", SAT): ("SATISFIABLE", None, None, 0, True),
    ("plugin", UNSAT): ("UNSATISFIABLE", None, None, 0, True),
    # At its own time limit.
    ("cryptominisat", HARD): ("INDETERMINATE", None, None, 15, False),
    ("answers_when_stopped", SAT): ("SATISFIABLE", "wall time", None, 0, False),
    ("memory_hog", SAT): (None, "memory", 15, None, False),
    ("address_space_hog", SAT): (None, "memory", 15, None, False),
    ("crashes_after_answering", SAT): ("SATISFIABLE", None, 11, None, False),
    ("rejects_option", SAT): (None, None, None, 1, False),
    ("wrong_model", SAT): ("SATISFIABLE", None, None, 0, False),
    # cadical's model shows the formula satisfiable; on the others the
    # claim cannot be refuted (and is right).
    ("wrong_unsat", SAT): ("UNSATISFIABLE", None, None, 0, False),
    ("wrong_unsat", UNSAT): ("UNSATISFIABLE", None, None, 0, True),
    ("wrong_unsat", HARD): ("UNSATISFIABLE", None, None, 0, True),
    ("gives_up", SAT): ("UNKNOWN", None, None, 0, False),
    ("silent", SAT): (None, None, None, 0, False),
}


@pytest.mark.parametrize("run, expected", OUTCOMES.items(), ids=["-".join(run) for run in OUTCOMES])
def test_each_run_is_read_as_its_log_and_its_limiter_report_say(runs, run, expected):
    row = runs.loc[run]
    status, limit, signal, exit_status, run_solved = expected
    missing = lambda value: value is None or pd.isna(value)
    got = tuple(None if missing(row[name]) else row[name] for name in ("sat", "limit", "signal", "exit_status"))
    assert got == (status, limit, signal, exit_status)
    assert row["run_wall_time"] >= 0 and row["run_cpu_time"] >= 0
    assert solved(runs).loc[run] == run_solved


def test_only_runs_that_solved_count_and_score_their_time(runs):
    counts = num_solved(runs)["sat"]
    # One seed: the instances solved, out of three.
    assert counts.to_dict() == {solver: 0.0 for solver in counts.index} | {
        "cadical": 2.0, "minisat": 2.0, "cryptominisat": 2.0, "plugin": 2.0, "wrong_unsat": 2.0}
    scored = par_score(runs, "run_wall_time", 2, LIMIT)
    for run, (_, _, _, _, run_solved) in OUTCOMES.items():
        expected = runs.loc[run, "run_wall_time"] if run_solved else 2 * LIMIT
        assert scored.loc[run, "par_2"] == pytest.approx(expected), run
    # The stamped time of a status line that a stopped or wrong run printed is no solving time either.
    stamped = par_score(runs, "wall_time_sat", 2, LIMIT)
    assert stamped.loc[("answers_when_stopped", SAT), "par_2"] == 2 * LIMIT
    assert stamped.loc[("gives_up", SAT), "par_2"] == 2 * LIMIT


def test_the_virtual_best_solver_of_the_solved_runs(runs):
    table = runs.reset_index(drop=True)
    table["cost"] = [0 if run_solved else None for run_solved in solved(table)]
    table["time_cost"] = table["run_wall_time"]
    best = virtual_best_solver(table)
    assert set(best.index) == {SAT, UNSAT, HARD}
    for instance in best.index:
        done = table[(table["instance"] == instance) & (table["cost"] == 0)]
        fastest = done.loc[done["run_wall_time"].idxmin()]
        assert (best.loc[instance, "solver"], best.loc[instance, "time_cost"]) == (fastest["solver"],
                                                                                   fastest["run_wall_time"])
    # No real solver solves the hard formula in time; the claim that no model refutes does.
    assert best.loc[HARD, "solver"] == "wrong_unsat"


def test_a_table_without_a_status_column_has_no_solved_runs():
    with pytest.raises(KeyError, match="sat"):
        solved(pd.DataFrame({"instance": ["a"], "solver": ["s"]}))
