import pytest

from brantel.blackbox import BlackBox, SystemBlackBox
from brantel.tuning import ac, Int, Real, Bool, Categorical, Dict
from brantel.tuning.configurators.pavrine import Pavrine


def _leaf(kind):
    return {"type": kind, "domain": [], "default": None}


@pytest.mark.parametrize("kind, raw, cast", [
    ("integer", "7", 7),
    ("integer", 2.9, 2),
    ("real", "1e-3", 0.001),
    ("real", "5", 5.0),
    ("categorical", 3, "3"),
    ("ordinal", 3, "3"),
    ("bool", "False", False),
    ("bool", "True", True),
])
def test_values_are_cast_by_parameter_type(kind, raw, cast):
    result = Pavrine.cast_params({"p": raw}, {"p": _leaf(kind)})
    assert result == {"p": cast} and type(result["p"]) is type(cast)


@pytest.mark.parametrize("cfg, params, error", [
    ({"p": "7.0"}, {"p": _leaf("integer")}, ValueError),
    ({"p": "maybe"}, {"p": _leaf("bool")}, ValueError),
    ({"p": "1"}, {"p": _leaf("unknown")}, KeyError),
    ({"p": "1"}, {"q": _leaf("integer")}, KeyError),
    ({"p": "1"}, {"p": {"domain": [0, 1]}}, KeyError),
])
def test_values_that_cannot_be_cast_are_refused(cfg, params, error):
    with pytest.raises(error):
        Pavrine.cast_params(cfg, params)


def test_groups_are_cast_with_their_own_description():
    cfg = {"sub": {"x": "2", "inner": {"flag": "True"}}, "c": {"choice": "1"}}
    params = {"sub": {"x": _leaf("integer"), "inner": {"flag": _leaf("bool")}},
              "c": {"choice": _leaf("categorical")}}
    assert Pavrine.cast_params(cfg, params) == {"sub": {"x": 2, "inner": {"flag": True}}, "c": {"choice": "1"}}
    assert cfg["sub"]["x"] == "2"


@pytest.fixture
def parts():
    """A fresh entry point and black-box class per test: configuring them
    changes process-wide defaults."""
    @ac
    def entry(x, group: Dict({"on": Bool(default=True)}), alpha: Int(0, 10) = 3):
        return x, alpha, group["on"]

    class Solver(BlackBox):
        config = {"mode": Categorical("a", "b", default="a"), "rate": Real(0.0, 1.0, default=0.5)}

    return entry, Solver


def test_configure_installs_cast_values_on_function_and_class(make_task, parts):
    entry, Solver = parts
    task = make_task(gavrel=entry, global_cfg=[Solver])
    assert task.configure({"0:SEP:alpha": "7", "0:SEP:group:SEP:on": "False",
                           "_1_:SEP:mode": "b", "1:SEP:rate": "1e-3"}) is None
    assert entry("i") == ("i", 7, False)
    assert task.run_raw("j") == ("j", 7, False)
    assert Solver().get("mode") == "b" and Solver().get("rate") == 0.001


def test_configure_sets_a_black_box_object_own_values(make_task, parts):
    _, Solver = parts
    solver = Solver()
    task = make_task(gavrel=solver)
    task.configure({"0:SEP:mode": "b"})
    assert solver.get("mode") == "b"
    assert Solver().get("mode") == "a"


def test_empty_configuration_touches_nothing(make_task, parts):
    entry, Solver = parts
    task = make_task(gavrel=entry, global_cfg=[Solver])
    task.configure({})
    assert entry("i") == ("i", 3, True) and Solver().get("mode") == "a"


@pytest.mark.parametrize("config, error, message", [
    ([("0:SEP:alpha", "1")], TypeError, "Argument config should be a dict"),
    ({"0:SEP:alpha": "1", "0": "2"}, ValueError, "Unexpected nested configuration"),
    ({"x:SEP:alpha": "1"}, ValueError, None),
    ({"5:SEP:alpha": "1"}, IndexError, None),
    ({"-1:SEP:mode": "b"}, IndexError, None),
    ({"0:SEP:gamma": "1"}, KeyError, None),
    ({"0:SEP:alpha": "1.5"}, ValueError, None),
])
def test_bad_configurations_are_refused(make_task, parts, config, error, message):
    entry, Solver = parts
    task = make_task(gavrel=entry, global_cfg=[Solver])
    with pytest.raises(error) as raised:
        task.configure(config)
    if message is not None:
        assert str(raised.value) == message
    assert Solver().get("mode") == "a"


def test_configurable_of_no_known_kind_is_refused(make_task, parts):
    entry, Solver = parts
    task = make_task(gavrel=entry, global_cfg=[Solver])
    task.global_cfg[1] = 42
    with pytest.raises(TypeError, match="^Unexpected configurable 42$"):
        task.configure({"1:SEP:mode": "b"})


def test_command_line_needs_a_system_black_box(make_task):
    task = make_task()
    with pytest.raises(TypeError) as raised:
        task._get_command("inst.cnf", 1)
    assert str(raised.value) == ("Can only extract commands from SystemBlackBox.\n"
                                 "Failed to extract command from PythonBlackBox")


def test_command_line_of_a_configured_system_black_box(make_task):
    class Echo(SystemBlackBox):
        config = {"alpha": Int(0, 10, default=3)}

    echo = Echo(["/bin/echo", SystemBlackBox.Instance, SystemBlackBox.Seed])
    task = make_task(gavrel=echo, input_data=["inst.cnf"])
    task.configure({"0:SEP:alpha": "7"})
    assert task._get_command("inst.cnf", 5) == ["/bin/echo", "inst.cnf", "5", "--alpha=7"]
