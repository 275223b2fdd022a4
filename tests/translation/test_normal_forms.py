import itertools
import random

import pytest

from brantel.modelling import (
    And, Bool, BoolConstant, DistributiveCNF, ExpressionVariable, If, Iff, Int, Not, Or,
    Problem, SymbolicCNF, TruthTable, Xor, resolve,
)
from brantel.modelling.modelling import _find_negation, _has_equals, _is_tautology

a, b, c, d, e, f = (Bool(n) for n in "abcdef")
x, y, z = Bool("x"), Bool("y"), Bool("z")


@pytest.mark.parametrize("tree, expected", [
    (If(a, b), Or(Not(a), b)),
    (Iff(a, b), And(Or(Not(a), b), Or(Not(b), a))),
    (Not(Not(a)), a),
    (Not(And(a, Or(b, Not(c)))), And(Or(Not(a), Not(b)), Or(Not(a), c))),
    (Xor(a, b), And(Or(Not(b), b), Or(Not(b), Not(a)), Or(a, b), Or(a, Not(a)))),
    (Or(a, Or(b, c), d, Or(e, f)), Or(e, f, b, c, a, d)),
    (And(a, And(b, c), d, And(e, f)), And(e, f, b, c, a, d)),
    (Or(a, And(b, c), d), And(Or(a, d, b), Or(a, d, c))),
    (Or(And(a, b), And(c, d)), And(Or(b, c), Or(b, d), Or(a, c), Or(a, d))),
    (Or(a, Or(b, And(c, d))), And(Or(b, c, a), Or(b, d, a))),
    (And(Or(a, Not(b)), c), And(Or(a, Not(b)), c)),
], ids=str)
def test_to_cnf(tree, expected):
    result = DistributiveCNF.to_cnf(tree)
    assert result.exactly_equals(expected), str(result)


def test_a_variable_comes_back_as_itself():
    assert DistributiveCNF.to_cnf(a) is a
    assert a.distributive_cnf() is a


def in_cnf(tree):
    def literal(node):
        return node.is_literal()

    def clause(node):
        return literal(node) or (isinstance(node, Or) and all(map(literal, node.operands)))

    return clause(tree) or (isinstance(tree, And) and all(map(clause, tree.operands)))


def random_formula(rnd, depth):
    if depth == 0 or rnd.random() < 0.2:
        return rnd.choice([a, b, c, d])
    kind = rnd.choice([And, Or, Not, If, Iff, Xor])
    if kind is Not:
        return Not(random_formula(rnd, depth - 1))
    if kind in (If, Iff):
        return kind(random_formula(rnd, depth - 1), random_formula(rnd, depth - 1))
    return kind([random_formula(rnd, depth - 1) for _ in range(rnd.randint(2, 3))])


def test_random_formulas_convert_to_equivalent_cnf():
    rnd = random.Random(3)
    for _ in range(60):
        tree = random_formula(rnd, 2)
        result = tree.distributive_cnf()
        assert in_cnf(result), str(result)
        for values in itertools.product([False, True], repeat=4):
            interpretation = dict(zip("abcd", values))
            assert bool(result.evaluate(interpretation)) == bool(tree.evaluate(interpretation)), str(tree)


@pytest.mark.parametrize("tree", [Or(a, BoolConstant.True_Constant), And(a, a + b < 2)], ids=str)
def test_constants_and_comparisons_cannot_be_distributed(tree):
    with pytest.raises(TypeError, match=" as a distributive cnf"):
        DistributiveCNF.to_cnf(tree)


def test_debug_prints_each_stage(capsys):
    DistributiveCNF.to_cnf(Not(And(a, b)), debug=True)
    assert capsys.readouterr().out.splitlines() == [
        "First step\t ~(a & b)",
        "Mid Second step\t ~a | ~b",
        "Second step\t ~a | ~b",
        "Third step\t ~a | ~b",
    ]
    DistributiveCNF.to_cnf(Not(And(a, b)))
    assert capsys.readouterr().out == ""


def test_symbolic_cnf_container():
    cnf = SymbolicCNF()
    assert cnf.evaluate({}) is True
    clause = [x, y]
    cnf.add_clause(clause)
    cnf.add_clause([x, Not(x)])
    assert cnf[0] is clause and cnf[-1][1].exactly_equals(Not(x))
    assert cnf.evaluate({"x": True}) is True
    with pytest.raises(KeyError):
        cnf.evaluate({"x": False})
    cnf.add_clause([])
    assert cnf.evaluate({"x": True}) is False
    with pytest.raises(IndexError):
        cnf[5]


@pytest.mark.parametrize("clause, message", [
    ((x, y), "Not a clause \\(not a list\\)"),
    ([x, Not(Not(x))], "Not in clausal form"),
    ([Int("n")], "Not in clausal form"),
], ids=["tuple", "double-negation", "int"])
def test_symbolic_cnf_refuses_non_clauses(clause, message):
    cnf = SymbolicCNF()
    with pytest.raises(ValueError, match=message):
        cnf.add_clause(clause)
    assert cnf.clauses == []


@pytest.mark.parametrize("c1, c2, expected", [
    ([x], [~x], []),
    ([~x], [x], []),
    ([x, y], [~x, z], [y, z]),
    ([x, y], [~x, ~y], None),
    ([x, y], [z], [x, y, z]),
    ([x, y], [y, ~x, y], [y]),
    ([y, y, x], [~x], [y, y]),
    ([x, x], [~x], []),
    ([x, y, x], [~x, z], [y, z]),
    ([~x], [x, x], []),
    ([~x], [x, y, x, x], [y]),
    ([x, y], [y, ~x, ~x, z], [y, z]),
    ([Bool("x")], [Not(Bool("x"))], []),
], ids=str)
def test_resolve(c1, c2, expected):
    result = resolve(c1, c2)
    if expected is None:
        assert result is None
    else:
        assert [str(lit) for lit in result] == [str(lit) for lit in expected]


@pytest.mark.parametrize("c1, c2, message", [
    ([x, ~x], [y], "Tautologies are not allowed as clauses"),
    ((x,), [y, ~y], "Not a clause \\(not a list\\)"),
    ([y], [y, ~y], "Tautologies are not allowed as clauses"),
], ids=["first-tautology", "form-before-tautology", "second-tautology"])
def test_resolve_refusals(c1, c2, message):
    with pytest.raises(ValueError, match=message):
        resolve(c1, c2)


def test_random_resolvents_are_the_set_resolvents():
    """Clauses as lists of fresh literal objects, with repeats: the result
    holds the first clause's other literals in order, then the second's new
    ones once; two clashing variables give no resolvent."""
    rng = random.Random(11)

    def random_clause():
        while True:
            numbers = [rng.choice([1, -1]) * rng.randint(1, 3) for _ in range(rng.randint(0, 5))]
            if not any(-number in numbers for number in numbers):
                return numbers

    def literal(number):
        variable = Bool("v%d" % abs(number))
        return variable if number > 0 else Not(variable)

    def number(literal):
        return -int(literal.operand.name[1:]) if isinstance(literal, Not) else int(literal.name[1:])

    for _ in range(2000):
        first, second = random_clause(), random_clause()
        clashing = {abs(n) for n in first if -n in second}
        result = resolve([literal(n) for n in first], [literal(n) for n in second])
        if len(clashing) > 1:
            assert result is None, (first, second)
            continue
        expected = [n for n in first if abs(n) not in clashing]
        expected += [n for n in dict.fromkeys(second) if abs(n) not in clashing and n not in expected]
        assert [number(lit) for lit in result] == expected, (first, second)


def test_literal_helpers():
    assert _is_tautology([x, y, ~x]) and not _is_tautology([x, y, ~z])
    assert _find_negation(x, [y, ~x]) == 1 and _find_negation(x, [y]) is None
    assert _find_negation(~x, [y, x]) == 1
    assert not _has_equals(~x, [x]) and _has_equals(~x, [y, Not(Bool("x"))])


def table_lines(table, **kwargs):
    return table._truth_table(**kwargs).split("\n")


def cells(line):
    return [cell.strip() for cell in line.strip("|").split("|")]


def test_truth_table_columns_and_rows():
    table = TruthTable(Problem(a & b), Problem(c & a))
    lines = table_lines(table)
    assert cells(lines[0]) == ["a", "b", "c", "a & b", "c & a"]
    assert [cells(line) for line in lines[2:4]] == [["0", "0", "0", "0", "0"], ["0", "0", "1", "0", "0"]]
    assert cells(lines[8]) == ["1", "1", "0", "1", "0"]
    assert cells(lines[-1]) == ["1", "1", "1", "1", "1"]
    assert len(lines) == 2 + 8
    reordered = table_lines(table, variable_order=[c])
    assert cells(reordered[0])[:3] == ["c", "a", "b"]
    assert cells(reordered[6]) == ["1", "0", "0", "0", "0"]


def test_truth_table_edges(capsys):
    lonely = TruthTable(Problem(a))
    assert len(table_lines(lonely, variable_order=[d])) == 2 + 4
    assert cells(table_lines(TruthTable(), variable_order=[d])[0]) == ["d"]
    constant = table_lines(TruthTable(Problem(Or(a, Not(a)), name="p")))
    assert len(constant) == 4
    nameless = Problem(BoolConstant(True))
    assert cells(table_lines(TruthTable(nameless))[2]) == ["1"]
    text = lonely._truth_table()
    assert not text.endswith("\n")
    lonely.print()
    assert capsys.readouterr().out == text + "\n"


@pytest.mark.parametrize("order, message", [
    ([a, a], "Repeated variable a found in variable_order"),
    ([a & b], "Expected VariableExpression not type "),
], ids=["repeated", "expression"])
def test_truth_table_refuses_bad_orders(order, message):
    with pytest.raises(ValueError, match=message):
        TruthTable(Problem(a)).print(order)


def test_truth_table_refuses_non_problems_before_storing():
    with pytest.raises(ValueError, match="Unexpected type <class 'int'>"):
        TruthTable(Problem(a), 3)
    table = TruthTable(Problem(a))
    with pytest.raises(ValueError, match="Unexpected type "):
        table.add_problem(3)
    table.add_problem(Problem(b))
    assert len(table.problems) == 2


def test_truth_table_refuses_variables_of_one_name_that_differ():
    class Other(Bool):
        pass

    table = TruthTable(Problem(a), Problem(Other("a")))
    assert isinstance(Other("a"), ExpressionVariable)
    with pytest.raises(ValueError, match="Internal Error. Expected formula manipulation to be exactly equal"):
        table.print()
