import contextlib
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

kestrum = pytest.importorskip("brantel.blackbox.kestrum")
enforcer = pytest.importorskip("brantel.blackbox.enforcer")
running = pytest.importorskip("brantel.running")

from brantel.blackbox.kestrum import SystemBlackBox  # noqa: E402
from brantel.internalutils.children import process_status  # noqa: E402

SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"


@pytest.fixture
def runsolver():
    return enforcer.RunSolver()


def cadical_box(constraints):
    return SystemBlackBox(
        ["cadical", SystemBlackBox.Instance], constraints=constraints,
        parsing_info=running.ParsingInfo.from_template(output_format="sat", model_format="auto"))


def processes_mentioning(text):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            command_line = Path("/proc", pid, "cmdline").read_bytes()
        except OSError:
            continue
        if text.encode() in command_line:
            found.append(int(pid))
    return found


def test_status_comes_from_the_runsolver_report(runsolver, model_check):
    box = cadical_box(enforcer.ExecutionConstraints(runsolver, s_wall_time=30))
    instance = SATLIB / "uf50-01.cnf"
    box.run(str(instance))
    assert box.completed.args[0] == runsolver.path
    assert box.returncode == 10 and box.succeeded
    report = box.completed_enforcer
    assert report["solver_status"] == 10
    assert isinstance(report["cpu_time"], float)
    assert box.sat == "SATISFIABLE" and model_check(box.model, instance)
    assert runsolver.watcher_path is None and runsolver.tmp_watcher is None


def test_wall_limit_stops_a_hard_instance(runsolver, pigeon_hole):
    box = cadical_box(enforcer.ExecutionConstraints(runsolver, s_wall_time=1))
    started = time.monotonic()
    box.run(str(pigeon_hole))
    assert time.monotonic() - started < 10
    assert box.completed_enforcer["max_wall_time"] is not None
    assert box.sat is None
    assert processes_mentioning(str(pigeon_hole)) == []


def test_named_report_file_is_removed_after_the_run(tmp_path):
    named = enforcer.RunSolver(watcher_path=tmp_path / "report.txt")
    box = cadical_box(enforcer.ExecutionConstraints(named, s_cpu_time=30))
    box.run(str(SATLIB / "uuf50-01.cnf"))
    assert box.returncode == 20
    assert not (tmp_path / "report.txt").exists()


@pytest.mark.parametrize("folder, error, text", [
    # A path under a file is refused to root too.
    (lambda tmp_path: Path(os.devnull), NotADirectoryError, "[Errno 20] runsolver could not make its report file "
                                                            "(Not a directory)"),
    (lambda tmp_path: tmp_path / "missing", FileNotFoundError, "[Errno 2] runsolver could not make its report file "
                                                               "(No such file or directory)"),
])
def test_a_named_report_file_runsolver_cannot_make_fails_the_run_naming_it(tmp_path, folder, error, text):
    # runsolver then prints its report with the command's output and runs
    # the command all the same.
    report = folder(tmp_path) / "report.txt"
    box = cadical_box(enforcer.ExecutionConstraints(enforcer.RunSolver(watcher_path=report), s_cpu_time=30))
    with pytest.raises(error) as raised:
        box.run(str(SATLIB / "uuf50-01.cnf"))
    assert str(raised.value) == text + ": '" + str(report) + "'"


def test_a_limiter_that_cannot_start_fails_the_run_and_keeps_no_report_open(tmp_path):
    limiter = tmp_path / "runsolver"
    limiter.write_text("not a program\n")
    box = cadical_box(enforcer.ExecutionConstraints(enforcer.RunSolver(path=limiter), s_cpu_time=30))
    open_before = set(os.listdir("/proc/self/fd"))
    with pytest.raises(PermissionError, match=str(limiter)):
        box.run(str(SATLIB / "uuf50-01.cnf"))
    assert set(os.listdir("/proc/self/fd")) == open_before


def python_box(code, constraints=None):
    return SystemBlackBox([sys.executable, "-c", code, SystemBlackBox.Instance], constraints=constraints)


@pytest.mark.parametrize("code, limited, returncode, succeeded", [
    ("import sys; sys.exit(20)", True, 20, True),
    ("import sys; sys.exit(1)", True, 1, False),
    ("import os; os.kill(os.getpid(), 11)", True, None, False),
    ("import os; os.kill(os.getpid(), 11)", False, -signal.SIGSEGV, False),
], ids=["sat status", "failure", "signal under runsolver", "signal"])
def test_success_follows_the_declared_statuses(runsolver, code, limited, returncode, succeeded):
    constraints = enforcer.ExecutionConstraints(runsolver, s_wall_time=10) if limited else None
    box = python_box(code, constraints)
    box.run("x")
    assert (box.returncode, box.succeeded) == (returncode, succeeded)


def test_a_black_box_declares_its_own_success_statuses(runsolver):
    box = python_box("import sys; sys.exit(3)", enforcer.ExecutionConstraints(runsolver))
    box.success_statuses = (3,)
    box.run("x")
    assert box.succeeded


def test_program_runsolver_cannot_start_reads_127(runsolver, tmp_path):
    program = tmp_path / "solver"
    program.write_text("#!/nonexistent/interpreter\n")
    program.chmod(0o755)
    box = SystemBlackBox([str(program)], constraints=enforcer.ExecutionConstraints(runsolver))
    box.run("x")
    assert box.returncode == 127 and not box.succeeded


def test_time_stamped_output_parses_as_plain_output(model_check):
    stamping = enforcer.RunSolver(timestamp=True)
    box = cadical_box(enforcer.ExecutionConstraints(stamping, s_wall_time=30))
    instance = SATLIB / "uf50-01.cnf"
    box.run(str(instance))
    assert box.stdout.startswith("0.")
    assert box.sat == "SATISFIABLE" and model_check(box.model, instance)
    assert 0 <= box.parsed["cpu_time_sat"] and 0 <= box.parsed["wall_time_sat"] < 30


@pytest.mark.parametrize("text", [True, False], ids=["text output", "byte output"])
def test_runsolver_refusing_its_command_line_is_raised_with_its_message(runsolver, text):
    # Set behind the constructor's back: the real runsolver refuses --signal.
    runsolver.signal = signal.Signals.SIGINT
    box = cadical_box(enforcer.ExecutionConstraints(runsolver, s_wall_time=30))
    with pytest.raises(enforcer.RunSolverError, match="unrecognized option '--signal'") as refused:
        box.run(str(SATLIB / "uf50-01.cnf"), text=text)
    assert "refused its command line (exit status 1)" in str(refused.value)
    assert "Usage" not in str(refused.value)
    assert runsolver.watcher_path is None and runsolver.tmp_watcher is None


def _running(pid):
    try:
        with open("/proc/{}/stat".format(pid)) as status:
            return status.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def _ended_within(pid, seconds):
    deadline = time.monotonic() + seconds
    while _running(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not _running(pid)


def _named_its_command(runsolver):
    return runsolver.watcher_path is not None and b"solver pid=" in Path(runsolver.watcher_path).read_bytes()


def test_a_limiter_killed_mid_run_leaves_no_process_of_the_run(tmp_path, runsolver, pigeon_hole):
    box = cadical_box(enforcer.ExecutionConstraints(runsolver, s_wall_time=100))
    solvers = []

    def kill_the_limiter():
        deadline = time.monotonic() + 30
        # Until the limiter has named its command in its report, its child
        # may still be its own fork, not yet the solver.
        while not _named_its_command(runsolver) and time.monotonic() < deadline:
            time.sleep(0.05)
        # The limiter is the older of the two.
        limiter, solver = sorted(processes_mentioning(str(pigeon_hole)))
        solvers.append(solver)
        os.kill(limiter, signal.SIGKILL)

    killer = threading.Thread(target=kill_the_limiter)
    killer.start()
    try:
        # Into a file, the run does not wait for the command to close a pipe.
        box.run(str(pigeon_hole), stdout=str(tmp_path / "log"))
        killer.join()
        assert len(solvers) == 1 and not _running(solvers[0])
    finally:
        for pid in processes_mentioning(str(pigeon_hole)):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
    # Nothing tells how the command ended.
    assert box.returncode is None and not box.succeeded


def test_a_driver_killed_outright_takes_the_limiter_and_its_command_with_it(tmp_path):
    pid_file = tmp_path / "pid"
    program = tmp_path / "slow.sh"
    program.write_text("#!/bin/sh\necho $$ > {}.part && mv {}.part {}\nexec sleep 60\n".format(
        pid_file, pid_file, pid_file))
    program.chmod(0o755)
    driver = subprocess.Popen([sys.executable, "-c", (
        "from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox\n"
        "SystemBlackBox([{!r}, SystemBlackBox.Instance]).run("
        "'x', constraints=ExecutionConstraints(RunSolver(), s_wall_time=100))\n").format(str(program))])
    deadline = time.monotonic() + 30
    while not pid_file.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    driver.kill()
    driver.wait()
    solver = int(pid_file.read_text())
    try:
        assert _ended_within(solver, 30)
    finally:
        # It may end between the look and the kill.
        with contextlib.suppress(ProcessLookupError):
            if _running(solver):
                os.kill(solver, signal.SIGKILL)


def test_a_limiter_killed_before_its_report_names_the_command_leaves_no_process_of_the_run(tmp_path, runsolver):
    pid_file, fifo = tmp_path / "pid", tmp_path / "go"
    os.mkfifo(fifo)
    program = tmp_path / "waits.sh"
    program.write_text("#!/bin/sh\necho $$ > {0}.part && mv {0}.part {0}\nexec cat {1}\n".format(pid_file, fifo))
    program.chmod(0o755)
    box = SystemBlackBox([str(program), SystemBlackBox.Instance],
                         constraints=enforcer.ExecutionConstraints(runsolver, s_wall_time=100))
    commands = []

    def kill_the_limiter():
        deadline = time.monotonic() + 30
        while not (pid_file.exists() and _named_its_command(runsolver)) and time.monotonic() < deadline:
            time.sleep(0.05)
        report = Path(runsolver.watcher_path)
        commands.append(int(pid_file.read_text()))
        # The report as it is between the limiter's fork and its naming of
        # the command.
        runsolver.tmp_watcher.truncate(report.read_bytes().index(b"solver pid="))
        os.kill(process_status(commands[0]).parent, signal.SIGKILL)

    killer = threading.Thread(target=kill_the_limiter)
    killer.start()
    try:
        box.run("x", stdout=str(tmp_path / "log"))
        killer.join()
        assert _ended_within(commands[0], 5)
    finally:
        for pid in commands:
            with contextlib.suppress(ProcessLookupError):
                if _running(pid):
                    os.kill(pid, signal.SIGKILL)
    assert box.returncode is None and not box.succeeded
