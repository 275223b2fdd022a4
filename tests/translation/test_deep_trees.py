import pytest

from brantel.modelling import And, Bool, CNFTranslator, If, Not, Or, Problem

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



class Noted(And):
    """A conjunction that notes the level it is encoded at and its literal."""
    seen = []

    def tseytin(self, cnf_env):
        literal = super().tseytin(cnf_env)
        Noted.seen.append((cnf_env.encoding_level, literal))
        return literal


class Reversed(Or):
    """A disjunction that encodes its operands last to first."""

    def tseytin_operands(self, cnf_env):
        return [cnf_env.tseytin_encode(operand) for operand in reversed(self.list_operands())]


class Counting(CNFTranslator):
    def __init__(self):
        super().__init__()
        self.encoded = 0

    def tseytin_encode(self, expr):
        self.encoded += 1
        return super().tseytin_encode(expr)


def translation(tree, translator=None):
    translator = CNFTranslator() if translator is None else translator
    problem = Problem(tree)
    for variable in problem.mapping.values():
        translator.var(variable)
    for constraint in problem.constraints:
        translator.add_constr(constraint)
    return translator.max_var(), translator.formula.clauses


def mixed_chain(conjunction=And, disjunction=Or, every=2500):
    # A subclass's hook calls back into the translator, a nested call, so
    # the nodes of subclasses sit thousands of levels apart, deep down.
    tree = Bool("a")
    for level in range(DEPTH):
        name = Bool("abc"[level % 3])
        if level % every == 0:
            tree = conjunction(name, tree)
        elif level % every == 1:
            tree = disjunction(tree, ~name)
        else:
            tree = Or(tree, ~name)
    return Not(tree)


def test_encoding_hooks_of_subclasses_are_called_at_every_depth():
    Noted.seen = []
    assert translation(mixed_chain(conjunction=Noted)) == translation(mixed_chain())
    assert Noted.seen == [(10002, 4), (7502, 2504), (5002, 5004), (2502, 7504)]
    assert translation(mixed_chain(disjunction=Reversed)) == translation(
        mixed_chain(disjunction=lambda tree, name: Or(name, tree)))


def test_a_translator_of_its_own_encodes_every_node_through_its_hook():
    tree = If(Bool("a"), Bool("b"))
    for level in range(60):
        tree = If(Bool("abc"[level % 3]), tree) if level % 2 else Not(tree)
    counting = Counting()
    assert translation(tree, counting) == translation(tree)
    assert counting.encoded == 125
