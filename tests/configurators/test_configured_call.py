import json
import os
import sys
from argparse import Namespace
from types import SimpleNamespace

import pytest

pytest.importorskip("brantel.tuning.configurators.pavrine")

from brantel.blackbox import BlackBox, PythonBlackBox, SystemBlackBox
from brantel.tuning.configurators import gavrel, zintook
from brantel.tuning.configurators.gavrel import TuningGavrel, tuning_execution


@pytest.fixture
def dispatched(monkeypatch):
    """Runs the entry script's command line and returns what reached the
    chosen action: the sub-command, the parsed arguments and the leftovers."""
    calls = []

    def record(configurator, args, params):
        calls.append((args, params))
    monkeypatch.setattr(gavrel, "main", record)
    monkeypatch.setattr(zintook, "zintook_main", record)

    def run(template_name, *words):
        monkeypatch.setattr("sys.argv", ["python_gavrel.py", *words])
        tuning_execution(SimpleNamespace(template_name=template_name), None)
        (args, params), = calls
        return args, params
    return run


@pytest.mark.parametrize("words, fields, params", [
    (["json", "i.cnf", "3", "c.json", "extra", "-x"],
     {"command": "json", "instance": "i.cnf", "seed": 3, "cfg_json": "c.json"}, ["extra", "-x"]),
    (["args", "i.cnf", "-7"], {"command": "args", "instance": "i.cnf", "seed": -7}, []),
    (["args", "12", "3", "-_0_0__a", "-5", "-_1_0__b", "-2.5", "-_2_0__c", "x y"],
     {"instance": "12", "seed": 3}, ["-_0_0__a", "-5", "-_1_0__b", "-2.5", "-_2_0__c", "x y"]),
])
def test_execution_sub_commands(dispatched, words, fields, params):
    args, leftover = dispatched("smac", *words)
    assert {name: getattr(args, name) for name in fields} == fields
    assert leftover == params


@pytest.mark.parametrize("template_name, words, fields", [
    ("smac", ["i", "0", "10", "99", "42"],
     {"instance": "i", "instance_specifics": "0", "cutoff": "10", "runlen": "99", "seed": "42"}),
    ("gga", ["i", "10", "42"], {"instance": "i", "cutoff": "10", "seed": "42"}),
])
def test_wrapper_sub_command_takes_each_configurators_layout(dispatched, template_name, words, fields):
    args, leftover = dispatched(template_name, "wrapper-args", *words, "-_0_0__a", "-1")
    assert vars(args) == dict(fields, command="wrapper-args", action=args.action)
    assert leftover == ["-_0_0__a", "-1"]


@pytest.mark.parametrize("values", [
    ["-h", "--help", "--", "-x"],
    ["--he", "-hx", "-_9_9__z", "5"],
], ids=["parser-options", "prefixes"])
def test_values_that_look_like_options_stay_values(dispatched, values):
    pairs = [word for index, value in enumerate(values) for word in ("-_%d_0__p" % index, value)]
    args, leftover = dispatched("smac", "wrapper-args", "i", "0", "10", "99", "42", *pairs)
    assert (args.instance, args.seed) == ("i", "42")
    assert leftover == pairs


@pytest.mark.parametrize("words, message", [
    ([], "command"),
    (["args", "i", "2.5"], "invalid int value"),
    (["run", "i", "2"], "invalid choice"),
    (["json", "i", "2"], "cfg_json"),
])
def test_usage_errors_end_the_process_with_status_2(dispatched, capsys, words, message):
    with pytest.raises(SystemExit) as ended:
        dispatched("smac", *words)
    assert ended.value.code == 2
    assert message in capsys.readouterr().err


class FakeConfigurator:
    """Records what a configured call does with the stored scenario."""

    def __init__(self, cwd, input_type_name="str", data_kwarg="instance", seed_kwarg="seed", result=None):
        self.reverse_index_lookup = {"_0_0__a": "0:SEP:a", "_1_0__b": "0:SEP:b", "x": "0:SEP:x"}
        self.input_type_name = input_type_name
        self.at_creation_cwd = str(cwd)
        self.data_kwarg = data_kwarg
        self.seed_kwarg = seed_kwarg
        self.result = result
        self.gavrel = None
        self.events = []

    def configure(self, config):
        self.events.append(("configure", config, os.getcwd()))

    def run_raw(self, *args, **kwargs):
        self.events.append(("run_raw", args, kwargs, os.getcwd()))
        return self.result


def configured_call(configurator, command, params=(), instance="i.cnf", seed=3, cfg_json=""):
    args = Namespace(command=command, instance=instance, seed=seed, cfg_json=cfg_json)
    return TuningGavrel(configurator, args, list(params))


@pytest.mark.parametrize("params, config", [
    ([], {}),
    (["-_0_0__a", "-4", "-_1_0__b", "0.5", "-_0_0__a"], {"0:SEP:a": "-4", "0:SEP:b": "0.5"}),
    (["-_0_0__a", "1", "-_0_0__a", "2"], {"0:SEP:a": "2"}),
    (["+x", "v"], {"0:SEP:x": "v"}),
])
def test_name_value_pairs_become_a_flat_configuration(tmp_path, params, config):
    assert configured_call(FakeConfigurator(tmp_path), "args", params).parse_args() == config


def test_unknown_name_fails_before_anything_is_configured(tmp_path):
    configurator = FakeConfigurator(tmp_path)
    with pytest.raises(KeyError, match="^'0_0__a'$"):
        configured_call(configurator, "args", ["_0_0__a", "1"]).main()
    assert configurator.events == []


def test_unknown_name_in_a_json_file_says_where_it_came_from(tmp_path, monkeypatch):
    (tmp_path / "cfg.json").write_text(json.dumps({"_0_0__a": 1, "_0_0__typo": 2}))
    monkeypatch.chdir(tmp_path)
    configurator = FakeConfigurator(tmp_path)
    with pytest.raises(KeyError) as raised:
        configured_call(configurator, "json", cfg_json="cfg.json").main()
    assert raised.value.args == ("_0_0__typo",)
    assert str(raised.value) == ("'_0_0__typo': the configuration file cfg.json names it, but it is not a "
                                 "parameter of this scenario; its parameters are _0_0__a, _1_0__b, x")
    assert configurator.events == []


def test_json_configuration_keeps_its_value_types(tmp_path, monkeypatch):
    (tmp_path / "cfg.json").write_text(json.dumps({"_0_0__a": 1.5, "_1_0__b": [True, None]}))
    monkeypatch.chdir(tmp_path)
    call = configured_call(FakeConfigurator(tmp_path), "json", cfg_json="cfg.json")
    assert call.parse_args() == {"0:SEP:a": 1.5, "0:SEP:b": [True, None]}
    assert configured_call(FakeConfigurator(tmp_path), "json", cfg_json="").parse_args() == {}


@pytest.mark.parametrize("type_name, text, value", [
    ("int", "-12", -12), ("float", "1e-3", 0.001), ("str", "007", "007"), ("bool", "False", False),
])
def test_instance_takes_the_type_of_the_input_data(tmp_path, type_name, text, value):
    call = configured_call(FakeConfigurator(tmp_path, type_name), "args", instance=text)
    assert call.get_instance() == value
    assert type(call.get_instance()) is type(value)


def test_json_call_configures_changes_folder_then_prints_the_return_value(tmp_path, monkeypatch, capsys):
    creation = tmp_path / "created"
    creation.mkdir()
    monkeypatch.chdir(tmp_path)
    (tmp_path / "cfg.json").write_text('{"_0_0__a": 2}')
    configurator = FakeConfigurator(creation, result={"cost": 4})
    configured_call(configurator, "json", cfg_json="cfg.json").main()
    assert configurator.events == [
        ("configure", {"0:SEP:a": 2}, str(tmp_path)),
        ("run_raw", (), {"instance": "i.cnf", "seed": 3}, str(creation)),
    ]
    assert os.getcwd() == str(creation)
    assert capsys.readouterr().out == "c Return value: {'cost': 4}\n"


def test_args_call_without_keywords_calls_the_entry_point_bare(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    configurator = FakeConfigurator(tmp_path, data_kwarg=None, seed_kwarg=None)
    configured_call(configurator, "args").main()
    assert configurator.events[-1][1:3] == ((), {})
    assert capsys.readouterr().out == ""


def test_unconvertible_instance_fails_after_configuring_and_before_the_call(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    configurator = FakeConfigurator(tmp_path / "missing", "int", data_kwarg=None)
    with pytest.raises(ValueError):
        configured_call(configurator, "args", instance="abc").main()
    assert [event[0] for event in configurator.events] == ["configure"]


def double(instance):
    return 2 * instance


class Echo(BlackBox):
    def run(self, instance):
        return instance


BOX = PythonBlackBox(double)


@pytest.mark.parametrize("entry_point, is_expected", [
    (BOX, lambda run: run.__self__ is BOX and run.__func__ is PythonBlackBox.run),
    (Echo, lambda run: isinstance(run.__self__, Echo) and run.__func__ is Echo.run),
    (double, lambda run: run is double),
])
def test_entry_point_callable_of_each_kind(tmp_path, entry_point, is_expected):
    configurator = FakeConfigurator(tmp_path)
    configurator.gavrel = entry_point
    assert is_expected(configured_call(configurator, "args").prepare_gavrel())


class EvaluatedConfigurator(FakeConfigurator):
    """Runs its entry point the way the stored scenario does."""

    def __init__(self, cwd, entry):
        super().__init__(cwd, data_kwarg=None, seed_kwarg=None)
        self.gavrel = entry

    def run_raw(self, *args, **kwargs):
        if isinstance(self.gavrel, SystemBlackBox):
            return self.gavrel.run("x", constraints=SystemBlackBox._DISABLE_CONSTRAINTS)
        return self.gavrel()


def _raise():
    raise ZeroDivisionError("bad configuration")


def _program(code):
    return SystemBlackBox([sys.executable, "-c", code])


@pytest.mark.parametrize("entry, failed, message", [
    (_raise, True, "ZeroDivisionError: bad configuration"),
    (_program("import sys; sys.exit(1)"), True, "ended with status 1, which is not one of its success statuses"),
    (_program("import os; os.kill(os.getpid(), 9)"), True, "ended with status -9"),
    (_program("import sys; sys.exit(20)"), False, ""),
    (lambda: None, False, ""),
], ids=["exception", "failing program", "killed program", "sat status", "function"])
def test_failed_evaluation_ends_with_the_status_of_a_crash(tmp_path, monkeypatch, capsys, entry, failed,
                                                          message):
    monkeypatch.chdir(tmp_path)
    call = configured_call(EvaluatedConfigurator(tmp_path, entry), "args")
    if failed:
        with pytest.raises(SystemExit) as ended:
            call.main()
        assert ended.value.code == 2
    else:
        call.main()
    assert message in capsys.readouterr().err


def test_started_by_the_scenario_console_its_folder_is_not_the_sub_command(monkeypatch, tmp_path):
    # brantel-scenario leaves the folder it was given in the argument list.
    calls = []
    monkeypatch.setattr(gavrel, "main", lambda configurator, args, params: calls.append(args))
    (tmp_path / "scen").mkdir()
    monkeypatch.chdir(tmp_path / "scen")
    monkeypatch.setattr("sys.argv", ["brantel-scenario", "scen", "json", "i.cnf", "3", "c.json"])
    tuning_execution(SimpleNamespace(template_name="smac"),
                     SimpleNamespace(original_wd=str(tmp_path), scenario_path=tmp_path / "scen"))
    (args,) = calls
    assert (args.command, args.instance, args.seed, args.cfg_json) == ("json", "i.cnf", 3, "c.json")
