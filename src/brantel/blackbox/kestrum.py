from abc import ABC, abstractmethod, abstractproperty
from typing import Dict, List, Optional, Union
from brantel.formulas import CNF
from brantel.internalutils import get_program
from pathlib import Path
import subprocess
import errno
from enum import Enum
import shutil
from brantel.internalutils.utils import exists
from .enforcer import ExecutionConstraints, DockerEnforcer, RunSolverError
from brantel.tuning.basis import Parameter
from .satex import Repository
import os
from . import satex
import signal
import threading
from collections import namedtuple
import tempfile
import resource
from brantel.internalutils import is_exe
from brantel.internalutils.children import end_processes, ended_by_signal, ending_with_starter, process_status
from brantel.internalutils.files import check_file_not_cut_short, check_not_cut_short


class BlackBoxRedirection(Enum):
    """Blackbox redirection options"""
    Default = 1
    Stdout = 2
    Null = 3
    Process = 4


class BlackBoxArgument(Enum):
    Instance = "__BLACKBOX_SUBS_INSTANCE__"
    Seed = "__BLACKBOX_SUBS_SEED__"
    Memory = "__BLACKBOX_SUBS_MEMORY__"
    WallTime = "__BLACKBOX_SUBS_WALLTIME__"
    CPUTime = "__BLACKBOX_SUBS_CPUTIME__"


class ClassOrInstanceMethod:
    def __init__(self, wrapped):
        self.wrapped = wrapped

    def __get__(self, instance, owner):
        return self.wrapped.__get__(owner if instance is None else instance, owner)


def _class_defaults(klass):
    # Each class keeps the defaults that were set on it; a subclass starts
    # from those of its bases and its own entries win.
    merged = {}
    for ancestor in reversed(klass.__mro__):
        merged.update(vars(ancestor).get("_DEFAULT_CONFIG", {}))
    return merged


class BlackBox(ABC):
    _DEFAULT_CONFIG = {}

    def __init__(self):
        self.configured = {}
        if self._has_implemented_config():
            for name, params in self.get_config().items():
                self.set(name, params["default"])
        for name, value in _class_defaults(type(self)).items():
            self.set(name, value)

    @ClassOrInstanceMethod
    def _has_implemented_config(cls):
        return getattr(cls, "config", None) is not None

    @ClassOrInstanceMethod
    def get_config(cls) -> Dict[str, Dict[str, str]]:
        """Returns a dictionary with all the configurable parameters of the solver.
        Each parameter has its type (int, float, bool or categorical), its domain
        and its default value."""
        if not cls._has_implemented_config():
            raise _no_config(cls)
        params = {}
        for name, value in cls.config.items():
            if isinstance(value, dict):
                params[name] = value
            elif isinstance(value, Parameter):
                params[name] = value.get_params_dict()
        return params

    @ClassOrInstanceMethod
    def set_default(cls, key: str, value, check_domain: bool = True):
        """Sets the value of a parameter in the default configuration.
        The value is an int, float, bool or str.
        Raises KeyError when the parameter is not found in the black box."""
        if check_domain and not _is_parameter(cls, key):
            raise _unknown_parameter(key)
        if isinstance(cls, BlackBox):
            cls.set(key, value, check_domain)
            return
        if "_DEFAULT_CONFIG" not in vars(cls):
            cls._DEFAULT_CONFIG = {}
        cls._DEFAULT_CONFIG[key] = value

    def configure(self, cfg):
        for name, value in cfg.items():
            self.set(name, value)

    @ClassOrInstanceMethod
    def configure_default(cls, cfg):
        for name, value in cfg.items():
            cls.set_default(name, value)

    @ClassOrInstanceMethod
    def get_constraints(cls):
        if not cls._has_implemented_config():
            raise TypeError("Configuration not implemented")
        from brantel.tuning import Dict as ParameterGroup
        parameters = {name: value for name, value in cls.config.items() if isinstance(value, Parameter)}
        constraints = ParameterGroup(parameters).get_constraints()
        # A ready params dict describes a leaf, which has no conditions.
        return {name: constraints.get(name, {}) for name, value in cls.config.items()
                if isinstance(value, (dict, Parameter))}

    def get(self, key: str) -> Union[int, float, bool, str]:
        """Returns the value assigned to the given parameter name."""
        if not _is_parameter(self, key):
            raise _unknown_parameter(key)
        if key in self.configured:
            return self.configured[key]
        return self.get_config()[key]

    def set(self, key: str, value, check_domain: bool = True):
        """Sets the value of a parameter.
        The value is an int, float, bool or str.
        Raises KeyError when the parameter is not found in the black box."""
        if check_domain and not _is_parameter(self, key):
            raise _unknown_parameter(key)
        self.configured[key] = value

    def run(self):
        raise TypeError("Run not implemented")


def _unknown_parameter(key):
    return KeyError("Cannot configure parameter " + key)


def _no_config(target):
    return TypeError("Configuration not implemented on " + str(target))


def _is_parameter(target, key):
    """Whether `key` names a parameter of `target.get_config()`, `target`
    being a black box or its class. The two tables of ours are not built
    for it: the class's `config` is looked up as the table would be made
    from it, and a function's annotations, which do not change, are read
    once. Building the table for each name made every get, set or default
    cost the whole table, 10^6 parameter descriptions to configure 10^3
    parameters."""
    kind = target if isinstance(target, type) else type(target)
    reader = _own_method(kind, "get_config")
    if reader is _CLASS_TABLE_READER:
        if not target._has_implemented_config():
            raise _no_config(target)
        config = target.config
        return key in config and isinstance(config[key], (dict, Parameter))
    if reader is _FUNCTION_TABLE_READER and isinstance(target, PythonBlackBox):
        return key in target._parameter_names()
    return key in target.get_config()


def _own_method(kind, name):
    """The attribute `name` as the class `kind` or its nearest base defines it."""
    for ancestor in kind.__mro__:
        if name in vars(ancestor):
            return vars(ancestor)[name]
    return None


_CLASS_TABLE_READER = vars(BlackBox)["get_config"]


class PythonBlackBox(BlackBox):
    def __init__(self, fn):
        self.fn = fn
        self._lazy_cfg_call = None
        super().__init__()

    @property
    def _cfg_call(self):
        from brantel.tuning import CfgCall
        if self._lazy_cfg_call is None:
            self._lazy_cfg_call = CfgCall(self.fn)
        return self._lazy_cfg_call

    def get_config(self) -> Dict[str, Dict[str, str]]:
        return self._cfg_call.get_params_dict()

    def _parameter_names(self):
        # Read from the instance's own attributes: a black box stored before
        # the attribute existed must still answer.
        names = self.__dict__.get("_lazy_parameter_names")
        if names is None:
            names = self._lazy_parameter_names = frozenset(self.get_config())
        return names

    def get_constraints(self):
        return self._cfg_call.get_constraints()

    def run(self, *args, **kwargs):
        keywords = dict(self.configured)
        keywords.update(kwargs)
        return self.fn(*args, **keywords)


_FUNCTION_TABLE_READER = vars(PythonBlackBox)["get_config"]


class ParsingBlackBox(BlackBox):
    def __init__(self):
        # Must exist before any attribute lookup can reach __getattr__,
        # which would otherwise recurse through _lazy_parse.
        self._parsed = None
        super().__init__()

    @abstractmethod
    def get_parsing_info(self):
        return None

    @abstractproperty
    def stdout(self):
        return None

    @abstractproperty
    def stderr(self):
        return None

    def reset_parsing(self):
        self._parsed = None

    def _output_is_stamped(self):
        return False

    def parse_output(self):
        parsing_info = self.get_parsing_info()
        if parsing_info is None:
            return None
        from brantel.internalutils import GeneralParser
        if self._output_is_stamped():
            # The stamps go before the filters see a line and give the run
            # times of the time-stamped filters.
            parser = GeneralParser(parsing_info, True, _STAMP_TIME_TYPES)
        else:
            parser = GeneralParser(parsing_info)
        output = self.stdout
        if output is None:
            raise AttributeError("'NoneType' object has no attribute 'splitlines': {} has no output to parse, "
                                 "since its run did not capture standard output (it went to a file or elsewhere); "
                                 "a run with stdout=BlackBoxRedirection.Default keeps it".format(self))
        if isinstance(output, bytes):
            # Output kept as bytes (a run with text false) is parsed as the
            # text of a run with text true.
            output = _process_output_text(output)
        for line in output.splitlines():
            parser.process_line(line)
        return parser.parsed

    def _lazy_parse(self):
        if self._parsed is None:
            self._parsed = self.parse_output()

    def __getattr__(self, key):
        own = self.__dict__
        if key in own:
            return own[key]
        if (key.startswith("__") and key.endswith("__")) or key == "config":
            raise AttributeError()
        self._lazy_parse()
        if self._parsed is None or key not in self._parsed:
            raise AttributeError(str(self) + " does not contain " + key)
        return self._parsed[key]

    def run(self):
        self.reset_parsing()

    @property
    def parsed(self):
        """The dictionary with all the parsed elements of the execution,
        accessible after the execution has finished."""
        self._lazy_parse()
        return self._parsed


class DisableConstraints:
    pass


_STAMP_TIME_TYPES = ("cpu", "wall")


_FORWARDED_SIGNALS = (
    signal.SIGABRT,
    signal.SIGFPE,
    signal.SIGILL,
    signal.SIGINT,
    signal.SIGSEGV,
    signal.SIGTERM,
)

_CONSTRAINTS_TYPE_MESSAGE = (
    "Expected constraints to be an instance of ExecutionConstraints (or None), but found "
)


def _check_constraints_type(constraints):
    if constraints is not None and not isinstance(constraints, ExecutionConstraints):
        raise TypeError(_CONSTRAINTS_TYPE_MESSAGE + str(type(constraints)))


def _copied_command_line(arguments):
    """A copy of the command-line list. Anything else fails, as it always
    did, with the interpreter's error about the missing copy, which goes on
    to say what a command line is: a text is a common slip for a list."""
    try:
        copy = arguments.copy
    except AttributeError as error:
        hint = "; shlex.split() makes such a list of a command text" if isinstance(arguments, str) else ""
        raise AttributeError("{}: the command line is a list of words, such as ['cadical', SystemBlackBox.Instance], "
                             "found {!r}{}".format(error, arguments, hint)) from None
    return copy()


def _enforcer_of(constraints):
    if constraints.enforcer is None:
        raise AssertionError("Expected to always find enforcer")
    return constraints.enforcer


def _open_redirections(stdout, stderr, text):
    """The stream options of a child process for two redirections, and the
    files opened for them (closed again here when a later one fails)."""
    kwargs = {}
    files = []

    def fill_dict(name, status, d):
        # A path object or a path in bytes names a file as a text does: passed
        # over, the output would silently go to the terminal in place of the
        # file asked for.
        if isinstance(status, (str, bytes, os.PathLike)):
            opened = open(status, "w" if text else "wb")
            files.append(opened)
            d[name] = opened
        elif status == BlackBoxRedirection.Default:
            d[name] = subprocess.PIPE
        elif status == BlackBoxRedirection.Null:
            d[name] = subprocess.DEVNULL
        elif status == BlackBoxRedirection.Process:
            pass
        elif status == BlackBoxRedirection.Stdout:
            if name == "stdout":
                # Refused here, before any child starts: interpreters differ
                # in whether and how they refuse it themselves.
                raise OSError(errno.EBADF, "Bad file descriptor: standard output cannot join itself "
                                           "(BlackBoxRedirection.Stdout is for stderr only)")
            d[name] = subprocess.STDOUT

    try:
        fill_dict("stdout", stdout, kwargs)
        fill_dict("stderr", stderr, kwargs)
    except BaseException:
        _close_all(files)
        raise
    kwargs["universal_newlines"] = text
    if text:
        # Output is read as UTF-8 whatever the locale; a child that writes
        # bytes of another encoding must not cost the run.
        kwargs["encoding"] = "utf-8"
        kwargs["errors"] = "replace"
    return kwargs, files


def _close_all(files):
    for opened in files:
        opened.close()


def _check_outputs_whole(files):
    """An OSError naming the first file of a run's redirected streams that a
    full disk, a quota or the file-size limit may have cut: the program
    mostly ends as if nothing happened, and its status would stand for a
    run whose output is whole."""
    for opened in files:
        check_not_cut_short(opened, opened.name, "output")


def _check_report_whole(enforcer):
    """An OSError when the limiter's report, whose times and limits the run
    records, may have been cut by a full disk, a quota or the file-size
    limit. A report in the limiter's own temporary file is named by no
    path."""
    report = getattr(enforcer, "watcher_path", None)
    if report is not None:
        check_file_not_cut_short(report, getattr(enforcer, "user_watcher_path", None), "limiter's report")


def _restore_handler(signum, handler):
    # A handler that was not installed from Python reads back as None and
    # cannot be reinstalled as such; the default action is the closest.
    signal.signal(signum, signal.SIG_DFL if handler is None else handler)


_NOT_EXECUTABLE = ("First parameter of blackbox argument should be an executable.\n"
                   "If it is an executable make sure the path/name is correct and you "
                   "have executable permissions\n"
                   "Found the error while trying to execute: ")


def _is_bare_name(program):
    return isinstance(program, (str, os.PathLike)) and "/" not in os.fspath(program)


class SystemBlackBox(ParsingBlackBox):
    """Black box that runs an external subprocess, usually an executable.

    `success_statuses` are the exit statuses with which the program ends
    when it worked (SAT solvers end with 10 and 20); a subclass or an object
    may declare its own.

    >>> box = SystemBlackBox(["true"])
    >>> box.run("unused")
    >>> box.returncode, box.succeeded
    (0, True)
    """

    Instance = BlackBoxArgument.Instance.value
    Seed = BlackBoxArgument.Seed.value
    WallTime = BlackBoxArgument.WallTime.value
    CPUTime = BlackBoxArgument.CPUTime.value
    Memory = BlackBoxArgument.Memory.value
    SUBS_ARGS = [Instance, Seed, WallTime, CPUTime, Memory]
    _DISABLE_CONSTRAINTS = DisableConstraints()
    success_statuses = (0, 10, 20)

    def __init__(
        self,
        arguments: List[Union[str, BlackBoxArgument]],
        unbuffer: Union[str, bool] = False,
        constraints: Optional[ExecutionConstraints] = None,
        parsing_info: Optional["ParsingInfo"] = None,
    ):
        """`arguments` is the command line; its first word names the program
        (a name without a folder is looked up on the search path, as a
        shell does) and any word may hold the placeholder tokens of the
        class. `unbuffer` puts the unbuffer program in front of the command:
        False for none, True to look it up on the search path, or the
        program's path. `constraints` are the default limits of every run and
        `parsing_info` the filters applied to standard output."""
        _check_constraints_type(constraints)
        self.arguments = _copied_command_line(arguments)
        self._unbuffer = unbuffer
        self.constraints = constraints
        self.completed = None
        self.completed_enforcer = None
        self.completed_stamped = False
        self.parsing_info = parsing_info
        super().__init__()

    @property
    def unbuffer(self):
        return self._unbuffer

    @unbuffer.setter
    def unbuffer(self, value):
        if not isinstance(value, (str, bool)):
            raise ValueError("Unbuffer value should be a path string or bool")
        self._unbuffer = value

    def get_parsing_info(self):
        return self.parsing_info

    def _check_completed(self):
        if self.completed is None:
            raise ValueError("Run Blackbox before checking for output")

    @property
    def returncode(self) -> int:
        self._check_completed()
        return self.completed.returncode

    @property
    def succeeded(self) -> bool:
        """True when the last run ended with one of `success_statuses`: not
        when its program could not start, was killed by a signal (no status
        under runsolver, a negative one without) or failed."""
        return self.returncode in self.success_statuses

    def _output_is_stamped(self):
        # Read from the instance's own attributes: a black box stored before
        # the attribute existed must not send the lookup into the parsing.
        return self.__dict__.get("completed_stamped", False)

    @property
    def stdout(self) -> str:
        self._check_completed()
        return self.completed.stdout

    @property
    def stderr(self) -> str:
        self._check_completed()
        return self.completed.stderr

    def _build_args(self, unbuffer):
        if not unbuffer:
            return []
        return [get_program("unbuffer", unbuffer)]

    def _raise_failed_to_subs(self, name):
        raise ValueError("Failed to substitute " + name)

    def _limit_text(self, constraints, soft, hard, name):
        value = None
        if constraints is not None:
            value = getattr(constraints, soft)
            if value is None:
                value = getattr(constraints, hard)
        if value is None:
            self._raise_failed_to_subs(name)
        return str(value)

    def _substitute_args(self, instance: str, seed: int, constraints: ExecutionConstraints):
        values = {
            self.Instance: lambda: instance,
            self.Seed: lambda: "1" if seed is None else str(seed),
            self.WallTime: lambda: self._limit_text(
                constraints, "s_wall_time", "h_wall_time", "wall_time"),
            self.CPUTime: lambda: self._limit_text(
                constraints, "s_cpu_time", "h_cpu_time", "cpu_time"),
            self.Memory: lambda: self._limit_text(
                constraints, "s_real_memory", "h_real_memory", "memory"),
        }
        result = []
        for word in self.arguments:
            if isinstance(word, os.PathLike):
                word = os.fspath(word)
            if isinstance(word, str):
                for token in self.SUBS_ARGS:
                    if token in word:
                        word = word.replace(token, values[token]())
            result.append(word)
        return result

    def format_config(self, args: List[str]):
        return list(args) + [
            "--" + name + "=" + str(value) for name, value in self.configured.items()
        ]

    def _build_communication(self, stdout, stderr, text):
        # A driver killed outright (a configurator ending its wrapper with
        # kill -9) must not leave the limiter and its command running on
        # their own until their limits.
        end_with_starter = ending_with_starter()

        def setlimits():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            end_with_starter()

        kwargs, files = _open_redirections(stdout, stderr, text)
        kwargs["preexec_fn"] = setlimits
        return kwargs, files

    def _verify_args(self, args):
        if not isinstance(args, (list, tuple)):
            raise ValueError(
                "Expected args to be a list or a tuple but got <" + str(type(args)) + ">")
        for word in args:
            if not isinstance(word, (str, os.PathLike)):
                raise ValueError(
                    "Got argument of type " + str(type(word))
                    + " which not a string or a Path object as argument to BlackBox.\n"
                    + "The error value is " + str(word)
                    + ". Current list of values: " + str(args))

    def _resolve_program(self):
        program = self.arguments[0]
        searched = _is_bare_name(program)
        if (not is_exe(program) or searched) and exists(program):
            # A name without a folder starts the program that the search path
            # gives, also where a file of that name lies in the current folder.
            self.arguments[0] = shutil.which(program)
        elif searched and is_exe(program):
            raise PermissionError(
                _NOT_EXECUTABLE + str(program) + " (a name without a folder is looked up on the search path, "
                "which has no such program; name the one in the current folder ./" + str(program) + ")")
        if not is_exe(self.arguments[0]):
            raise PermissionError(_NOT_EXECUTABLE + str(self.arguments[0]))

    def _started_command(self, instance, seed, constraints, enforcer):
        """The command line a run starts: the program with its substituted
        arguments and configuration, behind `enforcer` when there is one."""
        args = self._substitute_args(str(instance), seed, constraints)
        args = self._build_args(self.unbuffer) + self.format_config(args)
        if enforcer is not None:
            args = enforcer.format(args, constraints)
        self._verify_args(args)
        return args

    def _spawn_subprocess(
        self,
        instance,
        constraints: Optional[ExecutionConstraints] = None,
        seed=None,
        stdout=BlackBoxRedirection.Default,
        stderr=BlackBoxRedirection.Stdout,
        text=True,
    ):
        if instance is None:
            raise TypeError("None is not a valid value for instance")
        _check_constraints_type(constraints)
        self._resolve_program()
        enforcer = None
        if constraints is not None:
            enforcer = _enforcer_of(constraints)
            enforcer.get_watcher_file()
        try:
            args = self._started_command(instance, seed, constraints, enforcer)
            kwargs, files = self._build_communication(stdout, stderr, text)
            # A configurator that gives up on its wrapper may kill the
            # wrapper's whole process group outright: a limiter in that group
            # would die with it and leave its command, in a group of its own,
            # running on. In a session of its own the limiter outlives the
            # kill and, told by the end of its starter, ends its command's
            # process tree; and what a limiter killed itself leaves running
            # is found in that session. Signals the caller receives still
            # reach it, passed on.
            kwargs["start_new_session"] = enforcer is not None
            try:
                return subprocess.Popen(args, **kwargs), files
            except BaseException:
                _close_all(files)
                raise
        except BaseException:
            if enforcer is not None:
                _release_quietly(enforcer)
            raise

    def _run_params(
        self,
        instance,
        constraints: ExecutionConstraints,
        seed: int = None,
        stdout=BlackBoxRedirection.Default,
        stderr=BlackBoxRedirection.Stdout,
        text=True,
    ):
        process, files = self._spawn_subprocess(
            instance, constraints, seed=seed, stdout=stdout, stderr=stderr, text=text)
        recorded = False
        try:
            watch = None if constraints is None else _watch_limiter(process)
            # What the caller was sent meanwhile tells it that its run was
            # stopped from outside, which the program's end may not show.
            self._forwarded_signals = []
            try:
                output, errors = self._wait_forwarding_signals(process, self._forwarded_signals)
            finally:
                if watch is not None:
                    watch.join()
            status = process.returncode
            report = None
            stamped = False
            if constraints is not None:
                enforcer = _enforcer_of(constraints)
                try:
                    status, report = enforcer.parse_exit(status)
                except RunSolverError as error:
                    raise RunSolverError(str(error) + _refusal_text(output)) from None
                stamped = bool(getattr(enforcer, "timestamp", False))
            self.completed_enforcer = report
            self.completed_stamped = stamped
            self.completed = subprocess.CompletedProcess(process.args, status, output, errors)
            recorded = True
            _check_outputs_whole(files)
            if constraints is not None:
                _check_report_whole(_enforcer_of(constraints))
        finally:
            _close_all(files)
            if constraints is not None:
                if recorded:
                    constraints.enforcer.delete_watcher_file()
                else:
                    _release_quietly(constraints.enforcer)

    @staticmethod
    def _wait_forwarding_signals(process, forwarded):
        """Wait for the child and read its pipes while the six signals that
        would end the parent are passed on to the child instead, and noted
        in the list `forwarded`."""
        prev_handlers = [(signum, signal.getsignal(signum)) for signum in _FORWARDED_SIGNALS]

        def handler(signum, frame):
            forwarded.append(signal.Signals(signum))
            process.send_signal(signum)

        installed = []
        try:
            for signum, previous in prev_handlers:
                signal.signal(signum, handler)
                installed.append((signum, previous))
            return process.communicate()
        except BaseException:
            process.kill()
            process.wait()
            for pipe in (process.stdout, process.stderr):
                if pipe is not None:
                    pipe.close()
            raise
        finally:
            for signum, previous in installed:
                _restore_handler(signum, previous)

    def run(
        self,
        instance: str,
        seed: int = None,
        constraints: ExecutionConstraints = None,
        stdout: Union[str, BlackBoxRedirection] = BlackBoxRedirection.Default,
        stderr: Union[str, BlackBoxRedirection] = BlackBoxRedirection.Stdout,
        text: bool = True,
    ):
        """Run the program once on `instance` and keep its outcome.

        Constraints None means the constructor's constraints and the sentinel
        `_DISABLE_CONSTRAINTS` means none; any other value replaces the
        constructor's for this run. A string for `stdout` or `stderr` sends
        that stream to the file at that path; `text` chooses text or bytes.
        The outcome is read through `returncode`, `stdout`, `stderr`,
        `completed_enforcer` and the parsed attributes. When such a file met
        a full disk, a quota or the file-size limit, the outcome is kept and
        an OSError names the file."""
        ParsingBlackBox.run(self)
        if constraints is self._DISABLE_CONSTRAINTS:
            constraints = None
        elif constraints is None:
            constraints = self.constraints
        return self._run_params(
            instance=instance, constraints=constraints, seed=seed,
            stdout=stdout, stderr=stderr, text=text)


def _refusal_text(output):
    # runsolver prints its complaint first and then its whole usage text;
    # the complaint is what says what went wrong.
    if output is None:
        return ""
    if isinstance(output, bytes):
        output = output.decode("utf-8", errors="replace")
    complaint = output.split("Usage:", 1)[0].strip()
    return ": " + (complaint or output.strip())


def _watch_limiter(process):
    """Starts a thread that ends what a limiter killed by a signal (kill -9,
    the out-of-memory killer, the kill of a failed wait) left running in
    its session, using a core beside the next runs: its command, also when
    killed before it named the command in its report. The output pipes,
    which that command holds, close only then."""
    # Read at once: the status of a collected process is gone.
    limiter = process_status(process.pid)

    def watch():
        if not ended_by_signal(process) or limiter is None:
            return
        # A session's number is not given to a new process while any
        # process is still in the session; the start time guards further
        # against the number used again once the whole session has ended.
        end_processes(lambda status: status.session == limiter.pid and status.started >= limiter.started)

    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread


def _release_quietly(enforcer):
    # On a failed run the report may never have been written; releasing it
    # must not hide the error that ended the run.
    try:
        enforcer.delete_watcher_file()
    except Exception:
        pass


SatexArgsInfo = namedtuple("SatexArgsInfo", "pattern refresh_list")
SatexArgsInfoNoPattern = namedtuple("SatexArgsInfoNoPattern", "all refresh_list")
SatexArgsRun = namedtuple("SatexArgsRun", "pretend pull")
SatexArgsRunTimeout = namedtuple("SatexArgsRunTimeout", "pretend pull timeout fail_if_timeout")

# Set by the SIGINT handler of a container run; shared by every satex black box.
stop = False

_SATEX_TIMEOUT_STATUS = 124


def _decimal(number):
    """Docker takes whole numbers: a limit of 60.0 is written 60."""
    if isinstance(number, float) and number.is_integer():
        number = int(number)
    return str(number)


def _process_output_text(output):
    if output is None:
        return ""
    if isinstance(output, bytes):
        return output.decode("utf-8", errors="replace")
    return output


class SatexBlackBox(ParsingBlackBox):

    def __init__(self, solver: str, constraints: ExecutionConstraints = None):
        """`solver` names the one collection image to run (see
        `available_solvers`); `constraints` are the default limits, of which
        docker applies the hard wall time and the hard real memory."""
        self.solver = solver
        self.repo = Repository(SatexArgsInfo(pattern=solver, refresh_list=False))
        self.constraints = constraints
        self._check_constraints(constraints)
        self.completed = None
        self._check_solver()
        super().__init__()

    @staticmethod
    def available_solvers(pattern: Optional[str] = None) -> List[str]:
        if pattern is None:
            query = SatexArgsInfoNoPattern(all=True, refresh_list=False)
        else:
            query = SatexArgsInfo(pattern=pattern, refresh_list=False)
        return list(Repository(query).images)

    @property
    def is_sat(self) -> bool:
        # Without a status line (a time-out, a crash) the answer is no.
        parsed = self.parsed
        return parsed is not None and parsed.get("sat") == "SATISFIABLE"

    @property
    def sat(self) -> str:
        return self.__getattr__("sat")

    @property
    def model(self) -> List[int]:
        return self.__getattr__("model")

    @staticmethod
    def _check_constraints(constraints):
        if constraints is None:
            return
        _check_constraints_type(constraints)
        if not isinstance(constraints.enforcer, DockerEnforcer):
            raise TypeError(
                "Expected constraints.enforcer to be an instance of DockerEnforcer, but found "
                + str(type(constraints.enforcer)))
        constraints.enforcer.assert_support(constraints)

    def get_parsing_info(self):
        from brantel.running import ParsingInfo

        return ParsingInfo.from_template(output_format="sat", model_format="auto")

    def _check_solver(self):
        names = list(self.repo.images)
        if len(names) > 1:
            raise ValueError("More than one solver found: " + str(names))
        if len(names) < 1:
            raise ValueError("No matching images!")

    def _check_completed(self):
        if self.completed is None:
            raise ValueError("Run Blackbox before checking for output")

    @property
    def returncode(self):
        self._check_completed()
        return self.completed.returncode

    @property
    def stdout(self):
        self._check_completed()
        return self.completed.stdout

    @property
    def stderr(self):
        self._check_completed()
        return self.completed.stderr

    def _build_args(self, timeout):
        if timeout:
            return SatexArgsRunTimeout(
                pretend=False, pull=False, timeout=timeout, fail_if_timeout=False)
        return SatexArgsRun(pretend=False, pull=False)

    def _build_communication(self, stdout, stderr, text):
        return _open_redirections(stdout, stderr, text)

    def _run_images(self, instance, args, kwargs, memory_limit):
        instance_path = Path(instance).resolve()
        folder = instance_path.parent
        if ":" in folder.as_posix():
            # docker splits the mount at every ":", so the container would
            # get another folder, or docker a mode it refuses, and the run
            # would end with docker's error in place of the solver's answer.
            raise ValueError("The folder " + repr(folder.as_posix()) + " of instance " + repr(str(instance))
                             + " holds ':', which docker's -v option reads as the end of the folder; copy the "
                             "instance to a folder without ':'")
        docker_args = ["-v", folder.as_posix() + ":/data"]
        image_args = [instance_path.relative_to(folder).as_posix()]
        if memory_limit is not None:
            memory = _decimal(memory_limit) + "m"
            docker_args += ["-m", memory, "--memory-swap", memory]
        try:
            completed = self._docker_runs(
                args, self.repo.images, docker_args, image_args, run_args=kwargs)
        except subprocess.CalledProcessError as error:
            raise ValueError(
                "Unexpected Called Process Error: " + _process_output_text(error.output)
            ) from error
        self.completed = completed

    def _docker_runs(self, args, images, docker_args=(), image_args=(), run_args=None):
        global stop
        docker_argv = list(satex.check_docker())
        container = "satex" + str(os.getpid())
        run_options = ["run", "--name", container, "--rm"]
        if hasattr(args, "timeout"):
            run_options += ["-e", "TIMEOUT=" + _decimal(args.timeout)]
        run_options += list(docker_args)
        image_words = list(image_args)
        if run_args is None:
            run_args = {}

        def killer(s, f):
            global stop
            stop = True
            subprocess.run(docker_argv + ["kill", container], stdout=subprocess.DEVNULL)

        stop = False
        completed = None
        for image in images:
            reference = satex.DOCKER_NS + "/" + image
            satex.prepare_image(args, docker_argv, reference)
            command = docker_argv + run_options + [reference] + image_words
            if args.pretend:
                print(" ".join(command))
                continue
            previous = signal.signal(signal.SIGINT, killer)
            try:
                completed = subprocess.run(command, **run_args)
            finally:
                _restore_handler(signal.SIGINT, previous)
            if stop:
                return completed
            if completed.returncode == _SATEX_TIMEOUT_STATUS and getattr(
                    args, "fail_if_timeout", False):
                raise TimeoutError(
                    "Solver image " + image + " ran out of its time limit of "
                    + _decimal(args.timeout) + " seconds")
        return completed

    def _run_params(
        self,
        instance,
        constraints: ExecutionConstraints,
        stdout=BlackBoxRedirection.Default,
        stderr=BlackBoxRedirection.Stdout,
        text=True,
    ):
        self._check_constraints(constraints)
        if instance is None:
            raise TypeError("None is not a valid value for instance")
        kwargs, files = self._build_communication(stdout, stderr, text)
        temporary = None
        try:
            timeout = None if constraints is None else constraints.h_wall_time
            args = self._build_args(timeout)
            if isinstance(instance, (str, os.PathLike)):
                path = os.fspath(instance)
            elif isinstance(instance, CNF):
                # Shared memory, not disk: the container reads it through the
                # mount. UTF-8 whatever the locale, as formula files are: a
                # comment outside the locale's characters would fail the run.
                temporary = tempfile.NamedTemporaryFile(
                    "w+", dir="/dev/shm/", prefix="brantel_satex", encoding="utf-8")
                path = temporary.name
                try:
                    instance.write_dimacs(stream=temporary)
                    temporary.flush()
                except OSError as error:
                    # A container's /dev/shm holds 64 MB unless it is given
                    # more: the user must see which file system is full.
                    if error.filename is not None or error.errno is None:
                        raise
                    raise OSError(error.errno, error.strerror, path) from error
            else:
                raise TypeError(
                    "Unexpected instance " + str(type(instance)) + ", expected CNF or path")
            memory_limit = None if constraints is None else constraints.h_real_memory
            self._run_images(path, args, kwargs, memory_limit)
            _check_outputs_whole(files)
        finally:
            if temporary is not None:
                temporary.close()
            _close_all(files)

    def run(
        self,
        instance: Union[str, CNF],
        constraints: ExecutionConstraints = None,
        stdout: Union[str, BlackBoxRedirection] = BlackBoxRedirection.Default,
        stderr: Union[str, BlackBoxRedirection] = BlackBoxRedirection.Stdout,
    ):
        """Run the solver image on `instance`, the path of a CNF file or a CNF
        object, and keep its outcome. This starts a docker container and may
        pull the image first, so it does not start at once. A CNF object is
        written to a file in memory rather than on disk. Constraints None
        means the constructor's; a string for `stdout` or `stderr` sends that
        stream to the file at that path, and an OSError names such a file
        when it met a full disk, a quota or the file-size limit. Output is
        always text. An instance whose folder holds ":" is refused with
        ValueError before docker starts, since docker's mount option cannot
        name that folder."""
        ParsingBlackBox.run(self)
        if constraints is None:
            constraints = self.constraints
        return self._run_params(
            instance=instance, constraints=constraints, stdout=stdout, stderr=stderr)
