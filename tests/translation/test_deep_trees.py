import pytest

from brantel.modelling import And, Bool, If, Not, Or, Problem

DEPTH = 10 ** 4


def nested(wrap, names="abc"):
    tree = Bool("a")
    for level in range(DEPTH):
        tree = wrap(tree, Bool(names[level % len(names)]))
    return tree


@pytest.mark.parametrize("wrap", [
    lambda tree, _: ~tree,
    lambda tree, name: If(tree, name),
    lambda tree, name: If(name, tree),
    lambda tree, name: And(name, Or(Not(name), tree)),
], ids=["negations", "implications nested left", "implications nested right", "alternating and or"])
def test_a_deep_tree_translates_to_its_models(disagreements, wrap):
    assert disagreements(Problem(nested(wrap))) == []
