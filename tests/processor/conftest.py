import shutil
from pathlib import Path

import pytest

from brantel.running import ParsingInfo, RunningScenario

SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"
SAT_INSTANCES = ("uf50-01.cnf", "uuf50-01.cnf", "ais6.cnf")
SOLVER_COMMANDS = {
    "cadical": ["cadical", "--seed=__BLACKBOX_SUBS_SEED__", "__BLACKBOX_SUBS_INSTANCE__"],
    "cms": ["cryptominisat5", "--random", "__BLACKBOX_SUBS_SEED__", "__BLACKBOX_SUBS_INSTANCE__"],
}


def _write_run(folder, tasks, logs, timestamp=False, time_types=None):
    """A run folder: its description and, per solver, log files of the given text."""
    for solver, files in logs.items():
        solver_folder = folder / "logs" / "output" / solver
        solver_folder.mkdir(parents=True, exist_ok=True)
        for name, text in files.items():
            (solver_folder / name).write_text(text)
    RunningScenario(tasks, "logs", timestamp, time_types).save_to_path(folder)
    return folder


@pytest.fixture
def make_run(tmp_path):
    counter = iter(range(1000))

    def make(tasks, logs, timestamp=False, time_types=None):
        return _write_run(tmp_path / ("run" + str(next(counter))), tasks, logs, timestamp, time_types)
    return make


@pytest.fixture
def status_info():
    info = ParsingInfo()
    info.add_filter("sat", r"^s (\w+)")
    return info


@pytest.fixture(scope="session")
def sat_run(tmp_path_factory):
    """Two solvers run with two seeds on three instances under the resource limiter, time-stamped."""
    from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
    if not SATLIB.is_dir() or any(shutil.which(command[0]) is None for command in SOLVER_COMMANDS.values()):
        pytest.skip("solver programs or benchmark formulas missing")
    folder = tmp_path_factory.mktemp("sat_run")
    tasks = [str(SATLIB / name) for name in SAT_INSTANCES]
    constraints = ExecutionConstraints(RunSolver(timestamp=True), s_wall_time=30)
    for solver, command in SOLVER_COMMANDS.items():
        box = SystemBlackBox(command, constraints=constraints)
        output = folder / "logs" / "output" / solver
        output.mkdir(parents=True)
        for task_index, task in enumerate(tasks):
            for seed in (1, 2):
                log = output / "{}_{}_{}.o".format(Path(task).name, seed, task_index)
                box.run(task, seed=seed, stdout=str(log))
    RunningScenario(tasks, "logs", timestamp=True).save_to_path(folder)
    return folder
