import math
import shutil
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from brantel.running.processor import (average_over_seeds, get_scores, get_scores_solvers, num_solved,
                                       par_score, solved, virtual_best_solver)

SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"


def runs(*rows):
    """A long table of runs: (instance, solver, cost, time_cost, sat)."""
    return pd.DataFrame(list(rows), columns=["instance", "solver", "cost", "time_cost", "sat"])


def test_num_solved_shares_each_instance_among_its_seeds():
    table = runs(("a", "s1", 1, 1.0, "SAT"), ("a", "s1", 1, 1.0, None), ("a", "s1", 1, 1.0, "UNSAT"),
                 ("b", "s1", 1, 1.0, "SAT"), ("a", "s2", 1, 1.0, np.nan))
    solved = num_solved(table)
    assert list(solved.index) == ["s1", "s2"] and list(solved.columns) == ["sat"]
    assert solved.loc["s1", "sat"] == pytest.approx(2 / 3 + 1)
    assert solved.loc["s2", "sat"] == 0
    assert average_over_seeds(table, "cost").loc["s1", "cost"] == 2


def test_num_solved_does_not_count_a_solver_that_gave_up():
    table = runs(("a", "s1", 0, 1.0, "SATISFIABLE"), ("a", "s1", 0, 1.0, "UNKNOWN"),
                 ("b", "s1", 0, 1.0, "INDETERMINATE"), ("c", "s1", 0, 1.0, " UNSATISFIABLE"),
                 ("a", "s2", 0, 1.0, "INDETERMINATE "), ("b", "s2", 0, 1.0, None), ("c", "s2", 0, 1.0, "unknown"))
    copy = table.copy(deep=True)
    # Only the two undecided words, as solvers print them, count as unsolved.
    assert num_solved(table)["sat"].tolist() == [1.5, 1.0]
    pd.testing.assert_frame_equal(table, copy)
    assert average_over_seeds(table, "sat")["sat"].tolist() == [3.0, 2.0]


MODEL = [1, -2]


@pytest.mark.parametrize("rows, expected", [
    # (instance, status, model, verified): a model that fails the check refutes its own run only.
    ([("a", "SATISFIABLE", MODEL, True), ("a", "SATISFIABLE", MODEL, False)], [True, False]),
    # Without a model a SATISFIABLE cannot be refuted.
    ([("a", "SATISFIABLE", None, False), ("a", "SATISFIABLE", np.nan, False)], [True, True]),
    # A satisfying model of the instance refutes UNSATISFIABLE there, not elsewhere.
    ([("a", "SATISFIABLE", MODEL, True), ("a", "UNSATISFIABLE", None, False), ("b", "UNSATISFIABLE", None, False)],
     [True, False, True]),
    ([("a", "SATISFIABLE", MODEL, False), ("a", "UNSATISFIABLE", None, False)], [False, True]),
    # numpy's booleans, as a reshaped table holds them, and a row no check reached.
    ([("a", "SATISFIABLE", MODEL, np.True_), ("a", "SATISFIABLE", MODEL, np.False_),
      ("a", "UNSATISFIABLE", None, np.nan)], [True, False, False]),
], ids=["own-model", "no-model", "unsat-refuted", "refuted-model-proves-nothing", "numpy-booleans"])
def test_a_checked_model_refutes_the_answers_it_contradicts(rows, expected):
    table = pd.DataFrame([(instance, "s", status, model, check) for instance, status, model, check in rows],
                         columns=["instance", "solver", "sat", "model", "verified"], dtype=object)
    assert solved(table).tolist() == expected
    # Without the check, every decided status counts.
    assert solved(table.drop(columns="verified")).all()


def test_par_score_penalises_missing_and_exceeding_values():
    table = pd.DataFrame({"time": [None, np.nan, 300.5, 300, 12]}, dtype=object)
    scored = par_score(table, "time", 10, 300)
    assert scored["par_10"].tolist() == [3000, 3000, 3000, 300, 12]
    assert table.columns.tolist() == ["time"]
    again = par_score(scored, "par_10", 10, 300)
    assert again.columns.tolist() == ["time", "par_10"]
    assert again["par_10"].tolist() == [3000, 3000, 3000, 300, 12]
    assert "par_2.5" in par_score(table, "time", 2.5, 300).columns
    with pytest.raises(TypeError):
        par_score(pd.DataFrame({"time": ["slow"]}), "time", 10, 300)
    # Missing values only: a text limit would have become the penalty itself.
    with pytest.raises(TypeError, match=r"^par_score: max_value is the limit, a number in the unit of the column "
                                        r"'time', found '10 min'$"):
        par_score(pd.DataFrame({"time": [None]}), "time", 2, "10 min")
    with pytest.raises(TypeError, match=r"^par_score: par is the penalty factor, a number, found '2'$"):
        par_score(table, "time", "2", 300)


def test_virtual_best_solver_breaks_ties_by_time_then_by_order():
    table = runs(("a", "s1", 5, 20.0, None), ("a", "s2", 5, 10.0, None),
                 ("b", "s1", 3, 4.0, None), ("b", "s2", 3, 4.0, None),
                 ("c", "s1", 9, 1.0, None), ("c", "s2", 2, np.nan, None), ("c", "s3", 2, 0.5, None),
                 ("d", "s1", None, 1.0, None))
    best = virtual_best_solver(table)
    assert list(best.index) == ["a", "b", "c"]
    assert best.columns.tolist() == ["cost", "time_cost", "solver"]
    assert best.loc["a"].tolist() == [5, 10.0, "s2"]
    assert best.loc["b"].tolist() == [3, 4.0, "s1"]
    # a missing time never wins on time
    assert best.loc["c", "solver"] == "s2"


def test_virtual_best_solver_keeps_a_real_cost():
    table = runs(("a", "s1", 2.5, 1.0, None), ("a", "s2", 3.0, 1.0, None), ("b", "s1", 4.0, 1.0, None))
    best = virtual_best_solver(table)
    assert best.loc["a", "cost"] == 2.5 and best.loc["a", "solver"] == "s1"
    assert best.loc["b", "cost"] == 4
    scores = get_scores(table)
    assert scores["score"].tolist() == [1.0, pytest.approx(2.5 / 3), 1.0]


def test_scores_are_relative_to_the_best_cost():
    table = runs(("a", "s1", 4, 1.0, None), ("a", "s2", 8, 1.0, None), ("a", "s2", 4, 1.0, None),
                 ("z", "s1", 0, 1.0, None), ("z", "s2", 3, 1.0, None))
    scores = get_scores(table)
    assert scores.columns.tolist() == ["score", "solver", "instance"]
    assert list(scores.index) == [0, 1, 2, 3]
    assert scores.values.tolist() == [[1.0, "s1", "a"], [0.75, "s2", "a"], [1.0, "s1", "z"], [0.0, "s2", "z"]]
    per_solver = get_scores_solvers(table)
    assert list(per_solver.index) == ["s1", "s2"]
    assert per_solver["score"].tolist() == [1.0, 0.375]


@pytest.mark.parametrize("missing", [None, np.nan])
def test_a_run_without_cost_scores_nothing(missing):
    table = runs(("a", "s1", 4, 1.0, None), ("a", "s2", missing, 1.0, None),
                 ("b", "s1", missing, 1.0, None))
    scores = get_scores(table)
    assert scores["score"].tolist() == [1.0, 0.0, 0.0]
    assert not scores["score"].isna().any()


@pytest.mark.parametrize("function", [virtual_best_solver, get_scores, get_scores_solvers])
def test_scores_need_a_cost_column(function):
    with pytest.raises(KeyError, match='df does not have a "cost" column'):
        function(pd.DataFrame({"instance": ["a"], "solver": ["s1"]}))


@pytest.mark.parametrize("function", [virtual_best_solver, get_scores, get_scores_solvers])
def test_scores_without_a_time_cost_column_say_where_one_comes_from(function):
    # As a table of the maxsat template has it: the time of the cost line
    # under another name.
    table = pd.DataFrame({"instance": ["a"], "solver": ["s1"], "cost": [3], "wall_time_cost": [0.5]})
    with pytest.raises(KeyError, match='df does not have a "time_cost" column.*wall_time_cost'):
        function(table)


def test_empty_tables_give_empty_results():
    empty = runs()
    assert num_solved(empty).empty and num_solved(empty).columns.tolist() == ["sat"]
    assert virtual_best_solver(empty).columns.tolist() == ["cost", "time_cost", "solver"]
    assert get_scores(empty).columns.tolist() == ["score", "solver", "instance"]
    assert get_scores_solvers(empty).columns.tolist() == ["score"] and get_scores_solvers(empty).empty
    assert par_score(empty, "cost", 2, 10).columns.tolist() == empty.columns.tolist() + ["par_2"]


def test_scores_leave_their_argument_alone():
    table = runs(("a", "s1", 2.5, None, None), ("a", "s2", np.nan, 1.0, None))
    copy = table.copy(deep=True)
    get_scores_solvers(table)
    par_score(table, "cost", 2, 10)
    pd.testing.assert_frame_equal(table, copy)
    assert math.isnan(table["cost"].iloc[1])


@pytest.mark.parametrize("missing", [None, np.nan])
def test_a_run_without_instance_or_solver_belongs_to_no_group(missing):
    table = runs(("a", "s1", 2, 1.0, "SAT"), (missing, "s1", 1, 1.0, "SAT"), ("a", missing, 1, 1.0, "SAT"),
                 ("b", "s2", 4, 1.0, None))
    assert num_solved(table)["sat"].tolist() == [1.0, 0.0, 0.0]
    scores = get_scores(table)
    assert scores.values.tolist() == [[0.5, "s1", "a"], [1.0, "s2", "b"]]
    assert get_scores_solvers(table)["score"].tolist() == [0.5, 1.0]


def _pigeonhole(path, holes):
    """Too hard for a second of search: holes + 1 pigeons in `holes` holes."""
    pigeons = range(holes + 1)
    var = lambda pigeon, hole: pigeon * holes + hole + 1
    clauses = [[var(p, h) for h in range(holes)] for p in pigeons]
    clauses += [[-var(p, h), -var(q, h)] for h in range(holes) for p in pigeons for q in pigeons if p < q]
    path.write_text("p cnf {} {}\n".format((holes + 1) * holes, len(clauses))
                    + "".join(" ".join(map(str, clause)) + " 0\n" for clause in clauses))
    return path


def test_a_real_solver_that_gives_up_has_not_solved(tmp_path):
    from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
    from brantel.running import ParsingInfo
    from brantel.running.processor import parse_scenario
    from brantel.running.runner import run_experiment
    if shutil.which("cryptominisat5") is None:
        pytest.skip("the cryptominisat5 program is missing")
    # At its own time limit the program prints "s INDETERMINATE".
    cms = SystemBlackBox(["cryptominisat5", "--maxtime=1", "--random=" + SystemBlackBox.Seed, SystemBlackBox.Instance])
    instances = [_pigeonhole(tmp_path / "php.cnf", 10), SATLIB / "uf50-01.cnf"]
    run_experiment({"cms": cms}, instances, [1], tmp_path / "run",
                   ExecutionConstraints(RunSolver(timestamp=True), s_wall_time=30), progress=False)
    table = parse_scenario(str(tmp_path / "run"), ParsingInfo.from_template("sat"), trim_path="name")
    long = table.reset_index().rename(columns={"index": "instance"}).assign(solver="cms")
    assert sorted(long["sat"]) == ["INDETERMINATE", "SATISFIABLE"]
    assert num_solved(long)["sat"].tolist() == [1.0]
