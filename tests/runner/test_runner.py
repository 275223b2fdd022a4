import fcntl
import json
import os
import pty
import re
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
from pathlib import Path

import pytest

from brantel.blackbox import ExecutionConstraints, PythonBlackBox, RunSolver, SystemBlackBox
from brantel.internalutils.children import process_status
from brantel.miravel import Miravel
from brantel.running import ParsingInfo, RunningScenario
from brantel.running.processor import parse_scenario
from brantel.running import runner
from brantel.running.runner import run_experiment

SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"
INSTANCES = [SATLIB / name for name in ("uf50-01.cnf", "uuf50-01.cnf", "ais6.cnf")]
MINISAT_INFO = ParsingInfo()
MINISAT_INFO.add_filter("sat", r"^(SATISFIABLE|UNSATISFIABLE)$", timestamp=True)
EXPECTED = ["SATISFIABLE"] * 2 + ["UNSATISFIABLE"] * 2 + ["SATISFIABLE"] * 2


def alive(pid):
    # The process may end and be collected between two looks at it.
    status = process_status(pid)
    return status is not None and status.state != "Z"


def _log_names(folder, suffix=".o"):
    """The logs (and the temporary logs) of a run folder; with `suffix` ".watcher", the limiter's reports."""
    return sorted(str(path.relative_to(folder)) for path in (folder / "logs" / "output").rglob("*")
                  if path.is_file() and suffix in path.suffixes)


def test_a_scenario_runs_into_the_folder_the_processor_reads(tmp_path, cadical):
    minisat = SystemBlackBox(["minisat", "-rnd-seed=" + SystemBlackBox.Seed, SystemBlackBox.Instance])
    limits = ExecutionConstraints(RunSolver(timestamp=True), s_wall_time=30)
    scenario = Miravel({"cadical": cadical, "minisat": minisat}, limits, lambda scenario, context: None)
    stored = run_experiment(scenario, INSTANCES, [1, 2], tmp_path / "run", workers=3, progress=False)

    run = tmp_path / "run"
    assert json.loads((run / "running.json").read_text())["tasks"] == [str(path) for path in INSTANCES]
    assert stored.timestamp and stored.tasks == [str(path) for path in INSTANCES]
    logs = sorted("logs/output/{}/{}_{}_{}.o".format(solver, path.name, seed, index)
                  for solver in ("cadical", "minisat") for index, path in enumerate(INSTANCES) for seed in (1, 2))
    assert _log_names(run) == logs
    # Each with the limiter's report of its run beside it.
    assert _log_names(run, ".watcher") == [log[:-len(".o")] + ".watcher" for log in logs]
    report = (run / _log_names(run, ".watcher")[0]).read_text()
    # The report without runsolver's samples of the process tree.
    assert "Child status: 10" in report and not any(line.startswith(("/proc/", "[pid="))
                                                    for line in report.splitlines())
    infos = {"cadical": ParsingInfo.from_template("sat"), "minisat": MINISAT_INFO}
    table = parse_scenario(str(run), infos)
    for solver in ("cadical", "minisat"):
        assert list(table[(solver, "sat")]) == EXPECTED
        assert (table[(solver, "wall_time_sat")] >= 0).all()
        assert table[(solver, "limit")].isna().all() and table[(solver, "signal")].isna().all()
    in_ms = parse_scenario(str(run), infos, time_scale="ms")
    assert in_ms[("cadical", "run_wall_time")].tolist() == pytest.approx(
        (table[("cadical", "run_wall_time")] * 1000).tolist())


def test_a_stopped_run_goes_on_where_it_was(tmp_path, cadical, limits):
    run = tmp_path / "run"
    run_experiment({"cadical": cadical}, INSTANCES, [1], run, limits, progress=False)
    output = run / "logs" / "output" / "cadical"
    kept = output / "uf50-01.cnf_1_0.o"
    kept.write_text("s KEPT\n")
    (output / "ais6.cnf_1_2.o").unlink()
    # A run that the machine's crash cut short leaves its temporary log.
    (output / "ais6.cnf_1_2.o.running").write_text("s SATISFIABLE\n")
    # One killed as it removed its temporaries leaves its report's alone.
    (output / "uf50-01.cnf_1_0.watcher.running").write_text("solver pid=1\n")

    run_experiment({"cadical": cadical}, INSTANCES, [1, 2], run, limits, progress=False)
    table = parse_scenario(str(run), ParsingInfo.from_template("sat"))
    assert list(table["sat"]) == ["KEPT"] + EXPECTED[1:]
    assert not list(output.glob("*.running"))


def test_a_folder_made_before_the_reports_were_kept_reads_and_resumes_as_before(tmp_path, cadical, limits):
    run = tmp_path / "run"
    run_experiment({"cadical": cadical}, INSTANCES, [1], run, limits, progress=False)
    output = run / "logs" / "output" / "cadical"
    first = output / "uf50-01.cnf_1_0.watcher"
    first.unlink()
    # A log without its report is a finished run, kept; its limiter cells are empty.
    run_experiment({"cadical": cadical}, INSTANCES, [1], run, limits, progress=False)
    assert not first.exists()
    table = parse_scenario(str(run), ParsingInfo.from_template("sat"))
    assert table["exit_status"].isna().tolist() == [True, False, False]
    for report in output.glob("*.watcher"):
        report.unlink()
    assert parse_scenario(str(run), ParsingInfo.from_template("sat")).columns.tolist() == [
        "seed", "sat", "solver"]


def test_a_resume_under_other_limits_is_refused(tmp_path, cadical, limits):
    run = tmp_path / "run"
    run_experiment({"cadical": cadical}, INSTANCES[:1], [1], run, limits, progress=False)
    longer = ExecutionConstraints(RunSolver(), s_wall_time=60, s_real_memory="2G")
    with pytest.raises(ValueError, match=r"^The run folder .*/run holds runs of solver cadical made with "
                                         r"s_wall_time=30; this call gives s_real_memory=2048, s_wall_time=60: "):
        run_experiment({"cadical": cadical}, INSTANCES[:1], [1, 2], run, longer, progress=False)
    assert _log_names(run) == ["logs/output/cadical/uf50-01.cnf_1_0.o"]

    # A solver new to the folder, or none of whose runs finished, brings its own limits, kept from then on.
    cadical.constraints = longer
    run_experiment({"again": cadical}, INSTANCES[:1], [1], run, progress=False)
    assert RunningScenario.load_from_path(run).limits == {"cadical": {"s_wall_time": 30},
                                                          "again": {"s_wall_time": 60, "s_real_memory": 2048}}
    with pytest.raises(ValueError, match="holds runs of solver again made with"):
        run_experiment({"again": cadical}, INSTANCES[:1], [1], run, limits, progress=False)

    # A folder made before the limits were kept resumes under any.
    description = json.loads((run / "running.json").read_text())
    del description["limits"]
    (run / "running.json").write_text(json.dumps(description))
    run_experiment({"cadical": cadical}, INSTANCES[:1], [1, 2], run, longer, progress=False)
    assert len(_log_names(run)) == 3 and RunningScenario.load_from_path(run).limits is None


def test_a_folder_of_another_experiment_is_refused_saying_what_differs(tmp_path, cadical, limits):
    run_experiment({"cadical": cadical}, INSTANCES[:2], [1], tmp_path, limits, progress=False)
    way_out = "give the same instances and time stamps, or another run folder"
    added = str(Path(INSTANCES[2]).resolve())
    with pytest.raises(ValueError, match="holds another experiment: its instances or time stamps differ "
                                         r"\(this call adds 1 instance, " + re.escape(added) + ", and leaves out 0; "
                                         + way_out + r"\)$"):
        run_experiment({"cadical": cadical}, INSTANCES[:3], [1], tmp_path, limits, progress=False)
    with pytest.raises(ValueError, match=r"\(this call gives the same instances in another order; " + way_out):
        run_experiment({"cadical": cadical}, INSTANCES[1::-1], [1], tmp_path, limits, progress=False)
    timestamped = ExecutionConstraints(RunSolver(timestamp=True), s_wall_time=30)
    with pytest.raises(ValueError, match=r"\(this call stamps the output lines with their times and the folder's "
                                         "runs have no stamps; " + way_out):
        run_experiment({"cadical": cadical}, INSTANCES[:2], [1], tmp_path, timestamped, progress=False)


@pytest.mark.parametrize("stored, given, message", [
    (["/a"], ["/a", "/b", "/c"], "this call adds 2 instances, /b and others, and leaves out 0"),
    (["/a", "/b", "/c"], ["/c"], "this call adds 0 and leaves out 2 instances, /a and others"),
])
def test_many_instances_another_experiment_changes_are_summed_up(stored, given, message):
    assert runner._how_experiments_differ(stored, False, given, False) == message


class _CountedPath(str):
    """An instance path that counts how often it is hashed."""
    hashes = 0

    def __hash__(self):
        _CountedPath.hashes += 1
        return str.__hash__(self)


def test_what_another_experiment_changes_is_found_in_a_few_passes_over_a_large_set():
    # A pass over one list per instance of the other made a set of twenty
    # thousand instances take many seconds before the refusal came out.
    stored = [_CountedPath("/data/{:05d}.cnf".format(index)) for index in range(2000)]
    given = stored[:-1] + [_CountedPath("/data/new.cnf")]
    _CountedPath.hashes = 0
    message = runner._how_experiments_differ(stored, False, given, False)
    assert message == "this call adds 1 instance, /data/new.cnf, and leaves out 1 instance, /data/01999.cnf"
    assert _CountedPath.hashes <= 4 * len(stored)


def _program(*words):
    return SystemBlackBox(list(words) + [SystemBlackBox.Instance])


@pytest.mark.parametrize("change, error, message", [
    (dict(solvers={"cadical": PythonBlackBox(print)}), TypeError, "Solver cadical is not a SystemBlackBox"),
    (dict(solvers={"../up": _program("cadical")}), ValueError, "cannot name a folder of logs"),
    (dict(solvers=[_program("cadical")]), TypeError, "Expected a Miravel scenario or a mapping"),
    (dict(solvers={"x": _program("no-such-solver-program")}), PermissionError, "no-such-solver-program"),
    (dict(constraints=None), ValueError, "No execution constraints for solver cadical"),
    (dict(constraints=ExecutionConstraints(RunSolver(path="/etc/passwd"), s_wall_time=5)), PermissionError,
     "The limiter of solver cadical is not a file that this user may execute: '/etc/passwd'"),
    (dict(solvers={}), ValueError, "No solvers to run"),
    (dict(constraints=None, solvers={
        "plain": SystemBlackBox(["cadical", SystemBlackBox.Instance],
                                constraints=ExecutionConstraints(RunSolver(), s_wall_time=5)),
        "stamped": SystemBlackBox(["cadical", SystemBlackBox.Instance],
                                  constraints=ExecutionConstraints(RunSolver(timestamp=True), s_wall_time=5))}),
     ValueError, "The logs of one experiment are either all time-stamped or none is"),
    (dict(instances=[]), ValueError, "No instances to run"),
    (dict(instances=["missing.cnf"]), FileNotFoundError, "Instance missing.cnf not found"),
    (dict(instances=[INSTANCES[0].parent]), FileNotFoundError, "not found: it is a folder, and instances are files"),
    (dict(instances=str(INSTANCES[0])), TypeError, "Instances are a list of instance files, found the single path"),
    (dict(instances=[INSTANCES[0], INSTANCES[0].parent / ".." / "satlib" / INSTANCES[0].name]), ValueError,
     "Instance .*/satlib/../satlib/uf50-01.cnf is given twice \\(also as .*/satlib/uf50-01.cnf\\)"),
    (dict(run_folder=Path(os.devnull)), NotADirectoryError, "The run folder /dev/null is not a folder"),
    (dict(seeds=[]), ValueError, "No seeds to run"),
    (dict(seeds=3), TypeError, r"Seeds are a list of integers, such as \[1, 2, 3\], found the single value 3$"),
    (dict(seeds="12"), TypeError, r"Seeds are a list of integers, .* found the single value '12'$"),
    (dict(seeds=[1, "2_3"]), TypeError, "Seeds are integers, found '2_3'"),
    (dict(seeds=[1, 2, 1]), ValueError, "Seed 1 is given twice"),
    (dict(seeds=[1, 2, 2, 1]), ValueError, "Seed 1 is given twice"),
    (dict(workers=0), ValueError, "workers must be at least 1"),
    (dict(executor="pool", workers=2), ValueError, "cannot go with an executor"),
])
def test_mistakes_are_reported_before_anything_runs(tmp_path, limits, change, error, message):
    arguments = dict(solvers={"cadical": _program("cadical")}, instances=INSTANCES, seeds=[1],
                     run_folder=tmp_path / "run", constraints=limits, progress=False)
    arguments.update(change)
    with pytest.raises(error, match=message):
        run_experiment(**arguments)
    assert not (tmp_path / "run").exists()


def test_an_instance_the_user_cannot_read_is_refused_before_anything_runs(ordinary_user):
    # Its runs would end with the solver's complaint and stand for finished.
    instance = ordinary_user.folder / "hidden.cnf"
    instance.write_text("p cnf 1 1\n1 0\n")
    instance.chmod(0)
    code = ("from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox\n"
            "from brantel.running.runner import run_experiment\n"
            "box = SystemBlackBox(['cadical', SystemBlackBox.Instance])\n"
            "try:\n"
            "    run_experiment({'cadical': box}, ['hidden.cnf'], [1], 'run',"
            " ExecutionConstraints(RunSolver(), s_wall_time=5), progress=False)\n"
            "except PermissionError as error:\n"
            "    print(error)\n")
    result = ordinary_user.run(code)
    assert result.stdout == "[Errno 13] Instance hidden.cnf cannot be read by this user: '{}'\n".format(instance), \
        result.stderr
    assert not (ordinary_user.folder / "run").exists()


def test_runs_that_cannot_start_fail_at_the_end_without_stopping_the_others(tmp_path, cadical, limits):
    # The CPU-time placeholder has no value under a wall-time limit only.
    broken = SystemBlackBox(["cadical", "-t", SystemBlackBox.CPUTime, SystemBlackBox.Instance])
    with pytest.raises(RuntimeError, match=r"^3 of 6 runs failed; the first, broken on .* with seed 1: "
                                           "Failed to substitute cpu_time$"):
        run_experiment({"broken": broken, "cadical": cadical}, INSTANCES, [1], tmp_path, limits, progress=False)
    assert _log_names(tmp_path) == ["logs/output/cadical/" + name for name in
                                    ("ais6.cnf_1_2.o", "uf50-01.cnf_1_0.o", "uuf50-01.cnf_1_1.o")]


@pytest.mark.parametrize("timestamp", [False, True])
def test_a_command_the_limiter_cannot_start_is_no_finished_run(tmp_path, make_program, cadical, timestamp):
    script = make_program("solver", "echo 's SATISFIABLE'\n")
    script.write_text(script.read_text().replace("#!/bin/sh", "#!/no/such/interpreter"))
    limits = ExecutionConstraints(RunSolver(timestamp=timestamp), s_wall_time=30)
    boxes = {"script": SystemBlackBox([str(script)]), "cadical": cadical}
    with pytest.raises(RuntimeError, match=r"^1 of 2 runs failed; the first, script on .* with seed 1: The limiter "
                                           r"could not start the command \(exec failed: No such file or directory\)$"):
        run_experiment(boxes, INSTANCES[:1], [1], tmp_path / "run", limits, progress=False)
    assert _log_names(tmp_path / "run") == ["logs/output/cadical/uf50-01.cnf_1_0.o"]
    assert _log_names(tmp_path / "run", ".watcher") == ["logs/output/cadical/uf50-01.cnf_1_0.watcher"]

    # Once the interpreter is right, the next call runs it.
    script.write_text(script.read_text().replace("#!/no/such/interpreter", "#!/bin/sh"))
    run_experiment(boxes, INSTANCES[:1], [1], tmp_path / "run", limits, progress=False)
    assert parse_scenario(str(tmp_path / "run"), ParsingInfo.from_template("sat"))[("script", "sat")].tolist() \
        == ["SATISFIABLE"]


def test_a_run_whose_limiter_was_killed_is_no_finished_run(tmp_path, make_program, limits):
    # The command's parent is the limiter.
    script = make_program("solver", """\
        echo "s SATISFIABLE"
        kill -9 $PPID
        """)
    with pytest.raises(RuntimeError, match=r"^1 of 1 runs failed; .*: The limiter ended \(killed by signal 9\) "
                                           r"without reporting how the command ended$"):
        run_experiment({"script": SystemBlackBox([str(script)])}, INSTANCES[:1], [1], tmp_path / "run", limits,
                       progress=False)
    assert _log_names(tmp_path / "run") == [] and _log_names(tmp_path / "run", ".watcher") == []


def test_a_report_file_the_limiter_cannot_make_is_no_finished_run(tmp_path, cadical):
    # A path under a file is refused to root too.
    limits = ExecutionConstraints(RunSolver(watcher_path=Path(os.devnull) / "report.txt"), s_wall_time=30)
    with pytest.raises(RuntimeError, match=r"^1 of 1 runs failed; .*: \[Errno 20\] runsolver could not make its "
                                           r"report file \(Not a directory\): '/dev/null/report.txt'$"):
        run_experiment({"cadical": cadical}, INSTANCES[:1], [1], tmp_path / "run", limits, progress=False)
    assert _log_names(tmp_path / "run") == [] and _log_names(tmp_path / "run", ".watcher") == []


@pytest.mark.parametrize("workers, seeds, refused", [(2, [1, 2], True), (1, [1, 2], False), (2, [1], False)])
def test_a_named_report_file_is_refused_where_runs_would_share_it(tmp_path, cadical, workers, seeds, refused):
    # Side by side, every run wrote the one report file: with 8 workers
    # nearly all failed as if runsolver had refused its command line.
    limits = ExecutionConstraints(RunSolver(watcher_path=tmp_path / "report.txt"), s_wall_time=30)

    def call():
        run_experiment({"cadical": cadical}, INSTANCES[:1], seeds, tmp_path / "run", limits, workers=workers,
                       progress=False)

    if refused:
        with pytest.raises(ValueError, match=r"^The limiter of solver cadical writes the report of every run to the "
                                             r"one file .*/report\.txt \(its watcher_path\), .*; leave watcher_path "
                                             r"out, and each run gets a report file of its own, kept beside its log$"):
            call()
        assert not (tmp_path / "run").exists()
    else:
        call()
        assert len(_log_names(tmp_path / "run")) == len(seeds)


def test_by_default_as_many_runs_go_side_by_side_as_a_cpu_quota_has_cores(tmp_path, make_program, cgroup_v1):
    # Under a quota of two cores on this machine, one run per core of the
    # mask started them all at once, each on a fraction of a core.
    enter = cgroup_v1("cpu", {"cpu.cfs_period_us": "100000", "cpu.cfs_quota_us": "200000"})
    record = tmp_path / "record"
    script = make_program("solver", """\
        echo "$(date +%s.%N) 1" >> {record}
        sleep 0.4
        echo "$(date +%s.%N) -1" >> {record}
        """.format(record=record))
    experiment = ("import sys\n"
                  "from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox\n"
                  "from brantel.running.runner import run_experiment\n"
                  "run_experiment({'script': SystemBlackBox([sys.argv[1]])}, [sys.argv[2]], list(range(1, 7)), "
                  "sys.argv[3], ExecutionConstraints(RunSolver(), s_wall_time=30), progress=False)\n")
    subprocess.run([sys.executable, "-c", experiment, str(script), str(INSTANCES[0]), str(tmp_path / "run")],
                   preexec_fn=enter, timeout=120, check=True)
    changes = sorted((float(time), int(change)) for time, change in map(str.split, record.read_text().splitlines()))
    side_by_side, most = 0, 0
    for _, change in changes:
        side_by_side += change
        most = max(most, side_by_side)
    assert most == 2


def test_the_first_failed_run_named_is_the_first_in_run_order(tmp_path, make_program, limits):
    # The run of the first instance fails last.
    script = make_program("solver", """\
        case "$1" in *uf50-01.cnf) sleep 1;; esac
        kill -9 $PPID
        """)
    with pytest.raises(RuntimeError, match=r"^3 of 3 runs failed; the first, script on .*/uf50-01\.cnf with seed 1: "):
        run_experiment({"script": SystemBlackBox([str(script), SystemBlackBox.Instance])}, INSTANCES, [1],
                       tmp_path / "run", limits, workers=3, progress=False)


def _processes_of(text):
    """The status fields (pid, parent, session) of the processes whose command line holds `text`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            command_line = Path("/proc", pid, "cmdline").read_bytes()
            fields = Path("/proc", pid, "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if text.encode() in command_line and fields[0] != "Z":
            found.append((int(pid), int(fields[1]), int(fields[3])))
    return found


def test_a_limiter_killed_mid_run_leaves_no_process_of_the_run(tmp_path, cadical, pigeon_hole):
    failure = []
    experiment = threading.Thread(target=lambda: failure.append(pytest.raises(
        RuntimeError, run_experiment, {"cadical": cadical}, [pigeon_hole], [1], tmp_path / "run",
        ExecutionConstraints(RunSolver(), s_wall_time=100), progress=False)))
    experiment.start()
    try:
        deadline = time.monotonic() + 30
        while not _processes_of(str(pigeon_hole)) and time.monotonic() < deadline:
            time.sleep(0.05)
        # The limiter first, then cadical, which it starts in a process group of its own.
        (limiter, _, session), (solver, parent, solver_session) = sorted(_processes_of(str(pigeon_hole)))
        assert (parent, solver_session) == (limiter, session)
        os.kill(limiter, signal.SIGKILL)
        experiment.join(30)
        assert not experiment.is_alive() and not alive(solver)
    finally:
        for pid, _, _ in _processes_of(str(pigeon_hole)):
            os.kill(pid, signal.SIGKILL)
    assert failure[0].match(r"The limiter ended \(killed by signal 9\) without reporting how the command "
                            r"ended; the processes of the run it left running were ended \(1\)$")
    assert _log_names(tmp_path / "run") == [] and _log_names(tmp_path / "run", ".watcher") == []


@pytest.mark.parametrize("body, left", [
    ("kill -9 $PPID\nexec sleep 60\n", 1),
    # SIGTERM is ignored, by the shell and the sleep it becomes: SIGKILL follows.
    ("trap '' TERM\nkill -9 $PPID\nexec sleep 60\n", 1),
    ("sleep 60 &\necho $! >> {pids}\nkill -9 $PPID\nwait\n", 2),
], ids=["command", "command-ignoring-sigterm", "command-and-its-child"])
def test_what_a_killed_limiter_left_is_ended(tmp_path, make_program, limits, body, left):
    pids = tmp_path / "pids"
    script = make_program("solver", "echo $$ >> {pids}\n".format(pids=pids) + body.format(pids=pids))
    with pytest.raises(RuntimeError, match=r"killed by signal 9.*; the processes of the run it left running were "
                                           r"ended \({}\)$".format(left)):
        run_experiment({"script": SystemBlackBox([str(script)])}, INSTANCES[:1], [1], tmp_path / "run", limits,
                       progress=False)
    left_pids = [int(pid) for pid in pids.read_text().split()]
    try:
        assert len(left_pids) == left and not any(map(alive, left_pids))
    finally:
        for pid in filter(alive, left_pids):
            os.kill(pid, signal.SIGKILL)


def test_a_dask_cluster_runs_the_same_experiment(tmp_path, cadical, limits):
    distributed = pytest.importorskip("dask.distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        run_experiment({"cadical": cadical}, INSTANCES, [1, 2], tmp_path, limits,
                       executor=client.get_executor(), progress=False)
    table = parse_scenario(str(tmp_path), ParsingInfo.from_template("sat"))
    assert list(table["sat"]) == EXPECTED
    # The reports were read in the workers' processes, where the limiters ran.
    assert table["exit_status"].tolist() == [10, 10, 20, 20, 10, 10]


EXPERIMENT = """
import sys
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running.runner import run_experiment
program, folder, *instances = sys.argv[1:]
run_experiment({"slow": SystemBlackBox([program, SystemBlackBox.Instance])}, instances, [1, 2], folder,
               ExecutionConstraints(RunSolver(), s_wall_time=60), workers=4, progress=True)
"""


CLUSTER_EXPERIMENT = """
import sys
from dask.distributed import Client, LocalCluster
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running.runner import run_experiment
if __name__ == "__main__":
    program, folder, *instances = sys.argv[1:]
    with LocalCluster(n_workers=2, threads_per_worker=2, dashboard_address=None) as cluster, \\
            Client(cluster) as client:
        run_experiment({"slow": SystemBlackBox([program, SystemBlackBox.Instance])}, instances, [1, 2], folder,
                       ExecutionConstraints(RunSolver(), s_wall_time=60), executor=client.get_executor(),
                       progress=False)
"""


POOL_EXPERIMENT = """
import sys
from concurrent.futures import ProcessPoolExecutor
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running.runner import run_experiment
if __name__ == "__main__":
    program, folder, *instances = sys.argv[1:]
    with ProcessPoolExecutor(4) as pool:
        run_experiment({"slow": SystemBlackBox([program, SystemBlackBox.Instance])}, instances, [1, 2], folder,
                       ExecutionConstraints(RunSolver(), s_wall_time=60), executor=pool, progress=False)
"""


def _start_experiment(tmp_path, program, folder, stderr=subprocess.PIPE, experiment=EXPERIMENT):
    script = tmp_path / "experiment.py"
    script.write_text(experiment)
    return subprocess.Popen([sys.executable, str(script), str(program), str(folder), *map(str, INSTANCES[:2])],
                            stderr=stderr, text=True)


def _ended_within(pids, seconds):
    deadline = time.monotonic() + seconds
    while any(alive(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not any(alive(pid) for pid in pids)


@pytest.mark.parametrize("experiment, stop", [
    (EXPERIMENT, signal.SIGINT), (CLUSTER_EXPERIMENT, signal.SIGINT),
    (EXPERIMENT, signal.SIGTERM), (POOL_EXPERIMENT, signal.SIGTERM), (CLUSTER_EXPERIMENT, signal.SIGTERM),
], ids=["local-ctrl-c", "dask-ctrl-c", "local-sigterm", "process-pool-sigterm", "dask-sigterm"])
def test_a_stop_ends_the_running_solvers_and_leaves_the_folder_resumable(tmp_path, make_program, cadical, limits,
                                                                         experiment, stop):
    if experiment is CLUSTER_EXPERIMENT:
        pytest.importorskip("dask.distributed")
    pids = tmp_path / "pids"
    slow = make_program("slow.sh", """\
        echo $$ >> {}
        exec sleep 60
        """.format(pids))
    experiment = _start_experiment(tmp_path, slow, tmp_path / "run", experiment=experiment)
    deadline = time.monotonic() + 30
    while (not pids.exists() or len(pids.read_text().split()) < 4) and time.monotonic() < deadline:
        time.sleep(0.05)
    experiment.send_signal(stop)
    _, errors = experiment.communicate(timeout=30)

    if stop == signal.SIGINT:
        assert experiment.returncode != 0 and "KeyboardInterrupt" in errors
    else:
        assert experiment.returncode == 128 + signal.SIGTERM and "Traceback" not in errors
    solver_pids = [int(pid) for pid in pids.read_text().split()]
    # The workers of a cluster see the stop in the run folder a moment later.
    assert len(solver_pids) == 4 and _ended_within(solver_pids, 10)
    assert _log_names(tmp_path / "run") == [] and _log_names(tmp_path / "run", ".watcher") == []

    run_experiment({"slow": cadical}, INSTANCES[:2], [1, 2], tmp_path / "run", limits, progress=False)
    assert len(_log_names(tmp_path / "run")) == 4 and len(_log_names(tmp_path / "run", ".watcher")) == 4


ONE_AT_A_TIME = """
import sys
from concurrent.futures import ProcessPoolExecutor
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running.runner import run_experiment
if __name__ == "__main__":
    program, folder, *instances = sys.argv[1:]
    arguments = ({"slow": SystemBlackBox([program, SystemBlackBox.Instance])}, instances, [1, 2], folder,
                 ExecutionConstraints(RunSolver(), s_wall_time=60))
    if POOL:
        with ProcessPoolExecutor(1) as pool:
            run_experiment(*arguments, executor=pool, progress=False)
    else:
        run_experiment(*arguments, workers=1, progress=False)
"""


@pytest.mark.parametrize("pool", [False, True], ids=["local", "process-pool"])
def test_a_stop_starts_none_of_the_runs_still_waiting_their_turn(tmp_path, make_program, pool):
    pids = tmp_path / "pids"
    slow = make_program("slow.sh", """\
        echo $$ >> {}
        exec sleep 60
        """.format(pids))
    experiment = _start_experiment(tmp_path, slow, tmp_path / "run", experiment=ONE_AT_A_TIME.replace("POOL", str(pool)))
    deadline = time.monotonic() + 30
    while not pids.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    experiment.send_signal(signal.SIGTERM)
    experiment.communicate(timeout=30)
    assert experiment.returncode == 128 + signal.SIGTERM
    solver_pids = [int(pid) for pid in pids.read_text().split()]
    assert len(solver_pids) == 1 and _ended_within(solver_pids, 10)
    # A worker that took up a waiting run would start it a moment later.
    time.sleep(1)
    assert len(pids.read_text().split()) == 1
    assert _log_names(tmp_path / "run") == []


def test_a_killed_driver_leaves_no_run_going_on(tmp_path, make_program):
    pids = tmp_path / "pids"
    slow = make_program("slow.sh", """\
        echo $$ >> {}
        exec sleep 60
        """.format(pids))
    experiment = _start_experiment(tmp_path, slow, tmp_path / "run")
    deadline = time.monotonic() + 30
    while (not pids.exists() or len(pids.read_text().split()) < 4) and time.monotonic() < deadline:
        time.sleep(0.05)
    experiment.kill()
    experiment.communicate(timeout=30)

    solver_pids = [int(pid) for pid in pids.read_text().split()]
    try:
        assert len(solver_pids) == 4 and _ended_within(solver_pids, 10)
    finally:
        for pid in filter(alive, solver_pids):
            os.kill(pid, signal.SIGKILL)


def _read_all(descriptor):
    text = b""
    while True:
        try:
            chunk = os.read(descriptor, 4096)
        except OSError:  # the terminal's other side has closed
            return text.decode()
        if not chunk:
            return text.decode()
        text += chunk


def test_the_progress_bar_shows_on_a_terminal_only(tmp_path, make_program):
    quick = make_program("quick.sh", "echo s SATISFIABLE\n")
    piped = _start_experiment(tmp_path, quick, tmp_path / "piped")
    assert piped.communicate(timeout=60)[1] == "" and piped.returncode == 0

    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 120, 0, 0))
    shown = _start_experiment(tmp_path, quick, tmp_path / "shown", stderr=terminal)
    os.close(terminal)
    text = _read_all(controller)
    os.close(controller)
    assert shown.wait(timeout=60) == 0
    assert "4/4" in text and "failed=0" in text


CUT_SHORT = """
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running.runner import run_experiment
boxes = {{"talkative": SystemBlackBox([{talkative!r}]), "terse": SystemBlackBox([{terse!r}, SystemBlackBox.Instance])}}
try:
    run_experiment(boxes, [{instance!r}], [1], {run!r}, ExecutionConstraints(RunSolver(), s_wall_time=30),
                   progress=False)
except RuntimeError as error:
    print(error)
"""


def test_a_log_cut_by_the_file_size_limit_is_not_a_finished_run(tmp_path, make_program, run_with_file_size_limit):
    # The program writes on after its output fails, as solvers do.
    talkative = make_program("talkative", """\
        i=0; while [ $i -lt 300 ]; do echo "c line $i of the search"; i=$((i+1)); done
        echo "s SATISFIABLE"
        """)
    terse = make_program("terse", "echo s UNSATISFIABLE\n")
    run = tmp_path / "run"
    code = CUT_SHORT.format(talkative=str(talkative), terse=str(terse), instance=str(INSTANCES[0]), run=str(run))
    child = run_with_file_size_limit(code, 4096)
    assert child.stdout.startswith("1 of 2 runs failed; the first, talkative on "), child.stdout + child.stderr
    assert "[Errno 27] The log reached the file-size limit of 4096 bytes and may be cut short" in child.stdout
    assert _log_names(run) == ["logs/output/talkative/uf50-01.cnf_1_0.o.running",
                               "logs/output/terse/uf50-01.cnf_1_0.o"]

    # Without the limit, the cut run is done again and its log is whole.
    run_experiment({"talkative": SystemBlackBox([str(talkative)]), "terse": SystemBlackBox([str(terse)])},
                   INSTANCES[:1], [1], run, ExecutionConstraints(RunSolver(), s_wall_time=30), progress=False)
    assert _log_names(run) == ["logs/output/talkative/uf50-01.cnf_1_0.o", "logs/output/terse/uf50-01.cnf_1_0.o"]
    table = parse_scenario(str(run), ParsingInfo.from_template("sat"))
    assert table[("talkative", "sat")].tolist() == ["SATISFIABLE"]


CUT_REPORT = """
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running.runner import run_experiment
try:
    run_experiment({{"terse": SystemBlackBox([{terse!r}])}}, [{instance!r}], [1], {run!r},
                   ExecutionConstraints(RunSolver(), s_wall_time=30), progress=False)
except RuntimeError as error:
    print(error)
"""


# The report ends with some 965 bytes from its "Child status" line on, which the times follow.
@pytest.mark.parametrize("cut", [300, 930], ids=["summary lost", "times lost"])
def test_a_report_cut_by_the_file_size_limit_is_not_a_finished_run(tmp_path, make_program, run_with_file_size_limit,
                                                                   cut):
    terse = make_program("terse", "echo s SATISFIABLE\n")
    limits = ExecutionConstraints(RunSolver(), s_wall_time=30)
    run_experiment({"terse": SystemBlackBox([str(terse)])}, INSTANCES[:1], [1], tmp_path / "whole", limits,
                   progress=False)
    (whole,) = (tmp_path / "whole").rglob("*.watcher")
    # The limiter writes its report past the end of the run; the log is short.
    run = tmp_path / "run"
    code = CUT_REPORT.format(terse=str(terse), instance=str(INSTANCES[0]), run=str(run))
    child = run_with_file_size_limit(code, whole.stat().st_size - cut)
    assert child.stdout.startswith("1 of 1 runs failed; the first, terse on "), child.stdout + child.stderr
    assert "[Errno 27] The limiter's report reached the file-size limit of " in child.stdout
    assert _log_names(run) == ["logs/output/terse/uf50-01.cnf_1_0.o.running"]
    assert _log_names(run, ".watcher") == []


def test_runs_that_met_a_full_disk_are_done_again(small_disk, make_program):
    talkative = make_program("talkative", """\
        i=0; while [ $i -lt 300 ]; do echo "c line $i of the search"; i=$((i+1)); done
        echo "s SATISFIABLE"
        """)
    box = {"talkative": SystemBlackBox([str(talkative)])}
    limits = ExecutionConstraints(RunSolver(), s_wall_time=30)
    run = small_disk / "run"
    with pytest.raises(RuntimeError, match=r"No room was left for the log, which may be cut short \(No space left"):
        run_experiment(box, INSTANCES[:1], list(range(1, 30)), run, limits, workers=2, progress=False)
    output = run / "logs" / "output" / "talkative"
    finished = list(output.glob("*.o"))
    assert finished and all(log.read_text().endswith("s SATISFIABLE\n") for log in finished)

    subprocess.run(["mount", "-o", "remount,size=1m", str(small_disk)], check=True)
    run_experiment(box, INSTANCES[:1], list(range(1, 30)), run, limits, workers=2, progress=False)
    assert sorted(path.name for path in output.iterdir()) == sorted(
        "uf50-01.cnf_{}_0{}".format(seed, suffix) for seed in range(1, 30) for suffix in (".o", ".watcher"))
    assert all(log.read_text().endswith("s SATISFIABLE\n") for log in output.glob("*.o"))


def _instance_named(folder, length):
    """A copy of a satisfiable instance under a file name of `length` bytes."""
    instance = folder / ("u" * (length - len(".cnf")) + ".cnf")
    instance.write_bytes(INSTANCES[0].read_bytes())
    return instance


def test_runs_whose_log_names_are_near_the_longest_a_folder_takes_are_done_and_resumed(tmp_path, cadical, limits):
    # Its report's name, the longest of a run's, takes 252 of the 255 bytes.
    instance = _instance_named(tmp_path, 240)
    run = tmp_path / "run"
    run_experiment({"cadical": cadical}, [instance], [1], run, limits, progress=False)
    output = run / "logs" / "output" / "cadical"
    # What a run that the machine's crash cut short left.
    for leftover in runner._temporaries_of(output / (instance.name + "_2_0.o")):
        leftover.write_text("s UNSATISFIABLE\n")

    run_experiment({"cadical": cadical}, [instance], [1, 2], run, limits, progress=False)
    assert sorted(path.name for path in output.iterdir()) == sorted(
        instance.name + "_{}_0{}".format(seed, suffix) for seed in (1, 2) for suffix in (".o", ".watcher"))
    assert parse_scenario(str(run), ParsingInfo.from_template("sat"))["sat"].tolist() == ["SATISFIABLE"] * 2


def test_an_instance_name_too_long_for_its_logs_is_refused_before_the_folder_records_it(tmp_path, cadical,
                                                                                        limits):
    run = tmp_path / "run"
    instance = _instance_named(tmp_path, 244)
    with pytest.raises(OSError, match=r"\[Errno 36\] The log and the limiter's report of the runs on an instance "
                                      r"are named by its file name, and the report of seed 1 would be u+\.cnf_1_0"
                                      r"\.watcher, longer than the 255 bytes .*: give the instance a shorter file "
                                      r"name: '.*u\.cnf'$"):
        run_experiment({"cadical": cadical}, [instance], [1], run, limits, progress=False)
    # Renamed, the instance runs in the same folder.
    renamed = instance.rename(tmp_path / "short.cnf")
    run_experiment({"cadical": cadical}, [renamed], [1], run, limits, progress=False)
    assert parse_scenario(str(run), ParsingInfo.from_template("sat"))["sat"].tolist() == ["SATISFIABLE"]


def _fill(folder):
    filler = os.open(folder / "filler", os.O_WRONLY | os.O_CREAT)
    try:
        with pytest.raises(OSError, match="No space left"):
            while True:
                os.write(filler, b"\0" * 4096)
    finally:
        os.close(filler)


def test_a_full_disk_leaves_a_finished_experiment_readable_and_names_the_file_it_refuses(small_disk, cadical,
                                                                                         limits):
    run = small_disk / "run"
    run_experiment({"cadical": cadical}, INSTANCES[:1], [1], run, limits, progress=False)
    _fill(small_disk)
    # Nothing is left to run, and nothing needs room.
    run_experiment({"cadical": cadical}, INSTANCES[:1], [1], run, limits, progress=False)
    assert parse_scenario(str(run), ParsingInfo.from_template("sat"))["sat"].tolist() == ["SATISFIABLE"]
    with pytest.raises(OSError, match=r"^\[Errno 28\] No space left on device: '.*/other/running.json'$"):
        run_experiment({"cadical": cadical}, INSTANCES[:1], [1], small_disk / "other", limits, progress=False)


STOPPED_WITHOUT_ROOM = """
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running.runner import run_experiment
run_experiment({{"slow": SystemBlackBox([{slow!r}])}}, [{instance!r}], [1, 2], {run!r},
               ExecutionConstraints(RunSolver(), s_wall_time=60), workers=2, progress=False)
"""


def test_a_stop_where_no_file_can_be_made_still_ends_the_runs(small_disk, make_program):
    slow = make_program("slow", "sleep 30\necho s SATISFIABLE\n")
    run = small_disk / "run"
    driver = subprocess.Popen([sys.executable, "-c", STOPPED_WITHOUT_ROOM.format(
        slow=str(slow), instance=str(INSTANCES[0]), run=str(run))], stderr=subprocess.PIPE, text=True)
    try:
        output = run / "logs" / "output" / "slow"
        deadline = time.monotonic() + 20
        while len(list(output.glob("*.o.running"))) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        # No file more: the stop file that tells the workers cannot be made.
        status = os.statvfs(small_disk)
        subprocess.run(["mount", "-o", "remount,nr_inodes=" + str(status.f_files - status.f_ffree),
                        str(small_disk)], check=True)
        driver.send_signal(signal.SIGTERM)
        _, errors = driver.communicate(timeout=10)
    finally:
        driver.kill()
        driver.wait()
    assert driver.returncode == 143, errors
    assert not (run / ".stop").exists()
