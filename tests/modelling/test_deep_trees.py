import sys

import pytest

from brantel.modelling import And, Bool, If, Not, Or

DEPTH = 10 ** 4
NAMES = ["a", "b", "c", "d"]


def nested(wrap):
    tree = Bool("a")
    for level in range(DEPTH):
        tree = wrap(tree, Bool(NAMES[level % len(NAMES)]))
    return tree


DEEP_TREES = {
    "negations": lambda: nested(lambda tree, _: ~tree),
    "implications nested left": lambda: nested(lambda tree, name: If(tree, name)),
    "implications nested right": lambda: nested(lambda tree, name: If(name, tree)),
    "conjunctions nested right": lambda: nested(lambda tree, name: And(name, tree)),
    "alternating and or": lambda: nested(lambda tree, name: And(name, Or(Not(name), tree))),
}


@pytest.fixture(params=list(DEEP_TREES), scope="module")
def deep_tree(request):
    return DEEP_TREES[request.param]()


INTERPRETATIONS = [dict(zip(NAMES, values)) for values in [(True,) * 4, (False,) * 4, (True, False, False, True)]]


def test_a_deep_tree_prints_and_reads_back(deep_tree):
    limit = sys.getrecursionlimit()
    text = str(deep_tree)
    parsed = Bool.parse(text)
    assert str(parsed) == text
    for interpretation in INTERPRETATIONS:
        assert parsed.evaluate(interpretation) == deep_tree.evaluate(interpretation)
    assert sys.getrecursionlimit() == limit


def test_deep_negations_evaluate_to_the_variable():
    tree = DEEP_TREES["negations"]()
    assert str(tree) == "~" * DEPTH + "a"
    assert Bool.parse(str(tree)).exactly_equals(tree)
    assert [tree.evaluate({"a": value}) for value in (False, True)] == [False, True]
    # An error deep down leaves the recursion limit as it was.
    limit = sys.getrecursionlimit()
    with pytest.raises(KeyError):
        tree.evaluate({})
    assert sys.getrecursionlimit() == limit


@pytest.mark.parametrize("kind", list(DEEP_TREES))
def test_a_deep_tree_hashes_and_is_searched(kind):
    deep_tree = DEEP_TREES[kind]()
    assert hash(deep_tree) == hash(DEEP_TREES[kind]())
    assert deep_tree.find_exactly_equals(Bool("zz")) is None


def test_the_hash_of_a_shallow_tree_is_unchanged():
    a, b = Bool("a"), Bool("b")
    tree = a + 3 - Not(b)
    assert hash(tree) == hash(type(tree)) ^ hash(type(tree.left)) ^ hash(Bool) ^ hash(3) ^ hash(Not) ^ hash(Bool)
