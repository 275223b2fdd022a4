"""The README's table of the operations each shipped plug-in offers."""
import pathlib
import re

import pytest

import brantel.solvers.sat as sat

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"

# One call of each operation in a state where a solver that offers it
# answers, on a solver that holds [[1, 2], [-1, 2]].
CALLS = {
    "new_var": lambda s: s.new_var(),
    "add_clause": lambda s: s.add_clause([1, 3]),
    "add_clauses": lambda s: s.add_clauses([[1, 3]]),
    "max_var": lambda s: s.max_var(),
    "num_clauses": lambda s: s.num_clauses(),
    "solve": lambda s: s.solve([1]),
    "solve_limited": lambda s: s.solve_limited([1]),
    "solve_hard_limited": lambda s: s.solve_hard_limited([1]),
    "set_conf_budget": lambda s: s.set_conf_budget(10),
    "set_prop_budget": lambda s: s.set_prop_budget(10),
    "model": lambda s: (s.solve(), s.model()),
    "value": lambda s: (s.solve(), s.value(1)),
    "is_full_model": lambda s: (s.solve(), s.is_full_model()),
    "core": lambda s: (s.solve([-2]), s.core()),
    "unsat_state": lambda s: s.unsat_state(),
    "set_incremental": lambda s: s.set_incremental(),
    "interrupt": lambda s: s.interrupt(),
    "clear_interrupt": lambda s: s.clear_interrupt(),
    "get_polarity": lambda s: s.get_polarity(1),
    "set_polarity": lambda s: s.set_polarity(1, True),
    "unset_polarity": lambda s: s.unset_polarity(1),
    "clone": lambda s: s.clone(),
    "propagate": lambda s: s.propagate([1]),
    "num_conflicts": lambda s: s.num_conflicts(),
    "get_trail": lambda s: s.get_trail(0),
    "set_decision_var": lambda s: s.set_decision_var(1, False),
    "learnt_clauses": lambda s: s.learnt_clauses(),
    "get_activities": lambda s: s.get_activities(),
    "set_static_heuristic": lambda s: s.set_static_heuristic([1]),
    "enable_static_heuristic": lambda s: s.enable_static_heuristic(),
}
# A proof starts on an empty solver.
FRESH_CALLS = {"trace_proof": lambda s, folder: s.trace_proof(str(folder / "proof.drup"))}


def readme_table():
    text = README.read_text()
    rows = text.split("<!-- operation table -->", 1)[1].strip().split("\n\n", 1)[0].splitlines()
    header = [cell.strip() for cell in rows[0].strip("|").split("|")]
    table = {}
    for row in rows[2:]:
        cells = [cell.strip() for cell in row.strip("|").split("|")]
        for operation in re.findall(r"`(\w+)`", cells[0]):
            table[operation] = dict(zip(header[1:], (cell == "yes" for cell in cells[1:])))
    return header[1:], table


TYPES, TABLE = readme_table()


def test_the_table_names_every_operation_and_every_shipped_plugin():
    assert sorted(TABLE) == sorted(set(CALLS) | set(FRESH_CALLS))
    assert TYPES == ["Cadical", "CryptoMiniSat", "Glucose41"]


@pytest.mark.parametrize("type_name", TYPES)
@pytest.mark.parametrize("operation", sorted(TABLE))
def test_each_operation_works_exactly_where_the_table_says(tmp_path, type_name, operation):
    solver = getattr(sat, type_name)()
    if operation in FRESH_CALLS:
        call = lambda: FRESH_CALLS[operation](solver, tmp_path)  # noqa: E731
    else:
        solver.add_clauses([[1, 2], [-1, 2]])
        call = lambda: CALLS[operation](solver)  # noqa: E731
    if TABLE[operation][type_name]:
        call()
    else:
        with pytest.raises(NotImplementedError, match="Not implemented exception: "):
            call()
