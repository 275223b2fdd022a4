"""How a run ended, read from the limiter's report kept beside its log."""
from brantel.running.parsing import ParsingInfo

_NUMBER = r"(\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)"
# The limits runsolver stops a run for, each with the line it writes then.
_LIMITS = (
    ("cpu time", r"^Maximum CPU time exceeded"),
    ("wall time", r"^Maximum wall clock time exceeded"),
    # The virtual-memory limit and the RSS+swap limit have a line each.
    ("memory", r"^Maximum (?:VSize|memory) exceeded"),
)
# The columns of a run's report in the results table, in this order.
REPORT_COLUMNS = ("exit_status", "signal", "limit", "run_cpu_time", "run_wall_time")
_TIMES = ("run_cpu_time", "run_wall_time")
_SCALES = {"s": 1, "ms": 1000}


def _report_filters():
    info = ParsingInfo()
    info.add_filter("exit_status", r"^Child status: (\d+)", cast_to=int)
    info.add_filter("signal", r"^Child ended because it received signal (\d+)", cast_to=int)
    for limit, expression in _LIMITS:
        info.add_filter(limit, "(" + expression + ")")
    info.add_filter("run_cpu_time", r"^CPU time \(s\): " + _NUMBER, cast_to=float)
    info.add_filter("run_wall_time", r"^Real time \(s\): " + _NUMBER, cast_to=float)
    return info


def read_report(path, time_scale="s"):
    """The columns of the run whose limiter's report is at `path`: the exit
    status of the command, the signal that ended it, the limit it was
    stopped for ("cpu time", "wall time", "memory"; None when it ended by
    itself) and its CPU and wall times in the unit `time_scale` names.

    >>> from pathlib import Path
    >>> _ = Path("report.watcher").write_text("Maximum wall clock time exceeded: sending SIGTERM then SIGKILL\\n"
    ...                                       "Child status: 143\\nReal time (s): 1.0108\\nCPU time (s): 0.0031\\n")
    >>> read_report("report.watcher")
    {'exit_status': 143, 'signal': None, 'limit': 'wall time', 'run_cpu_time': 0.0031, 'run_wall_time': 1.0108}
    """
    from brantel.internalutils import general_parser
    parsed = general_parser(path, _report_filters(), None, None, None)
    columns = {"exit_status": parsed["exit_status"], "signal": parsed["signal"],
               "limit": next((limit for limit, _ in _LIMITS if parsed[limit] is not None), None)}
    for name in _TIMES:
        columns[name] = None if parsed[name] is None else parsed[name] * _SCALES.get(time_scale, 1)
    return columns
