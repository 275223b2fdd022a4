"""The scoring functions given a table they cannot read: the results table
of parse_scenario as it comes, or a table without the column asked for. The
error names the column, and for the instance how to bring the table into
the long form."""
import pandas as pd
import pytest

from brantel.running.processor import (average_over_seeds, num_solved, par_score, parse_scenario, verify,
                                       virtual_best_solver)


@pytest.fixture
def results_table(make_run, status_info):
    folder = make_run(["a.cnf", "b.cnf"], {"s1": {"a.cnf_1_0.o": "s SATISFIABLE\n", "b.cnf_1_1.o": "s UNKNOWN\n"}})
    return parse_scenario(str(folder), status_info)


@pytest.mark.parametrize("score", [
    num_solved,
    lambda table: average_over_seeds(table, "sat"),
    lambda table: verify(table.assign(model=[[1], [2]])),
])
def test_the_table_of_parse_scenario_is_told_to_be_brought_into_long_form(results_table, score):
    with pytest.raises(KeyError, match=r'df does not have a "instance" column: the scoring functions take one row per '
                                       r'run, .* df\.rename_axis\("instance"\)\.reset_index\(\)'):
        score(results_table)
    assert num_solved(results_table.rename_axis("instance").reset_index())["sat"].tolist() == [1.0]


@pytest.mark.parametrize("score, column, hint", [
    (lambda table: par_score(table, "time", 2, 10), "time", ""),
    (lambda table: average_over_seeds(table, "time"), "time", ""),
    (lambda table: virtual_best_solver(table.drop(columns="time_cost")), "time_cost",
     ": give the time of each run.* under that name, .*"),
])
def test_a_missing_column_is_named(score, column, hint):
    table = pd.DataFrame({"instance": ["a"], "solver": ["s1"], "cost": [3], "time_cost": [1.0]})
    with pytest.raises(KeyError, match='^[\'"]df does not have a "{}" column{}[\'"]$'.format(column, hint)):
        score(table)
