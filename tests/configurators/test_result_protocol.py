import sys
from argparse import Namespace
from types import SimpleNamespace

import pytest

pytest.importorskip("brantel.tuning.configurators.pavrine")

from brantel.blackbox import SystemBlackBox
from brantel.tuning.configurators.zintook import Zintook, matching_output

QUALITY = r"o (\d+)"
DUMP_HEAD = "----- STDOUT -----\n"


@pytest.mark.parametrize("content, expected", [
    ("o 10\no 7\nx o 3", "7"),
    ("o 10\r\no 12\rc done", "12"),
    ("o 5\x0bo 6\u2028noise", "6"),
    ("nothing here\n", None),
    ("", None),
])
def test_last_line_matching_from_its_start_wins(content, expected):
    assert matching_output(content, QUALITY) == expected


def test_group_absent_from_the_last_match_gives_none():
    assert matching_output("o 4\no x", r"o (\d+)?") is None


def record(status=0, usr=0.25, cpu=0.5, mem=None, cpu_limit=None, wall_limit=None):
    return {"solver_status": status, "usr_time": usr, "cpu_time": cpu, "max_mem": mem,
            "max_cpu_time": cpu_limit, "max_wall_time": wall_limit}


def wrapper_for(form, run_obj, cost_max):
    configurator = SimpleNamespace(template_name=form, run_obj=run_obj, quality_regex=QUALITY,
                                   cost_max=cost_max)
    if form == "smac":
        args = Namespace(instance="i1", instance_specifics="0", cutoff="10", runlen="2147483647", seed="42")
    else:
        args = Namespace(instance="i1", cutoff="10", seed="42")
    return Zintook(configurator, args, [])


SMAC = "Result of this algorithm run: "

CASES = [
    # form, objective, report, output, result line, dump printed
    ("smac", "runtime", record(), "", SMAC + "SUCCESS, 0.5, 2147483647, 0.25, 42, 0", False),
    ("smac", "runtime", record(cpu_limit="!"), "", SMAC + "TIMEOUT, 0.5, 2147483647, 2147483647.0, 42, 0", False),
    ("gga", "runtime", record(wall_limit="!"), "", "GGA TIMEOUT 100", False),
    ("smac", "runtime", record(status=1, cpu_limit="!"), "boom", SMAC + "ABORT, 0.5, 2147483647, 0, 42, 0", True),
    ("gga", "quality", record(status=1), "o 4", "GGA ABORT", True),
    ("gga", "quality", record(status=143, cpu_limit="!"), "o 10\no 7\nx o 3", "GGA SUCCESS 7", False),
    ("smac", "quality", record(), "no cost", SMAC + "CRASHED, 0.5, 2147483647, None, 42, 0", True),
    ("gga", "quality", record(), "no cost", "GGA CRASHED 100", True),
    ("smac", "quality", record(wall_limit="!"), "", SMAC + "TIMEOUT, 0.5, 2147483647, 2147483647.0, 42, 0", False),
    ("smac", "runtime", record(mem=2048, cpu_limit="!"), "", SMAC + "MEMOUT, 0.5, 2147483647, 0.25, 42, 0", False),
    ("gga", "runtime", record(mem=2048), "", "GGA MEMOUT 100", False),
    ("smac", "runtime", record(status=2), "", SMAC + "CRASHED, 0.5, 2147483647, 0.25, 42, 0", True),
    ("gga", "runtime", record(status=None), "", "GGA CRASHED 100", True),
    ("gga", "runtime", record(usr=1e-05), "", "GGA SUCCESS 1e-05", False),
]


@pytest.mark.parametrize("form, run_obj, report, output, line, dumped", CASES)
def test_status_quality_and_result_line(capsys, form, run_obj, report, output, line, dumped):
    cost_max = 2147483647.0 if form == "smac" else 100
    blackbox = SimpleNamespace(completed_enforcer=report, stdout=output, stderr=None)
    wrapper_for(form, run_obj, cost_max).report_result(blackbox)
    printed = capsys.readouterr().out
    assert printed.endswith(line + "\n")
    dump = DUMP_HEAD + output + "\n----- STDERR -----\nNone\n"
    assert printed == (dump if dumped else "") + line + "\n"


def test_unknown_configurator_prints_no_result_line(capsys):
    blackbox = SimpleNamespace(completed_enforcer=record(), stdout="", stderr=None)
    wrapper_for("other", "runtime", 1).report_result(blackbox)
    assert capsys.readouterr().out == ""


def test_child_command_is_the_entry_script_with_the_parameters_unchanged(tmp_path, runsolver_constraints):
    constraints = runsolver_constraints(s_wall_time=5)
    configurator = SimpleNamespace(constraints=constraints, _get_gavrel_path=lambda: tmp_path / "python_gavrel.py")
    params = ["-_0_0__x", "-3", "-_1_0__y", "--weird value"]
    blackbox = Zintook(configurator, Namespace(), params).get_blackbox()
    assert isinstance(blackbox, SystemBlackBox)
    assert blackbox.constraints is constraints
    assert blackbox.arguments == [sys.executable, str(tmp_path / "python_gavrel.py"), "args",
                                  SystemBlackBox.Instance, SystemBlackBox.Seed] + params


class _RunBlackBox(SimpleNamespace):
    def run(self, instance, seed, constraints):
        self.ran = (instance, seed, constraints)


@pytest.mark.parametrize("status, exit_status", [(0, 0), (3, 3), (None, 0)])
def test_main_prints_what_it_runs_then_the_result_and_exits_with_the_child_status(
        capsys, monkeypatch, status, exit_status):
    wrapper = wrapper_for("gga", "runtime", 100)
    wrapper.configurator.constraints = "limits"
    wrapper.args.command, wrapper.args.action = "wrapper-args", "act"
    blackbox = _RunBlackBox(completed_enforcer=record(status=status), stdout="", stderr=None,
                            returncode=status)
    monkeypatch.setattr(wrapper, "get_blackbox", lambda: blackbox)
    with pytest.raises(SystemExit) as ended:
        wrapper.main()
    assert (ended.value.code or 0) == exit_status
    assert blackbox.ran == ("i1", "42", "limits")
    lines = capsys.readouterr().out.splitlines()
    assert lines[:2] == [
        "INSTANCE: i1, SEED: 42",
        "PARAMETERS: Namespace(action='act', command='wrapper-args', cutoff='10', instance='i1', seed='42')"]
