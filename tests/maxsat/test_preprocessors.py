import itertools
import random

import pytest

from brantel.formulas import CNF
from brantel.preprocessing.preprocessors import PreProcessor, _propagate_clause, propagate


def cnf(clauses):
    formula = CNF()
    formula.add_clauses(clauses)
    return formula


@pytest.mark.parametrize("clause, propagated, expected", [
    ([1, 2, 3], {2}, None),
    ([-2, 1, 3], {2}, [1, 3]),
    ([-2, 2], {2}, None),
    ([1, 1, -4, 3], {4, 5}, [1, 1, 3]),
    ([], {1}, []),
])
def test_propagate_clause(clause, propagated, expected):
    assert _propagate_clause(clause, propagated) == expected


def test_assumptions_neither_satisfy_nor_shorten_clauses():
    formula = cnf([[1, 2], [-1, 3], [4, 5]])
    result = propagate(formula, [1])
    assert isinstance(result, CNF)
    assert result.clauses == [[1, 2], [4, 5]]
    assert formula.clauses == [[1, 2], [-1, 3], [4, 5]]
    assert all(kept is not original for kept in result.clauses for original in formula.clauses)


def test_implied_literals_drop_and_shorten_clauses():
    # 1 implies 3 and 3 implies -4: [3, 5] and [-4, 2] are satisfied, [4, 6, 6, 2] loses 4.
    formula = cnf([[-1, 3], [-3, -4], [3, 5], [-4, 2], [4, 6, 6, 2], [7, 8, 9, 10]])
    formula.add_comment("dropped")
    result = propagate(formula, [1])
    assert result.clauses == [[6, 6, 2], [7, 8, 9, 10]]
    assert result.max_var() == 10 and result.header() == []
    assert propagate(cnf([[-1, 3], [3, 2], [4, 2, -3], [5, -1]]), [1]).max_var() == 4


@pytest.mark.parametrize("clauses, assumptions, expected", [
    ([], [], True),
    ([[1]], [-1], False),
    ([[-1, 2], [-2, -1]], [1], False),
    ([[-1, 2], [2, 3]], [1], True),
])
def test_boolean_outcomes(clauses, assumptions, expected):
    assert propagate(cnf(clauses), assumptions) is expected


@pytest.mark.parametrize("formula, assumptions, error, message", [
    ("no clauses", [1], AttributeError, "clauses"),
    (cnf([[1, 2]]), None, TypeError, "parameters can be list of integers"),
])
def test_bad_inputs_reach_the_caller(formula, assumptions, error, message):
    with pytest.raises(error, match=message):
        propagate(formula, assumptions)


def test_process_without_steps_returns_the_formula_itself():
    formula = cnf([[1, 2]])
    assert PreProcessor(formula).process() is formula


def test_steps_chain_on_the_previous_result():
    formula = cnf([[-1, 2], [-2, 3, 4], [5, 6]])
    preprocessor = PreProcessor(formula)
    preprocessor.propagate([1])
    preprocessor.propagate([-3])
    result = preprocessor.process()
    assert result.clauses == [[5, 6]]
    assert preprocessor.process().clauses == [[5, 6]]
    assert preprocessor.formula is formula and len(preprocessor.steps) == 2


@pytest.mark.parametrize("first_assumptions, expected", [([-2], False), ([3], True)])
def test_a_bool_ends_the_queue(first_assumptions, expected):
    later = []
    preprocessor = PreProcessor(cnf([[-3, 1], [-1, 2], [3, 2]]))
    preprocessor.propagate(first_assumptions)
    preprocessor.add_call(lambda formula: later.append(formula), [], {})
    assert preprocessor.process() is expected
    assert later == []


def test_steps_receive_their_arguments_and_pass_on_any_result():
    seen = []

    def step(formula, *args, **kwargs):
        seen.append((formula, args, kwargs))

    formula = cnf([[1]])
    preprocessor = PreProcessor(formula)
    preprocessor.add_call(step, [1, 2], {"key": 3})
    preprocessor.add_call(step, (), {})
    assert preprocessor.process() is None
    assert seen == [(formula, (1, 2), {"key": 3}), (None, (), {})]


def test_queued_assumptions_are_read_when_processing():
    assumptions = [1]
    preprocessor = PreProcessor(cnf([[-1, 2], [-2, 3], [4, 5]]))
    preprocessor.propagate(assumptions)
    assumptions[0] = -3
    assert preprocessor.process().clauses == [[4, 5]]


@pytest.mark.parametrize("step, message", [
    ((len, []), "not enough values to unpack"),
    ((len, [], {}, None), "too many values to unpack"),
])
def test_malformed_steps_are_refused(step, message):
    preprocessor = PreProcessor(cnf([[1]]))
    preprocessor.steps.append(step)
    with pytest.raises(ValueError, match=message):
        preprocessor.process()


def test_module_carries_no_documentation_strings():
    from brantel.preprocessing import preprocessors

    members = [preprocessors, _propagate_clause, propagate, PreProcessor, PreProcessor.add_call,
               PreProcessor.call_step, PreProcessor.propagate, PreProcessor.process]
    assert [member for member in members if member.__doc__] == []


def unit_closure(clauses, assumptions):
    """Every literal that unit propagation makes true, or None on a conflict."""
    true = set()
    for literal in assumptions:
        if -literal in true:
            return None
        true.add(literal)
    grown = True
    while grown:
        grown = False
        for clause in clauses:
            if any(literal in true for literal in clause):
                continue
            open_literals = {literal for literal in clause if -literal not in true}
            if not open_literals:
                return None
            if len(open_literals) == 1:
                true |= open_literals
                grown = True
    return true


def models(clauses, variables, assumptions):
    for bits in itertools.product([False, True], repeat=variables):
        def holds(literal):
            return bits[abs(literal) - 1] == (literal > 0)
        if all(map(holds, assumptions)) and all(any(map(holds, clause)) for clause in clauses):
            yield bits


def test_random_formulas_mean_the_same_under_their_assumptions():
    """Under the assumptions, the result together with what unit propagation
    implies has exactly the models of the input. (The solver does not report
    literals that the formula fixes before any assumption, so the clauses
    they satisfy may stay.)"""
    rng = random.Random(7)
    for _ in range(400):
        variables = rng.randint(1, 7)
        clauses = [[rng.choice([1, -1]) * rng.randint(1, variables) for _ in range(rng.randint(1, 4))]
                   for _ in range(rng.randint(0, 14))]
        assumptions = [rng.choice([1, -1]) * rng.randint(1, variables + 1) for _ in range(rng.randint(0, 3))]
        formula = cnf(clauses)
        result = propagate(formula, list(assumptions))
        assert formula.clauses == clauses
        closure = unit_closure(clauses, assumptions)
        expected = list(models(clauses, variables + 1, assumptions))
        assert (result is False) == (closure is None)
        if result is False:
            continue
        kept = [] if result is True else result.clauses
        assert all(clause is not original for clause in kept for original in formula.clauses)
        assert kept == [] or result.max_var() == max(abs(literal) for clause in kept for literal in clause)
        assert list(models(kept + [[literal] for literal in closure], variables + 1, assumptions)) == expected
