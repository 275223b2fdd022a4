"""How a run ended, read from the limiter's report kept beside its log."""
import re

from brantel.internalutils.lineparser import seconds_in

_NUMBER = r"(?:\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)"
# The lines of runsolver's report that tell how a run ended, found in one
# pass: a table reads the report of every run, and a pass per value took
# most of the time of a big table.
_LINES = re.compile("|".join((
    r"^Child status: (?P<exit_status>\d+)",
    r"^Child ended because it received signal (?P<signal>\d+)",
    r"^CPU time \(s\): (?P<run_cpu_time>" + _NUMBER + ")",
    r"^Real time \(s\): (?P<run_wall_time>" + _NUMBER + ")",
    # The limits runsolver stops a run for, each with the line it writes
    # then; the virtual-memory limit and the RSS+swap limit have a line each.
    r"^(?P<cpu_time>Maximum CPU time exceeded)",
    r"^(?P<wall_time>Maximum wall clock time exceeded)",
    r"^(?P<memory>Maximum (?:VSize|memory) exceeded)",
)), re.MULTILINE)
# The values of a report, in the order of their columns, each with its type.
_VALUES = (("exit_status", int), ("signal", int), ("run_cpu_time", float), ("run_wall_time", float))
# The limits by group name, in the order of precedence when a report names several.
_LIMITS = (("cpu_time", "cpu time"), ("wall_time", "wall time"), ("memory", "memory"))
# The columns of a run's report in the results table, in this order.
REPORT_COLUMNS = ("exit_status", "signal", "limit", "run_cpu_time", "run_wall_time")
_TIMES = ("run_cpu_time", "run_wall_time")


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
    # The last line of each value counts.
    found = {}
    for line in _LINES.finditer(text):
        found[line.lastgroup] = line.group(line.lastgroup)
    columns = {name: cast(found[name]) if name in found else None for name, cast in _VALUES}
    columns["limit"] = next((limit for group, limit in _LIMITS if group in found), None)
    scale = seconds_in(time_scale)
    for name in _TIMES:
        if columns[name] is not None:
            columns[name] *= scale
    return columns
