"""Runs an experiment: every solver on every instance and seed under the
execution constraints, each log written where the results processor reads it.

Each run writes its log under a temporary name and renames it when the
limiter has finished, so a stopped experiment is continued by calling
`run_experiment` again on the same folder: finished logs are kept, the
others run again. Beside each log lies the limiter's report of the run,
put in place before the log.
"""
import atexit
import collections
import concurrent.futures
import contextlib
import copy
import errno
import fcntl
import functools
import numbers
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Iterable, Mapping, Optional, Union

from brantel.internalutils.children import end_processes, ended_by_signal
from brantel.internalutils.cores import usable_cores
from brantel.internalutils.files import (CutShort, check_file_not_cut_short, check_not_cut_short, name_limit,
                                         shortened_to_fit)
from brantel.internalutils.lineparser import without_stamp
from brantel.internalutils.programs import is_exe
from brantel.running.claims import claimed_run, remove_unclaimed
from brantel.running.scenario import RunningScenario, report_path_of

_LOGS_FOLDER = "logs"
_TEMPORARY_SUFFIX = ".running"
# runsolver's samples of the process tree, taken at intervals all through a
# run: a long run's report would be mostly these lines, which tell nothing
# of how it ended.
_REPORT_SAMPLE_PREFIXES = (b"/proc/", b"[pid=")
_LIMIT_NAMES = ("h_wall_time", "h_cpu_time", "h_virtual_memory", "h_real_memory",
                "s_wall_time", "s_cpu_time", "s_virtual_memory", "s_real_memory")
_STOP_FILE_NAME = ".stop"
_LOCK_FILE_NAME = ".lock"
_STOP_POLL_SECONDS = 0.25
# Starts a command that receives SIGTERM when the thread that started it
# ends, also when its whole process is killed outright; util-linux's
# setpriv is on every common Linux system.
_ENDS_WITH_ITS_STARTER = ["setpriv", "--pdeathsig", "TERM", "--"]


class _Stopped(Exception):
    """A run ended because the experiment was stopped, not by itself."""


class _LimiterRegistry:
    """The limiters running in this process, so that a stop request, an
    interrupt or the end of the process can end their process trees."""

    def __init__(self):
        self._lock = threading.Lock()
        self._running = {}
        self._stopped = set()
        self._watcher = None

    def add(self, process, stop_file):
        with self._lock:
            self._running[process] = stop_file
            if self._watcher is None:
                self._watcher = threading.Thread(target=self._watch_stop_files, daemon=True)
                self._watcher.start()

    def remove(self, process):
        """Forgets `process`; True when it was ended by a stop."""
        with self._lock:
            self._running.pop(process, None)
            stopped = process in self._stopped
            self._stopped.discard(process)
            return stopped

    def stop(self, wanted=lambda stop_file: True):
        with self._lock:
            chosen = [process for process, stop_file in self._running.items() if wanted(stop_file)]
            self._stopped.update(chosen)
        for process in chosen:
            # The limiter passes the signal on to the whole process tree of
            # the command and exits once it has ended.
            try:
                process.send_signal(signal.SIGTERM)
            except ProcessLookupError:
                pass

    def _watch_stop_files(self):
        # Workers of another machine see a stop only through the run folder,
        # which they share with the caller.
        while True:
            time.sleep(_STOP_POLL_SECONDS)
            with self._lock:
                stop_files = set(self._running.values())
            requested = {stop_file for stop_file in stop_files if os.path.exists(stop_file)}
            if requested:
                self.stop(lambda stop_file: stop_file in requested)


_LIMITERS = _LimiterRegistry()
atexit.register(_LIMITERS.stop)


def _spawn(box, instance, seed, constraints, log, claim):
    box._resolve_program()
    enforcer = constraints.enforcer
    report_path = enforcer.get_watcher_file()
    try:
        args = box._started_command(instance, seed, constraints, enforcer)
        # A session of its own keeps a Ctrl-C on the terminal away from the
        # limiter: only a stop of the experiment ends the run early, and it
        # is then known not to have finished by itself. But a driver killed
        # outright (kill -9, the out-of-memory killer) must not leave its
        # runs going on until their limits, beside the runs of the same
        # experiment continued: the limiter ends with the thread that waits
        # for it, and ends its command's process tree as on any stop.
        if shutil.which(_ENDS_WITH_ITS_STARTER[0]):
            args = _ENDS_WITH_ITS_STARTER + list(args)
        # The limiter and its command hold the run's claim while they last.
        return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True, pass_fds=(claim,)), report_path
    except BaseException:
        _release_failed_report(enforcer)
        raise


def _release_failed_report(enforcer):
    # The report of a failed run may never have been made: releasing it
    # must not hide the error that ended the run.
    with contextlib.suppress(OSError):
        enforcer.delete_watcher_file()


def _run_one(box, instance, seed, constraints, log_path, stop_file):
    """Runs `box` once under `constraints` with its output in `log_path`;
    returns the report of the limiter, or None when a worker that an
    earlier call left going on finished the run meanwhile."""
    if os.path.exists(stop_file):
        # The experiment was stopped while this run still waited its turn.
        raise _Stopped()
    log_path = Path(log_path)
    with claimed_run(_temporaries_of(log_path)[0], log_path.exists,
                     functools.partial(_wait_unless_stopped, stop_file)) as claim:
        return None if claim is None else _run_claimed(box, instance, seed, constraints, log_path, stop_file, claim)


def _temporaries_of(log_path):
    """The temporary names of the log and of the report of the run whose
    log is `log_path`. They share their stem, which the sweep of leftovers
    takes for a log's; the stem of a log whose name is near the longest
    that its folder takes is shortened, so that both fit."""
    log_path = Path(log_path)
    report_tail = report_path_of(log_path).suffix + _TEMPORARY_SUFFIX
    stem = shortened_to_fit(log_path.parent, log_path.stem, len(os.fsencode(report_tail)))
    return (log_path.with_name(stem + log_path.suffix + _TEMPORARY_SUFFIX),
            log_path.with_name(stem + report_tail))


def _wait_unless_stopped(stop_file):
    time.sleep(_STOP_POLL_SECONDS)
    if os.path.exists(stop_file):
        raise _Stopped()


def _run_claimed(box, instance, seed, constraints, log_path, stop_file, claim):
    # Each run gets its own copies: the enforcer keeps the report file of
    # one run at a time.
    box = copy.deepcopy(box)
    constraints = copy.deepcopy(constraints)
    enforcer = constraints.enforcer
    temporary, temporary_report = _temporaries_of(log_path)
    kept_report = report_path_of(log_path)
    try:
        with open(temporary, "wb") as log:
            process, report_path = _spawn(box, instance, seed, constraints, log, claim)
            _LIMITERS.add(process, stop_file)
            try:
                left_behind = _wait_ending_left_behind(process)
            finally:
                if process.poll() is None:
                    process.send_signal(signal.SIGTERM)
                    process.wait()
                stopped = _LIMITERS.remove(process)
            try:
                if stopped:
                    raise _Stopped()
                # Before the report is read: one cut before its end would be
                # taken for that of a limiter that reported nothing.
                check_file_not_cut_short(report_path, kept_report, "limiter's report")
                status, report = enforcer.parse_exit(process.returncode)
                _check_ended(report, process.returncode, left_behind)
                _check_started(status, temporary)
                check_not_cut_short(log, log_path, "log")
                _copy_report(report_path, temporary_report)
            except BaseException:
                _release_failed_report(enforcer)
                raise
            enforcer.delete_watcher_file()
        # A finished run's log has its report beside it: the report goes
        # into place first.
        os.replace(temporary_report, kept_report)
        os.replace(temporary, log_path)
        return report
    except CutShort:
        # Kept until the next call on the folder: the room it frees would
        # let the check pass for runs whose logs the full disk cut as well.
        temporary = None
        raise
    finally:
        temporary_report.unlink(missing_ok=True)
        if temporary is not None:
            temporary.unlink(missing_ok=True)


def _copy_report(report_path, copy_path):
    # The enforcer releases its report with the run.
    try:
        with open(report_path, "rb") as report, open(copy_path, "wb") as copy:
            for line in report:
                if not line.startswith(_REPORT_SAMPLE_PREFIXES):
                    copy.write(line)
    except OSError as error:
        # A failed write names no file.
        raise OSError(error.errno, "The limiter's report of the run could not be kept ("
                      + os.strerror(error.errno) + ")", str(copy_path)) from None


def _wait_ending_left_behind(limiter):
    """Waits for the limiter to end; returns how many processes it left
    running, which are then ended.

    A limiter killed by a signal (kill -9, the out-of-memory killer) leaves
    its command, in a process group of its own, using a core beside the
    next runs and spoiling their times. Every process of the run is in the
    session the limiter was started with, and no other. The limiter is
    collected only once they are ended: until then its number, the
    session's, cannot be given to a new process."""
    killed = ended_by_signal(limiter)
    left_behind = end_processes(lambda status: status.session == limiter.pid) if killed else []
    limiter.wait()
    return len(left_behind)


def _check_ended(report, limiter_status, left_behind):
    """A limiter killed outright (kill -9) leaves a report that tells
    nothing of how its command ended: that run did not finish."""
    if report.get("solver_status") is None and report.get("child_signal") is None:
        ended = ("killed by signal " + str(-limiter_status) if limiter_status < 0
                 else "exit status " + str(limiter_status))
        message = "The limiter ended (" + ended + ") without reporting how the command ended"
        if left_behind:
            message += "; the processes of the run it left running were ended (" + str(left_behind) + ")"
        raise OSError(message)


# runsolver's own words, first in the log, when it could not start the
# command (a script whose interpreter is missing, for example); the status
# is then the shell's 127 for a command that was not found.
_EXEC_FAILED = "exec failed: "
_NOT_STARTED_STATUS = 127


def _check_started(status, log_path):
    """A command that the limiter could not start never ran: its log must
    not stand for a finished run without an answer."""
    if status != _NOT_STARTED_STATUS:
        return
    with open(log_path, "r", encoding="utf-8", errors="replace") as log:
        first_line = without_stamp(log.readline().rstrip("\n"))
    if first_line.startswith(_EXEC_FAILED):
        raise OSError("The limiter could not start the command (" + first_line + ")")


def _log_name(instance, seed, task_index):
    return "{}_{}_{}.o".format(Path(instance).name, seed, task_index)


def _check_log_names_fit(tasks, seeds, run_folder):
    """Refuses an instance whose file name makes the name of a run's log or
    report longer than the run folder's file system takes, before the
    folder records the experiment: renamed, the instance would otherwise
    make it another experiment."""
    existing = run_folder
    while not existing.exists() and existing != existing.parent:
        existing = existing.parent
    longest = name_limit(existing)
    for task_index, instance in enumerate(tasks):
        for seed in seeds:
            report_name = report_path_of(_log_name(instance, seed, task_index)).name
            if len(os.fsencode(report_name)) > longest:
                raise OSError(errno.ENAMETOOLONG, "The log and the limiter's report of the runs on an instance are "
                              "named by its file name, and the report of seed " + str(seed) + " would be "
                              + report_name + ", longer than the " + str(longest) + " bytes a file name may have "
                              "in the run folder: give the instance a shorter file name", instance)


class _Run:
    """One run of the experiment: a solver on the instance of a task with one seed."""

    def __init__(self, solver, box, constraints, task_index, instance, seed, output):
        self.solver = solver
        self.box = box
        self.constraints = constraints
        self.instance = instance
        self.seed = seed
        self.log_path = output / solver / _log_name(instance, seed, task_index)

    def describe(self):
        return "{} on {} with seed {}".format(self.solver, self.instance, self.seed)


def _solver_boxes(solvers):
    from brantel.blackbox import SystemBlackBox
    from brantel.miravel import Miravel
    if isinstance(solvers, Miravel):
        boxes = {name: solvers._get_insance_kestrum(name) for name in solvers.runnables}
        default_constraints = solvers.constraints
    elif isinstance(solvers, Mapping):
        boxes = dict(solvers)
        default_constraints = None
    else:
        raise TypeError("Expected a Miravel scenario or a mapping from solver names to black boxes, found "
                        + str(type(solvers)))
    if not boxes:
        raise ValueError("No solvers to run")
    named = {}
    for name, box in boxes.items():
        name = str(name)
        if name in ("", ".", "..") or os.sep in name:
            raise ValueError("Solver name " + repr(name) + " cannot name a folder of logs")
        if not isinstance(box, SystemBlackBox):
            raise TypeError("Solver " + name + " is not a SystemBlackBox: only programs run in an experiment")
        # A missing program is reported before anything runs.
        box._resolve_program()
        named[name] = box
    return named, default_constraints


def _check_workers_find_the_classes(boxes, executor):
    """Refuses, before anything runs, a black box of a class that was made
    in an interactive session (a notebook, a prompt) when the runs go to a
    process pool whose workers start a new interpreter: each worker would
    fail to unpickle it, deep inside the pool."""
    # A process pool's module is loaded by whoever made one.
    pools = sys.modules.get("concurrent.futures.process")
    if pools is None or not isinstance(executor, pools.ProcessPoolExecutor):
        return
    import multiprocessing
    context = getattr(executor, "_mp_context", None) or multiprocessing.get_context()
    method = context.get_start_method()
    if method == "fork" or getattr(sys.modules["__main__"], "__file__", None) is not None:
        return
    for name, box in boxes.items():
        kind = type(box)
        if kind.__module__ == "__main__":
            raise TypeError(
                "Solver " + name + " is a " + kind.__qualname__ + ", a class made in this interactive session (a "
                "notebook or a prompt), which the workers of a \"" + method + "\" process pool cannot import: "
                "define the class in a module file and import it from there, or run on a \"fork\" process pool "
                "or on the local thread pool (no executor)")


def _constraints_of(boxes, constraints):
    chosen = {}
    for name, box in boxes.items():
        limits = constraints if constraints is not None else box.constraints
        if limits is None:
            raise ValueError("No execution constraints for solver " + name + ": every run needs a limiter")
        # The limiter starts behind a starter program, whose failure to run
        # it would pass for the limiter's own refusal of its command line.
        limiter = getattr(limits.enforcer, "path", None)
        if limiter is not None and not is_exe(limiter):
            raise PermissionError(errno.EACCES, "The limiter of solver " + name + " is not a file that this user "
                                  "may execute", limiter)
        chosen[name] = limits
    stamped = {bool(getattr(limits.enforcer, "timestamp", False)) for limits in chosen.values()}
    if len(stamped) > 1:
        raise ValueError("The logs of one experiment are either all time-stamped or none is")
    return chosen, stamped.pop()


def _check_reports_apart(limits, runs_per_solver, side_by_side):
    """Refuses a report file named by the limiter that runs done side by side
    would share: every run writes its report to that one path, and the runs
    read one another's reports or none."""
    if not side_by_side:
        return
    runs_reporting_to = collections.Counter()
    for name, constraints in limits.items():
        named = getattr(constraints.enforcer, "user_watcher_path", None)
        if named is None:
            continue
        runs_reporting_to[named] += runs_per_solver
        if runs_reporting_to[named] > 1:
            raise ValueError("The limiter of solver " + name + " writes the report of every run to the one file "
                             + str(named) + " (its watcher_path), which the runs of this experiment, done side by "
                             "side, would write at once; leave watcher_path out, and each run gets a report file "
                             "of its own, kept beside its log")


def _instance_paths(instances):
    paths = [str(Path(instance).resolve()) for instance in instances]
    if not paths:
        raise ValueError("No instances to run")
    for given, path in zip(instances, paths):
        if os.path.isdir(path):
            raise FileNotFoundError("Instance " + str(given) + " not found: it is a folder, and instances are "
                                    "files, such as sorted(Path(folder).glob('*.cnf'))")
        if not os.path.isfile(path):
            raise FileNotFoundError("Instance " + str(given) + " not found")
        if not os.access(path, os.R_OK):
            # Each run would end with the solver's complaint, and stand for
            # a finished run that a later call does not do again.
            raise PermissionError(errno.EACCES, "Instance " + str(given) + " cannot be read by this user", path)
    seen = {}
    for given, path in zip(instances, paths):
        if path in seen:
            # The results table has one row per instance and seed: the runs
            # of the second task would replace those of the first.
            raise ValueError("Instance " + str(given) + " is given twice (also as " + str(seen[path])
                             + "); the table would keep the runs of one of them only")
        seen[path] = given
    return paths


def _set_limits(constraints):
    return {name: getattr(constraints, name) for name in _LIMIT_NAMES if getattr(constraints, name) is not None}


def _limits_text(limits):
    return ", ".join("{}={}".format(name, value) for name, value in sorted(limits.items())) or "no limits"


def _check_same_limits(run_folder, output, stored, wanted):
    # A resumed experiment whose limits changed would keep the runs made
    # under the old ones beside the new: its timeouts would be of two kinds.
    for solver, limits in wanted.items():
        if solver in stored and stored[solver] != limits and any((output / solver).glob("*.o")):
            raise ValueError("The run folder " + str(run_folder) + " holds runs of solver " + solver + " made with "
                             + _limits_text(stored[solver]) + "; this call gives " + _limits_text(limits)
                             + ": the runs of one experiment share their limits (give the same ones, or another "
                             "run folder)")


def _stored_logs_folder(scenario, run_folder):
    logs = Path(scenario.logs)
    return logs.relative_to(run_folder) if logs.is_relative_to(run_folder) else logs


@contextlib.contextmanager
def _sole_driver(run_folder):
    """Holds the run folder for one call at a time.

    Two calls on one folder (a job submitted twice, two array jobs sharing
    a folder) would each start every run without a log, and each one's
    sweep of leftover temporaries would remove the logs of the runs the
    other has going. The lock goes with the call's process, also when it
    is killed outright."""
    if run_folder.exists() and not run_folder.is_dir():
        raise NotADirectoryError("The run folder " + str(run_folder) + " is not a folder")
    run_folder.mkdir(parents=True, exist_ok=True)
    lock = _locked_alone(run_folder)
    if lock is None:
        yield
        return
    _HELD_LOCKS.add(lock)
    try:
        yield
    finally:
        _HELD_LOCKS.discard(lock)
        fcntl.flock(lock, fcntl.LOCK_UN)
        lock.close()


# The run folders' locks that this process holds. A child forked meanwhile
# (a worker of a process pool) drops its copy: the lock is the calling
# process's alone. Such workers, once their caller was killed outright,
# wait for work ever after, and a folder would stay locked while they do.
_HELD_LOCKS = set()


def _drop_inherited_locks():
    for lock in _HELD_LOCKS:
        lock.close()
    _HELD_LOCKS.clear()


os.register_at_fork(after_in_child=_drop_inherited_locks)


def _locked_alone(run_folder):
    """The open lock file of the run folder, locked by this call; None
    where no lock can be had, which leaves the call as it was without one:
    a folder it may not write in (finished runs kept read-only), a file
    system without locks (some cluster file systems)."""
    try:
        lock = open(run_folder / _LOCK_FILE_NAME, "a+")
    except OSError:
        return None
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        lock.seek(0)
        holder = lock.read().strip()
        lock.close()
        raise BlockingIOError(errno.EWOULDBLOCK, "The run folder is in use by another run_experiment call"
                              + (" (" + holder + ")" if holder else "") + "; one call at a time runs an "
                              "experiment: call again once it has ended to run what is left",
                              str(run_folder)) from None
    except OSError:
        lock.close()
        return None
    note = "process " + str(os.getpid()) + " on host " + socket.gethostname() + "\n"
    try:
        # Named in the message of a call refused meanwhile. Written past the
        # file object's buffer, which would meet a full disk again on close.
        os.ftruncate(lock.fileno(), 0)
        os.write(lock.fileno(), note.encode())
    except OSError:
        # A full disk or a quota: the folder is held all the same, and a
        # call whose runs are all done needs no room.
        pass
    except BaseException:
        lock.close()
        raise
    return lock


def _how_experiments_differ(stored_tasks, stored_timestamp, tasks, timestamp):
    """What a call changes of the experiment that a run folder holds, said of
    the call: a researcher who adds instances to a set sees which."""
    differences = []
    if stored_tasks != tasks:
        stored, given = set(stored_tasks), set(tasks)
        added = [task for task in tasks if task not in stored]
        left_out = [task for task in stored_tasks if task not in given]
        if added or left_out:
            differences.append("this call adds " + _some_instances(added) + (", " if added else " ")
                               + "and leaves out " + _some_instances(left_out))
        else:
            differences.append("this call gives the same instances in another order")
    if stored_timestamp != timestamp:
        differences.append("this call stamps the output lines with their times and the folder's runs have no stamps"
                           if timestamp else
                           "this call does not stamp the output lines and the folder's runs have stamps")
    return "; ".join(differences)


def _some_instances(paths):
    if not paths:
        return "0"
    if len(paths) == 1:
        return "1 instance, " + paths[0]
    return str(len(paths)) + " instances, " + paths[0] + " and others"


def _prepare_folder(run_folder, tasks, timestamp, constraints):
    stored = run_folder / RunningScenario.FILE_NAME
    wanted = {solver: _set_limits(limits) for solver, limits in constraints.items()}
    if stored.exists():
        scenario = RunningScenario.load_from_path(run_folder)
        if scenario.tasks != tasks or scenario.timestamp != timestamp:
            raise ValueError("The run folder " + str(run_folder) + " holds another experiment: "
                             "its instances or time stamps differ ("
                             + _how_experiments_differ(scenario.tasks, scenario.timestamp, tasks, timestamp)
                             + "; give the same instances and time stamps, or another run folder)")
        # A folder made before the limits were kept resumes as before.
        if scenario.limits is not None:
            _check_same_limits(run_folder, Path(scenario.logs) / "output", scenario.limits, wanted)
            if any(scenario.limits.get(solver) != limits for solver, limits in wanted.items()):
                RunningScenario(tasks, _stored_logs_folder(scenario, run_folder), timestamp, scenario.time_types,
                                {**scenario.limits, **wanted}).save_to_path(run_folder)
                scenario = RunningScenario.load_from_path(run_folder)
    else:
        RunningScenario(tasks, _LOGS_FOLDER, timestamp, limits=wanted).save_to_path(run_folder)
        scenario = RunningScenario.load_from_path(run_folder)
    output = Path(scenario.logs) / "output"
    for solver in constraints:
        folder = output / solver
        folder.mkdir(parents=True, exist_ok=True)
        # Left by runs that a crash of the machine or a kill cut short; the
        # runs that workers of an earlier call still do keep theirs.
        # A run may have left both its temporary log and its report: each
        # run's claim is looked at once.
        logs = dict.fromkeys(leftover.with_suffix("").with_suffix(".o")
                             for leftover in folder.glob("*" + _TEMPORARY_SUFFIX))
        for log in logs:
            _remove_unclaimed_run(log)
    return scenario, output


def _remove_unclaimed_run(log, wait=None):
    """Removes the temporary log and report of the run whose log is `log`,
    unless a worker holds the run's claim; with `wait`, once it is free."""
    temporary, temporary_report = _temporaries_of(log)
    remove_unclaimed(temporary, [temporary_report], wait)


def run_experiment(solvers: Union["Miravel", Mapping[str, "SystemBlackBox"]], instances: Iterable[Union[str, Path]],
                   seeds: Iterable[int], run_folder: Union[str, Path],
                   constraints: Optional["ExecutionConstraints"] = None, workers: Optional[int] = None,
                   executor: Optional[concurrent.futures.Executor] = None,
                   progress: bool = True) -> RunningScenario:
    """Runs every solver on every instance with every seed and writes the run
    folder that `brantel.running.processor.parse_scenario` reads.

    :param solvers: a `Miravel` scenario, whose runnables must be system black
        boxes, or a mapping from solver name to `SystemBlackBox`; the name is
        the folder of the solver's logs.
    :param instances: the instance files; their order gives the task indices.
    :param seeds: the seeds each solver runs every instance with.
    :param run_folder: the folder of "running.json" and the logs; calling again
        on it runs only what has no finished log yet.
    :param constraints: the limits of every run; by default those of the
        scenario, or else of each black box.
    :param workers: runs at the same time on this machine; by default one per
        processor core this process may use, which its affinity mask and a
        CPU quota of its control group limit.
    :param executor: runs the tasks elsewhere, for example
        `dask.distributed.Client(cluster).get_executor()`; the run folder must
        then be on a file system that the workers share.
    :param progress: shows a progress bar when standard error is a terminal.
    :returns: the stored `RunningScenario` of the run folder.

    Ctrl-C stops the running solvers and leaves the folder to be continued;
    so does SIGTERM, after which SystemExit(143) ends the call. One call at
    a time runs in a folder: another call on it meanwhile raises
    BlockingIOError. The runs that the workers of a call killed outright
    still do are waited for, not done again.
    A run that could not be started (a missing program, for example) does
    not stop the others; an error saying how many failed comes at the end.
    It tells apart the runs lost with a worker that died or was restarted,
    once their processes have ended; calling again does them.

    Example::

        >>> from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
        >>> from brantel.formulas import CNF
        >>> from brantel.running import ParsingInfo
        >>> from brantel.running.processor import parse_scenario
        >>> from brantel.running.runner import run_experiment
        >>> formula = CNF()
        >>> formula.add_clauses([[1, 2], [-1, 2], [1, -2]])
        >>> formula.write_dimacs_file("example.cnf")
        >>> cadical = SystemBlackBox(["cadical", "--seed=" + SystemBlackBox.Seed, SystemBlackBox.Instance])
        >>> scenario = run_experiment({"cadical": cadical}, ["example.cnf"], [1, 2], "run",
        ...                           ExecutionConstraints(RunSolver(), s_wall_time=10), progress=False)
        >>> parse_scenario("run", ParsingInfo.from_template("sat"))["sat"].tolist()
        ['SATISFIABLE', 'SATISFIABLE']
    """
    if executor is not None and workers is not None:
        raise ValueError("workers sets the size of the local pool and cannot go with an executor")
    if workers is not None and workers < 1:
        raise ValueError("workers must be at least 1")
    if isinstance(seeds, numbers.Integral) or isinstance(seeds, (str, bytes)):
        # A text would be a list of one-letter seeds.
        raise TypeError("Seeds are a list of integers, such as [1, 2, 3], found the single value " + repr(seeds))
    seeds = list(seeds)
    if not seeds:
        raise ValueError("No seeds to run")
    for seed in seeds:
        # The seed is a field of the log names, which the processor splits at "_".
        if not isinstance(seed, int) or isinstance(seed, bool):
            raise TypeError("Seeds are integers, found " + repr(seed))
    # Counted in one pass: counting each seed anew costs the square of the seeds.
    times_given = collections.Counter(seeds)
    for seed in seeds:
        if times_given[seed] > 1:
            # Two runs of one solver, task and seed would share one log.
            raise ValueError("Seed " + str(seed) + " is given twice; each run's log is named by its seed")
    if isinstance(instances, (str, os.PathLike)):
        # Taken as a list, a text would be a list of one-letter instances.
        raise TypeError("Instances are a list of instance files, found the single path " + repr(str(instances)))
    instances = list(instances)
    boxes, default_constraints = _solver_boxes(solvers)
    _check_workers_find_the_classes(boxes, executor)
    limits, timestamp = _constraints_of(boxes, constraints if constraints is not None else default_constraints)
    tasks = _instance_paths(instances)
    # The size of the local pool; an executor's own workers may be any number.
    local_workers = None if executor is not None else workers or usable_cores()
    _check_reports_apart(limits, len(tasks) * len(seeds), local_workers is None or local_workers > 1)
    run_folder = Path(run_folder).resolve()
    _check_log_names_fit(tasks, seeds, run_folder)
    with _sole_driver(run_folder):
        scenario, output = _prepare_folder(run_folder, tasks, timestamp, limits)
        runs = [_Run(solver, box, limits[solver], task_index, instance, seed, output)
                for task_index, instance in enumerate(tasks) for seed in seeds for solver, box in boxes.items()]
        pending = [run for run in runs if not run.log_path.exists()]

        own_executor = executor is None
        if own_executor:
            executor = concurrent.futures.ThreadPoolExecutor(local_workers)
        try:
            with _progress_bar(progress, len(runs), len(runs) - len(pending)) as bar, \
                    _termination_stops_the_runs():
                failures = _execute(executor, pending, run_folder / _STOP_FILE_NAME, bar)
        finally:
            if own_executor:
                executor.shutdown(wait=True, cancel_futures=True)
    if failures:
        run, error = failures[0]
        raise RuntimeError("{} of {} runs failed; the first, {}: {}".format(
            len(failures), len(pending), run.describe(), error) + _lost_runs_note(failures)) from error
    return scenario


def _lost_with_a_worker(error):
    """Whether a run failed because the worker that held it died or was
    restarted, which says nothing of the run itself."""
    if isinstance(error, (concurrent.futures.CancelledError, concurrent.futures.BrokenExecutor)):
        return True
    # A cluster's module is loaded by whoever made one.
    scheduler = sys.modules.get("distributed.scheduler")
    return scheduler is not None and isinstance(error, scheduler.KilledWorker)


def _lost_runs_note(failures):
    """Tells, of failed runs that were lost with their workers, that they
    are not faults of the runs and that calling again does them."""
    lost = [(run, error) for run, error in failures if _lost_with_a_worker(error)]
    if not lost:
        return ""
    if len(failures) == 1:
        note = "; it did not fail by itself but was lost"
    elif len(lost) == 1:
        note = "; 1 of them, {}, did not fail by itself but was lost".format(lost[0][0].describe())
    else:
        note = "; {} of them, the first {}, did not fail by themselves but were lost".format(len(lost),
                                                                                             lost[0][0].describe())
    note += " by the executor (a worker that died or was restarted): calling run_experiment again on the run folder " \
            "does every run that has no finished log"
    if any(isinstance(error, concurrent.futures.BrokenExecutor) for _, error in lost):
        note += ", given a new pool: a broken one takes no more runs"
    return note


def _stop_on_termination(signum, frame):
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    raise SystemExit(128 + signum)


def _no_inherited_stop():
    # A process pool's workers forked meanwhile must die of SIGTERM as
    # usual: the pool ends broken workers with it.
    if signal.getsignal(signal.SIGTERM) is _stop_on_termination:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)


@functools.lru_cache(maxsize=None)
def _guard_forks():
    os.register_at_fork(after_in_child=_no_inherited_stop)


@contextlib.contextmanager
def _termination_stops_the_runs():
    """SIGTERM (a batch system's time limit, `timeout`, `kill`) ends the call
    as Ctrl-C does, raising SystemExit with the shell's status for it.

    Killed at once, the process could not tell the workers of a process pool
    or of a cluster to stop: they would go on running the experiment on
    their own. A handler of the caller's own is left in place, and a second
    SIGTERM ends the process at once."""
    if threading.current_thread() is not threading.main_thread() \
            or signal.getsignal(signal.SIGTERM) is not signal.SIG_DFL:
        yield
        return
    _guard_forks()
    signal.signal(signal.SIGTERM, _stop_on_termination)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)


def _execute(executor, pending, stop_file, bar):
    stop_file = str(stop_file)
    if os.path.exists(stop_file):
        os.unlink(stop_file)
    futures = {}
    errors = {}
    failed = 0
    try:
        for run in pending:
            future = executor.submit(_run_one, run.box, run.instance, run.seed, run.constraints,
                                     str(run.log_path), stop_file)
            futures[future] = run
        for future in concurrent.futures.as_completed(futures):
            errors[future] = _error_of(future)
            if errors[future] is not None:
                failed += 1
            bar.advance(futures, failed)
        for future, run in futures.items():
            if _lost_with_a_worker(errors[future]):
                _wait_for_lost_run(run.log_path)
    except BaseException:
        # Remote workers learn of the stop only from the shared run folder,
        # when they next look at it: a cancelled future of a cluster does
        # not end its run. So the stop file stays until the next call. The
        # local runs are stopped at once, also where the file cannot be
        # made (no inode or no room left, a folder gone read-only).
        with contextlib.suppress(OSError):
            Path(stop_file).touch()
        _LIMITERS.stop(lambda own_stop_file: own_stop_file == stop_file)
        for future in futures:
            future.cancel()
        concurrent.futures.wait(futures)
        raise
    # In run order, not in the order they ended: the error names the first
    # failed run, the same one on any number of workers.
    return [(run, errors[future]) for future, run in futures.items() if errors[future] is not None]


def _wait_for_lost_run(log_path):
    """Waits for the processes of a run lost with its worker to end: the
    limiter, left on its own, is still ending its command. Its temporaries
    go with them."""
    if not _temporaries_of(log_path)[0].exists():
        return
    # What is left the next call on the folder sweeps away; the error that
    # tells of the lost runs must not give way to it.
    with contextlib.suppress(OSError):
        _remove_unclaimed_run(log_path, functools.partial(time.sleep, _STOP_POLL_SECONDS))


def _error_of(future):
    """What ended the run of a done future; None when it ended well."""
    if future.cancelled():
        # This call cancels its futures only on its way out: these the
        # executor dropped, as a cluster drops the tasks of its workers
        # when they are restarted.
        return concurrent.futures.CancelledError("The executor cancelled the run (a restart of its workers, "
                                                 "for example)")
    return future.exception()


class _ProgressBar:
    """Runs done and time left, with the runs running and failed beside them."""

    _REFRESH_SECONDS = 0.5

    def __init__(self, tqdm, total, done):
        self._bar = tqdm(total=total, initial=done, unit="run", file=sys.stderr, dynamic_ncols=True)
        self._counted_at = 0.0
        self._running = 0
        self._failed = 0

    def advance(self, futures, failed):
        self._bar.update(1)
        now = time.monotonic()
        # Counting the running runs asks every future: once per refresh, not
        # on each failure, or a run of failures costs the square of the runs.
        recount = now - self._counted_at >= self._REFRESH_SECONDS
        if recount:
            self._running = sum(1 for future in futures if future.running())
            self._counted_at = now
        if recount or failed != self._failed:
            self._bar.set_postfix(running=self._running, failed=failed)
            self._failed = failed

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self._bar.close()


class _NoProgressBar:
    def advance(self, futures, failed):
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        pass


def _progress_bar(wanted, total, done):
    if not wanted or not sys.stderr.isatty():
        return _NoProgressBar()
    try:
        from tqdm import tqdm
    except ImportError:
        return _NoProgressBar()
    return _ProgressBar(tqdm, total, done)
