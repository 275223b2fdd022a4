"""A worker of the pool or of the cluster that runs an experiment dies or is
restarted while it has runs going: those runs are lost, not failed, and the
next call on the folder does them and nothing else."""
import concurrent.futures
import multiprocessing
import os
import signal
import subprocess
import threading
import time

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running import ParsingInfo
from brantel.running.processor import parse_scenario
from brantel.running.runner import run_experiment

SEEDS = [1, 2]
# How many runs a worker takes with it is up to the executor.
LOST = r"(it did not fail by itself but was|1 of them, held on .* with seed \d, did not fail by itself but was" \
       r"|\d+ of them, the first held on .* with seed \d, did not fail by themselves but were) lost by the executor " \
       r"\(a worker that died or was restarted\): calling run_experiment again on the run folder does every run " \
       r"that has no finished log"


@pytest.fixture
def held(tmp_path, make_held):
    """(solvers, instances, started, release): each run of the solver notes
    the process of the worker that started its limiter in `started`, then
    holds until `release` exists."""
    # The limiter's parent: setpriv gives way to it in the worker's child.
    program, instances = make_held("\"$(ps -o ppid= -p $PPID | tr -d ' ') $1\"", 3)
    solvers = {"held": SystemBlackBox([str(program), SystemBlackBox.Instance])}
    return solvers, instances, tmp_path / "started", tmp_path / "release"


def _processes_of_runs(tmp_path):
    """The command lines of the processes of the held runs that have not
    ended, the limiters' among them."""
    listing = subprocess.run(["ps", "-eww", "-o", "stat=,args="], capture_output=True, text=True).stdout
    return [line for line in listing.splitlines() if str(tmp_path / "held.sh") in line and not line.startswith("Z")]


def _in_a_thread(action):
    thread = threading.Thread(target=action)
    thread.start()
    return thread


def _check_every_run_done_once_more(folder, solvers, instances, started, lost_starts):
    """Calls again on the folder and checks that it did the lost runs alone."""
    before = len(started.read_text().splitlines())
    run_experiment(solvers, instances, SEEDS, folder, ExecutionConstraints(RunSolver(), s_wall_time=60),
                   progress=False)
    assert len(started.read_text().splitlines()) - before == lost_starts
    assert parse_scenario(str(folder), ParsingInfo.from_template("sat"))["sat"].tolist() == ["SATISFIABLE"] * 6
    assert not list(folder.rglob("*.running"))


def test_a_killed_process_pool_worker_loses_the_pending_runs_and_the_next_call_does_them(tmp_path, held,
                                                                                         wait_for_lines):
    solvers, instances, started, release = held
    folder = tmp_path / "run"

    def kill_one_worker():
        worker = wait_for_lines(started, 2)[0].split()[0]
        os.kill(int(worker), signal.SIGKILL)

    # Not forked: the killer thread already runs when the pool makes its
    # workers, and forking a process with threads may deadlock the child.
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("forkserver")) as pool:
        killer = _in_a_thread(kill_one_worker)
        with pytest.raises(RuntimeError, match=r"^\d of 6 runs failed; the first, held on .* with seed \d: A process "
                                               r"in the process pool was terminated abruptly.*; " + LOST
                                               + ", given a new pool: a broken one takes no more runs$"):
            run_experiment(solvers, instances, SEEDS, folder, ExecutionConstraints(RunSolver(), s_wall_time=60),
                           executor=pool, progress=False)
        # Neither the killed worker's runs nor those of the workers the
        # broken pool ended go on once the call has ended.
        assert _processes_of_runs(tmp_path) == []
        release.touch()
        killer.join()
    finished = len(list(folder.rglob("*.o")))
    _check_every_run_done_once_more(folder, solvers, instances, started, 6 - finished)


@pytest.fixture
def cluster():
    """A client of a cluster of two worker processes that gives up a task
    at the first worker that dies while running it."""
    distributed = pytest.importorskip("dask.distributed")
    import dask
    # Any free port for the dashboard: the default one may be taken by
    # another cluster of this machine.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     dashboard_address=":0") as made, \
            distributed.Client(made) as client:
        yield client


def _restart_all(client, started_lines):
    client.restart()


def _kill_one_for_good(client, started_lines):
    os.kill(int(started_lines[0].split()[0]), signal.SIGKILL)


# The runs of the worker that is left go on until they are let go.
@pytest.mark.parametrize("upset, message, release_after", [
    (_restart_all, "The executor cancelled the run", None),
    (_kill_one_for_good, "Attempted to run task .* but all those workers died", 1),
], ids=["restart", "killed worker"])
def test_runs_a_cluster_drops_are_told_as_lost_and_the_next_call_does_them(tmp_path, held, wait_for_lines, cluster,
                                                                           upset, message, release_after):
    solvers, instances, started, release = held
    folder = tmp_path / "run"

    def upset_then_release():
        upset(cluster, wait_for_lines(started, 2))
        # Counted from the upset, not from the start: on a loaded machine the
        # runs may start later than any fixed time.
        if release_after is not None:
            time.sleep(release_after)
            release.touch()

    upsetter = _in_a_thread(upset_then_release)
    try:
        with pytest.raises(RuntimeError, match=r"^\d of 6 runs failed; the first, held on .* with seed \d: " + message
                                               + r".*; " + LOST + "$"):
            run_experiment(solvers, instances, SEEDS, folder, ExecutionConstraints(RunSolver(), s_wall_time=60),
                           executor=cluster.get_executor(), progress=False)
        assert _processes_of_runs(tmp_path) == []
    finally:
        release.touch()
        upsetter.join()
    finished = len(list(folder.rglob("*.o")))
    assert finished < 6
    _check_every_run_done_once_more(folder, solvers, instances, started, 6 - finished)


class _DroppingPool(concurrent.futures.ThreadPoolExecutor):
    """Cancels the tasks at the given places of submission order before
    they start, as a restart of a cluster's workers cancels theirs: a
    restart cannot be aimed at chosen runs."""

    def __init__(self, dropped):
        super().__init__(1)
        self._dropped = dropped
        self._submitted = 0

    def submit(self, *args, **kwargs):
        self._submitted += 1
        if self._submitted - 1 not in self._dropped:
            return super().submit(*args, **kwargs)
        dropped = concurrent.futures.Future()
        dropped.cancel()
        # What an executor does when it drops a task: it tells the waiters.
        dropped.set_running_or_notify_cancel()
        return dropped


CANCELLED = r"The executor cancelled the run \(a restart of its workers, for example\)"


@pytest.mark.parametrize("broken, seeds, dropped, message", [
    (False, [1, 2], {1}, r"1 of 2 runs failed; the first, cadical on .* with seed 2: " + CANCELLED
     + "; it did not fail by itself but was lost by the executor"),
    (True, [1, 2], {3}, r"3 of 4 runs failed; the first, broken on .* with seed 1: Failed to substitute cpu_time; 1 "
     r"of them, cadical on .* with seed 2, did not fail by itself but was lost by the executor"),
    (False, [1, 2, 3], {0, 2}, r"2 of 3 runs failed; the first, cadical on .* with seed 1: " + CANCELLED
     + r"; 2 of them, the first cadical on .* with seed 1, did not fail by themselves but were lost by the executor"),
], ids=["the one failed run", "one of the failed runs", "several"])
def test_the_note_on_lost_runs_reads_right_for_one_and_for_several(tmp_path, cadical, limits, broken, seeds, dropped,
                                                                   message):
    solvers = {"cadical": cadical}
    if broken:
        # The CPU-time placeholder has no value under a wall-time limit only.
        solvers = {"broken": SystemBlackBox(["cadical", "-t", SystemBlackBox.CPUTime, SystemBlackBox.Instance]),
                   **solvers}
    instance = tmp_path / "i.cnf"
    instance.write_text("p cnf 1 1\n1 0\n")
    with _DroppingPool(dropped) as pool:
        with pytest.raises(RuntimeError, match="^" + message + r" \(a worker that died or was restarted\): calling "
                                               r"run_experiment again on the run folder does every run that has no "
                                               r"finished log$"):
            run_experiment(solvers, [instance], seeds, tmp_path / "run", limits, executor=pool, progress=False)
