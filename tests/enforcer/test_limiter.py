"""The bundled limiter, run for real under the runsolver enforcer."""
import signal
import subprocess
import sys
import time

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver
from brantel.internalutils import general_parser
from brantel.running import ParsingInfo

BUSY = "while True: pass"


def test_cpu_limit_stops_a_busy_loop(run_limited, python_command):
    run = run_limited(python_command(BUSY), s_cpu_time=1)
    assert run.record["max_cpu_time"] == " "
    assert run.record["max_wall_time"] is None and run.record["max_mem"] is None
    assert 0.9 <= run.record["cpu_time"] < 2.5
    assert run.record["usr_time"] <= run.record["cpu_time"]
    assert run.status == 128 + signal.SIGTERM
    assert run.elapsed < 5


def test_wall_limit_stops_a_sleeper(run_limited, python_command):
    run = run_limited(python_command("import time; time.sleep(30)"), s_wall_time=1)
    assert run.record["max_wall_time"] == " " and run.record["max_cpu_time"] is None
    assert run.record["cpu_time"] < 0.5
    assert 0.9 <= run.elapsed < 4


def test_virtual_memory_limit_stops_a_large_allocation(run_limited, python_command):
    run = run_limited(python_command("import time; block = bytearray(2 << 30); time.sleep(30)"),
                      s_virtual_memory=200)
    assert run.record["max_mem"] >= 2 << 20  # KiB
    assert run.status != 0
    assert run.elapsed < 5


def test_resident_memory_limit_stops_a_program_that_touches_its_memory(limiter, tmp_path,
                                                                       python_command):
    report = tmp_path / "report"
    code = "import time; block = b'x' * (400 << 20); time.sleep(30)"
    completed = subprocess.run([limiter, "--rss-swap-limit", "100", "-w", str(report)]
                               + python_command(code), timeout=30)
    assert completed.returncode == 128 + signal.SIGTERM
    assert "Maximum RSS+swap exceeded: " in report.read_text()


def test_grandchild_is_measured_and_killed_with_its_parent(run_limited, tmp_path, process_exists):
    pid_file = tmp_path / "grandchild.pid"
    # The child only waits: the CPU time that passes the limit is the grandchild's.
    script = f"{sys.executable} -c '{BUSY}' & echo $! > {pid_file}; wait"
    run = run_limited(["/bin/sh", "-c", script], s_cpu_time=1)
    assert run.record["max_cpu_time"] == " "
    assert run.record["cpu_time"] >= 0.9
    assert not process_exists(int(pid_file.read_text()))


def test_processes_left_by_a_finished_command_are_ended(run_limited, tmp_path, process_exists):
    pid_file = tmp_path / "daemon.pid"
    script = f"(setsid sleep 30 & echo $! > {pid_file}); exit 0"
    run = run_limited(["/bin/sh", "-c", script], s_wall_time=10)
    assert run.status == 0
    assert not process_exists(int(pid_file.read_text()))
    assert run.elapsed < 5


def test_normal_exit_reports_status_and_times(run_limited, python_command):
    run = run_limited(python_command("import sys; sum(range(3 * 10 ** 6)); sys.exit(3)"),
                      s_wall_time=20, s_cpu_time=20)
    assert run.status == 3 and run.returncode == 3
    assert {run.record[key] for key in ("max_cpu_time", "max_wall_time", "max_mem")} == {None}
    assert 0 < run.record["usr_time"] <= run.record["cpu_time"] < 5


def test_a_command_that_cannot_start_has_no_status(run_limited, tmp_path):
    run = run_limited([str(tmp_path / "missing-solver")], s_wall_time=5)
    assert run.status is None
    assert run.record["solver_status"] is None
    assert run.returncode == 127


def test_ignored_signal_is_followed_by_sigkill(run_limited, python_command):
    code = "import signal, time; signal.signal(signal.SIGINT, signal.SIG_IGN); time.sleep(30)"
    run = run_limited(python_command(code), {"delay": 0.5, "signal": signal.Signals.SIGINT},
                      s_wall_time=0.5)
    assert run.record["max_wall_time"] == " "
    assert run.status == 128 + signal.SIGKILL
    assert 0.9 <= run.elapsed < 4


def test_time_stamped_output_merges_standard_error(run_limited, python_command):
    code = "import sys; print('s SATISFIABLE', flush=True); print('o 7', file=sys.stderr)"
    run = run_limited(python_command(code), {"timestamp": True}, s_wall_time=10)
    lines = run.stdout.splitlines()
    assert len(lines) == 2
    for line in lines:
        stamp, text = line.split("\t", 1)
        cpu, wall = (float(part) for part in stamp.split("/"))
        assert 0 <= cpu and 0 <= wall < 10
    assert sorted(line.split("\t", 1)[1] for line in lines) == ["o 7", "s SATISFIABLE"]


def test_stamped_output_feeds_the_line_parser(limiter, tmp_path, python_command):
    log = tmp_path / "run.o"
    enforcer = RunSolver(path=limiter, watcher_path=tmp_path / "report", timestamp=True)
    enforcer.get_watcher_file()
    argv = enforcer.format(python_command("print('o 12'); print('s OPTIMUM FOUND')"),
                           ExecutionConstraints(enforcer))
    with open(log, "w") as output:
        subprocess.run(argv, stdout=output, timeout=30, check=True)
    enforcer.delete_watcher_file()
    parsed = general_parser(log, ParsingInfo.from_template("maxsat", None), True, ["cpu", "wall"], "s")
    assert parsed["cost"] == 12 and parsed["sat"] == "OPTIMUM"
    assert parsed["wall_time_cost"] <= parsed["wall_time_sat"] < 10


def test_signal_to_the_limiter_ends_the_tree(limiter, tmp_path, python_command, process_exists):
    report = tmp_path / "report"
    pid_file = tmp_path / "child.pid"
    code = f"import os, time; open('{pid_file}', 'w').write(str(os.getpid())); time.sleep(30)"
    limited = subprocess.Popen([limiter, "-w", str(report)] + python_command(code))
    deadline = time.monotonic() + 10
    while not (pid_file.exists() and pid_file.read_text()) and time.monotonic() < deadline:
        time.sleep(0.05)
    limited.send_signal(signal.SIGTERM)
    assert limited.wait(timeout=10) == 128 + signal.SIGTERM
    assert "Received signal 15 (SIGTERM)" in report.read_text()
    assert not process_exists(int(pid_file.read_text()))


@pytest.mark.parametrize("arguments, message", [
    ([], "no command to run"),
    (["-C", "soon", "true"], "invalid value for -C: soon"),
    (["--signal", "SIGNOPE", "true"], "unknown signal: SIGNOPE"),
    (["--fast", "true"], "unknown option: --fast"),
])
def test_usage_errors(limiter, arguments, message):
    completed = subprocess.run([limiter] + arguments, capture_output=True, text=True, timeout=10)
    assert completed.returncode == 2
    assert message in completed.stderr
