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


def record(status=0, usr=0.25, cpu=0.5, mem=None, cpu_limit=None, wall_limit=None, signal=None):
    return {"solver_status": status, "usr_time": usr, "cpu_time": cpu, "max_mem": mem,
            "max_cpu_time": cpu_limit, "max_wall_time": wall_limit, "child_signal": signal}


def wrapper_for(form, run_obj, cost_max):
    configurator = SimpleNamespace(template_name=form, run_obj=run_obj, quality_regex=QUALITY,
                                   cost_max=cost_max)
    if form == "smac":
        args = Namespace(instance="i1", instance_specifics="0", cutoff="10", runlen="2147483647", seed="42")
    else:
        args = Namespace(instance="i1", cutoff="10", seed="42")
    return Zintook(configurator, args, [])


SMAC = "Result of this algorithm run: "
# What the SMAC wrapper prints for a memory-out, which it reports as a crash.
MEMORY_NOTE = "----- ERROR -----\nrunsolver stopped the run at its memory limit\n"

CASES = [
    # form, objective, report, output, result line, dump printed (or the text printed before the line)
    ("smac", "runtime", record(), "", SMAC + "SUCCESS, 0.5, 2147483647, 0.25, 42, 0", False),
    ("smac", "runtime", record(cpu_limit="!"), "", SMAC + "TIMEOUT, 0.5, 2147483647, 2147483647.0, 42, 0", False),
    ("gga", "runtime", record(wall_limit="!"), "", "GGA TIMEOUT 100", False),
    ("smac", "runtime", record(status=1, cpu_limit="!"), "boom", SMAC + "ABORT, 0.5, 2147483647, 0, 42, 0", True),
    ("gga", "quality", record(status=1), "o 4", "GGA ABORT", True),
    ("gga", "quality", record(status=143, cpu_limit="!"), "o 10\no 7\nx o 3", "GGA SUCCESS 7", False),
    ("smac", "quality", record(), "no cost", SMAC + "CRASHED, 0.5, 2147483647, 2147483647.0, 42, 0", True),
    ("smac", "quality", record(status=2), "o 4", SMAC + "CRASHED, 0.5, 2147483647, 2147483647.0, 42, 0", True),
    ("gga", "quality", record(status=None, signal=11), "o 4", "GGA CRASHED 100", True),
    ("smac", "quality", record(mem=" "), "o 4", SMAC + "CRASHED, 0.5, 2147483647, 2147483647.0, 42, 0",
     MEMORY_NOTE),
    ("gga", "quality", record(), "no cost", "GGA CRASHED 100", True),
    ("smac", "quality", record(wall_limit="!"), "", SMAC + "TIMEOUT, 0.5, 2147483647, 2147483647.0, 42, 0", False),
    ("smac", "runtime", record(mem=" ", cpu_limit="!"), "", SMAC + "CRASHED, 0.5, 2147483647, 0.25, 42, 0",
     MEMORY_NOTE),
    ("gga", "runtime", record(mem=" "), "", "GGA MEMOUT 100", False),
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
    assert printed == {True: dump, False: ""}.get(dumped, dumped) + line + "\n"


@pytest.mark.parametrize("run_obj, report, output, line", [
    ("runtime", record(status=10), "", "GGA SUCCESS 0.25"),
    ("runtime", record(status=20), "", "GGA SUCCESS 0.25"),
    ("quality", record(status=20), "o 3", "GGA SUCCESS 3"),
    # A solver's status 1 is its own failure, not the scenario's.
    ("runtime", record(status=1), "error: invalid option", "GGA CRASHED 100"),
    ("runtime", record(status=127), "exec failed", "GGA CRASHED 100"),
    ("runtime", record(status=None, signal=6), "", "GGA CRASHED 100"),
])
def test_a_program_run_directly_succeeds_by_its_own_statuses(capsys, run_obj, report, output, line):
    wrapper = wrapper_for("gga", run_obj, 100)
    wrapper.direct, wrapper.success_statuses = True, (0, 10, 20)
    wrapper.report_result(SimpleNamespace(completed_enforcer=report, stdout=output, stderr=None))
    assert capsys.readouterr().out.splitlines()[-1] == line


@pytest.mark.parametrize("stamped, line", [
    (True, "GGA SUCCESS 3"),
    # Unstamped output that happens to look stamped is read as written.
    (False, "GGA CRASHED 100"),
])
def test_time_stamped_quality_lines_read_as_plain_ones(capsys, stamped, line):
    wrapper = wrapper_for("gga", "quality", 100)
    output = "0.01/0.02\to 5\n0.03/0.04\to 3"
    wrapper.report_result(SimpleNamespace(completed_enforcer=record(), stdout=output, stderr=None,
                                          completed_stamped=stamped))
    assert capsys.readouterr().out.splitlines()[-1] == line


# The Java releases of SMAC took "foo" or "nan" for a quality of 0, the best
# there is, and "1,5" for 1 with the seed 5.
@pytest.mark.parametrize("found, read", [
    ("foo", None), ("1,5", None), ("nan", None), ("inf", None), ("1_000", None), ("0x10", None),
    ("-1.5e-3", "-1.5e-3"), (".5", ".5"), ("7.", "7."), ("+2E+10", "+2E+10"),
])
@pytest.mark.parametrize("form, failed", [("smac", SMAC + "CRASHED, 0.5, 2147483647, 2147483647.0, 42, 0"),
                                          ("gga", "GGA CRASHED 100")])
def test_only_a_decimal_number_is_a_quality(capsys, found, read, form, failed):
    wrapper = wrapper_for(form, "quality", 2147483647.0 if form == "smac" else 100)
    wrapper.configurator.quality_regex = r"o (\S+)"
    wrapper.report_result(SimpleNamespace(completed_enforcer=record(), stdout="o " + found, stderr=None))
    lines = capsys.readouterr().out.splitlines()
    if read is None:
        assert lines[0] == "The quality " + repr(found) + " that quality_regex found is not a decimal number"
        assert lines[-1] == failed
    else:
        assert lines == [SMAC + "SUCCESS, 0.5, 2147483647, " + read + ", 42, 0" if form == "smac"
                         else "GGA SUCCESS " + read]


@pytest.mark.parametrize("cpu, line", [
    (0.6, SMAC + "TIMEOUT, 0.6, 2147483647, 2147483647.0, 42, 0"),
    (0.4, SMAC + "SUCCESS, 0.4, 2147483647, 0.25, 42, 0"),
])
def test_a_run_that_reaches_the_configurators_cutoff_is_a_timeout(capsys, cpu, line):
    wrapper = wrapper_for("smac", "runtime", 2147483647.0)
    wrapper.cutoff = 0.5
    wrapper.report_result(SimpleNamespace(completed_enforcer=record(cpu=cpu), stdout="", stderr=None))
    assert capsys.readouterr().out == line + "\n"


@pytest.mark.parametrize("cutoff, scenario_limit, applied", [
    ("0.5", 5, 0.5), ("4.0", None, 4.0), ("5", 5, None), ("10", 5, None), ("0", 5, None),
])
def test_cutoff_below_the_scenarios_cpu_limit_lowers_it(runsolver_constraints, cutoff, scenario_limit,
                                                         applied):
    constraints = runsolver_constraints(s_cpu_time=scenario_limit, s_wall_time=20)
    configurator = SimpleNamespace(constraints=constraints)
    wrapper = Zintook(configurator, Namespace(cutoff=cutoff), [])
    limits = wrapper.run_constraints()
    assert wrapper.cutoff == applied
    if applied is None:
        assert limits is constraints
    else:
        assert (limits.s_cpu_time, limits.s_wall_time, limits.enforcer) == (applied, 20, constraints.enforcer)
        assert constraints.s_cpu_time == scenario_limit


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
        # Nothing stopped the run from outside.
        self._forwarded_signals = []


@pytest.mark.parametrize("status, exit_status", [(0, 0), (3, 3), (None, 0)])
def test_main_prints_what_it_runs_then_the_result_and_exits_with_the_child_status(
        capsys, monkeypatch, status, exit_status):
    wrapper = wrapper_for("gga", "runtime", 100)
    wrapper.configurator.constraints = limits = SimpleNamespace(s_cpu_time=5,
                                                                enforcer=SimpleNamespace(path=sys.executable))
    wrapper.configurator.gavrel = None
    wrapper.args.command, wrapper.args.action = "wrapper-args", "act"
    blackbox = _RunBlackBox(completed_enforcer=record(status=status), stdout="", stderr=None,
                            returncode=status)
    monkeypatch.setattr(wrapper, "get_blackbox", lambda: blackbox)
    with pytest.raises(SystemExit) as ended:
        wrapper.main()
    assert (ended.value.code or 0) == exit_status
    assert blackbox.ran == ("i1", "42", limits)
    lines = capsys.readouterr().out.splitlines()
    assert lines[:2] == [
        "INSTANCE: i1, SEED: 42",
        "PARAMETERS: Namespace(action='act', command='wrapper-args', cutoff='10', instance='i1', seed='42')"]


@pytest.mark.parametrize("form, line", [("smac", SMAC + "ABORT, 0.0, 2147483647, 0, 42, 0"), ("gga", "GGA ABORT")])
def test_a_limiter_the_user_cannot_execute_aborts_the_configuration_run(capsys, monkeypatch, form, line):
    # Each evaluation would crash alike, and the configurator would spend
    # its whole budget on configurations that never ran.
    wrapper = wrapper_for(form, "runtime", 100)
    wrapper.configurator.constraints = SimpleNamespace(s_cpu_time=5, enforcer=SimpleNamespace(path="/etc/passwd"))
    wrapper.configurator.gavrel = None
    blackbox = _RunBlackBox()
    monkeypatch.setattr(wrapper, "get_blackbox", lambda: blackbox)
    with pytest.raises(SystemExit) as ended:
        wrapper.main()
    assert ended.value.code == 1
    assert not hasattr(blackbox, "ran")
    assert capsys.readouterr().out.splitlines()[2:] == [
        "----- ERROR -----", "The limiter /etc/passwd is not a file that this user may execute", line]
