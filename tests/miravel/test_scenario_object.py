import pytest

from brantel.blackbox import (BlackBox, BlackBoxRedirection, ExecutionConstraints, PythonBlackBox,
                              RunSolver, SystemBlackBox)
from brantel.miravel import Miravel


def module_function(x, y=0):
    return x + y


class Counting(BlackBox):
    created = 0

    def __init__(self):
        super().__init__()
        Counting.created += 1

    def run(self, *args, **kwargs):
        return self, args, kwargs


class NeedsArguments(BlackBox):
    def __init__(self, value):
        super().__init__()
        self.value = value


class Holder:
    def method(self):
        pass


@pytest.mark.parametrize("runnable, shown", [
    (Holder().method, "method"),
    (len, "len"),
    (int, "int"),
    (Holder, "Holder"),
    (3, "3"),
])
def test_a_value_that_is_no_runnable_is_named_in_the_error(constraints, runnable, shown):
    with pytest.raises(TypeError) as raised:
        Miravel({"bad": runnable}, constraints, module_function)
    assert str(raised.value) == "Runnable " + shown + " is neither of [a function OR a blackbox (class OR object)]"


def test_functions_blackbox_classes_and_objects_are_runnables(constraints):
    runnables = {"lambda": lambda: 1, "function": module_function, "class": BlackBox,
                 "object": PythonBlackBox(module_function)}
    scenario = Miravel(runnables, constraints, module_function)
    runnables.pop("lambda")
    assert list(scenario.runnables) == ["lambda", "function", "class", "object"]
    assert scenario.runnables["object"] is runnables["object"]
    assert Miravel({}, constraints, module_function).runnables == {}


def test_runnables_must_be_a_dictionary_and_are_checked_before_the_constraints(constraints):
    with pytest.raises(ValueError, match="^Expected runnables as dictionary$"):
        Miravel([module_function], constraints, module_function)
    with pytest.raises(ValueError, match="^Expected runnables as dictionary$"):
        Miravel([module_function], None, module_function)
    with pytest.raises(AttributeError):
        Miravel(object(), constraints, module_function)


def test_constraints_are_required(constraints, tmp_path, monkeypatch):
    with pytest.raises(TypeError) as raised:
        Miravel({}, None, module_function)
    assert str(raised.value) == "Expected constraints to be ExecutionConstraints, found <class 'NoneType'>"
    monkeypatch.chdir(tmp_path)
    scenario = Miravel({}, constraints, module_function)
    assert scenario.constraints is constraints
    assert scenario.at_creation_cwd == str(tmp_path)
    with pytest.raises(ValueError, match="^Scenario directory not yet defined for this scenario$"):
        scenario.scenario_dir


@pytest.mark.parametrize("value, expected", [
    (BlackBox, True), (SystemBlackBox, True), (Counting, True),
    (Counting(), False), (module_function, False), (int, False), (None, False),
])
def test_blackbox_class_test(value, expected):
    assert Miravel._is_kestrum_cls(value) is expected


def test_run_raw_calls_functions_and_makes_a_new_object_per_class_run(constraints):
    shared = Counting()
    scenario = Miravel({"add": module_function, "cls": Counting, "obj": shared}, constraints, module_function)
    assert scenario.run_raw("add", 2, y=3) == 5
    first, args, kwargs = scenario.run_raw("cls", 1, key="v")
    second, _, _ = scenario.run_raw("cls")
    assert first is not second and isinstance(first, Counting)
    assert (args, kwargs) == ((1,), {"key": "v"})
    assert scenario.run_raw("obj")[0] is shared
    with pytest.raises(KeyError):
        scenario.run_raw("missing")


def test_a_class_that_cannot_be_built_without_arguments_is_reported(constraints):
    scenario = Miravel({"needs": NeedsArguments}, constraints, module_function)
    with pytest.raises(TypeError) as raised:
        scenario.run_raw("needs")
    assert str(raised.value).startswith(
        "Exeception while trying to instantiate the BlackBox class: <NeedsArguments> in running\n")
    assert isinstance(raised.value.__cause__, TypeError)


def test_run_raw_of_a_system_blackbox_writes_to_the_console_without_limits(constraints, tmp_path, capfd):
    box = SystemBlackBox(["/bin/echo", "solving", SystemBlackBox.Instance], constraints=constraints)
    scenario = Miravel({"echo": box}, constraints, module_function)
    log = tmp_path / "log.txt"
    assert scenario.run_raw("echo", "inst.cnf", stdout=str(log), stderr=BlackBoxRedirection.Default) is None
    assert capfd.readouterr().out == "solving inst.cnf\n"
    assert not log.exists()
    assert box.completed_enforcer is None
    assert box.completed.args == ["/bin/echo", "solving", "inst.cnf"]


class Configured(SystemBlackBox):
    config = {"level": {"type": "integer", "domain": [0, 9], "default": 3}}

    def __init__(self):
        super().__init__(["/bin/echo", SystemBlackBox.Instance, "--seed", SystemBlackBox.Seed])


def test_get_command_substitutes_and_appends_the_configuration(constraints):
    scenario = Miravel({"cfg": Configured}, constraints, module_function)
    assert scenario.get_command("cfg", "a.cnf") == ["/bin/echo", "a.cnf", "--seed", "1", "--level=3"]
    assert scenario.get_command("cfg", "a.cnf", 7) == ["/bin/echo", "a.cnf", "--seed", "7", "--level=3"]


def test_get_command_uses_the_limits_of_the_blackbox_not_of_the_scenario(constraints):
    limited = SystemBlackBox(["/bin/echo", SystemBlackBox.WallTime], constraints=constraints)
    unlimited = SystemBlackBox(["/bin/echo", SystemBlackBox.WallTime])
    scenario = Miravel({"limited": limited, "unlimited": unlimited}, constraints, module_function)
    assert scenario.get_command("limited", "a.cnf") == ["/bin/echo", "10"]
    with pytest.raises(ValueError, match="^Failed to substitute wall_time$"):
        scenario.get_command("unlimited", "a.cnf")


@pytest.mark.parametrize("runnable, name", [
    (PythonBlackBox(module_function), "PythonBlackBox"),
    (module_function, "function"),
])
def test_get_command_needs_a_system_blackbox(constraints, runnable, name):
    scenario = Miravel({"r": runnable}, constraints, module_function)
    with pytest.raises(TypeError) as raised:
        scenario.get_command("r", "a.cnf")
    assert str(raised.value) == ("Can only extract commands from SystemBlackBox.\n"
                                 "Failed to extract command from " + name)
