from typing import List, Union, get_type_hints

import pytest

from brantel.formulas import CNF
from brantel.formulas.tolvane import CNFException, Tolvane, VarManager


def test_base_is_abstract():
    with pytest.raises(TypeError):
        Tolvane()


@pytest.mark.parametrize("operation, hints", [
    ("extend_vars", {"how_many": int, "return": type(None)}),
    ("set_minimum_vars", {}),
    ("max_var", {"return": int}),
    ("new_var", {"return": int}),
    ("header", {"return": List[str]}),
    ("add_comment", {"comment": Union[str, List[str]], "return": type(None)}),
    ("decode_dimacs", {}),
    ("to_dimacs", {}),
])
def test_declared_types_of_the_base_operations(operation, hints):
    assert get_type_hints(getattr(Tolvane, operation)) == hints


def test_formulas_sharing_a_pool_share_its_counter():
    pool = VarManager()
    first, second = CNF(var_manager=pool), CNF(pool)
    assert first.new_var() == 1
    assert second.new_var() == 2
    assert first.max_var() == second.max_var() == 2
    assert first.var_manager is pool and CNF().var_manager is not pool


def test_extend_vars_literals_raises_the_pool_up_to_a_zero():
    formula = CNF()
    formula.extend_vars(4)
    formula._extend_vars_literals([-7, 2])
    assert formula.max_var() == 7
    formula = CNF()
    formula.extend_vars(1)
    with pytest.raises(CNFException, match="^Clause cannot contain variable 0.$"):
        formula._extend_vars_literals([3, 0, 9])
    assert formula.max_var() == 3


@pytest.mark.parametrize("clause, message", [
    ([5], "Clause contains variable 5, not defined by new_var()"),
    ([0], "Clause cannot contain variable 0."),
    ([], "Clause without literals."),
])
def test_check_literals_is_strict(clause, message):
    formula = CNF()
    formula.extend_vars(4)
    with pytest.raises(CNFException) as error:
        formula._check_literals(clause)
    assert str(error.value) == message
    formula._check_literals([-4, 1])
    assert formula.max_var() == 4


@pytest.mark.parametrize("clauses, message", [
    ([], "Clauses must be a list of clauses."),
    ([[]], "Clause without literals."),
])
def test_check_clauses(clauses, message):
    with pytest.raises(CNFException, match="^" + message + "$"):
        CNF()._check_clauses(clauses)


@pytest.mark.parametrize("clause, model, expected", [
    ([1, 2], [1], True),
    ([1, 2], {-1}, None),
    ([1, 2], {-1, -2}, False),
    ([], {1}, False),
])
def test_verify_clause(clause, model, expected):
    assert Tolvane._verify_clause(clause, model) is expected


@pytest.mark.parametrize("clauses, model, expected", [
    ([[1], [2]], [1], None),
    ([[2], [1]], [-1], False),
    ([], [], True),
    ([[1, -1]], [], None),
    ([[1, 2], [-2]], iter([1, -2]), True),
])
def test_verify(clauses, model, expected):
    assert Tolvane._verify(clauses, model) is expected


def test_comments_are_kept_in_order_and_header_is_a_copy():
    formula = CNF()
    formula.add_comment("a")
    formula.add_comment(["b", ""])
    header = formula.header()
    header.append("d")
    assert formula.header() == ["a", "b", ""]


@pytest.mark.parametrize("comment, message", [
    ([], "String of list of strings is expected. No method to add '[]' comment of type <class 'list'>."),
    (("a",), "String of list of strings is expected. No method to add '('a',)' comment of type <class 'tuple'>."),
    (None, "String of list of strings is expected. No method to add 'None' comment of type <class 'NoneType'>."),
    (["a", 1], "All comments must be of type string."),
])
def test_bad_comments_are_refused_whole(comment, message):
    formula = CNF()
    with pytest.raises(CNFException) as error:
        formula.add_comment(comment)
    assert str(error.value) == message
    assert formula.header() == []


def test_to_dimacs_converts_modelling_literals(modelling):
    formula = CNF()
    clause = [3, modelling.Bool("x"), modelling.Not(modelling.Bool("y"))]
    assert formula.to_dimacs(clause) == [3, 1, -2]
    assert formula.var_manager.mapping == {"x": 1, "y": 2}
    with pytest.raises(CNFException, match="^Clause without literals.$"):
        formula.to_dimacs([])
