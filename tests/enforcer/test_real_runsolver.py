"""The runsolver enforcer driving the real runsolver."""
import signal
import subprocess
import sys

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver
from brantel.internalutils import general_parser
from brantel.running import ParsingInfo

BUSY = "while True: pass"
HOLD = "import time; block = {}; time.sleep(30)"
# A run that its limit stopped ends well within this, however busy the
# machine, where one the limit missed lasts 30 s (a sleeper) or until the
# 60 s timeout (a busy loop): on two loaded cores, one second of CPU took
# seven seconds of wall time.
STOPPED_WITHIN = 20


def test_cpu_limit_stops_a_busy_loop(run_limited, python_command):
    run = run_limited(python_command(BUSY), s_cpu_time=1)
    assert run.record["max_cpu_time"] == " "
    assert run.record["max_wall_time"] is None and run.record["max_mem"] is None
    assert 0.9 <= run.record["cpu_time"] < 2.5
    assert run.record["usr_time"] <= run.record["cpu_time"]
    assert run.status is None and run.record["child_signal"] == signal.SIGTERM
    assert run.elapsed < STOPPED_WITHIN


def test_wall_limit_stops_a_sleeper(run_limited, python_command):
    run = run_limited(python_command("import time; time.sleep(30)"), s_wall_time=1)
    assert run.record["max_wall_time"] == " " and run.record["max_cpu_time"] is None
    assert run.record["cpu_time"] < 0.5
    assert 0.9 <= run.elapsed < STOPPED_WITHIN


def test_a_limit_beyond_what_runsolver_reads_does_not_wrap_round(run_limited, python_command):
    # Read into a C int, 2^32 + 1 seconds would stop the run after 1 second.
    run = run_limited(python_command("import time; time.sleep(1.5)"), s_wall_time=2 ** 32 + 1)
    assert run.record["max_wall_time"] is None and run.status == 0


@pytest.mark.parametrize("limits, allocation", [
    # Between runsolver's own limit and the address-space limit it sets
    # 50 MiB above it, so that runsolver, not the allocator, ends the run.
    ({"s_virtual_memory": 100}, "bytearray(110 << 20)"),
    ({"s_real_memory": 100}, "b'x' * (200 << 20)"),
])
def test_memory_limits_give_a_memory_record(run_limited, python_command, limits, allocation):
    run = run_limited(python_command(HOLD.format(allocation)), **limits)
    assert run.record["max_mem"] is not None
    assert run.record["max_cpu_time"] is None and run.record["max_wall_time"] is None
    assert run.status is None
    assert run.elapsed < STOPPED_WITHIN


def test_normal_exit_reports_status_and_times(run_limited, python_command):
    run = run_limited(python_command("import sys; sum(range(3 * 10 ** 6)); sys.exit(3)"),
                      s_wall_time=20, s_cpu_time=20)
    assert run.status == 3
    assert {run.record[key] for key in ("max_cpu_time", "max_wall_time", "max_mem", "child_signal")} == {None}
    assert 0 < run.record["usr_time"] <= run.record["cpu_time"] < 5


def test_a_command_that_cannot_start_has_status_127(run_limited, tmp_path):
    run = run_limited([str(tmp_path / "missing-solver")], s_wall_time=5)
    assert run.status == 127
    assert "exec failed" in run.stdout


def test_a_signal_death_is_recorded(run_limited, python_command):
    run = run_limited(python_command("import os, signal; os.kill(os.getpid(), signal.SIGSEGV)"))
    assert run.status is None
    assert run.record["child_signal"] == signal.SIGSEGV
    assert run.record["cpu_time"] is not None


def test_grandchild_is_measured_and_killed_with_its_parent(run_limited, tmp_path, process_exists):
    pid_file = tmp_path / "grandchild.pid"
    # The child only waits: the CPU time that passes the limit is the grandchild's.
    script = f"{sys.executable} -c '{BUSY}' & echo $! > {pid_file}; wait"
    run = run_limited(["/bin/sh", "-c", script], s_cpu_time=1)
    assert run.record["max_cpu_time"] == " "
    assert run.record["cpu_time"] >= 0.9
    assert not process_exists(int(pid_file.read_text()))


def test_stamped_output_merges_standard_error_and_feeds_the_line_parser(runsolver, tmp_path,
                                                                        python_command):
    log = tmp_path / "run.o"
    enforcer = RunSolver(path=runsolver, watcher_path=tmp_path / "report", timestamp=True)
    enforcer.get_watcher_file()
    code = "import sys; print('o 12', flush=True); print('s OPTIMUM FOUND', file=sys.stderr)"
    argv = enforcer.format(python_command(code), ExecutionConstraints(enforcer))
    with open(log, "w") as output:
        subprocess.run(argv, stdout=output, stderr=subprocess.DEVNULL, timeout=30, check=True)
    enforcer.delete_watcher_file()
    for line in log.read_text().splitlines():
        stamp, _ = line.split("\t", 1)
        cpu, wall = (float(part) for part in stamp.split("/"))
        assert 0 <= cpu and 0 <= wall < 10
    parsed = general_parser(log, ParsingInfo.from_template("maxsat", None), True, ["cpu", "wall"], "s")
    assert parsed["cost"] == 12 and parsed["sat"] == "OPTIMUM"
    assert parsed["wall_time_cost"] <= parsed["wall_time_sat"] < 10
