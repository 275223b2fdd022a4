"""Limits of one run of an outside command and the enforcers that apply them."""
from abc import ABC, abstractmethod
import os
from pathlib import Path
from typing import List, Union
from brantel.internalutils import none_parse_time_units, none_parse_mem_units, get_program
from signal import Signals
import tempfile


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


class RunSolver(Enforcer):
    """Runs commands under runsolver, which limits the whole process tree and
    reports on the run in its watcher file.

    runsolver wakes up at intervals to check the limits; keeping a processor
    core free for it lowers what that costs the command.
    """

    def __init__(self, path: Path = None, delay: int = None, signal: Signals = None,
                 watcher_path: Union[str, Path] = None, timestamp: bool = False):
        self.path = str(Path(get_program("runsolver", path)).resolve())
        self.delay = delay
        self.signal = signal
        if signal is not None and not isinstance(signal, Signals):
            raise ValueError("signal parameter should be a signal value or None")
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
            command += ["-C", str(constraints.s_cpu_time)]
        if constraints.s_wall_time is not None:
            command += ["-W", str(constraints.s_wall_time)]
        if constraints.s_virtual_memory is not None:
            command += ["-M", str(constraints.s_virtual_memory)]
        if constraints.s_real_memory is not None:
            command += ["--rss-swap-limit", str(constraints.s_real_memory)]
        if self.delay is not None:
            command += ["-d", str(self.delay)]
        if self.signal is not None:
            command += ["--signal", self.signal.name]
        if self.timestamp:
            command += ["--timestamp"]
        command += self._get_runsolver_file_args()
        return command + args

    def parse_exit(self, exit_code: int):
        from brantel.internalutils import general_parser
        from brantel.running import ParsingInfo
        report = ParsingInfo()
        report.add_filter("solver_status", r"Child status: (\d+)", cast_to=int)
        report.add_filter("max_cpu_time", r"^Maximum CPU time exceeded:(.)")
        report.add_filter("max_wall_time", r"^Maximum wall clock time exceeded:(.)")
        report.add_filter("max_mem", r"^Maximum VSize exceeded: (\d+)", cast_to=int)
        report.add_filter("cpu_time", r"^CPU time \(s\): (\d+\.\d+)", cast_to=float)
        report.add_filter("usr_time", r"^CPU user time \(s\): (\d+\.\d+)", cast_to=float)
        record = general_parser(self.watcher_path, report, None, None, None)
        return record["solver_status"], record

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
