"""The description of an executed experiment, as the results processor reads it.

A run folder holds "running.json": the instance path of every task (its
position is the task index used in the log file names), the logs folder
(relative paths are taken from the run folder) and whether the logs carry
the time stamps of a time-stamping enforcer. The logs themselves lie in
<logs>/output/<solver>/<instance name>_<seed>_<task index>.o, each with the
limiter's report of its run beside it (".watcher" in place of ".o"): how the
run ended, which limit it passed, its times.
"""
import json
from pathlib import Path
from typing import Iterable, List, Mapping, Optional, Union

from brantel.internalutils.files import load_json, written_whole

_TIME_TYPES = ("cpu", "wall")
_REPORT_SUFFIX = ".watcher"


def report_path_of(log_path: Union[str, Path]) -> Path:
    """Where the limiter's report of the run logged in `log_path` lies.

    >>> report_path_of("logs/output/cadical/uf50-01.cnf_1_0.o")
    PosixPath('logs/output/cadical/uf50-01.cnf_1_0.watcher')
    """
    return Path(log_path).with_suffix(_REPORT_SUFFIX)


class RunningScenario:
    """An executed experiment: its tasks, its logs folder and its time stamps.

    :param tasks: the instance path of each task, in task-index order.
    :param logs: the folder that holds the "output" folder of the logs.
    :param timestamp: whether the log lines start with "CPU/WALL<TAB>" stamps.
    :param time_types: the run times kept for time-stamped filters ("cpu",
        "wall"); by default both when the logs carry stamps, none otherwise.
    :param limits: by solver name, the limits its runs were made under, each
        set limit of its execution constraints by name ({"s_wall_time": 60});
        None when they are not known (folders made before they were kept).

    >>> from brantel.running import RunningScenario
    >>> RunningScenario(["a.cnf", "b.cnf"], "logs", timestamp=True,
    ...                 limits={"cadical": {"s_wall_time": 60}}).save_to_path("stored-run")
    >>> stored = RunningScenario.load_from_path("stored-run")
    >>> stored.tasks, str(stored.logs), stored.time_types, stored.limits
    (['a.cnf', 'b.cnf'], 'stored-run/logs', ['cpu', 'wall'], {'cadical': {'s_wall_time': 60}})
    """

    FILE_NAME = "running.json"

    def __init__(self, tasks: Iterable[Union[str, Path]], logs: Union[str, Path],
                 timestamp: bool = False, time_types: Optional[Iterable[str]] = None,
                 limits: Optional[Mapping[str, Mapping[str, float]]] = None):
        self.tasks = [str(task) for task in tasks]
        self.logs = Path(logs)
        self.timestamp = bool(timestamp)
        if time_types is None:
            time_types = _TIME_TYPES if self.timestamp else ()
        self.time_types = list(time_types)
        for time_type in self.time_types:
            if time_type not in _TIME_TYPES:
                raise ValueError("Unknown time type " + str(time_type) + ", expected 'cpu' or 'wall'")
        self.limits = None if limits is None else {str(solver): dict(set_limits)
                                                   for solver, set_limits in limits.items()}

    def _get_time_types(self) -> List[str]:
        return list(self.time_types)

    def save_to_path(self, path: Union[str, Path]) -> None:
        """Writes the description into the run folder `path` (created when missing)."""
        folder = Path(path)
        folder.mkdir(parents=True, exist_ok=True)
        description = {
            "tasks": self.tasks,
            "logs": str(self.logs),
            "timestamp": self.timestamp,
            "time_types": self.time_types,
        }
        if self.limits is not None:
            description["limits"] = self.limits
        with written_whole(folder / RunningScenario.FILE_NAME) as stored:
            json.dump(description, stored, indent=4)

    @staticmethod
    def load_from_path(path: Union[str, Path]) -> "RunningScenario":
        """Reads the description of the run folder `path`."""
        folder = Path(path)
        description = load_json(folder / RunningScenario.FILE_NAME)
        # A relative folder is the run folder's; an absolute one stays as stored.
        logs = folder / description["logs"]
        return RunningScenario(description["tasks"], logs, description.get("timestamp", False),
                               description.get("time_types"), description.get("limits"))
