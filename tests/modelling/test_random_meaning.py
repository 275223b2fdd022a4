"""Seeded random expressions checked on every assignment against a meaning
computed here from the node kinds alone: evaluation, printing in every
parenthesis mode read back by the parser, the distributive normal form, the
CNF translation and the truth table."""
import itertools
import math
import random

from pysat.solvers import Solver

from brantel.modelling import (
    Add, And, Bool, BoolConstant, DistributiveCNF, Equality, Expression, ExpressionConstant,
    ExpressionVariable, GreaterOrEqual, GreaterThan, If, Iff, ImplicitConstraint, LessOrEqual,
    LessThan, Minus, Multiply, Not, Or, Problem, Substract, TruthTable, Xor,
)

NAMES = ["a", "b", "c", "d"]
COMPARE = {Equality: int.__eq__, LessThan: int.__lt__, LessOrEqual: int.__le__,
           GreaterThan: int.__gt__, GreaterOrEqual: int.__ge__}


def meaning(node, values):
    """Connectives as truth functions, sums and products as integers."""
    if not isinstance(node, Expression):
        return node
    kind = type(node)
    if isinstance(node, ExpressionVariable):
        return values[node.name]
    if isinstance(node, ExpressionConstant):
        return node.constant
    if kind is ImplicitConstraint:
        return meaning(node.constr, values)
    if kind is Not:
        return not meaning(node.operand, values)
    if kind is Minus:
        return -int(meaning(node.operand, values))
    if kind in (If, Iff, Substract) or kind in COMPARE:
        left, right = meaning(node.left, values), meaning(node.right, values)
        if kind is If:
            return not left or bool(right)
        if kind is Iff:
            return bool(left) == bool(right)
        if kind is Substract:
            return int(left) - int(right)
        return COMPARE[kind](int(left), int(right))
    operands = [meaning(operand, values) for operand in node.operands]
    if kind is And:
        return all(operands)
    if kind is Or:
        return any(operands)
    if kind is Xor:
        return sum(map(bool, operands)) % 2 == 1
    if kind is Add:
        return sum(map(int, operands))
    assert kind is Multiply
    return math.prod(map(int, operands))


def assignments():
    for bits in itertools.product([False, True], repeat=len(NAMES)):
        yield dict(zip(NAMES, bits))


class RandomTrees:
    """Trees built through the operators and the constructors alike: chains
    of one operand, exclusive ors of three, implications, and comparisons of
    weighted sums with negative and zero weights on negated literals."""

    def __init__(self, seed, sums=True):
        self.rng = random.Random(seed)
        self.sums = sums

    def literal(self):
        variable = Bool(self.rng.choice(NAMES))
        return ~variable if self.rng.random() < 0.3 else variable

    def term(self):
        weight, literal = self.rng.choice([1, 2, -1, -3, 0, 5]), self.literal()
        return self.rng.choice([literal, weight * literal, literal * weight, -literal])

    def weighted_sum(self):
        total = self.term()
        for _ in range(self.rng.randint(0, 3)):
            draw = self.rng.random()
            total = total + self.term() if draw < 0.6 else total - self.term() if draw < 0.9 else total + 2
        return total

    def comparison(self):
        left = self.weighted_sum()
        right = self.weighted_sum() if self.rng.random() < 0.4 else self.rng.randint(-4, 5)
        build = self.rng.choice([lambda x, y: x < y, lambda x, y: x <= y, lambda x, y: x == y,
                                 lambda x, y: x >= y, lambda x, y: x > y])
        return build(right, left) if self.rng.random() < 0.3 else build(left, right)

    def tree(self, depth):
        if depth == 0 or self.rng.random() < 0.15:
            return self.comparison() if self.sums and self.rng.random() < 0.25 else self.literal()
        left, right = self.tree(depth - 1), self.tree(depth - 1)
        return self.rng.choice([
            lambda: left & right, lambda: left | right, lambda: left ^ right, lambda: ~left,
            lambda: If(left, right), lambda: Iff(left, right),
            lambda: self.rng.choice([And, Or, Xor])(left, right, self.tree(depth - 1)),
            lambda: ~self.rng.choice([And, Or])(left), lambda: self.rng.choice([And, Or])(right)])()

    def trees(self, count, deepest):
        return [self.tree(self.rng.randint(1, deepest)) for _ in range(count)]


def first_difference(tree, answer):
    for values in assignments():
        if answer(values) != bool(meaning(tree, values)):
            return values
    return None


def test_evaluation_means_what_each_operator_means():
    for tree in RandomTrees(1).trees(400, 4):
        assert first_difference(tree, lambda values: bool(tree.evaluate(values))) is None, str(tree)


def test_printed_text_reads_back_with_the_same_meaning_in_every_mode():
    generator = RandomTrees(2)
    for tree in generator.trees(400, 4):
        below = [node for node in tree.rec_list_operands() if isinstance(node, Expression)]
        mode = generator.rng.choice([None, "simplify", "force", "forced list"])
        if mode == "forced list":
            mode = [node for node in below if generator.rng.random() < 0.3]
        text = tree.represent(mode)
        parsed = Bool.parse(text)
        assert parsed is not None, text
        assert first_difference(tree, lambda values: bool(meaning(parsed, values))) is None, text


def is_literal(node):
    return isinstance(node, Bool) or (type(node) is Not and isinstance(node.operand, Bool))


def is_clause(node):
    return is_literal(node) or (type(node) is Or and all(map(is_literal, node.operands)))


def test_distributive_cnf_is_an_equivalent_conjunction_of_clauses():
    # Each equivalence and exclusive or may double the result; a few keep it small.
    for tree in RandomTrees(3, sums=False).trees(400, 3):
        if sum(isinstance(node, (Iff, Xor)) for node in [tree] + tree.rec_list_operands()) > 2:
            continue
        cnf = DistributiveCNF.to_cnf(tree)
        assert is_clause(cnf) or (type(cnf) is And and all(map(is_clause, cnf.operands))), str(cnf)
        assert first_difference(tree, lambda values: bool(meaning(cnf, values))) is None, str(tree)


def test_translation_agrees_with_evaluation():
    for tree in RandomTrees(4).trees(120, 4):
        cnf = Problem(tree).to_cnf_dimacs()
        mapping = cnf.var_manager.mapping
        with Solver(name="minisat22", bootstrap_with=cnf.clauses) as solver:
            def extends(values):
                return solver.solve(assumptions=[mapping[name] if values[name] else -mapping[name]
                                                 for name in NAMES if name in mapping])
            assert first_difference(tree, extends) is None, str(tree)


def test_truth_table_rows_hold_each_problems_meaning():
    generator = RandomTrees(5)
    for _ in range(60):
        constraints = [generator.trees(generator.rng.randint(1, 2), 3) for _ in range(generator.rng.randint(1, 3))]
        problems = [Problem() for _ in constraints]
        for problem, own in zip(problems, constraints):
            for constraint in own:
                problem.add_constr(constraint)
        order = [Bool(name) for name in generator.rng.sample(NAMES, 2)]
        lines = TruthTable(*problems)._truth_table(order).split("\n")
        columns = [cell.strip() for cell in lines[0].strip("| ").split("|")][:len(NAMES)]
        assert columns[:2] == [variable.name for variable in order]
        rows = [[int(cell) for cell in line.strip("| ").split("|")] for line in lines[2:]]
        variables = list(dict.fromkeys(columns[:2] + [name for p in problems for name in p.mapping]))
        assert len(rows) == 2 ** len(variables)
        for row, bits in zip(rows, itertools.product([0, 1], repeat=len(variables))):
            values = dict(zip(variables, map(bool, bits)))
            expected = [int(all(meaning(c, values) for c in own)) for own in constraints]
            assert row == list(bits) + expected, (variables, row, [str(c) for own in constraints for c in own])
