import pytest

from brantel.formulas import CNF
from brantel.modelling import Bool, Int, Not


def test_clauses_take_modelling_literals():
    formula = CNF()
    formula.add_clause([Bool("a"), Not(Bool("b")), 3])
    formula.add_clause([Not(Bool("a"))])
    assert formula.clauses == [[1, -2, 3], [-1]]
    assert formula.var_manager.mapping == {"a": 1, "b": 2}


@pytest.mark.parametrize("literal, text", [(Not(Not(Bool("a"))), "~~a"), (Int("x"), "x")])
def test_non_literals_are_refused(literal, text):
    with pytest.raises(ValueError, match="^Unexpected literal " + text + "$"):
        CNF().add_clause([literal])


def test_decoded_model_is_modelling_literals():
    formula = CNF()
    formula.add_clause([Bool("a"), Bool("b")])
    formula.new_var()
    decoded = formula.var_manager.decode_dimacs([1, -2, 3, 0])
    assert [str(literal) for literal in decoded] == ["a", "~b"]
    assert decoded[0].exactly_equals(Bool("a"))
    assert decoded[1].exactly_equals(Not(Bool("b")))
