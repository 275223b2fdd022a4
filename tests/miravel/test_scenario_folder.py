import json
import os
import pickle
import signal
import stat
import sys
from pathlib import Path

import pytest

from brantel.blackbox import PythonBlackBox
from brantel.miravel import Miravel


def scenario_function(scenario, context):
    return None


def double(x):
    return 2 * x


@pytest.fixture
def scenario(constraints):
    return Miravel({"double": PythonBlackBox(double)}, constraints, scenario_function)


def test_generation_creates_missing_folders_and_writes_the_three_files(scenario, fake_main, tmp_path,
                                                                         monkeypatch):
    monkeypatch.chdir(tmp_path)
    scenario.generate_miravel(Path("a", "b", "c"))
    folder = tmp_path / "a" / "b" / "c"
    assert sorted(os.listdir(folder)) == ["miravel.json", "miravel.pkl", "python_gavrel.py"]
    assert scenario.scenario_dir == folder.resolve()
    assert (folder / "miravel.json").read_text() == '{\n    "module_path": "' + fake_main.as_posix() + '"\n}'
    assert (folder / "python_gavrel.py").stat().st_mode & stat.S_IXUSR
    assert scenario._get_gavrel_path() == folder.resolve() / "python_gavrel.py"


def test_settings_record_the_link_target_in_ascii(scenario, fake_main, tmp_path):
    target = tmp_path / "expériences" / "tune.py"
    target.parent.mkdir()
    target.write_text("")
    link = tmp_path / "link.py"
    link.symlink_to(target)
    sys.modules["__main__"].__file__ = str(link)
    scenario.generate_miravel(tmp_path / "s")
    text = (tmp_path / "s" / "miravel.json").read_text(encoding="ascii")
    assert "exp\\u00e9riences/tune.py" in text
    assert json.loads(text) == {"module_path": target.resolve().as_posix()}


@pytest.mark.parametrize("place", ["", "existing_folder", "existing_file"])
def test_nothing_is_written_where_something_exists(scenario, fake_main, tmp_path, monkeypatch, fresh_flag, place):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "existing_folder").mkdir()
    (tmp_path / "existing_file").write_text("keep")
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError) as raised:
        scenario.generate_miravel(place)
    resolved = (tmp_path / place).resolve()
    assert str(raised.value) == "Directory or File " + str(resolved) + " already exists"
    assert sorted(os.listdir(tmp_path)) == before
    assert scenario.scenario_dir == resolved


def test_while_executing_an_existing_folder_gets_the_explaining_message(scenario, fake_main, tmp_path,
                                                                       fresh_flag):
    fresh_flag.set_execution_flag()
    with pytest.raises(ValueError) as raised:
        scenario.generate_miravel(tmp_path)
    message = str(raised.value)
    assert message.startswith("You have tried to create a new scenario in " + str(tmp_path.resolve())
                              + " where one exists already.\nMoreover, you are trying")
    assert message.endswith('adding if __name__ == "__main__" before calling generate_scenario()')
    scenario.generate_miravel(tmp_path / "new")
    assert (tmp_path / "new" / "miravel.pkl").exists()


def test_a_scenario_that_cannot_be_pickled_keeps_what_was_written(constraints, fake_main, tmp_path):
    scenario = Miravel({"anonymous": lambda: 1}, constraints, scenario_function)
    with pytest.raises(ValueError) as raised:
        scenario.generate_miravel(tmp_path / "s")
    assert str(raised.value).startswith("Scenario generation with BrantEl requires pickling of objects.\n")
    assert raised.value.__cause__ is not None
    assert sorted(os.listdir(tmp_path / "s")) == ["miravel.json", "python_gavrel.py"]


SHORT_WRITE = """
import sys
from brantel.blackbox import ExecutionConstraints, PythonBlackBox, RunSolver
from brantel.miravel import Miravel
sys.modules["__main__"].__file__ = {main!r}
scenario = Miravel({{"double": PythonBlackBox(abs)}}, ExecutionConstraints(RunSolver()), print)
scenario.notes = "x" * 100000
try:
    scenario.generate_miravel({folder!r})
except Exception as error:
    print(type(error).__name__, error)
"""


@pytest.mark.parametrize("killed", [False, True], ids=["disk full", "killed while writing"])
def test_a_scenario_cut_short_leaves_no_pickle(run_with_file_size_limit, tmp_path, killed):
    main = tmp_path / "main.py"
    main.write_text("")
    folder = tmp_path / "s"
    child = run_with_file_size_limit(SHORT_WRITE.format(main=str(main), folder=str(folder)), 20000, killed=killed)
    if killed:
        assert child.returncode == -signal.SIGXFSZ
    else:
        assert child.stdout.startswith("OSError [Errno 27] File too large: "), child.stdout + child.stderr
        assert "miravel.pkl" in child.stdout
    visible = [name for name in os.listdir(folder) if not name.startswith(".")]
    assert sorted(visible) == ["miravel.json", "python_gavrel.py"]


def test_a_folder_loads_back_with_the_classes_of_the_user_program(generated, isolated_imports, tmp_path):
    loaded = Miravel.load_from_path(str(generated))
    assert type(loaded) is Miravel
    doubler_class = loaded.runnables["doubler"]
    assert doubler_class.__name__ == "Doubler"
    assert Path(sys.modules[doubler_class.__module__].__file__) == tmp_path / "exp" / "tune_h12.py"
    assert loaded.run_raw("doubler", 4) == 8
    assert loaded.scenario_dir == generated.resolve()
    assert loaded.at_creation_cwd == str(tmp_path)
    assert loaded.constraints.s_wall_time == 5
    assert str(generated) in sys.path and str(tmp_path / "exp") in sys.path


def test_loading_a_folder_again_leaves_the_search_path_as_the_first_load_did(generated, isolated_imports, tmp_path):
    Miravel.load_from_path(str(generated))
    after_first = list(sys.path)
    for _ in range(3):
        Miravel.load_from_path(str(generated))
    assert sys.path == after_first
    assert after_first.count(str(generated)) == 1 and after_first.count(str(tmp_path / "exp")) == 1


def test_a_folder_stored_where_paths_live_in_pathlib_local_loads_on_every_version(generated, isolated_imports):
    # 3.13 and later store the scenario's paths as pathlib._local classes.
    stored = generated / Miravel.PKL_NAME
    text = pickle.dumps(Miravel.load_from_path(generated), protocol=0)
    text = text.replace(b"cpathlib\nPosixPath\n", b"cpathlib._local\nPosixPath\n")
    assert b"cpathlib._local\nPosixPath\n" in text
    stored.write_bytes(text)
    assert Miravel.load_from_path(generated).scenario_dir == generated.resolve()


def test_loading_twice_runs_the_program_once_and_dot_names_the_folder(generated, isolated_imports, tmp_path,
                                                                    monkeypatch):
    monkeypatch.chdir(generated)
    first = Miravel.load_from_path(".")
    second = Miravel.load_from_path(".")
    assert first.scenario_dir == generated.resolve() == second.scenario_dir
    assert first.runnables["doubler"] is second.runnables["doubler"]
    # once when the program built the scenario, once for both loads
    assert (tmp_path / "exp" / "imports.log").read_text() == "__main__\ntune_h12\n"


def test_a_class_only_defined_under_the_main_guard_does_not_load(user_program, run_python, tmp_path,
                                                                 isolated_imports):
    folder = tmp_path / "guarded"
    run_python(user_program, folder, "guarded", cwd=tmp_path)
    with pytest.raises(AttributeError):
        Miravel.load_from_path(folder)


def test_load_pickle_needs_the_folder_as_a_path(generated, user_program, isolated_imports):
    with pytest.raises(TypeError):
        Miravel.load_pickle(str(user_program), str(generated))
    assert Miravel.load_pickle(str(user_program), generated).runnables["doubler"].__name__ == "Doubler"


FOREIGN_MODULE = '''
from pathlib import Path
Path(__file__).with_name("foreign_ran").write_text("yes")
'''


@pytest.mark.parametrize("stem", ["colorsys", "foreign_h12", "os"],
                         ids=["module on the search path", "module earlier on the search path", "module imported"])
def test_a_program_named_like_another_module_is_loaded_from_its_own_file(
        stem, write_program, run_python, tmp_path, monkeypatch, isolated_imports):
    foreign = write_program(tmp_path / "elsewhere", "foreign_h12.py", FOREIGN_MODULE)
    monkeypatch.syspath_prepend(str(foreign.parent))
    program = write_program(tmp_path / "exp", stem + ".py", '''
        from brantel.blackbox import ExecutionConstraints, PythonBlackBox, RunSolver
        from brantel.miravel import Miravel
        import sys

        class Mine(PythonBlackBox):
            pass

        def scenario_function(scenario, context):
            pass

        if __name__ == "__main__":
            Miravel({"mine": Mine}, ExecutionConstraints(RunSolver()), scenario_function).generate_miravel(sys.argv[1])
    ''')
    run_python(program, tmp_path / "s", cwd=tmp_path)
    loaded = Miravel.load_from_path(tmp_path / "s")
    mine = loaded.runnables["mine"]
    assert mine.__name__ == "Mine"
    assert Path(sys.modules[mine.__module__].__file__) == program
    assert not (foreign.parent / "foreign_ran").exists()
    # the module of that name stays what the search path gives for it
    import importlib
    assert Path(importlib.import_module(stem).__file__) != program


MINE_PROGRAM = '''
    from brantel.blackbox import ExecutionConstraints, PythonBlackBox, RunSolver
    from brantel.miravel import Miravel
    import sys

    class Mine(PythonBlackBox):
        folder = {folder!r}

    def scenario_function(scenario, context):
        pass

    if __name__ == "__main__":
        Miravel({{"mine": Mine}}, ExecutionConstraints(RunSolver()), scenario_function).generate_miravel(sys.argv[1])
'''


def test_programs_whose_names_are_no_module_names_load_each_from_its_own_file(write_program, run_python, tmp_path,
                                                                               isolated_imports):
    loaded = []
    for folder in ("first", "second"):
        program = write_program(tmp_path / folder, "my-tuning.py", MINE_PROGRAM.format(folder=folder))
        run_python(program, tmp_path / folder / "s", cwd=tmp_path)
        loaded.append(Miravel.load_from_path(tmp_path / folder / "s").runnables["mine"])
    assert [mine.folder for mine in loaded] == ["first", "second"]
    assert [Path(sys.modules[mine.__module__].__file__) for mine in loaded] == [
        tmp_path / "first" / "my-tuning.py", tmp_path / "second" / "my-tuning.py"]


def test_a_main_program_without_file_cannot_generate(scenario, monkeypatch, tmp_path):
    # As in a notebook's kernel or at an interactive prompt.
    monkeypatch.setitem(sys.modules, "__main__", type(sys)("__main__"))
    with pytest.raises(TypeError, match="interactive session .* has no file .* from a program saved in a file"):
        scenario.generate_miravel(tmp_path)
    assert os.listdir(tmp_path) == []


def test_a_program_read_from_standard_input_cannot_generate(tmp_path):
    # Its main module is named "<stdin>", a file that no later load finds.
    program = ("from brantel.blackbox import ExecutionConstraints, RunSolver\n"
               "from brantel.miravel import Miravel\n"
               "def scenario_function(scenario, context):\n"
               "    pass\n"
               "Miravel({}, ExecutionConstraints(RunSolver()), scenario_function).generate_miravel('s')\n")
    import subprocess
    done = subprocess.run([sys.executable, "-"], input=program, cwd=str(tmp_path), capture_output=True, text=True,
                          timeout=60)
    assert "TypeError: The main program <stdin> has no file" in done.stderr
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name, keep, error, reason", [
    ("miravel.pkl", 0.5, "UnpicklingError", "pickle data was truncated"),
    ("miravel.pkl", 0, "EOFError", "Ran out of input"),
    ("miravel.json", 0.5, "JSONDecodeError", "Unterminated string starting at"),
    ("miravel.json", 0, "JSONDecodeError", "Expecting value"),
], ids=["cut pickle", "empty pickle", "cut settings", "empty settings"])
def test_a_damaged_scenario_file_is_named_when_loaded(generated, isolated_imports, name, keep, error, reason):
    damaged = generated / name
    content = damaged.read_bytes()
    damaged.write_bytes(content[:int(len(content) * keep)])
    with pytest.raises(Exception) as raised:
        Miravel.load_from_path(generated)
    assert type(raised.value).__name__ == error
    assert str(raised.value).startswith("The file " + str(damaged) + " is cut short or damaged: " + reason)
