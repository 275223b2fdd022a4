"""Two drivers given one run folder at the same time: a job submitted twice,
two array jobs sharing a results folder."""
import concurrent.futures
import contextlib
import os
import signal
import subprocess
import sys
import time

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running import ParsingInfo
from brantel.running.processor import parse_scenario
from brantel.running.runner import run_experiment

SEEDS = [1, 2]

# The first driver calls run_experiment twice in a row, as a script that
# resumes at once would: on a process pool the second call reuses workers
# forked during the first.
DRIVER = """
import sys
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running.runner import run_experiment
if __name__ == "__main__":
    pool, program, folder, *instances = sys.argv[1:]
    with {"thread": ThreadPoolExecutor, "process": ProcessPoolExecutor}[pool](4) as executor:
        for _ in range(2):
            run_experiment({"held": SystemBlackBox([program, SystemBlackBox.Instance])}, instances, [1, 2],
                           folder, ExecutionConstraints(RunSolver(), s_wall_time=60), executor=executor,
                           progress=False)
"""


def _held_runs(tmp_path, make_held):
    """(started, release, held, instances, folder, driver): each run of the
    program `held` says it started in `started`, then holds until `release`
    exists."""
    held, instances = make_held('"$1"', 4)
    folder = tmp_path / "run"
    script = tmp_path / "driver.py"
    script.write_text(DRIVER)
    return tmp_path / "started", tmp_path / "release", held, instances, folder, script


@pytest.mark.parametrize("pool", ["thread", "process"])
def test_a_second_driver_on_a_busy_folder_is_refused_and_each_run_is_done_once(tmp_path, make_held, pool,
                                                                              wait_for_lines):
    started, release, held, instances, folder, script = _held_runs(tmp_path, make_held)
    first = subprocess.Popen([sys.executable, str(script), pool, str(held), str(folder), *instances],
                             stderr=subprocess.PIPE, text=True)
    try:
        assert len(wait_for_lines(started, 4)) == 4
        with pytest.raises(BlockingIOError, match="The run folder is in use by another run_experiment call "
                                                  r"\(process \d+ on host .*" + str(folder)):
            run_experiment({"held": SystemBlackBox([str(held), SystemBlackBox.Instance])}, instances, SEEDS,
                           folder, ExecutionConstraints(RunSolver(), s_wall_time=60), progress=False)
        # The refused call neither started runs nor swept the running ones' logs away.
        assert len(started.read_text().splitlines()) == 4
        assert len(list((folder / "logs" / "output" / "held").glob("*.o.running"))) == 4
    finally:
        release.touch()
        _, errors = first.communicate(timeout=60)
    assert first.returncode == 0, errors

    assert sorted(started.read_text().splitlines()) == sorted(instances * len(SEEDS))
    logs = sorted((folder / "logs" / "output" / "held").glob("*"))
    assert [log.suffix for log in logs] == [".o", ".watcher"] * 8
    assert all(log.read_text() == "s SATISFIABLE\n" for log in logs if log.suffix == ".o")
    # A third call finds the folder free and everything done.
    run_experiment({"held": SystemBlackBox([str(held), SystemBlackBox.Instance])}, instances, SEEDS, folder,
                   ExecutionConstraints(RunSolver(), s_wall_time=60), progress=False)
    assert len(started.read_text().splitlines()) == 8
    assert parse_scenario(str(folder), ParsingInfo.from_template("sat"))["sat"].tolist() == ["SATISFIABLE"] * 8


def test_a_folder_is_free_again_once_the_runs_of_a_killed_caller_have_ended(tmp_path, make_held, wait_for_lines):
    started, release, held, instances, folder, script = _held_runs(tmp_path, make_held)
    first = subprocess.Popen([sys.executable, str(script), "process", str(held), str(folder), *instances])
    logs = folder / "logs" / "output" / "held"
    assert len(wait_for_lines(started, 4)) == 4
    workers = [int(pid) for pid in subprocess.run(["ps", "--ppid", str(first.pid), "-o", "pid="],
                                                  capture_output=True, text=True).stdout.split()]
    first.kill()
    first.wait()
    try:
        # The pool's workers, left on their own, finish the runs they hold
        # and then wait for work that never comes.
        release.touch()
        deadline, quiet_since = time.monotonic() + 30, time.monotonic()
        while time.monotonic() < deadline and time.monotonic() - quiet_since < 0.5:
            busy = list(logs.glob("*.running")) or \
                len(list(logs.glob("*.o"))) != len(started.read_text().splitlines())
            if busy:
                quiet_since = time.monotonic()
            time.sleep(0.05)

        run_experiment({"held": SystemBlackBox([str(held), SystemBlackBox.Instance])}, instances, SEEDS, folder,
                       ExecutionConstraints(RunSolver(), s_wall_time=60), progress=False)
    finally:
        for pid in workers:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
    assert len(list(logs.glob("*.o"))) == 8
    assert sorted(started.read_text().splitlines()) == sorted(instances * len(SEEDS))


# Killed with its runs going: a thread pool's runs die with it, a process
# pool's workers go on with theirs and with those queued for them, and so
# do the workers of a cluster that outlives it.
KILLED_DRIVER = """
import sys
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running.runner import run_experiment
if __name__ == "__main__":
    pool, program, folder, *instances = sys.argv[1:]
    if pool.startswith("tcp://"):
        from dask.distributed import Client
        executor = Client(pool).get_executor()
    else:
        executor = {"thread": ThreadPoolExecutor, "process": ProcessPoolExecutor}[pool](2)
    run_experiment({"held": SystemBlackBox([program, SystemBlackBox.Instance]),
                    "cadical": SystemBlackBox(["cadical", SystemBlackBox.Instance])}, instances, [1, 2], folder,
                   ExecutionConstraints(RunSolver(), s_wall_time=60), executor=executor, progress=False)
"""


@pytest.fixture
def pool_of(request):
    """The first argument of KILLED_DRIVER for the pool named by the test's
    parameter: a real dask cluster of two one-thread worker processes is
    made in the test's process, so that it outlives the driver."""
    if request.param != "dask":
        yield request.param
        return
    distributed = pytest.importorskip("dask.distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        yield cluster.scheduler_address


def _descendants(pid):
    found, looked = [], [pid]
    while looked:
        children = subprocess.run(["ps", "--ppid", str(looked.pop()), "-o", "pid="], capture_output=True,
                                  text=True).stdout.split()
        found += map(int, children)
        looked += map(int, children)
    return found


@pytest.mark.parametrize("pool_of, left_going", [("thread", False), ("process", True), ("dask", True)],
                         indirect=["pool_of"])
def test_a_call_after_a_killed_one_leaves_its_going_runs_alone_and_redoes_its_ended_ones(
        tmp_path, make_held, wait_for_lines, pool_of, left_going):
    started, release, held, instances, folder, script = _held_runs(tmp_path, make_held)
    script.write_text(KILLED_DRIVER)
    first = subprocess.Popen([sys.executable, str(script), pool_of, str(held), str(folder), *instances])
    assert len(wait_for_lines(started, 2)) == 2
    workers = _descendants(first.pid)
    first.kill()
    first.wait()
    logs = folder / "logs" / "output" / "held"
    try:
        with concurrent.futures.ThreadPoolExecutor(1) as caller:
            solvers = {"held": SystemBlackBox([str(held), SystemBlackBox.Instance]),
                       "cadical": SystemBlackBox(["cadical", SystemBlackBox.Instance])}
            second = caller.submit(run_experiment, solvers, instances, SEEDS, folder,
                                   ExecutionConstraints(RunSolver(), s_wall_time=60), workers=8, progress=False)
            # The second call starts what is neither done nor going: all
            # eight runs when the killed call's two died with it.
            starts = 8 if left_going else 10
            wait_for_lines(started, starts)
            time.sleep(0.3)
            release.touch()
            second.result(timeout=60)
        # Workers left going look at what was queued for them, and leave it.
        deadline, quiet_since = time.monotonic() + 30, time.monotonic()
        while time.monotonic() < deadline and time.monotonic() - quiet_since < 0.5:
            if list(folder.rglob("*.running")):
                quiet_since = time.monotonic()
            time.sleep(0.05)
    finally:
        release.touch()
        for pid in workers:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
    assert len(started.read_text().splitlines()) == starts
    assert sorted(set(started.read_text().splitlines())) == sorted(instances)
    for solver in ("held", "cadical"):
        assert [log.suffix for log in sorted((logs.parent / solver).iterdir())] == [".o", ".watcher"] * 8
    assert all(log.read_text() == "s SATISFIABLE\n" for log in logs.glob("*.o"))
    assert sorted(path.name for path in folder.iterdir()) == [".lock", "logs", "running.json"]
    table = parse_scenario(str(folder), ParsingInfo.from_template("sat"))
    for solver in ("held", "cadical"):
        assert table[(solver, "sat")].tolist() == ["SATISFIABLE"] * 8
