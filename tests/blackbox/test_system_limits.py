import os
import time
from pathlib import Path

import pytest

kestrum = pytest.importorskip("brantel.blackbox.kestrum")
enforcer = pytest.importorskip("brantel.blackbox.enforcer")
running = pytest.importorskip("brantel.running")

from brantel.blackbox.kestrum import SystemBlackBox  # noqa: E402

SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"


@pytest.fixture
def runsolver():
    try:
        return enforcer.RunSolver()
    except (FileNotFoundError, TypeError):
        pytest.skip("no runsolver-compatible limiter installed")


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


def test_status_comes_from_the_limiter_report(runsolver, model_check):
    box = cadical_box(enforcer.ExecutionConstraints(runsolver, s_wall_time=30))
    instance = SATLIB / "uf50-01.cnf"
    box.run(str(instance))
    assert box.completed.args[0] == runsolver.path
    assert box.returncode == 10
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
    try:
        limiter = enforcer.RunSolver(watcher_path=tmp_path / "report.txt")
    except (FileNotFoundError, TypeError):
        pytest.skip("no runsolver-compatible limiter installed")
    box = cadical_box(enforcer.ExecutionConstraints(limiter, s_cpu_time=30))
    box.run(str(SATLIB / "uuf50-01.cnf"))
    assert box.returncode == 20
    assert not (tmp_path / "report.txt").exists()
