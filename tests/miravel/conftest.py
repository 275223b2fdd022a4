import subprocess
import sys
import textwrap

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver
from brantel.miravel import miravel as miravel_module


@pytest.fixture
def write_program():
    return _write_program


@pytest.fixture
def run_python():
    return _run_python


@pytest.fixture
def constraints():
    return ExecutionConstraints(RunSolver(), s_wall_time=10, s_real_memory="100M")


def _write_program(folder, name, source):
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / name
    path.write_text(textwrap.dedent(source))
    return path


def _run_python(*args, cwd, check=True):
    done = subprocess.run([sys.executable, *map(str, args)], cwd=str(cwd), capture_output=True, text=True,
                          timeout=60)
    if check and done.returncode != 0:
        raise AssertionError("exit " + str(done.returncode) + "\n" + done.stdout + done.stderr)
    return done


# A user program: builds a scenario of a black-box class defined at its top
# level and, as the scenario function, prints what a stored run sees.
USER_PROGRAM = '''
import os
import sys
from pathlib import Path
from brantel.blackbox import ExecutionConstraints, PythonBlackBox, RunSolver
from brantel.miravel import Miravel
from brantel.miravel.miravel import miravel_annotation

with open(Path(__file__).with_name("imports.log"), "a") as log:
    log.write(__name__ + "\\n")


class Doubler(PythonBlackBox):
    def __init__(self):
        super().__init__(double)


def double(x):
    return 2 * x


def scenario_function(scenario, context):
    print("cwd", os.getcwd())
    print("argv", sys.argv[1:])
    print("flag", miravel_annotation.execution)
    print("context", context.scenario_path, type(context).__name__)
    print("result", scenario.run_raw("doubler", 21))


if __name__ == "__main__":
    class OnlyInMain(PythonBlackBox):
        pass

    runnables = {"doubler": Doubler}
    if len(sys.argv) > 2 and sys.argv[2] == "guarded":
        runnables["guarded"] = OnlyInMain
    scenario = Miravel(runnables, ExecutionConstraints(RunSolver(), s_wall_time=5), scenario_function)
    scenario.generate_miravel(sys.argv[1])
'''


@pytest.fixture
def user_program(tmp_path):
    return _write_program(tmp_path / "exp", "tune_h12.py", USER_PROGRAM)


@pytest.fixture
def generated(user_program, tmp_path):
    """A scenario folder written by a user program run in its own process."""
    folder = tmp_path / "scenario"
    _run_python(user_program, folder, cwd=tmp_path)
    return folder


@pytest.fixture
def isolated_imports(monkeypatch):
    """Forgets the modules and search-path entries that loading a scenario adds."""
    monkeypatch.setattr(sys, "path", list(sys.path))
    before = set(sys.modules)
    yield
    for name in set(sys.modules) - before:
        del sys.modules[name]


@pytest.fixture
def fake_main(monkeypatch, tmp_path):
    """Makes the main program of this process a file of the test's own."""
    main_file = _write_program(tmp_path / "main", "building_h12.py", "")
    main = type(sys)("__main__")
    main.__file__ = str(main_file)
    monkeypatch.setitem(sys.modules, "__main__", main)
    return main_file


@pytest.fixture
def fresh_flag(monkeypatch):
    monkeypatch.setattr(miravel_module.miravel_annotation, "execution", False)
    return miravel_module.miravel_annotation
