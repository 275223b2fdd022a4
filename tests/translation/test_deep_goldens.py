"""Deep and shallow trees of every connective, checked against what the
modelling layer printed, evaluated and translated for them when it was
recorded (data/deep_trees.json): the text, the values and errors, and the
DIMACS of the translation with its numbering must stay exactly the same at
every depth, since stored files and callers rely on them.

Record again, only on purpose, with: python tests/translation/test_deep_goldens.py
"""
import hashlib
import io
import json
import pathlib

import pytest

from brantel.modelling import And, Bool, If, Iff, Not, Or, Problem, Xor
from brantel.modelling.modelling import Add, CNFTranslator, Expression

GOLDENS = pathlib.Path(__file__).with_name("data") / "deep_trees.json"
NAMES = "abcd"


def var(level):
    return Bool(NAMES[level % len(NAMES)])


def nest(depth, wrap, start=None):
    tree = Bool("a") if start is None else start
    for level in range(depth):
        tree = wrap(tree, level, depth)
    return tree


SHARED = And(Bool("b"), Not(Bool("c")))

# Each builds a tree `depth` levels deep from a connective or a mix of them.
CASES = {
    "implications nested right": lambda tree, i, n: If(var(i), tree),
    "implications nested left": lambda tree, i, n: If(tree, var(i)),
    "negations": lambda tree, i, n: ~tree,
    "conjunctions over sums": lambda tree, i, n: And(var(i), Or(~var(i + 1), tree, Add([var(i), var(i + 2),
                                                                                      ~var(i + 3)]) <= 1)),
    "wide and narrow xor": lambda tree, i, n: Xor(tree, var(i), ~var(i + 1)) if i % 3 == 0 else Xor(var(i), tree),
    "equivalences at the top": lambda tree, i, n: Iff(tree, var(i)) if i >= n - 5 else Or(tree, ~var(i)),
    "constants": lambda tree, i, n: Or(tree, var(i) & True) if i % 2 else And(False | var(i), tree),
    "shared operands": lambda tree, i, n: And(tree, Not(tree)) if i == n // 2 else Or(SHARED, And(tree, SHARED)),
    "equalities": lambda tree, i, n: Or(tree, Add([var(i), ~var(i + 1)]) == 1) if i % 2 else Not(tree),
    "a conjunction of disjunctions": lambda tree, i, n: And(Or(var(i), tree), Or(~var(i), var(i + 1)))
    if i == n - 1 else Or(And(var(i), tree), ~var(i + 2)),
    "a sum that cannot be normalised": lambda tree, i, n: Or(tree, Add([var(i), If(var(i), var(i + 1))]) <= 1)
    if i == n // 2 else If(var(i), tree),
}
DEPTHS = [1, 2, 63, 64, 65, 700]
DEEP = 10 ** 5
INTERPRETATIONS = [
    {name: True for name in NAMES},
    {name: False for name in NAMES},
    {"a": True, "b": False, "c": True, "d": False},
    {"a": False, "b": True, "c": False},
    {"a": True, "b": True, "c": 2, "d": Bool("z")},
]


def digest(text):
    return hashlib.sha256(text.encode()).hexdigest()


def outcome(action):
    try:
        value = action()
    except Exception as error:
        return [type(error).__name__, str(error)]
    # A node as a value: an interpretation that maps a name to a node.
    return "node " + str(value) if isinstance(value, Expression) else value


def translation(problem):
    try:
        cnf = problem.to_cnf_dimacs()
    except Exception as error:
        # Again by hand, to see where the failure left the translator.
        translator = CNFTranslator()
        for variable in problem.mapping.values():
            translator.var(variable)
        with pytest.raises(type(error)):
            for constraint in problem.constraints:
                translator.add_constr(constraint)
        return {"error": [type(error).__name__, str(error)], "levels": [translator.encoding_level,
                                                                     translator.implicit_cnf_level],
                "max_var": translator.max_var(), "clauses": digest(repr(translator.formula.clauses))}
    stream = io.StringIO()
    cnf.write_dimacs(stream)
    return {"dimacs": digest(stream.getvalue()), "clauses": len(cnf.clauses), "max_var": cnf.max_var(),
            "pool": [list(item) for item in sorted(cnf.var_manager.mapping.items())], "mapping": list(problem.mapping)}


def observed(case, depth):
    tree = nest(depth, CASES[case])
    problem = Problem(tree)
    return {
        "text": digest(str(tree)),
        "latex": digest(tree.represent(latex=True)),
        "forced": digest(tree.represent(parenthesis="force")),
        "values": [outcome(lambda: tree.evaluate(interpretation)) for interpretation in INTERPRETATIONS],
        "translation": translation(problem),
    }


def recorded():
    return json.loads(GOLDENS.read_text())


@pytest.mark.parametrize("depth", DEPTHS)
@pytest.mark.parametrize("case", list(CASES))
def test_a_tree_prints_evaluates_and_translates_as_recorded(case, depth):
    assert observed(case, depth) == recorded()["%s, %d" % (case, depth)]


def test_a_very_deep_chain_translates_as_recorded():
    tree = nest(DEEP, CASES["implications nested right"])
    assert translation(Problem(tree)) == recorded()["implications nested right, %d" % DEEP]["translation"]


def test_the_smallest_trees_print_as_recorded():
    # Readable texts beside the digests, so that a change is seen here first.
    texts = {case: str(nest(2, wrap)) for case, wrap in CASES.items()}
    assert texts == recorded()["texts"]


if __name__ == "__main__":
    goldens = {"%s, %d" % (case, depth): observed(case, depth) for case in CASES for depth in DEPTHS}
    goldens["implications nested right, %d" % DEEP] = {
        "translation": translation(Problem(nest(DEEP, CASES["implications nested right"])))}
    goldens["texts"] = {case: str(nest(2, wrap)) for case, wrap in CASES.items()}
    GOLDENS.write_text(json.dumps(goldens, indent=1, sort_keys=True) + "\n")
