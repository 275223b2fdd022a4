"""Values that are no Boolean expression, given where a constraint or the
operand of a connective is expected: the interpreter's AttributeError says
what was given and what was expected."""
import numpy
import pytest

from brantel.modelling import And, Bool, If, Not, Or, Problem

a, b = Bool("a"), Bool("b")


@pytest.mark.parametrize("build, role, found", [
    (lambda: Problem(3), "a constraint", "3 of type int"),
    (lambda: Problem([a, b]), "a constraint", r"\[a, b\] of type list"),
    (lambda: Problem(True), "a constraint", "True of type bool"),
    (lambda: Problem().add_constr("a | b"), "a constraint", "'a | b' of type str"),
    (lambda: a & 1, "an operand of And", "1 of type int"),
    (lambda: Or(a, 3), "an operand of Or", "3 of type int"),
    (lambda: Not(None), "an operand of Not", "None of type NoneType"),
    (lambda: If(a, 0), "an operand of If", "0 of type int"),
    (lambda: Or(a, numpy.array([1])), "an operand of Or", r"array\(\[1\]\) of type numpy\.ndarray"),
])
def test_a_value_that_is_no_expression_is_named(build, role, found):
    with pytest.raises(AttributeError, match=r"^'[\w.]+' object has no attribute 'is_fully_boolean': " + role
                       + r" is an expression over Bool variables, such as a \| ~b, found " + found + "$"):
        build()

