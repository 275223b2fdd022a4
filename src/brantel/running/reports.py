"""How a run ended, read from the limiter's report kept beside its log."""
import re

from brantel.internalutils.lineparser import seconds_in

_NUMBER = r"(\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)"
# The limits runsolver stops a run for, each with the line it writes then.
_LIMITS = (
    ("cpu time", re.compile(r"^Maximum CPU time exceeded", re.MULTILINE)),
    ("wall time", re.compile(r"^Maximum wall clock time exceeded", re.MULTILINE)),
    # The virtual-memory limit and the RSS+swap limit have a line each.
    ("memory", re.compile(r"^Maximum (?:VSize|memory) exceeded", re.MULTILINE)),
)
_VALUES = (
    ("exit_status", re.compile(r"^Child status: (\d+)", re.MULTILINE), int),
    ("signal", re.compile(r"^Child ended because it received signal (\d+)", re.MULTILINE), int),
    ("run_cpu_time", re.compile(r"^CPU time \(s\): " + _NUMBER, re.MULTILINE), float),
    ("run_wall_time", re.compile(r"^Real time \(s\): " + _NUMBER, re.MULTILINE), float),
)
# The columns of a run's report in the results table, in this order.
REPORT_COLUMNS = ("exit_status", "signal", "limit", "run_cpu_time", "run_wall_time")
_TIMES = ("run_cpu_time", "run_wall_time")


def _last_value(expression, cast, text):
    found = None
    for found in expression.finditer(text):
        pass
    return None if found is None else cast(found.group(1))


def read_report(path, time_scale="s"):
    """The columns of the run whose limiter's report is at `path`: the exit
    status of the command, the signal that ended it, the limit it was
    stopped for ("cpu time", "wall time", "memory"; None when it ended by
    itself) and its CPU and wall times in the unit `time_scale` names.

    >>> from pathlib import Path
    >>> _ = Path("report.watcher").write_text("Maximum wall clock time exceeded: sending SIGTERM then SIGKILL\\n"
    ...                                       "Child status: 143\\nReal time (s): 1.0108\\nCPU time (s): 0.0031\\n")
    >>> read_report("report.watcher")
    {'exit_status': 143, 'signal': None, 'run_cpu_time': 0.0031, 'run_wall_time': 1.0108, 'limit': 'wall time'}
    """
    with open(path, "r", encoding="utf-8", errors="replace") as report:
        text = report.read()
    columns = {name: _last_value(expression, cast, text) for name, expression, cast in _VALUES}
    columns["limit"] = next((limit for limit, expression in _LIMITS if expression.search(text)), None)
    scale = seconds_in(time_scale)
    for name in _TIMES:
        if columns[name] is not None:
            columns[name] *= scale
    return columns
