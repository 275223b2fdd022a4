import pytest

from brantel.modelling import (
    And, Bool, BoolConstant, CNFTranslator, If, Iff, Int, Not, Or, Xor,
)


def fresh():
    return CNFTranslator()


def test_variables_and_negations_take_no_clause():
    t = fresh()
    for _ in range(4):
        t.new_var()
    x = Bool("x")
    assert t.var(x) == 5
    assert [t.tseytin_encode(e) for e in (x, Not(x), Not(Not(x)))] == [5, -5, 5]
    assert t.formula.clauses == [] and t.max_var() == 5


def test_unregistered_variable_fails_with_key_error():
    with pytest.raises(KeyError):
        fresh().tseytin_encode(Bool("nobody"))


@pytest.mark.parametrize("constant, clause", [(True, [1]), (False, [-1])])
def test_constants_are_fixed_fresh_variables(constant, clause):
    t = fresh()
    node = BoolConstant(constant)
    assert t.tseytin_encode(node) == 1
    assert t.formula.clauses == [clause]
    assert t.tseytin_encode(node) == 2


@pytest.mark.parametrize("cls, clauses", [
    (And, [[-1, -2, 3], [-3, 1], [-3, 2]]),
    (Or, [[1, 2, -3], [3, -1], [3, -2]]),
    (Xor, [[-1, -2, -3], [1, 2, -3], [1, -2, 3], [-1, 2, 3]]),
])
def test_reified_connectives(abcd, cls, clauses):
    a, b = abcd[:2]
    t = CNFTranslator()
    t.var(a)
    t.var(b)
    assert t.tseytin_encode(cls(a, b)) == 3
    assert t.formula.clauses == clauses


def test_operands_are_encoded_before_their_parent(translator_abcd, abcd):
    a, b, c, _ = abcd
    assert translator_abcd.tseytin_encode(And(a, Or(b, c))) == 6
    assert translator_abcd.formula.clauses == [
        [2, 3, -5], [5, -2], [5, -3],
        [-1, -5, 6], [-6, 1], [-6, 5],
    ]


@pytest.mark.parametrize("cls, clause", [(And, [1]), (Or, [-1])])
def test_empty_connectives_reify_to_a_constant(cls, clause):
    t = fresh()
    assert t.tseytin_encode(cls()) == 1
    assert t.formula.clauses == [clause]


def test_xor_of_many_operands_is_a_balanced_tree(translator_abcd, abcd):
    a, b, c, _ = abcd
    t = translator_abcd
    assert t.tseytin_encode(Xor(a, b, c)) == 6
    assert len(t.formula.clauses) == 8
    assert t.formula.clauses[0] == [-1, -2, -5]
    five = CNFTranslator()
    names = [Bool(n) for n in "vwxyz"]
    for var in names:
        five.var(var)
    five.tseytin_encode(Xor(names))
    assert five.max_var() == 5 + 4 and len(five.formula.clauses) == 16


@pytest.mark.parametrize("count, shape", [
    (2, "Xor(a, b)"),
    (3, "Xor(Xor(a, b), c)"),
    (4, "Xor(Xor(a, b), Xor(c, d))"),
    (5, "Xor(Xor(Xor(a, b), Xor(c, d)), e)"),
])
def test_complete_tree_shapes(count, shape):
    a, b, c, d, e = (Bool(n) for n in "abcde")
    expected = eval(shape)
    tree = Xor([a, b, c, d, e][:count])._as_complete_tree()
    assert tree.exactly_equals(expected)


def test_implication_and_equivalence_rewrites(abcd):
    a, b = abcd[:2]
    assert If(a, b).tseytin_simplify().exactly_equals(Or(Not(a), b))
    assert Iff(a, b).tseytin_simplify().exactly_equals(And(If(a, b), If(b, a)))
    with pytest.raises(AttributeError):
        fresh().tseytin_encode(If(a, b))


def test_literal_and_clause_tests(abcd):
    a, b, c, _ = abcd
    assert Not(a).is_literal() and not Not(Not(a)).is_literal()
    assert Or(a, Not(b)).is_clause()
    assert not Or(a, And(b, c)).is_clause()
    assert Or().is_clause()


def test_refusals(abcd):
    a = abcd[0]
    n = Int("n")
    with pytest.raises(TypeError, match="Unexpected non boolean operand in a boolean expression"):
        And(a, n + 1)
    with pytest.raises(Exception, match="Cannot express n \\+ 1 as a distributive cnf"):
        (n + 1).distributive_cnf()
    with pytest.raises(NotImplementedError, match="Not implemented on class .*Bool"):
        a.tseytin_reified(fresh())
    assert And(a, abcd[1]).distributive_cnf().exactly_equals(And(a, abcd[1]))
