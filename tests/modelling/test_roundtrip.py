import itertools
import random

import pytest

from brantel.modelling import Bool, BoolConstant, If, Iff
from brantel.modelling.modelling import Expression

NAMES = ["a", "ORDER", "Truex", "IMPLIESx"]


def random_tree(rng, depth):
    """A Boolean tree built the way users build them: the operators for the
    connectives that have one, the constructors for the implications."""
    if depth == 0 or rng.random() < 0.2:
        return Bool(rng.choice(NAMES)) if rng.random() < 0.9 else BoolConstant(rng.random() < 0.5)
    kind = rng.choice(["and", "or", "xor", "not", "if", "iff"])
    if kind == "not":
        return ~random_tree(rng, depth - 1)
    left, right = random_tree(rng, depth - 1), random_tree(rng, depth - 1)
    if kind == "and":
        return left & right
    if kind == "or":
        return left | right
    if kind == "xor":
        return left ^ right
    if kind == "if":
        return If(left, right)
    return Iff(left, right)


def assignments():
    for values in itertools.product([False, True], repeat=len(NAMES)):
        yield dict(zip(NAMES, values))


@pytest.mark.parametrize("seed", range(20))
@pytest.mark.parametrize("mode", [None, "force"])
def test_printed_text_parses_back_to_the_same_tree(seed, mode):
    rng = random.Random(seed)
    for _ in range(25):
        tree = random_tree(rng, 5)
        text = tree.represent(mode)
        parsed = Bool.parse(text)
        assert parsed is not None, text
        assert parsed.exactly_equals(tree), (text, str(parsed))
        for interpretation in assignments():
            assert parsed.evaluate(interpretation) == tree.evaluate(interpretation), text


def random_sum(rng, depth):
    """A pseudo-Boolean term over Bool variables and small integers."""
    if depth == 0 or rng.random() < 0.25:
        return Bool(rng.choice(NAMES)) if rng.random() < 0.7 else rng.randint(-3, 3)
    kind = rng.choice(["+", "-", "*", "neg", "**"])
    if kind == "neg":
        return -random_sum(rng, depth - 1)
    left, right = random_sum(rng, depth - 1), random_sum(rng, depth - 1)
    if kind == "+":
        return left + right
    if kind == "-":
        return left - right
    if kind == "*":
        return left * right
    return left ** rng.randint(0, 2)


@pytest.mark.parametrize("seed", range(10))
def test_printed_comparisons_parse_back_to_the_same_tree(seed):
    rng = random.Random(seed)
    for _ in range(25):
        term = random_sum(rng, 4)
        if not isinstance(term, Expression):
            continue
        tree = rng.choice([term <= 2, term == 1, term > 0])
        parsed = Bool.parse(str(tree))
        assert parsed.exactly_equals(tree), (str(tree), str(parsed))
        for interpretation in assignments():
            assert parsed.evaluate(interpretation) == tree.evaluate(interpretation), str(tree)


@pytest.mark.parametrize("build", [
    lambda a, b, c: (a == b) == c,
    lambda a, b, c: (a < b) < c,
    lambda a, b, c: (a >= b) >= c,
])
def test_a_comparison_of_a_comparison_parses_back(build):
    tree = build(Bool("a"), Bool("b"), Bool("c"))
    parsed = Bool.parse(str(tree))
    assert parsed is not None and parsed.exactly_equals(tree), str(tree)
