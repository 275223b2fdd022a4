import os
import pickle
from pathlib import Path
from signal import Signals

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver
from brantel.blackbox.enforcer import RunSolverError

# The lines of a report as runsolver 3.4.0 writes them.
REPORT = """runsolver version 3.4.0 (svn: 3018) Copyright (C) 2010-2013 Olivier ROUSSEL
command line: runsolver -W 2 -w report.txt solver x.cnf
Maximum wall clock time exceeded: sending SIGTERM then SIGKILL
Child status: 0
Real time (s): 2.00012
CPU time (s): 1.25
CPU user time (s): 1.2
#   total CPU time (s): 1.25
"""


@pytest.fixture
def named(tmp_path, runsolver):
    return RunSolver(path=runsolver, watcher_path=str(tmp_path / "report.txt"))


def test_format_without_options(named, runsolver):
    named.get_watcher_file()
    command = named.format(["solver", "x.cnf"], ExecutionConstraints(named))
    assert command == [runsolver, "-w", str(named.watcher_path), "solver", "x.cnf"]


def test_format_with_every_option(fake_program, tmp_path):
    program = fake_program()
    enforcer = RunSolver(path=program, delay=3, signal=Signals.SIGTERM,
                         watcher_path=tmp_path / "r", timestamp=True)
    constraints = ExecutionConstraints(enforcer, s_wall_time=10, s_cpu_time="1m",
                                       s_virtual_memory="2G", s_real_memory=512)
    enforcer.get_watcher_file()
    assert enforcer.format(["solver"], constraints) == [
        str(program), "-C", "60", "-W", "10", "-M", "2048", "--rss-swap-limit", "512",
        "-d", "3", "--signal", "SIGTERM", "--timestamp", "-w", str(tmp_path / "r"), "solver"]


@pytest.mark.parametrize("limits, expected", [
    ({"s_cpu_time": 1.5, "s_wall_time": 0.2}, ["-C", "2", "-W", "1"]),
    ({"s_virtual_memory": "512K", "s_real_memory": "1.2G"}, ["-M", "1", "--rss-swap-limit", "1229"]),
    ({"s_cpu_time": 0}, ["-C", "1"]),
    ({"s_wall_time": 2 ** 32 + 1, "s_real_memory": "3000000G"}, ["-W", "2147483647", "--rss-swap-limit", "2147483647"]),
])
def test_limits_are_whole_numbers_rounded_up(named, limits, expected):
    named.get_watcher_file()
    assert named.format([], ExecutionConstraints(named, **limits))[1:-2] == expected


@pytest.mark.parametrize("delay, expected", [(0, "0"), (3, "3"), (2.5, "3"), (2 ** 40, "2147483647")])
def test_delay_is_whole_seconds_rounded_up(runsolver, delay, expected):
    enforcer = RunSolver(path=runsolver, delay=delay, watcher_path="r")
    enforcer.get_watcher_file()
    command = enforcer.format([], ExecutionConstraints(enforcer))
    assert command[command.index("-d") + 1] == expected


@pytest.mark.parametrize("delay", ["10 min", "2", -1, float("nan"), True])
def test_a_delay_runsolver_would_misread_is_refused(runsolver, delay):
    with pytest.raises(ValueError, match="^delay must be a number of seconds, at least 0, or None"):
        RunSolver(path=runsolver, delay=delay)


@pytest.mark.parametrize("timestamp, emitted", [(1, True), (0, False), (None, False), (True, True)])
def test_timestamp_by_truth_value(runsolver, timestamp, emitted):
    enforcer = RunSolver(path=runsolver, watcher_path="r", timestamp=timestamp)
    enforcer.get_watcher_file()
    assert ("--timestamp" in enforcer.format([], ExecutionConstraints(enforcer))) == emitted


def test_format_needs_a_list(named):
    named.get_watcher_file()
    with pytest.raises(TypeError):
        named.format(("solver",), ExecutionConstraints(named))


def test_named_report_file_is_reused_and_deleted(named):
    assert isinstance(named.user_watcher_path, Path)
    for _ in range(2):
        path = named.get_watcher_file()
        assert path == named.user_watcher_path
        path.write_text(REPORT)
        named.delete_watcher_file()
        assert not path.exists() and named.watcher_path is None
    named.get_watcher_file()
    with pytest.raises(FileNotFoundError):
        named.delete_watcher_file()
    assert named.watcher_path == named.user_watcher_path


def test_anonymous_report_file_lives_for_one_run(runsolver):
    enforcer = RunSolver(path=runsolver)
    path = enforcer.get_watcher_file()
    assert path == Path("/proc", str(os.getpid()), "fd", str(enforcer.tmp_watcher.fileno()))
    first = enforcer.tmp_watcher
    enforcer.get_watcher_file()
    assert first.closed
    enforcer.watcher_path.write_text(REPORT)
    assert enforcer.parse_exit(9)[1]["cpu_time"] == 1.25
    enforcer.delete_watcher_file()
    assert enforcer.tmp_watcher is None and enforcer.watcher_path is None
    # Between runs nothing is open, so the enforcer travels with a pickled scenario.
    assert pickle.loads(pickle.dumps(enforcer)).path == enforcer.path


def test_parse_exit_reads_the_report(named):
    named.get_watcher_file().write_text(REPORT)
    status, record = named.parse_exit(0)
    assert status == 0
    assert record == {"solver_status": 0, "max_cpu_time": None, "max_wall_time": " ",
                      "max_mem": None, "cpu_time": 1.25, "usr_time": 1.2, "child_signal": None}


@pytest.mark.parametrize("lines, expected", [
    (["CPU time (s): 3", "CPU user time (s): 0"], {"cpu_time": 3.0, "usr_time": 0.0}),
    (["CPU time (s): 4.2e-05", "CPU user time (s): 1E+2"], {"cpu_time": 4.2e-05, "usr_time": 100.0}),
    (["Maximum VSize exceeded: sending SIGTERM then SIGKILL"], {"max_mem": " "}),
    (["Maximum memory exceeded: sending SIGTERM then SIGKILL"], {"max_mem": " "}),
    (["Child ended because it received signal 11 (SIGSEGV)"], {"child_signal": 11, "solver_status": None}),
    (["Child status: 127"], {"solver_status": 127}),
])
def test_report_lines_of_the_real_runsolver(named, lines, expected):
    named.get_watcher_file().write_text("runsolver version 3.4.0\n" + "\n".join(lines) + "\n")
    record = named.parse_exit(0)[1]
    assert {key: record[key] for key in expected} == expected


@pytest.mark.parametrize("report", ["", None])
def test_a_report_without_runsolver_banner_is_a_refusal(named, report):
    path = named.get_watcher_file()
    if report is not None:
        path.write_text(report)
    with pytest.raises(RunSolverError, match=r"^runsolver refused its command line \(exit status 1\)"):
        named.parse_exit(1)


def test_path_is_resolved_through_links(fake_program, tmp_path):
    target = fake_program()
    link = tmp_path / "link"
    link.symlink_to(target)
    assert RunSolver(path=link).path == str(target.resolve())


def test_runsolver_on_the_search_path_comes_first(fake_program, monkeypatch, runsolver):
    installed = fake_program()
    monkeypatch.setenv("PATH", str(installed.parent))
    assert RunSolver().path == str(installed.resolve())
    monkeypatch.setenv("PATH", "/nonexistent")
    assert RunSolver().path == runsolver


def test_python_launcher_of_the_package_is_passed_over(tmp_path, monkeypatch, runsolver):
    launcher = tmp_path / "runsolver"
    launcher.write_text("#!/usr/bin/python3\nimport sys\nfrom runsolver import run\nsys.exit(run())\n")
    launcher.chmod(0o755)
    monkeypatch.setenv("PATH", str(tmp_path))
    assert RunSolver().path == runsolver
    assert Path(runsolver).parts[-3:] == ("runsolver", "runsolver", "runsolver")
