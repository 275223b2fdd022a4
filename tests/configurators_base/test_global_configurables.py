import functools

import pytest

from brantel.blackbox import BlackBox, PythonBlackBox, SystemBlackBox
from brantel.tuning import ac, Int
from brantel.tuning.configurators.pavrine import Pavrine


@ac
def other(gamma: Int(0, 4) = 1):
    return gamma


def undecorated(x=1):
    return x


class Plain:
    pass


class Tunable(BlackBox):
    config = {"k": Int(0, 9, default=1)}


class Echo(SystemBlackBox):
    config = {"alpha": Int(0, 10, default=3)}

    def __init__(self):
        super().__init__(["/bin/echo", SystemBlackBox.Instance])


class OwnRun(Echo):
    def run(self, instance, seed=None):
        return None


class InheritsOwnRun(OwnRun):
    pass


class Marked:
    """Neither function nor class, but carries the decorator's mark."""
    _global_cnfg_fn = other._global_cnfg_fn

    def __call__(self, gamma: Int(0, 4) = 1):
        return gamma


def _same_name_class():
    class Tunable(BlackBox):
        config = {"k": Int(0, 9, default=1)}
    return Tunable


SYSTEM_KEYWORD_MESSAGE = ("If gavrel is a BlackBox (object or class) we expect to pass the data_kwarg instance as "
                          "instance, not as file\nPlease, set data_kwarg to None")


@pytest.mark.parametrize("gavrel, given, expected", [
    (undecorated, (None, None), (None, None)),
    (Tunable(), ("x", None), ("x", None)),
    (Tunable, ("path", "s"), ("path", "s")),
    (Echo(), (None, None), ("instance", "seed")),
    (Echo, ("instance", None), ("instance", "seed")),
    (Echo, (None, "seed"), ("instance", "seed")),
])
def test_keyword_pair_follows_the_entry_point_kind(gavrel, given, expected):
    assert Pavrine.get_gavrel_kwargs(gavrel, *given, ["a.cnf"]) == expected


@pytest.mark.parametrize("gavrel, given, input_data, message", [
    (Echo, ("file", None), ["a.cnf"], SYSTEM_KEYWORD_MESSAGE),
    (Echo(), (None, "s"), ["a.cnf"], SYSTEM_KEYWORD_MESSAGE.replace("data_kwarg", "seed_kwarg")
     .replace("as instance", "as seed").replace("as file", "as s")),
    (Echo, ("file", None), None, "A SystemBlackBox gavrel always requires input data to be passed"),
    (undecorated, (3, None), None, "Expected data_kwarg to be None or a string"),
    (Echo, (3, "bad"), ["a.cnf"], "Expected data_kwarg to be None or a string"),
    (Echo, ("instance", 3), ["a.cnf"], "Expected seed_kwarg to be None or a string"),
])
def test_keyword_pair_is_refused(gavrel, given, input_data, message):
    with pytest.raises(ValueError) as raised:
        Pavrine.get_gavrel_kwargs(gavrel, *given, input_data)
    assert str(raised.value) == message


def test_function_entry_point_is_configurable_zero_and_runs_wrapped(make_task, tuned_fn):
    configurables = [other, Tunable]
    task = make_task(global_cfg=configurables)
    assert task.global_cfg == [tuned_fn, other, Tunable]
    assert configurables == [other, Tunable]
    assert isinstance(task.gavrel, PythonBlackBox) and task.gavrel.fn is tuned_fn


@pytest.mark.parametrize("gavrel", [Tunable, Tunable(), Echo()], ids=["class", "object", "system-object"])
def test_other_entry_points_are_held_as_given(make_task, gavrel):
    task = make_task(gavrel=gavrel, input_data=["a.cnf"], data_kwarg="instance")
    assert task.gavrel is gavrel and task.global_cfg == [gavrel]


# Marked: only functions are wrapped, so it stays as given.
@pytest.mark.parametrize("gavrel", [SystemBlackBox, InheritsOwnRun, InheritsOwnRun(), Marked()])
def test_entry_points_accepted_by_the_classification(make_task, gavrel):
    task = make_task()
    task._init_global_cfg(gavrel, [other])
    assert task.global_cfg == [gavrel, other] and task.gavrel is gavrel


def test_marked_object_and_same_named_classes_are_valid_configurables(make_task):
    twin = _same_name_class()
    marked = Marked()
    task = make_task(global_cfg=[Tunable, twin, marked])
    assert task.global_cfg[1:] == [Tunable, twin, marked]


REPEATED = ("Object other is is repeated as global configuration.\nThat should not happen.\n"
            "If you want to configure something depending on the context use a local configurable "
            "(CfgCall/CfgCls/CfgObj).")


@pytest.mark.parametrize("gavrel, configurables, message", [
    ("tuned", [undecorated], "Function undecorated missing configurable decorator"),
    ("tuned", [Plain], "Class Plain is not a blackbox class"),
    ("tuned", [Tunable()], "Received object blackbox <class '" + __name__ + ".Tunable'> as configurable. "
     "This is not valid.\nYou can only pass as configurables blackbox classes or configurable functions.\n"
     "You CAN pass blackbox objects as a configurable GAVREL. But not as an object in general"),
    ("tuned", [other, 3], "Object 3 is neither of [a configurable function OR a blackbox class OR a blackbox object]"),
    (len, [], "Gavrel of type <class 'builtin_function_or_method'> is neither of "
     "[a function OR a blackbox class OR a blackbox object]"),
    (functools.partial(undecorated, 2), [], "Gavrel of type <class 'functools.partial'> is neither of "
     "[a function OR a blackbox class OR a blackbox object]"),
    (Tunable().run, [], "Gavrel of type <class 'method'> is neither of "
     "[a function OR a blackbox class OR a blackbox object]"),
    (Plain, [], "Gavrel of type <class 'type'> is neither of [a function OR a blackbox class OR a blackbox object]"),
    (OwnRun, [], "Overriding run method on the gavrel system black box is not supported!"),
    (OwnRun(), [], "Overriding run method on the gavrel system black box is not supported!"),
    ("tuned", [other, other], REPEATED),
    ("tuned", [other, Tunable, other], REPEATED),
    (other, [Tunable, other], REPEATED),
    (other, [other], "Object other is is repeated as global configuration becausethe gavrel is made automatically "
     "configurable.\nPlease remove the gavrel from the list of configurables"),
    # The first bad configurable in the caller's order is the one reported.
    ("tuned", [Plain, undecorated], "Class Plain is not a blackbox class"),
])
def test_entry_point_and_configurables_are_refused(make_task, tuned_fn, gavrel, configurables, message):
    gavrel = tuned_fn if gavrel == "tuned" else gavrel
    with pytest.raises(TypeError) as raised:
        make_task(gavrel=gavrel, global_cfg=configurables, input_data=["a.cnf"], data_kwarg="instance")
    assert str(raised.value) == message
