"""The Glucose41 plug-in: each operation against the library's own search."""
import itertools
import re

import pytest

from brantel.solvers.sat import CryptoMiniSat, Glucose41


def pigeon_hole(holes):
    var = lambda pigeon, hole: pigeon * holes + hole + 1  # noqa: E731
    clauses = [[var(p, h) for h in range(holes)] for p in range(holes + 1)]
    clauses += [[-var(p, h), -var(q, h)]
                for h in range(holes) for p, q in itertools.combinations(range(holes + 1), 2)]
    return clauses


def solver_with(clauses):
    solver = Glucose41()
    solver.add_clauses(clauses)
    return solver


def test_incremental_solving_with_models_and_cores():
    solver = solver_with([[1, 2], [-1, 3], [-2, 3]])
    assert solver.solve([-3]) is False
    assert sorted(solver.core()) == [-3]
    assert solver.solve([1, -2]) is True
    model = solver.model()
    assert model[:3] == [1, -2, 3] and solver.value(3) is True and solver.is_full_model()
    assert solver.add_clause([-3, 4]) is True
    assert solver.max_var() == 4 and solver.num_clauses() == 4
    assert solver.solve([-4, 5]) is False
    assert set(solver.core()) <= {-4, 5} and -4 in solver.core()
    assert solver.unsat_state() is False
    assert solver.add_clause([-3]) is False
    assert solver.solve() is False and solver.core() == [] and solver.unsat_state() is True


@pytest.mark.parametrize("misuse", [
    "s.model()",                                 # no search yet
    "s.solve([-1]); s.model()",                  # last answer was no model
    "s.solve(); s.core()",                       # last answer was a model
    "s.solve(); s.add_clause([2]); s.model()",   # the formula changed since
    "s.solve(); s.new_var(); s.model()",
    "s.add_clause([0])",
    "s.add_clause([-2**31])",
    "s.propagate([0])",
    "s.get_trail(-1)",
    "s.trace_proof('/tmp/never-written.drup')",  # clauses came first
])
def test_misuse_raises_type_error(misuse):
    s = solver_with([[1]])
    with pytest.raises(TypeError):
        exec(misuse, {"s": s})
    assert s.solve() is True, "the solver stays usable"


@pytest.mark.parametrize("call", ["s.add_clause([2**30 + 1])", "s.solve([-2**30 - 1])", "s.propagate([2**30 + 1])"])
def test_variables_beyond_what_the_library_holds_are_refused(call):
    s = solver_with([[1]])
    with pytest.raises(TypeError, match=re.escape("Variable 1073741825 is beyond the highest this solver can hold")):
        exec(call, {"s": s})
    assert s.max_var() == 1 and s.solve() is True


def test_new_variables_join_clauses_and_models():
    solver = Glucose41()
    for _ in range(3):
        solver.new_var()
    assert solver.add_clause([-3, 2]) and solver.solve([3]) and solver.model() == [-1, 2, 3]


def test_variables_that_are_no_decision_stay_unassigned():
    solver = solver_with([[1, 2], [3, 4]])
    solver.set_decision_var(3)
    solver.set_decision_var(4, False)
    solver.set_polarity(1, True)
    assert solver.solve() is True
    assert solver.value(1) is True
    assert solver.value(3) is None and solver.value(4) is None and not solver.is_full_model()
    solver.set_decision_var(3, True)
    assert solver.solve() is True and solver.is_full_model()


@pytest.mark.parametrize("polarity", [True, False])
def test_polarity_steers_free_variables(polarity):
    solver = Glucose41()
    for var in (1, 2, 3):
        solver.new_var()
        solver.set_polarity(var, polarity)
    solver.unset_polarity(3)
    assert [solver.get_polarity(var) for var in (1, 2, 3)] == [polarity, polarity, None]
    assert solver.solve() is True
    assert solver.model() == [1 if polarity else -1, 2 if polarity else -2, -3]


def test_budgets_stop_each_limited_search_and_the_count_of_conflicts_grows():
    # The library looks at its budgets when it restarts.
    solver = solver_with(pigeon_hole(10))
    solver.set_conf_budget(20)
    assert solver.solve_limited() is None
    first = solver.num_conflicts()
    assert 20 <= first <= 20000
    assert solver.solve_hard_limited() is None, "the budget holds for every limited search"
    assert solver.num_conflicts() > first
    solver.set_conf_budget(-1)
    solver.set_prop_budget(200)
    assert solver.solve_limited() is None
    assert all(0 < abs(literal) <= solver.max_var() for clause in solver.learnt_clauses() for literal in clause)
    assert solver.learnt_clauses()


def test_an_interrupt_request_holds_until_withdrawn():
    solver = solver_with([[1, 2]])
    solver.interrupt()
    assert solver.solve() is None and solver.solve_limited() is None
    solver.clear_interrupt()
    assert solver.solve() is True


@pytest.mark.parametrize("clauses, assumptions, expected", [
    ([[-1, 2], [-2, 3], [4, 5]], [1], (True, [2, 3])),
    ([[-1, 2], [-2, -3]], [1, 3], (False, [])),
    ([[1], [-1, 2], [-3, 4]], [3], (True, [4])),   # level 0 units are not reported
    ([[1]], [-1], (False, [])),
    ([[-1, 2], [-3, -2]], [2, 1], (True, [-3])),   # an assumption already implied
])
def test_propagate_under_assumptions_then_back_at_level_zero(clauses, assumptions, expected):
    solver = solver_with(clauses)
    units = solver.get_trail(0)
    consistent, implied = solver.propagate(assumptions)
    assert (consistent, sorted(implied, key=abs)) == expected
    assert solver.get_trail(0) == units
    assert solver.solve() is True, "no assumption stays behind"


def test_propagate_agrees_with_another_solver_on_random_formulas():
    import random

    generator = random.Random(7)
    for _ in range(40):
        clauses = [[generator.choice([-1, 1]) * generator.randint(1, 12) for _ in range(generator.randint(1, 3))]
                   for _ in range(25)]
        assumptions = generator.sample(range(1, 13), 3)
        ours, theirs = solver_with(clauses), CryptoMiniSat()
        theirs.add_clauses(clauses)
        consistent, implied = ours.propagate(assumptions, False)
        other_consistent, other_implied = theirs.propagate(assumptions, False)
        assert consistent == other_consistent
        if consistent:
            assert sorted(implied) == sorted(other_implied)


def rup_checked(proof_lines, clauses):
    """Every clause the proof adds follows by unit propagation from the
    formula and the clauses before it (deletions may be ignored for that)."""
    checker = CryptoMiniSat()
    checker.add_clauses(clauses)
    for line in proof_lines:
        if line.startswith("d "):
            continue
        literals = [int(token) for token in line.split()[:-1]]
        assert checker.propagate([-literal for literal in literals])[0] is False, line
        if literals:
            checker.add_clause(literals)
    return True


def test_the_proof_of_an_unsatisfiable_formula_is_drup(tmp_path):
    proof = tmp_path / "proof.drup"
    solver = Glucose41()
    solver.trace_proof(str(proof))
    clauses = pigeon_hole(5)
    solver.add_clauses(clauses)
    assert solver.solve() is False
    lines = proof.read_text().splitlines()
    assert lines[-1] == "0" and all(line.endswith(" 0") or line == "0" for line in lines)
    assert rup_checked(lines, clauses)
    assert solver.solve() is False, "the next search runs without the closed proof"


@pytest.mark.parametrize("first", ["open", "clause", "unopenable"])
def test_a_proof_starts_once_on_an_empty_solver_from_a_file_that_opens(tmp_path, first):
    solver = Glucose41()
    if first == "open":
        solver.trace_proof(str(tmp_path / "first.drup"))
    elif first == "clause":
        solver.add_clause([1])
    else:
        with pytest.raises(TypeError, match="Could not open file: /no/such/folder/p.drup"):
            solver.trace_proof("/no/such/folder/p.drup")
        solver.trace_proof(str(tmp_path / "after.drup"))
        solver.add_clauses([[1], [-1]])
        assert solver.solve() is False and (tmp_path / "after.drup").read_text().endswith("0\n")
        return
    with pytest.raises(TypeError, match="Illegal method call"):
        solver.trace_proof(str(tmp_path / "second.drup"))
    assert not (tmp_path / "second.drup").exists()


def test_a_traced_search_refuses_assumptions(tmp_path):
    solver = Glucose41()
    solver.trace_proof(str(tmp_path / "p.drup"))
    solver.add_clause([1, 2])
    with pytest.raises(TypeError, match="Illegal method call"):
        solver.solve([-1])
    assert solver.solve() is True


def test_clone_is_independent_and_keeps_an_inconsistent_state():
    solver = solver_with([[1, 2], [-1, 2]])
    solver.set_polarity(1, False)
    copy = solver.clone()
    assert type(copy) is Glucose41 and copy.get_polarity(1) is False
    copy.add_clause([-2])
    assert copy.solve() is False and solver.solve() is True
    assert copy.clone().unsat_state() is True


def test_activities_cover_every_variable():
    solver = solver_with(pigeon_hole(4))
    solver.solve()
    activities = solver.get_activities()
    assert len(activities) == solver.max_var() and any(activity > 0 for activity in activities)


def test_config_describes_the_tunable_parameters_with_their_current_defaults():
    params = Glucose41.get_config()["params"]
    assert params["K"] == {"type": "real", "domain": [0.0, 1.0], "default": 0.8}
    assert params["phase_saving"] == {"type": "integer", "domain": [0, 2], "default": 2}
    assert params["rnd_init_act"] == {"type": "bool", "domain": [False, True], "default": False}
    solver = Glucose41()
    assert {name: solver.get(name) for name in params} == {name: p["default"] for name, p in params.items()}


@pytest.mark.parametrize("key, value, read_back", [
    ("seed", 7, 7),
    ("seed", 0, 0),
    ("verbosity", 0, 0),
    ("K", 0.5, 0.5),
    ("R", 2, 2.0),                 # an int is taken as a real
    ("ccmin_mode", 0, 0),
    ("rnd_init_act", True, True),
])
def test_parameters_set_and_read_back(key, value, read_back):
    solver = Glucose41(**{key: value})
    assert solver.get(key) == read_back and type(solver.get(key)) is type(read_back)
    solver.add_clauses(pigeon_hole(4))
    assert solver.solve() is False


@pytest.mark.parametrize("key, value, domain", [
    ("seed", -1, "an integer in [0, 2147483647]"),
    ("seed", True, "an integer in [0, 2147483647]"),
    ("verbosity", 3, "an integer in [0, 2]"),
    ("ccmin_mode", -1, "an integer in [0, 2]"),
    ("ccmin_mode", 1.0, "an integer in [0, 2]"),
    ("K", 1.5, "a real in [0, 1]"),
    ("R", 0.5, "a real in [1, 5]"),
    ("random_var_freq", float("nan"), "a real in [0, 1]"),
    ("K", "0.5", "a real in [0, 1]"),
    ("rnd_init_act", 1, "a bool in [False, True]"),
])
def test_values_out_of_range_or_of_another_type_are_refused(key, value, domain):
    solver = Glucose41()
    before = solver.get(key)
    with pytest.raises(TypeError, match=re.escape(f"Parameter {key} takes {domain}.")):
        solver.set(key, value)
    assert solver.get(key) == before


def test_unknown_keys_are_key_errors():
    with pytest.raises(KeyError, match="Key restarts not found"):
        Glucose41().set("restarts", 1)
    with pytest.raises(KeyError, match="Key restarts not found"):
        Glucose41().get("restarts")


@pytest.mark.parametrize("verbosity", [0, 1])
def test_search_reports_go_to_standard_output_only_when_verbose(capfd, verbosity):
    solver = Glucose41(verbosity=verbosity)
    solver.add_clauses(pigeon_hole(7))
    copy = solver.clone()
    assert solver.solve() is False and copy.solve() is False
    reports = capfd.readouterr().out
    assert (reports != "") is (verbosity > 0)
