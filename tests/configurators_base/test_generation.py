import json
import os
import pickle
import stat
import subprocess
import sys
from pathlib import Path

import pytest

from brantel.tuning.configurators.pavrine import Pavrine

PLACEHOLDER = "__@PYTHON#@PATH#__"


@pytest.fixture
def umask_022():
    previous = os.umask(0o022)
    yield
    os.umask(previous)


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_generation_writes_in_order_and_reports(make_task, in_tmp, capsys, umask_022):
    task = make_task(input_data=["i" + str(n) for n in range(12)], data_kwarg="path")
    assert task.generate_scenario("runs/scen1/") is None
    assert capsys.readouterr().out == "[INFO] Successfully created scenario on runs/scen1 with 12 instances\n"

    base = ["miravel.json", "miravel.pkl", "python_gavrel.py"]
    assert task.calls == [("inst", Path("runs/scen1"), base), ("params", Path("runs/scen1"), base),
                          ("scenario", Path("runs/scen1"), base)]
    assert task.scenario_dir == (in_tmp / "runs" / "scen1").resolve()

    folder = in_tmp / "runs" / "scen1"
    assert sorted(p.name for p in folder.iterdir()) == base + ["wrapper.sh"]
    # The stored configurator is the one from before the back-end files.
    with open(folder / "miravel.pkl", "rb") as stored:
        assert pickle.load(stored).calls == []

    wrapper = folder / "wrapper.sh"
    assert sys.executable in wrapper.read_text() and PLACEHOLDER not in wrapper.read_text()
    # Owner-execute added to what the file was created with; no one else
    # may write the script that the configurator runs.
    assert stat.S_IMODE(wrapper.stat().st_mode) == 0o744


@pytest.mark.parametrize("log, printed", [(False, False), (None, False), (0, False), ("", False),
                                          (True, True), ("yes", True)])
def test_success_line_follows_the_truth_of_log(make_task, in_tmp, capsys, log, printed):
    make_task().generate_scenario(in_tmp / "scen", log)
    out = capsys.readouterr().out
    assert out == ("[INFO] Successfully created scenario on " + str(in_tmp / "scen") + " with 1 instances\n"
                   if printed else "")


def test_second_generation_into_one_folder_changes_nothing(make_task, in_tmp, capsys):
    task = make_task()
    task.generate_scenario("scen")
    before = {p.name: (p.read_bytes(), p.stat().st_mtime_ns) for p in (in_tmp / "scen").iterdir()}
    capsys.readouterr()
    with pytest.raises(ValueError, match="already exists"):
        task.generate_scenario("scen")
    assert {p.name: (p.read_bytes(), p.stat().st_mtime_ns) for p in (in_tmp / "scen").iterdir()} == before
    assert capsys.readouterr().out == ""


def test_failing_writer_stops_the_sequence(make_task, in_tmp, capsys, monkeypatch):
    task = make_task()

    def fail(self, out_dir):
        raise OSError("disk full")
    monkeypatch.setattr(type(task), "_generate_params_file", fail)
    with pytest.raises(OSError, match="disk full"):
        task.generate_scenario("scen")
    assert [call[0] for call in task.calls] == ["inst"]
    assert not (in_tmp / "scen" / "wrapper.sh").exists()
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("folder, overrides, executable, refusal", [
    ("my scen", {}, None, "'my scen' holds a blank"),
    ("scen", {"input_data": ["a.cnf", "b c.cnf"], "data_kwarg": "path"}, None, "'b c.cnf' holds a blank"),
    ("scen", {}, "/opt/py\n3/bin/python3", "'/opt/py\\n3/bin/python3' holds a line break"),
], ids=["scenario folder", "instance", "interpreter"])
def test_paths_the_configurators_or_the_wrapper_would_cut_are_refused_before_any_file(
        make_task, in_tmp, monkeypatch, folder, overrides, executable, refusal):
    task = make_task(**overrides)
    if executable is not None:
        monkeypatch.setattr(sys, "executable", executable)
    with pytest.raises(ValueError) as refused:
        task.generate_scenario(folder)
    assert refusal in str(refused.value)
    assert list(in_tmp.iterdir()) == [] and task.calls == []


def test_an_interpreter_under_a_folder_with_blanks_runs_the_entry_script(make_task, in_tmp, monkeypatch):
    # Only the wrapper script names the interpreter, and it reads the path whole.
    folder = in_tmp / "SAT Comp 2023 [py] $x 'q'"
    folder.symlink_to(Path(sys.executable).parent)
    interpreter = str(folder / Path(sys.executable).name)
    monkeypatch.setattr(sys, "executable", interpreter)
    make_task().generate_scenario("scen", log=False)
    (in_tmp / "scen" / "python_gavrel.py").write_text(ARGV_DUMPER)
    done = subprocess.run(["scen/wrapper.sh", "a.cnf"], cwd=in_tmp, capture_output=True, text=True, timeout=60)
    assert json.loads(done.stdout) == [interpreter, "wrapper-args", "a.cnf"], done.stderr


@pytest.mark.parametrize("instances, refused", [
    (["a.cnf", "-b.cnf"], "'-b.cnf'"), (["--help"], "'--help'"), (["-5", "-.5", "./-b.cnf"], None), ([-5, -6], None),
])
def test_instances_the_wrapper_would_read_as_options_are_refused(make_task, in_tmp, instances, refused):
    task = make_task(input_data=instances, data_kwarg="path")
    if refused is None:
        task.generate_scenario("scen", log=False)
        return
    with pytest.raises(ValueError, match="begins with '-'") as error:
        task.generate_scenario("scen")
    assert refused in str(error.value)
    assert list(in_tmp.iterdir()) == [] and task.calls == []


def test_failed_generation_leaves_no_folder_and_can_be_made_again(make_task, in_tmp, monkeypatch):
    task = make_task()
    original = type(task)._generate_scenario_file

    def fail(self, out_dir):
        raise OSError("disk full")
    monkeypatch.setattr(type(task), "_generate_scenario_file", fail)
    with pytest.raises(OSError, match="disk full"):
        task.generate_scenario("scen")
    assert not (in_tmp / "scen").exists()
    monkeypatch.setattr(type(task), "_generate_scenario_file", original)
    task.generate_scenario("scen", log=False)
    assert (in_tmp / "scen" / "wrapper.sh").exists()


def test_template_ships_with_the_package(make_task):
    folder = make_task()._get_template_folder()
    assert folder.is_absolute() and folder == Path(sys.modules[Pavrine.__module__].__file__).resolve().parent / "templates"
    assert PLACEHOLDER in (folder / "wrapper_template.sh").read_text()


@pytest.mark.parametrize("template, expected", [
    (PLACEHOLDER + " x " + PLACEHOLDER + "\n", "{0} x {0}\n"),
    ("#!/bin/sh\necho plain\n", "#!/bin/sh\necho plain\n"),
    ("a\r\n" + PLACEHOLDER + "\r\nlast", "a\r\n{0}\r\nlast"),
], ids=["twice", "none", "crlf-no-final-newline"])
def test_wrapper_is_the_template_with_the_interpreter_path(make_task, tmp_path, monkeypatch, template, expected):
    templates = tmp_path / "templates"
    templates.mkdir()
    (templates / "wrapper_template.sh").write_bytes(template.encode())
    task = make_task()
    monkeypatch.setattr(task, "_get_template_folder", lambda: templates)
    target = tmp_path / "scen"
    target.mkdir()
    (target / "wrapper.sh").write_text("old content that is longer than the template\n")
    (target / "wrapper.sh").chmod(0o600)

    task._store_autocfg(target)
    assert (target / "wrapper.sh").read_bytes() == expected.format(sys.executable).encode()
    assert stat.S_IMODE((target / "wrapper.sh").stat().st_mode) == 0o700


def test_missing_template_leaves_no_wrapper(make_task, tmp_path, monkeypatch):
    task = make_task()
    monkeypatch.setattr(task, "_get_template_folder", lambda: tmp_path / "nowhere")
    with pytest.raises(FileNotFoundError):
        task._store_autocfg(tmp_path)
    assert not (tmp_path / "wrapper.sh").exists()


ARGV_DUMPER = """import json, sys
print(json.dumps([sys.executable] + sys.argv[1:]))
sys.exit(3)
"""


@pytest.mark.parametrize("launcher", [[], ["bash"]], ids=["direct", "bash"])
def test_wrapper_hands_every_argument_to_the_entry_script(make_task, in_tmp, launcher):
    make_task().generate_scenario("scen", log=False)
    # Stands in for the entry script so that only the wrapper is under test.
    (in_tmp / "scen" / "python_gavrel.py").write_text(ARGV_DUMPER)
    arguments = ["inst dir/a.cnf", "0", "-p", "--x=1", "", "$HOME", "*"]
    # A relative call, with a CDPATH that would make a careless cd print
    # into the output.
    environment = dict(os.environ, CDPATH=str(in_tmp))
    done = subprocess.run(launcher + ["scen/wrapper.sh"] + arguments, cwd=in_tmp, env=environment,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 3
    reported = json.loads(done.stdout)
    assert reported == [reported[0], "wrapper-args"] + arguments
    assert Path(reported[0]).resolve() == Path(sys.executable).resolve()


SCENARIO_SCRIPT = '''
import sys
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.tuning import Int
from brantel.tuning.configurators.pavrine import Pavrine


class Echo(SystemBlackBox):
    config = {"alpha": Int(0, 10, default=3)}


class Back(Pavrine):
    def _generate_inst_file(self, out_dir):
        pass

    def _generate_params_file(self, out_dir):
        pass

    def _generate_scenario_file(self, out_dir):
        pass


if __name__ == "__main__":
    echo = Echo(["/bin/echo", SystemBlackBox.Instance, SystemBlackBox.Seed])
    constraints = ExecutionConstraints(RunSolver(path="/bin/true"), s_wall_time=10)
    Back("smac", echo, [], constraints, "runtime", None, None, None, input_data=["inst.cnf"],
         cost_max=1).generate_scenario(sys.argv[1])
'''


def test_command_line_of_a_stored_scenario(tmp_path, monkeypatch, stand_in_source):
    script = tmp_path / "make_scenario.py"
    script.write_text(stand_in_source + SCENARIO_SCRIPT)
    done = subprocess.run([sys.executable, str(script), "scen"], cwd=tmp_path, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "[INFO] Successfully created scenario on scen with 1 instances\n"

    monkeypatch.setattr(sys, "path", list(sys.path))
    command = Pavrine.get_command(str(tmp_path / "scen"), {"_0_0__alpha": "7"}, "inst.cnf", 5)
    assert command == ["/bin/echo", "inst.cnf", "5", "--alpha=7"]
    with pytest.raises(KeyError, match="_9_0__beta"):
        Pavrine.get_command(str(tmp_path / "scen"), {"_9_0__beta": "1"}, "inst.cnf", 5)
