"""Limits of one run of an outside command and the enforcers that apply them."""
from abc import ABC, abstractmethod
import errno
import os
from pathlib import Path
from typing import List, Union
from brantel.internalutils import none_parse_time_units, none_parse_mem_units, get_program, is_exe
from signal import Signals
import tempfile
import importlib.util
import math
import numbers
import subprocess


class ExecutionConstraints:
    """Describes the execution constraints of a process"""

    def __init__(self, enforcer: "Enforcer", h_wall_time: int = None, h_cpu_time: int = None,
                 h_virtual_memory: str = None, h_real_memory: str = None,
                 s_wall_time: int = None, s_cpu_time: int = None,
                 s_virtual_memory: str = None, s_real_memory: str = None):
        self._h_wall_time = h_wall_time
        self._h_cpu_time = h_cpu_time
        self._h_virtual_memory = h_virtual_memory
        self._h_real_memory = h_real_memory
        self._s_wall_time = s_wall_time
        self._s_cpu_time = s_cpu_time
        self._s_virtual_memory = s_virtual_memory
        self._s_real_memory = s_real_memory
        self.h_wall_time = none_parse_time_units(h_wall_time)
        self.h_cpu_time = none_parse_time_units(h_cpu_time)
        self.h_virtual_memory = none_parse_mem_units(h_virtual_memory)
        self.h_real_memory = none_parse_mem_units(h_real_memory)
        self.s_wall_time = none_parse_time_units(s_wall_time)
        self.s_cpu_time = none_parse_time_units(s_cpu_time)
        self.s_virtual_memory = none_parse_mem_units(s_virtual_memory)
        self.s_real_memory = none_parse_mem_units(s_real_memory)
        if enforcer is None:
            raise ValueError("Enforcer is currently mandatory as part of ExecutionConstraints")
        if isinstance(enforcer, type):
            # Its assert_support would be called unbound, and say only that
            # an argument is missing.
            raise TypeError("The enforcer is an enforcer object such as RunSolver(), found the type {} itself".format(
                enforcer.__name__))
        self.enforcer = enforcer
        enforcer.assert_support(self)


class Enforcer(ABC):
    """Abstract class that enforces the execution constraints on a given command."""

    @abstractmethod
    def assert_support(self, constraints: ExecutionConstraints):
        pass

    @abstractmethod
    def format(self, args: List[str], constraints: ExecutionConstraints):
        pass

    @abstractmethod
    def parse_exit(self, exit_code: int):
        pass

    @abstractmethod
    def get_watcher_file(self):
        pass

    @abstractmethod
    def delete_watcher_file(self):
        pass


# The runsolver package installs, beside the real program, a Python console
# script of the same name that starts it as a child: signals sent to that
# script would not reach the command, so it is never the one used.
_PYTHON_LAUNCHER_MARK = b"from runsolver import"

# runsolver's report, one filter per entry of the record: (name, expression,
# cast). Times may be printed as whole numbers or in exponent form.
_NUMBER = r"(\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)"
_REPORT_FILTERS = (
    ("solver_status", r"Child status: (\d+)", int),
    ("max_cpu_time", r"^Maximum CPU time exceeded:(.)", None),
    ("max_wall_time", r"^Maximum wall clock time exceeded:(.)", None),
    # The virtual-memory limit and the RSS+swap limit have a line each.
    ("max_mem", r"^Maximum (?:VSize|memory) exceeded:(.)", None),
    ("cpu_time", r"^CPU time \(s\): " + _NUMBER, float),
    ("usr_time", r"^CPU user time \(s\): " + _NUMBER, float),
    ("child_signal", r"^Child ended because it received signal (\d+)", int),
)
# runsolver writes its banner first thing once it accepted its command line.
_REPORT_BANNER = "runsolver version"


class RunSolverError(RuntimeError):
    """runsolver refused its own command line, so the command never ran."""


def _is_python_launcher(path):
    try:
        with open(path, "rb") as program:
            head = program.read(4096)
    except OSError:
        return False
    return head.startswith(b"#!") and _PYTHON_LAUNCHER_MARK in head


def _packaged_runsolver():
    try:
        spec = importlib.util.find_spec("runsolver")
    except (ImportError, ValueError):
        return None
    if spec is None or not spec.submodule_search_locations:
        return None
    for folder in spec.submodule_search_locations:
        candidate = Path(folder, "runsolver", "runsolver")
        if is_exe(candidate):
            return str(candidate)
    return None


def _default_runsolver():
    for folder in os.get_exec_path():
        candidate = os.path.join(folder, "runsolver")
        if is_exe(candidate) and not _is_python_launcher(candidate):
            return candidate
    packaged = _packaged_runsolver()
    if packaged is None:
        raise FileNotFoundError("Program runsolver not found on the search path "
                                "nor in the installed runsolver package")
    return packaged


def _unmade_report(path):
    """The error of a named report file that runsolver could not make, or
    None when its folder would take it. Without the file runsolver prints
    its report with the command's output and runs the command all the same."""
    folder = Path(path).parent
    if not folder.exists():
        code = errno.ENOENT
    elif not folder.is_dir():
        code = errno.ENOTDIR
    elif not os.access(folder, os.W_OK | os.X_OK):
        code = errno.EACCES
    else:
        return None
    return OSError(code, "runsolver could not make its report file (" + os.strerror(code) + ")", str(path))


def _offers_signal_option(path):
    # runsolver 3.4.0 lists --signal in its help yet refuses it; trying the
    # option in front of --version is the only reliable answer, and it
    # starts no command.
    try:
        completed = subprocess.run([path, "--signal", "SIGTERM", "--version"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return completed.returncode == 0


# runsolver reads its limits into a C int, so a larger number wraps round
# (2^32 + 1 seconds would become a limit of 1 second). This largest one is
# 68 years or 2 PiB, no limit in practice.
_LARGEST_LIMIT = 2 ** 31 - 1


def _whole_limit(value):
    return str(min(max(1, math.ceil(value)), _LARGEST_LIMIT))


def _check_delay(delay):
    # runsolver reads its delay as a C int without a word about the rest of
    # the text: "10 min" would be 10 seconds, "abc" or -3 no delay at all.
    if delay is not None and (isinstance(delay, bool) or not isinstance(delay, numbers.Real) or not delay >= 0):
        raise ValueError("delay must be a number of seconds, at least 0, or None for runsolver's own; got "
                         + repr(delay))


class RunSolver(Enforcer):
    """Runs commands under runsolver, which limits the whole process tree and
    reports on the run in its watcher file.

    `path` None finds runsolver on the search path, else the program inside
    the installed runsolver package. runsolver reads its limits as whole
    numbers, truncating them, and takes a value below 1 for no limit at all:
    `format` therefore passes whole seconds and whole MiB, rounded up and at
    least 1, and at most 2^31 - 1, the largest it reads. `delay`, the
    seconds between the signal and the SIGKILL that follows it, is passed
    the same way, except that 0 stays 0. `signal` needs a runsolver that
    offers its --signal option.

    runsolver wakes up at intervals to check the limits; keeping a processor
    core free for it lowers what that costs the command.

    >>> enforcer = RunSolver(watcher_path="report.txt")
    >>> enforcer.get_watcher_file()
    PosixPath('report.txt')
    >>> enforcer.format(["solver", "x.cnf"], ExecutionConstraints(enforcer, s_cpu_time=1.5))[1:]
    ['-C', '2', '-w', 'report.txt', 'solver', 'x.cnf']
    """

    def __init__(self, path: Path = None, delay: int = None, signal: Signals = None,
                 watcher_path: Union[str, Path] = None, timestamp: bool = False):
        if path is None or path is True:
            path = _default_runsolver()
        self.path = str(Path(get_program("runsolver", path)).resolve())
        _check_delay(delay)
        self.delay = delay
        self.signal = signal
        if signal is not None and not isinstance(signal, Signals):
            raise ValueError("signal parameter should be a signal value or None")
        if signal is not None and not _offers_signal_option(self.path):
            raise ValueError("The runsolver at " + self.path + " offers no option to choose "
                             "the signal (--signal); leave signal as None to have it send SIGTERM")
        self.user_watcher_path = None if watcher_path is None else Path(watcher_path)
        self.tmp_watcher = None
        self.watcher_path = None
        self.timestamp = timestamp

    def assert_support(self, constraints: ExecutionConstraints):
        for name in ("h_cpu_time", "h_real_memory", "h_virtual_memory", "h_wall_time"):
            if getattr(constraints, name) is not None:
                raise TypeError("RunSolver does not support constraint " + name)

    def format(self, args: List[str], constraints: ExecutionConstraints):
        command = [self.path]
        if constraints.s_cpu_time is not None:
            command += ["-C", _whole_limit(constraints.s_cpu_time)]
        if constraints.s_wall_time is not None:
            command += ["-W", _whole_limit(constraints.s_wall_time)]
        if constraints.s_virtual_memory is not None:
            command += ["-M", _whole_limit(constraints.s_virtual_memory)]
        if constraints.s_real_memory is not None:
            command += ["--rss-swap-limit", _whole_limit(constraints.s_real_memory)]
        if self.delay is not None:
            # Whole seconds, as for the limits; 0 stays 0, SIGKILL at once.
            command += ["-d", str(min(math.ceil(self.delay), _LARGEST_LIMIT))]
        if self.signal is not None:
            command += ["--signal", self.signal.name]
        if self.timestamp:
            command += ["--timestamp"]
        command += self._get_runsolver_file_args()
        return command + args

    def parse_exit(self, exit_code: int):
        """The command's exit status and the report record. Raises
        `RunSolverError` when the report is empty because runsolver refused
        its command line; its own message is on its standard error."""
        from brantel.internalutils import general_parser
        from brantel.running import ParsingInfo
        report = ParsingInfo()
        for name, expression, cast in _REPORT_FILTERS:
            report.add_filter(name, expression, cast_to=cast)
        report.add_filter("banner", "^(" + _REPORT_BANNER + ")")
        # Refused early, runsolver may not even have created a named report.
        if not Path(self.watcher_path).exists():
            unmade = None if self.user_watcher_path is None else _unmade_report(self.watcher_path)
            raise unmade or self._refusal(exit_code)
        record = general_parser(self.watcher_path, report, None, None, None)
        if record.pop("banner") is None:
            raise self._refusal(exit_code)
        return record["solver_status"], record

    @staticmethod
    def _refusal(exit_code):
        return RunSolverError("runsolver refused its command line (exit status "
                              + str(exit_code) + ") and ran nothing")

    def _get_runsolver_file_args(self):
        return ["-w", str(self.watcher_path)]

    def _get_tmp_watcher_path(self):
        return Path("/proc/" + str(os.getpid()) + "/fd/" + str(self.tmp_watcher.fileno()))

    def get_watcher_file(self):
        if self.user_watcher_path is not None:
            self.watcher_path = self.user_watcher_path
        else:
            if self.tmp_watcher is not None:
                self.tmp_watcher.close()
            self.tmp_watcher = tempfile.TemporaryFile()
            self.watcher_path = self._get_tmp_watcher_path()
        return self.watcher_path

    def delete_watcher_file(self):
        if self.user_watcher_path is not None:
            self.watcher_path.unlink()
        else:
            self.tmp_watcher.close()
            self.tmp_watcher = None
        self.watcher_path = None


class DockerEnforcer(Enforcer):
    """Enforcer that uses Docker to enforce the execution constraints."""

    def assert_support(self, constraints: ExecutionConstraints):
        for name in ("h_cpu_time", "s_cpu_time", "s_real_memory",
                     "h_virtual_memory", "s_virtual_memory", "s_wall_time"):
            if getattr(constraints, name) is not None:
                raise TypeError("Satex does not support constraint " + name)

    def format(self, args: List[str], constraints: ExecutionConstraints):
        raise NotImplementedError()

    def parse_exit(self, exit_code: int):
        raise NotImplementedError()

    def get_watcher_file(self):
        raise NotImplementedError()

    def delete_watcher_file(self):
        raise NotImplementedError()


class ULimit(Enforcer):
    pass
