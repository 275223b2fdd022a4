import subprocess
import sys

import pytest

from brantel.modelling import And, Bool, Expression, If, Not, Or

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


VERY_DEEP = 10 ** 5


def chain(depth, leaf=None):
    tree = Bool("a") if leaf is None else leaf
    for level in range(depth):
        tree = If(Bool(NAMES[level % len(NAMES)]), tree)
    return tree


def test_very_deep_trees_are_compared_searched_mapped_and_evaluated():
    # Checked as plain truth values: a failing assertion on the trees
    # themselves would print them whole.
    leaf = Bool("a")
    tree, twin = chain(VERY_DEEP, leaf=leaf), chain(VERY_DEEP)
    assert (tree.exactly_equals(twin), hash(tree) == hash(twin)) == (True, True)
    # A match at the bottom is reported as the operand of the root above it.
    assert tree.find_exactly_equals(Not(leaf)) is None
    assert tree.find_exactly_equals(leaf) is tree.right
    negated = tree.map_tree(lambda node: ~node if node is leaf else node)
    assert (negated.exactly_equals(tree), negated.exactly_equals(chain(VERY_DEEP, leaf=~leaf))) == (False, True)
    everything = dict.fromkeys(NAMES, True)
    assert (tree.evaluate(everything), negated.evaluate(everything)) == (True, False)
    # The first premise is false: nothing below it is looked up.
    assert tree.evaluate({"d": False}) is True
    with pytest.raises(KeyError, match="'a'"):
        tree.evaluate(dict.fromkeys("bcd", True))


class Probe(Bool):
    """A leaf that notes the recursion limit in force when it is reached."""
    limits = []

    def evaluate(self, interpretation):
        Probe.limits.append(sys.getrecursionlimit())
        return interpretation[self.name]

    def __str__(self):
        Probe.limits.append(sys.getrecursionlimit())
        return self.name


def test_the_recursion_limit_stays_as_it_is_inside_a_deep_tree():
    Probe.limits = []
    tree = chain(DEPTH, leaf=Probe("a"))
    tree.evaluate(dict.fromkeys(NAMES, True))
    str(tree)
    assert Probe.limits == [sys.getrecursionlimit()] * 2


THREADED = """
import sys, threading, time
from brantel.modelling import Bool, If, Problem

def chain(depth):
    tree = Bool("a")
    for _ in range(depth):
        tree = If(Bool("b"), tree)
    return tree

nested = []
for _ in range(200000):
    nested = [nested]
refused = []

def recurse_in_c():
    while True:
        try:
            repr(nested)
        except RecursionError:
            refused.append(True)

threading.Thread(target=recurse_in_c, daemon=True).start()
time.sleep(0.2)
tree = chain(20000)
tree.evaluate({"a": True, "b": True})
tree.exactly_equals(chain(20000))
tree.find_exactly_equals(Bool("z"))
str(tree)
Problem(tree).to_cnf_dimacs()
print(bool(refused))
"""


def test_deep_trees_leave_the_c_recursion_of_other_threads_guarded():
    # Another thread's C recursion past the limit must still end in
    # RecursionError while this one walks deep trees, not overflow its stack.
    done = subprocess.run([sys.executable, "-c", THREADED], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout.strip()) == (0, "True"), done.stderr[-2000:]


class Lenient(Or):
    """A disjunction that takes an operand it cannot evaluate as false."""

    @staticmethod
    def _evaluate_constant(a, interpretation):
        try:
            return Expression._evaluate_constant(a, interpretation)
        except KeyError:
            return False


class Flipped(Not):
    def evaluate(self, interpretation):
        return not super().evaluate(interpretation)


def test_evaluation_hooks_of_subclasses_are_called_at_every_depth():
    # Every premise holds, so the value is that of the node at the bottom.
    everything = dict.fromkeys(NAMES, True)
    tree = chain(DEPTH, leaf=Lenient(chain(DEPTH, leaf=Bool("zz")), Bool("e")))
    assert [tree.evaluate(dict(everything, e=value)) for value in (True, False)] == [True, False]
    assert chain(DEPTH, leaf=Flipped(chain(DEPTH))).evaluate(everything) is True


class AnyName(Bool):
    def exactly_equals(self, o):
        return isinstance(o, AnyName)


class Opaque(And):
    def find_exactly_equals(self, o):
        return None


class Frozen(And):
    def map_tree(self, fn):
        return self


def test_structure_hooks_of_subclasses_are_called_at_every_depth():
    assert chain(DEPTH, leaf=AnyName("a")).exactly_equals(chain(DEPTH, leaf=AnyName("b")))
    assert not chain(DEPTH, leaf=AnyName("a")).exactly_equals(chain(DEPTH, leaf=Bool("a")))
    hidden = chain(DEPTH, leaf=Opaque(Bool("a"), Bool("zz")))
    assert hidden.find_exactly_equals(Bool("zz")) is None
    assert chain(DEPTH, leaf=And(Bool("a"), Bool("zz"))).find_exactly_equals(Bool("zz")) is not None
    frozen = Frozen(Bool("a"), Bool("b"))
    mapped = chain(DEPTH, leaf=frozen).map_tree(lambda node: ~node if isinstance(node, Bool) else node)
    assert mapped.find_exactly_equals(Not(Bool("b"))) is not None
    bottom = mapped
    while isinstance(bottom, If):
        bottom = bottom.right
    assert bottom is frozen
