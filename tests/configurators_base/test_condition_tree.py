import random

import pytest

from brantel.blackbox import BlackBox
from brantel.tuning import ac, Bool, Choice, Condition, Dict, Int, Real

RECURSIVE = ("Configurators generally do not support recursive constraints.\n"
             "Constraints have to form a tree. i.e Choice cannot become self recursive")


def _two_options():
    first = Int(0, 3, default=1)
    return Choice(first, Real(0.0, 1.0, default=0.5), default=first)


def _nested(depth):
    """A choice whose first option holds the next choice, `depth` deep; each
    level's second option holds one parameter."""
    inner = Dict({"p": Int(0, 3, default=1)})
    for level in range(depth):
        leaf = Dict({"q" + str(level): Bool(default=True)})
        inner = Dict({"c" + str(level): Choice(inner, leaf, default=leaf)})
    return inner


def _conditioned(rows):
    """A black-box class with three parameters and the given conditions,
    written as (child, parent, value) over its own parameter names."""
    class Conditioned(BlackBox):
        config = {name: Int(0, 3, default=1) for name in ("a", "b", "c")}

        @classmethod
        def get_constraints(cls):
            constraints = {name: {} for name in cls.config}
            constraints["___self"] = [Condition(*row) for row in rows]
            return constraints
    return Conditioned


def test_no_conditions(make_task, modes_cls):
    task = make_task(global_cfg=[modes_cls])
    assert task._generate_constraints_to_config() == []
    assert task._generate_constraints_tree() == ({}, {})


def test_one_choice_keeps_both_rows(make_task):
    @ac
    def entry(c: _two_options()):
        return c
    by_param, by_child = make_task(gavrel=entry)._generate_constraints_tree()
    first = Condition("_1_0__c__option0", "_0_0__c__choice", "0")
    second = Condition("_2_0__c__option1", "_0_0__c__choice", "1")
    assert by_param == {"_0_0__c__choice": [first, second]}
    assert by_child == {"_1_0__c__option0": first, "_2_0__c__option1": second}


def test_nested_choices_hang_under_the_nearest_choice(make_task):
    @ac
    def entry(top: _nested(3)):
        return top
    task = make_task(gavrel=entry)
    to_mangled = task._get_mangle_name()

    def name(*path):
        return to_mangled[":SEP:".join(("0", "top") + path)]

    c2 = ("c2", "choice")
    c1 = ("c2", "option0", "c1", "choice")
    c0 = ("c2", "option0", "c1", "option0", "c0", "choice")
    p = ("c2", "option0", "c1", "option0", "c0", "option0", "p")
    by_param, by_child = task._generate_constraints_tree()

    assert by_child[name(*p)] == Condition(name(*p), name(*c0), "0")
    assert by_child[name(*c0)] == Condition(name(*c0), name(*c1), "0")
    assert by_child[name(*c1)] == Condition(name(*c1), name(*c2), "0")
    q0 = ("c2", "option0", "c1", "option0", "c0", "option1", "q0")
    assert by_child[name(*q0)] == Condition(name(*q0), name(*c0), "1")
    # The outermost choice still lists every row that names it.
    assert {row.child for row in by_param[name(*c2)]} >= {name(*p), name(*c0), name(*c1), name(*q0)}
    assert all(isinstance(row.value, str) for row in by_child.values())


def test_configurables_never_prune_each_other(make_task):
    @ac
    def entry(c: _two_options()):
        return c
    Conditioned = _conditioned([("b", "a", "1"), ("c", "b", "2")])
    by_param, by_child = make_task(gavrel=entry, global_cfg=[Conditioned])._generate_constraints_tree()
    assert list(by_child) == ["_1_0__c__option0", "_2_0__c__option1", "_4_1__b", "_5_1__c"]
    assert by_child["_5_1__c"] == Condition("_5_1__c", "_4_1__b", "2")


def test_parameters_conditioned_on_each_other_pass(make_task):
    Conditioned = _conditioned([("a", "b", "1"), ("b", "a", "2")])
    _, by_child = make_task(gavrel=Conditioned)._generate_constraints_tree()
    assert by_child == {"_0_0__a": Condition("_0_0__a", "_1_0__b", "1"),
                        "_1_0__b": Condition("_1_0__b", "_0_0__a", "2")}


@pytest.mark.parametrize("rows", [
    [("c", "a", "1"), ("c", "b", "2")],
    # Each parent depends on the other: both of c's conditions are pruned.
    [("c", "a", "1"), ("c", "b", "2"), ("a", "b", "0"), ("b", "a", "0")],
], ids=["two-parents", "cycle"])
def test_conditions_that_are_no_tree_are_refused(make_task, rows):
    task = make_task(gavrel=_conditioned(rows))
    with pytest.raises(ValueError) as raised:
        task._generate_constraints_tree()
    assert str(raised.value) == RECURSIVE


def test_condition_on_a_parameter_outside_the_table(make_task):
    task = make_task(gavrel=_conditioned([("c", "zzz", "1")]))
    with pytest.raises(KeyError, match="0:SEP:zzz"):
        task._generate_constraints_tree()


def _pruned_pairwise(rows):
    """The nearest-parent pruning as first written: every child's condition
    against every parent of the whole space."""
    def depends_on(i, j, edges):
        return i in edges and any(row.param == j for row in edges[i])

    by_param, expanded = {}, {}
    for row in rows:
        by_param.setdefault(row.param, []).append(row)
        expanded.setdefault(row.child, []).append(row)
    by_child = {child: list(child_rows) for child, child_rows in expanded.items()}
    for i, child_rows in expanded.items():
        for row in child_rows:
            for k in by_param:
                if depends_on(row.param, k, expanded) and depends_on(i, k, expanded):
                    by_child[i] = [kept for kept in by_child[i] if kept.param != k]
    return by_param, by_child


def test_pruning_matches_the_pairwise_walk_on_random_graphs(make_task):
    # Chains, diamonds, self-conditions, cycles and children of two parents.
    names = "abcdef"
    rng = random.Random(5)
    for _ in range(300):
        rows = {(rng.choice(names), rng.choice(names), str(rng.randint(0, 2))) for _ in range(rng.randint(1, 9))}

        class Conditioned(BlackBox):
            config = {name: Int(0, 3, default=1) for name in names}

            @classmethod
            def get_constraints(cls, rows=sorted(rows)):
                constraints = {name: {} for name in cls.config}
                constraints["___self"] = [Condition(*row) for row in rows]
                return constraints
        task = make_task(gavrel=Conditioned)
        by_param, by_child = _pruned_pairwise(task._generate_constraints_to_config())
        if any(len(kept) != 1 for kept in by_child.values()):
            with pytest.raises(ValueError, match="recursive constraints"):
                task._generate_constraints_tree()
        else:
            assert task._generate_constraints_tree() == (by_param, {c: kept[0] for c, kept in by_child.items()})
