import numpy as np
import pandas as pd
import pytest

import brantel.formulas.loaders as formula_loaders
from brantel.formulas import CNF, WCNF
from brantel.running.processor import LazyVerify, verify

pytest.importorskip("brantel.solvers.sat.quellon")
from brantel.solvers.sat.utils.loaders import _verify  # noqa: E402

CNF_TEXT = "p cnf 3 2\n1 2 0\n-1 3 0\n"
WCNF_TEXT = "p wcnf 3 4 10\n10 1 2 0\n10 -1 3 0\n3 -3 0\n4 -2 0\n"


@pytest.fixture
def formulas(tmp_path):
    cnf = tmp_path / "f.cnf"
    cnf.write_text(CNF_TEXT)
    other = tmp_path / "g.cnf"
    other.write_text("p cnf 2 1\n-1 -2 0\n")
    wcnf = tmp_path / "f.wcnf"
    wcnf.write_text(WCNF_TEXT)
    return {"cnf": str(cnf), "other": str(other), "wcnf": str(wcnf)}


@pytest.fixture
def loads(monkeypatch):
    """Counts the formula loads, by loader and path."""
    seen = []
    for name in ("load_cnf", "load_wcnf"):
        real = getattr(formula_loaders, name)

        def counting(path, real=real, name=name):
            seen.append((name, path))
            return real(path)
        monkeypatch.setattr(formula_loaders, name, counting)
    return seen


def cnf_of(*clauses):
    formula = CNF()
    formula.add_clauses([list(clause) for clause in clauses])
    return formula


def wcnf_of(hard, soft):
    formula = WCNF()
    formula.add_clauses(hard)
    for weight, clause in soft:
        formula.add_clause(clause, weight)
    return formula


@pytest.mark.parametrize("model, cost, expected", [
    ([1, -2, 3], None, True),
    ([1, 2, -3], None, False),
    ([-1, 2], None, True),
    ([1, 3, -1], None, False),
    ([1, 0, 3], None, False),
    ([1, -2, 3], 99, True),
])
def test_a_cnf_model_satisfies_every_clause(model, cost, expected):
    assert _verify(model, cnf_of([1, 2], [-1, 3]), cost) is expected


@pytest.mark.parametrize("model, cost, expected", [
    ([1, -2, 3], 3, True),
    ([1, -2, 3], 2, False),
    ([-1, 2, -3], 4, True),
    ([-1, 2, -3], 4.0, True),
    ([-1, -2, -3], 0, False),
    ([1, -2, 3], None, True),
    ([1, -2, 3], np.nan, True),
])
def test_a_wcnf_model_satisfies_the_hard_clauses_at_its_cost(model, cost, expected):
    formula = wcnf_of([[1, 2], [-1, 3]], [(3, [-3]), (4, [-2])])
    assert _verify(model, formula, cost) is expected


def test_falsified_weights_past_the_float_range_sum_to_inf_as_the_formula_sums_them():
    formula = wcnf_of([], [(10 ** 400, [1]), (0.5, [2]), (2, [3])])
    assert _verify([-1, -2, 3], formula, float("inf")) is True
    assert _verify([-1, -2, 3], formula, 10 ** 400) is False
    assert _verify([-1, 2, 3], formula, 10 ** 400) is True


def test_only_lists_are_checked_and_each_row_gets_its_own_answer(formulas, loads):
    table = pd.DataFrame({
        "instance": [formulas["cnf"], formulas["other"], formulas["cnf"], formulas["cnf"], formulas["cnf"],
                     formulas["other"]],
        "model": [[1, -2, 3], [1, 2], [1, 2, -3], None, (1, -2, 3), np.nan],
    }, index=list("uvwxyz"))
    checked = verify(table)
    assert checked["verified"].to_dict() == {"u": True, "v": False, "w": False, "x": False, "y": False, "z": False}
    assert loads == [("load_cnf", formulas["cnf"]), ("load_cnf", formulas["other"])]
    assert "verified" not in table.columns


def test_a_cost_column_makes_every_instance_a_wcnf(formulas, loads):
    table = pd.DataFrame({"instance": [formulas["wcnf"]] * 3, "model": [[1, -2, 3]] * 3, "cost": [3, 2, None]})
    assert verify(table)["verified"].tolist() == [True, False, True]
    assert loads == [("load_wcnf", formulas["wcnf"])]


def test_rows_without_instance_are_not_verified(formulas, loads):
    table = pd.DataFrame({"instance": [None, formulas["cnf"], np.nan], "model": [[1, -2, 3]] * 3})
    assert verify(table)["verified"].tolist() == [False, True, False]


def test_an_instance_without_models_is_never_loaded(loads):
    table = pd.DataFrame({"instance": ["/nowhere/a.cnf"], "model": [None], "verified": ["old"]})
    checked = verify(table)
    assert checked.columns.tolist() == ["instance", "model", "verified"]
    assert checked["verified"].tolist() == [False] and loads == []
    empty = verify(pd.DataFrame({"model": [], "instance": []}))
    assert empty.columns.tolist() == ["model", "instance", "verified"] and empty.empty


def test_missing_columns_and_unreadable_formulas_fail():
    with pytest.raises(KeyError, match='df does not have a "model" column'):
        verify(pd.DataFrame({"instance": ["a.cnf"]}))
    with pytest.raises(KeyError):
        verify(pd.DataFrame({"model": []}))
    with pytest.raises(TypeError, match="Could not open file"):
        verify(pd.DataFrame({"instance": ["/nowhere/a.cnf"], "model": [[1]]}))


def test_an_overflowing_check_counts_as_false(formulas, monkeypatch):
    import brantel.solvers.sat.utils.loaders as model_check

    def overflowing(model, formula, cost):
        if model == [1]:
            raise OverflowError("too big")
        return True
    monkeypatch.setattr(model_check, "_verify", overflowing)
    table = pd.DataFrame({"instance": [formulas["cnf"]] * 2, "model": [[1], [2]]})
    assert verify(table)["verified"].tolist() == [False, True]


@pytest.mark.parametrize("formula_type, loader", [("sat", "load_cnf"), ("SAT", "load_wcnf"),
                                                  ("maxsat", "load_wcnf")])
def test_lazy_verify_picks_the_loader_by_exact_type_and_loads_once(formulas, loads, formula_type, loader):
    path = formulas["cnf"] if loader == "load_cnf" else formulas["wcnf"]
    checker = LazyVerify(path, formula_type)
    assert checker.formula is None
    checker.verify([1, -2, 3], 3)
    checker.verify([1, -2, 3], 3)
    assert loads == [(loader, path)]
    assert isinstance(checker.formula, CNF if loader == "load_cnf" else WCNF)


def test_models_of_real_runs_verify(sat_run):
    from brantel.running import ParsingInfo
    from brantel.running.processor import parse_scenario
    table = parse_scenario(str(sat_run), ParsingInfo.from_template("sat", "auto"), trim_path="full")
    long = table.stack(level=0, future_stack=True).reset_index().rename(columns={"level_2": "solver"})
    long.at[1, "model"] = [-literal for literal in long.at[1, "model"]]
    checked = verify(long)
    sat = checked["sat"] == "SATISFIABLE"
    assert checked.loc[sat, "verified"].tolist() == [True, False] + [True] * 6
    assert not checked.loc[~sat, "verified"].any()


def maxsat_command(solver):
    import os
    import shutil
    import sys
    if solver == "linear":
        return [sys.executable, "-m", "brantel.maxsat.linear"]
    jar = "/usr/share/java/org.ow2.sat4j.maxsat.jar"
    if not os.path.exists(jar) or shutil.which("java") is None:
        pytest.skip("sat4j is not installed (Debian package sat4j)")
    return ["java", "-jar", jar]


# Our MaxSAT command line prints no model, so none of its runs verifies.
@pytest.mark.parametrize("solver, prints_model", [("linear", False), ("sat4j", True)])
def test_costs_past_the_ints_of_floats_stay_exact_beside_a_run_without_cost(tmp_path, solver, prints_model):
    from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
    from brantel.running import ParsingInfo
    from brantel.running.processor import parse_scenario
    from brantel.running.runner import run_experiment
    # The optimum 2^53 + 1, a float of 2^53; the unsatisfiable instance
    # leaves its cost cell empty.
    heavy = wcnf_of([[1, 2]], [(2 ** 53 + 1, [-1]), (2 ** 53 + 3, [-2]), (1, [3])])
    instances = [tmp_path / "heavy.wcnf", tmp_path / "unsatisfiable.wcnf"]
    heavy.write_dimacs_file(str(instances[0]))
    wcnf_of([[1], [-1]], [(1, [2])]).write_dimacs_file(str(instances[1]))
    box = SystemBlackBox(maxsat_command(solver) + [SystemBlackBox.Instance])
    run_experiment({solver: box}, instances, [1], tmp_path / "run",
                   ExecutionConstraints(RunSolver(timestamp=True), s_wall_time=60), progress=False)
    table = parse_scenario(str(tmp_path / "run"), ParsingInfo.from_template("maxsat", "standard"), trim_path="full")
    runs = verify(table.reset_index().rename(columns={"index": "instance"}).assign(solver=solver))

    assert runs["sat"].tolist() == ["OPTIMUM", "UNSATISFIABLE"]
    cost = runs["cost"].iloc[0]
    assert (type(cost), cost) == (int, 2 ** 53 + 1)
    assert pd.isna(runs["cost"].iloc[1])
    assert runs["verified"].tolist() == [prints_model, False]
