import pytest

from brantel.modelling import Bool, Not, Or, Problem
from brantel.modelling import modelling
from brantel.modelling.modelling import (Add, Equality, GreaterOrEqual, GreaterThan, LessOrEqual, LessThan,
                                         Multiply)


def translate_both_roads(expr, monkeypatch):
    """The formula of the direct road and of the normalisation passes."""
    direct = Problem(expr).to_cnf_dimacs()
    with monkeypatch.context() as patch:
        patch.setattr(modelling, "_unit_sum_bound", lambda comparison: None)
        generic = Problem(expr).to_cnf_dimacs()
    return (direct.clauses, direct.max_var()), (generic.clauses, generic.max_var())


@pytest.mark.parametrize("comparison", [LessThan, LessOrEqual, GreaterThan, GreaterOrEqual, Equality])
@pytest.mark.parametrize("size, negated", [(1, False), (3, False), (4, True), (6, True)])
def test_a_sum_of_literals_gets_the_same_clauses_for_every_bound(comparison, size, negated, monkeypatch):
    literals = [Not(Bool("x%d" % i)) if negated and i % 2 else Bool("x%d" % i) for i in range(size)]
    for bound in range(-1, size + 2):
        direct, generic = translate_both_roads(comparison(Add(literals), bound), monkeypatch)
        assert direct == generic, bound


@pytest.mark.parametrize("expr", [
    Or(Add([Bool("a"), Bool("b"), Bool("c")]) <= 1, Bool("d")),
    Add([Bool("a"), Bool("a"), Not(Bool("a"))]) >= 2,
])
def test_nested_and_repeated_literals_get_the_same_clauses(expr, monkeypatch):
    direct, generic = translate_both_roads(expr, monkeypatch)
    assert direct == generic


@pytest.mark.parametrize("expr", [
    Add([Bool("a"), Multiply(2, Bool("b"))]) <= 1,
    Add([Bool("a"), Bool("b"), 1]) <= 2,
    Add([Bool("a"), Bool("b")]) <= True,
    LessOrEqual(1, Add([Bool("a"), Bool("b")])),
])
def test_other_comparisons_take_the_normalisation(expr):
    assert modelling._unit_sum_bound(expr) is None
