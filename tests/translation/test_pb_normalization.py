import copy

import pytest

from brantel.modelling import (
    And, Bool, Equality, ExpressionConstant, If, Int, LessThan, Not, PBNormalization,
)
from brantel.modelling.modelling import Add, Minus, Multiply

x, y, z = Bool("x"), Bool("y"), Bool("z")
N = PBNormalization


@pytest.mark.parametrize("constraint, expected", [
    (x >= 3, LessThan(Multiply(-1, x), -2)),
    (2 * x + 3 * y >= 4, LessThan(Add(Multiply(-2, x), Multiply(-3, y)), -3)),
    (x + y <= 1, LessThan(Add(x, y), 2)),
    (x > y, LessThan(Add(y, Multiply(-1, x)), 0)),
    (x - y < 1, LessThan(Add(x, Multiply(-1, y)), 1)),
    (x < 1, LessThan(x, 1)),
    (Not(Not(x)) + y < 2, LessThan(Add(x, y), 2)),
    (x * 2 + 3 * x * 2 < 7, LessThan(Add(Multiply(2, x), Multiply(6, x)), 7)),
    (3 < x + ~y, LessThan(Add(Multiply(-1, x), Multiply(-1, Not(y))), -3)),
    (LessThan(Add(Multiply(2, x), y), 5), LessThan(Add(Multiply(2, x), y), 5)),
], ids=str)
def test_normalize(constraint, expected):
    before = copy.deepcopy(constraint)
    result = N.normalize(constraint)
    assert result.exactly_equals(expected), str(result)
    assert constraint.exactly_equals(before)


@pytest.mark.parametrize("constraint, error, message", [
    (And(x, y) + x < 2, ValueError, "Unexpected Operand x & y"),
    (If(x, y) + x < 2, ValueError, "Expression should not be evaluted to a Python boolean expression"),
    (x * y + x < 2, Exception, "Failed unit check for operand x \\* y"),
    (2 * (x + y) < 3, Exception, "Failed unit check for 2 \\* \\(x \\+ y\\)"),
    (x + True < 2, NotImplementedError, "On type .*BoolConstant"),
    (Int("n") + x < 2, Exception, "Failed unit check for operand n"),
    (Equality(x, 1), TypeError, "Expected LessThan expression but found .*Equality"),
], ids=str)
def test_normalize_refusals(constraint, error, message):
    before = copy.deepcopy(constraint)
    with pytest.raises(error, match=message):
        N.normalize(constraint)
    assert constraint.exactly_equals(before)


def test_normalize_refuses_what_is_not_boolean():
    with pytest.raises(ValueError, match="Expression x \\+ 1 is not fully boolean"):
        N.normalize(x + 1)


@pytest.mark.parametrize("constraint, expected", [
    (LessThan(Add(x, 3), Add(y, 5)), LessThan(Add(x, Minus(y)), Add(5, -3))),
    (LessThan(x, y), LessThan(Add(x, Minus(y)), 0)),
    (LessThan(Multiply(2, x), 3), LessThan(Multiply(2, x), 3)),
    (LessThan(4, x), LessThan(Minus(x), -4)),
    (LessThan(Add(Minus(x), Not(And(x, y))), 1), LessThan(Add(Minus(x), Not(And(x, y))), 1)),
    (LessThan(Int("n"), 2), LessThan(Int("n"), 2)),
], ids=str)
def test_reorder_sides(constraint, expected):
    result = N.reorder_sides(constraint)
    assert result is not constraint and result.exactly_equals(expected), str(result)


@pytest.mark.parametrize("side", [Minus(x), Not(And(x, y))], ids=str)
def test_reorder_sides_refuses_unsplittable_sides(side):
    with pytest.raises(TypeError, match="Unexpected type "):
        N.reorder_sides(LessThan(side, 1))


def test_reorder_sides_refusals():
    with pytest.raises(TypeError, match="Expected LessThan expression but found "):
        N.reorder_sides(Equality(x, 1))
    with pytest.raises(ValueError):
        N.reorder_sides(LessThan(1, 2))


@pytest.mark.parametrize("constraint, weights, literals, bound", [
    (LessThan(Add(Multiply(2, x), Multiply(-3, y), Multiply(6, z)), 4), [2, 3, 6], [x, Not(y), z], 7),
    (LessThan(Add(Multiply(4, x), Multiply(6, y)), 10), [2, 3], [x, y], 5),
    (LessThan(Multiply(3, x), 5), [3], [x], 5),
    (LessThan(x, -1), [1], [x], -1),
    (LessThan(Multiply(-2, Not(y)), 1), [2], [y], 3),
    (LessThan(Add(Multiply(5, x), y), 3), [3, 1], [x, y], 3),
    (LessThan(Add(Multiply(0, x), y), 2), [1], [y], 2),
    (LessThan(Multiply(0, x), 6), [], [], 1),
    (LessThan(x, 0), [0], [x], 0),
    (LessThan(Add(Multiply(-7, x), y), -9), [7, 1], [Not(x), y], -2),
], ids=str)
def test_extract(constraint, weights, literals, bound):
    got_weights, got_literals, got_bound = N.extract(constraint)
    assert (got_weights, got_bound) == (weights, bound)
    assert len(got_literals) == len(literals)
    assert all(a.exactly_equals(b) for a, b in zip(got_literals, literals))


@pytest.mark.parametrize("constraint, error, message", [
    (Equality(x, 1), TypeError, "Expected a constraint of type LessThan, but found "),
    (LessThan(x, ExpressionConstant(3)), TypeError, "Expected right operand to be an integer, but found "),
    (LessThan(Add(Multiply(x, y), 1), ExpressionConstant(3)), ValueError, "Cannot parse Unit"),
], ids=["not-less-than", "rhs", "unit-first"])
def test_extract_refusals(constraint, error, message):
    with pytest.raises(error, match=message):
        N.extract(constraint)


@pytest.mark.parametrize("c, expected", [
    (Multiply(2, x), True), (Not(x), True), (x, True), (Multiply(True, x), False),
    (Multiply(2, x, 3), False), (Multiply(x, 2), False), (Not(Not(x)), False), (3, False),
], ids=str)
def test_check_unit(c, expected):
    assert N.check_unit(c) is expected


def test_check_structure_wants_an_integer_bound():
    with pytest.raises(TypeError, match="Expected RHS to be an integer, but found "):
        N.check_structure(LessThan(x, y))
    assert N.check_structure(x) is x


def test_a_negated_factor_moves_its_sign_onto_the_constant():
    assert N.collapse_constants(Multiply(Minus(x), 3, y)).exactly_equals(Multiply(x, Minus(3), y))
    assert N.collapse_constants(Minus(Minus(x))) is x
