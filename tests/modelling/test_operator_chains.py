"""Long chains written with the operators: the nodes they build hold what
the constructors give, each step costs work in proportion to what it adds,
and a node's list stays its own however the chain branches."""
import copy
import functools
import operator
import pickle
import re
import sys
import threading
import weakref

import pytest

from brantel.modelling import Add, And, Bool, ExpressionProperties, Multiply, Or, Xor
from brantel.modelling import modelling
from brantel.modelling.modelling import AbelianSemiGroup

LENGTH = 300
NOT_BOOLEAN = "Unexpected non boolean operand in a boolean expression"


def names(count, prefix="v"):
    return [Bool("%s%d" % (prefix, i)) for i in range(count)]


def same_operands(node, expected):
    return len(node.operands) == len(expected) and all(a is b for a, b in zip(node.operands, expected))


@pytest.mark.parametrize("join, cls", [(operator.and_, And), (operator.or_, Or), (operator.xor, Xor),
                                       (operator.add, Add), (operator.mul, Multiply)])
def test_a_chain_is_the_node_its_constructor_builds(join, cls):
    leaves = names(LENGTH)
    left_fold = functools.reduce(join, leaves)
    assert type(left_fold) is cls and same_operands(left_fold, leaves)
    assert left_fold.exactly_equals(cls(*leaves))
    assert left_fold._properties.force_parenthesis is False
    assert all(left_fold._properties is not leaf._properties for leaf in leaves)
    # Folded from the right, each new operand goes after the chain's.
    right_fold = functools.reduce(lambda chain, leaf: join(leaf, chain), leaves)
    assert same_operands(right_fold, [leaves[1], leaves[0]] + leaves[2:])


def test_sums_of_weighted_literals_and_of_sums():
    xs, ys = names(LENGTH, "x"), names(LENGTH, "y")
    weighted = sum((i % 7 + 1) * x for i, x in enumerate(xs))
    assert type(weighted) is Add and weighted.operands[0] == 0 and len(weighted.operands) == LENGTH + 1
    assert all(type(term) is Multiply and term.operands == [i % 7 + 1, x]
               for i, (term, x) in enumerate(zip(weighted.operands[1:], xs)))
    both = (sum(xs) + 5) + sum(ys)
    assert same_operands(both, [0] + xs + [5, 0] + ys)
    assert (sum(xs) <= 3).left.exactly_equals(Add(0, *xs))


def test_a_branching_chain_keeps_every_node_as_built():
    a, b, c, d, e = names(5)
    base = a + b + c
    left = base + d
    right = base + e
    merged = left + right
    doubled = base + base
    assert same_operands(right, [a, b, c, e])
    assert same_operands(merged, [a, b, c, d, a, b, c, e])
    assert same_operands(left, [a, b, c, d])
    assert same_operands(doubled, [a, b, c, a, b, c])
    assert same_operands(base, [a, b, c])
    assert same_operands(base + e, [a, b, c, e])


def test_a_list_read_and_changed_is_what_the_next_step_merges_and_checks(abc, xyz):
    a, b, c = abc
    chain = a & b & c
    chain.operands.append(a)
    assert same_operands(chain & b, [a, b, c, a, b])
    later = a & b & c
    later.operands.append(xyz[0])
    with pytest.raises(TypeError, match=NOT_BOOLEAN):
        later & c
    # The list read is the node's own: other nodes of the chain do not see it.
    step = a | b
    grown = step | c
    grown.operands.append(xyz[0])
    assert same_operands(step | a, [a, b, a])


def test_lists_held_by_a_sum_are_unpacked_at_each_merge_as_before(xyz):
    x, y, z = xyz
    held = Add([[1, [2]]], x)
    assert held.operands == [[1, [2]], x]
    assert (held + y).operands == [1, [2], x, y]
    assert (held + y + z).operands == [1, 2, x, y, z]
    assert Add(x, y).unify([z, [3]], Add, True).operands == [x, y, z, [3]]
    assert (Add(x, y).unify([z, [3]], Add, True) + 4).operands == [x, y, z, 3, 4]


@pytest.mark.parametrize("join, cls", [(operator.and_, And), (operator.or_, Or), (operator.xor, Xor)])
def test_a_bad_operand_at_the_end_of_a_chain_fails_as_the_constructor_does(join, cls, xyz):
    chain = functools.reduce(join, names(LENGTH))
    with pytest.raises(TypeError, match="^%s$" % NOT_BOOLEAN):
        join(chain, xyz[0])
    with pytest.raises(TypeError, match="^%s$" % NOT_BOOLEAN):
        join(chain, Add(xyz))
    with pytest.raises(AttributeError) as raised:
        join(chain, 5)
    with pytest.raises(AttributeError) as by_constructor:
        cls(*chain.operands, 5)
    assert str(raised.value) == str(by_constructor.value)
    assert re.search("an operand of %s " % cls.__name__, str(raised.value))
    # The refused step left the chain to grow on as before.
    w = Bool("w")
    assert same_operands(join(chain, w), chain.operands + [w])


@pytest.mark.parametrize("join", [operator.and_, operator.or_, operator.xor])
def test_each_step_of_a_chain_checks_only_the_operands_it_adds(join, monkeypatch):
    checked = []
    query = modelling._boolean_query
    monkeypatch.setattr(modelling, "_boolean_query", lambda value, role: checked.append(value) or query(value, role))
    functools.reduce(join, names(LENGTH))
    assert len(checked) <= 2 * LENGTH


def test_each_step_of_a_sum_unpacks_only_what_it_adds(monkeypatch):
    unpacked = []
    unpack = AbelianSemiGroup._unpack_args
    monkeypatch.setattr(AbelianSemiGroup, "_unpack_args", lambda node, args: unpacked.append(len(args))
                        or unpack(node, args))
    sum(names(LENGTH)) + sum(names(LENGTH, "w"))
    assert sum(unpacked) <= 3 * LENGTH


def test_a_kept_apart_node_joins_a_chain_whole(abc):
    a, b, c = abc
    group = (b | c).with_properties(ExpressionProperties(force_parenthesis=True))
    chain = a | b | group | c
    assert same_operands(chain, [a, b, group, c])


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, lambda node: pickle.loads(pickle.dumps(node))])
def test_copies_and_pickles_of_a_chain_node_hold_its_operands(duplicate, abc):
    a, b, c = abc
    chain = a & b & c & a
    twin = duplicate(chain)
    assert twin.exactly_equals(And(a, b, c, a)) and type(twin.operands) is list
    assert same_operands(twin & b, list(twin.operands) + [b])
    assert same_operands(chain, [a, b, c, a])


def test_a_chain_node_pickles_as_one_built_by_its_constructor(abc):
    a, b, c = abc
    assert pickle.dumps(a | b | c | a) == pickle.dumps(Or(a, b, c, a))


def test_a_subclass_or_a_replaced_constructor_takes_the_constructor_road(abc, monkeypatch):
    a, b, c = abc

    class Conjunction(And):
        pass

    assert type(Conjunction(a, b) & c) is And
    built = []
    init = And.__init__
    monkeypatch.setattr(And, "__init__", lambda node, *args: built.append(args) or init(node, *args))
    a & b & c & a
    assert built == [(a, b), (a, b, c), (a, b, c, a)]



ADDED = Bool("m")
MUTATIONS = {
    "append": lambda operands: operands.append(ADDED),
    "slice assignment": lambda operands: operands.__setitem__(slice(0, 2), [ADDED]),
    "clear": list.clear,
}


@pytest.mark.parametrize("mutate", list(MUTATIONS.values()), ids=list(MUTATIONS))
@pytest.mark.parametrize("changed", range(4))
def test_changing_one_nodes_list_changes_no_other_node(mutate, changed):
    a, b, c, d, e, w = names(6)
    first = a & b & c
    second = first & d
    nodes = [first, second, first & e, second & a]
    expected = [[a, b, c], [a, b, c, d], [a, b, c, e], [a, b, c, d, a]]
    mutate(nodes[changed].operands)
    mutate(expected[changed])
    for node, operands in zip(nodes, expected):
        assert same_operands(node & w, operands + [w])
        assert same_operands(node, operands)


def test_operands_set_by_hand_are_what_the_node_holds_and_builds_on(abc):
    a, b, c = abc
    chain = a & b & c
    chain.operands = [c]
    assert same_operands(chain & a, [c, a])
    assert pickle.loads(pickle.dumps(chain)).exactly_equals(And(c))
    assert vars(copy.copy(chain)).keys() == vars(And(c)).keys()


def test_a_chain_node_hashes_prints_and_reads_as_its_constructors_node(abc):
    a, b, c = abc
    chain = a | ~b | c | a
    built = Or(a, ~b, c, a)
    assert (hash(chain), repr(chain), str(chain)) == (hash(built), repr(built), str(built))
    assert vars(chain).keys() == vars(built).keys()


def test_a_dropped_chain_frees_its_nodes_and_its_operands():
    terms = [3 * x for x in names(LENGTH)]
    probe = weakref.ref(terms[5])
    steps = []
    chain = terms[0]
    for term in terms[1:]:
        chain = chain + term
        steps.append(weakref.ref(chain))
    del terms, term
    assert [step() is not None for step in steps].count(True) == 1
    assert probe() is not None
    del chain
    assert probe() is None and all(step() is None for step in steps)


def test_threads_reading_one_chain_node_at_once_all_get_its_operands():
    # A switch after one thread has looked for the node's own list and
    # before it reads the chain lets another cut the list and drop the chain.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    a, b, c, d = names(4)
    failures = []

    def read_all(nodes, start):
        start.wait()
        for node in nodes:
            try:
                node.operands
            except AttributeError as error:
                failures.append(error)

    try:
        for _ in range(20):
            nodes = [a & b & c & d for _ in range(500)]
            start = threading.Barrier(4)
            readers = [threading.Thread(target=read_all, args=(nodes, start)) for _ in range(4)]
            for reader in readers:
                reader.start()
            for reader in readers:
                reader.join()
            assert all(same_operands(node, [a, b, c, d]) for node in nodes)
    finally:
        sys.setswitchinterval(interval)
    assert failures == []
