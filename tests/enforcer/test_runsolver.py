import os
import pickle
from pathlib import Path
from signal import Signals

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver

REPORT = """Command line: solver x.cnf
Child status: 0
Real time (s): 2.000
CPU time (s): 1.25
CPU user time (s): 1.20
Maximum wall clock time exceeded: sending SIGTERM
"""


@pytest.fixture
def named(tmp_path, limiter):
    return RunSolver(path=limiter, watcher_path=str(tmp_path / "report.txt"))


def test_format_without_options(named, limiter):
    named.get_watcher_file()
    command = named.format(["solver", "x.cnf"], ExecutionConstraints(named))
    assert command == [limiter, "-w", str(named.watcher_path), "solver", "x.cnf"]


def test_format_with_every_option(named, limiter):
    enforcer = RunSolver(path=limiter, delay=3, signal=Signals.SIGTERM,
                         watcher_path=named.user_watcher_path, timestamp=True)
    constraints = ExecutionConstraints(enforcer, s_wall_time=10, s_cpu_time="1m",
                                       s_virtual_memory="2G", s_real_memory=512)
    enforcer.get_watcher_file()
    assert enforcer.format(["solver"], constraints) == [
        limiter, "-C", "60", "-W", "10", "-M", "2048", "--rss-swap-limit", "512",
        "-d", "3", "--signal", "SIGTERM", "--timestamp", "-w", str(named.user_watcher_path), "solver"]


@pytest.mark.parametrize("timestamp, emitted", [(1, True), (0, False), (None, False), (True, True)])
def test_timestamp_by_truth_value(limiter, timestamp, emitted):
    enforcer = RunSolver(path=limiter, watcher_path="r", timestamp=timestamp)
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


def test_anonymous_report_file_lives_for_one_run(limiter):
    enforcer = RunSolver(path=limiter)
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
    status, record = named.parse_exit(143)
    assert status == 0
    assert record == {"solver_status": 0, "max_cpu_time": None, "max_wall_time": " ",
                      "max_mem": None, "cpu_time": 1.25, "usr_time": 1.2}


def test_parse_exit_without_child_status(named):
    named.get_watcher_file().write_text("Failed to start the command: No such file or directory\n")
    status, record = named.parse_exit(127)
    assert status is None
    assert set(record.values()) == {None}


def test_path_is_resolved_through_links(fake_program, tmp_path):
    target = fake_program()
    link = tmp_path / "link"
    link.symlink_to(target)
    assert RunSolver(path=link).path == str(target.resolve())


def test_runsolver_on_the_search_path_comes_first(fake_program, monkeypatch, limiter):
    installed = fake_program()
    monkeypatch.setenv("PATH", str(installed.parent))
    assert RunSolver().path == str(installed.resolve())
    monkeypatch.setenv("PATH", "/nonexistent")
    assert RunSolver().path == str(Path(limiter).resolve())
