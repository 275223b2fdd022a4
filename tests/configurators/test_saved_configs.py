import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("brantel.tuning.configurators.pavrine")

from brantel.tuning.configurators.generic import save_configs_generic

SCRIPT = Path(__file__).with_name("tuning_script.py")
SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"


@pytest.fixture(scope="module")
def scenario(tmp_path_factory):
    root = tmp_path_factory.mktemp("saved")
    subprocess.run([sys.executable, str(SCRIPT), "task", "smac", "runtime", "scen"],
                   cwd=root, check=True, capture_output=True)
    return root / "scen"


@pytest.fixture
def fake_scenario(tmp_path):
    folder = tmp_path / "scen"
    folder.mkdir()
    entry = folder / "python_gavrel.py"
    entry.write_text("")
    entry.chmod(0o755)
    return folder


@pytest.mark.parametrize("configs, name, stems", [
    ({}, "best", []),
    ({"k": {"_0_x": 1}}, "best", ["best"]),
    ({"c": {}, "b": {}, "a": {}}, "best", ["best-0", "best-1", "best-2"]),
    ({1: {}, 2: {}}, 7, ["7-0", "7-1"]),
])
def test_file_names(tmp_path, fake_scenario, configs, name, stems):
    output = tmp_path / "out"
    assert save_configs_generic(configs, output, fake_scenario, name) is None
    assert sorted(path.name for path in output.iterdir()) == sorted(
        stem + suffix for stem in stems for suffix in (".json", ".sh"))


def test_json_file_and_script_content(tmp_path, fake_scenario, monkeypatch):
    monkeypatch.chdir(tmp_path)
    old_mask = os.umask(0o022)
    try:
        save_configs_generic({"key never written": {"_0_x": 1}}, "out", "scen", "best")
    finally:
        os.umask(old_mask)
    json_file, script = tmp_path / "out/best.json", tmp_path / "out/best.sh"
    assert json_file.read_text() == '{\n    "_0_x": 1\n}'
    assert script.read_text() == (
        "#!/bin/bash\npython3 " + str(fake_scenario / "python_gavrel.py") + ' json "$1" "$2" '
        + str(json_file) + "\n")
    assert json_file.stat().st_mode & 0o777 == 0o644
    assert script.stat().st_mode & 0o777 == 0o744


def test_refusals_leave_the_file_system_as_it_was(tmp_path, fake_scenario):
    a_file = tmp_path / "file"
    a_file.write_text("")
    with pytest.raises(FileNotFoundError, match="^Scenario path does not exist$"):
        save_configs_generic({}, tmp_path / "out", a_file, "best")
    (fake_scenario / "python_gavrel.py").chmod(0o644)
    with pytest.raises(ValueError, match="^Scenario path is not a valid configuration scenario$"):
        save_configs_generic({}, tmp_path / "out", fake_scenario, "best")
    (fake_scenario / "python_gavrel.py").chmod(0o755)
    existing = tmp_path / "existing"
    existing.mkdir()
    with pytest.raises(FileExistsError, match="^Output directory already exists$"):
        save_configs_generic({"a": {}}, existing, fake_scenario, "best")
    assert list(existing.iterdir()) == []
    assert not (tmp_path / "out").exists()


def test_saved_scripts_rerun_their_configuration(tmp_path, scenario, monkeypatch):
    # the scripts run the python3 of the search path: make it this one
    monkeypatch.setenv("PATH", os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"])
    # Folder names with blanks and shell syntax must be taken as names only.
    output = tmp_path / "saved $(touch pwned) it's; x"
    configs = {"first": {"_0_0__mode": "quiet", "_1_0__level": 2},
               "second": {"_0_0__mode": "quiet", "_1_0__level": 9},
               "third": {"_0_0__mode": "print", "_1_0__level": 0}}
    save_configs_generic(configs, output, scenario, "best")
    results = []
    for position in range(3):
        completed = subprocess.run(["bash", str(output / ("best-%d.sh" % position)), "an instance", "3"],
                                   cwd=tmp_path, capture_output=True, text=True, timeout=60)
        assert completed.returncode == 0, completed.stderr
        results.append(completed.stdout)
    assert results == ["c Return value: 6\n", "c Return value: 27\n", "o 10\no 7\nx o 3\nc Return value: 0\n"]
    assert not any(path.name == "pwned" for path in tmp_path.rglob("*"))


def test_a_configuration_cut_short_by_the_disk_is_not_left_behind(tmp_path, fake_scenario,
                                                                   run_with_file_size_limit):
    # Two whole configurations fit; the third, long one does not.
    code = ("from brantel.tuning.configurators.generic import save_configs_generic\n"
            "configs = {{1: {{'_0_x': 1}}, 2: {{'_0_x': 2}}, 3: {{'_0_x': 'v' * 10000}}}}\n"
            "try:\n    save_configs_generic(configs, 'out', {!r}, 'best')\n"
            "except OSError as error:\n    print(error.filename)\n").format(str(fake_scenario))
    child = run_with_file_size_limit(code, 4096, cwd=tmp_path)
    assert child.stdout == "out/best-2.json\n", child.stdout + child.stderr
    assert sorted(path.name for path in (tmp_path / "out").iterdir()) == [
        "best-0.json", "best-0.sh", "best-1.json", "best-1.sh"]


def _cadical_scenario(tmp_path_factory, kind):
    if shutil.which("cadical") is None:
        pytest.skip("the cadical program is not installed")
    root = tmp_path_factory.mktemp("saved-" + kind)
    subprocess.run([sys.executable, str(SCRIPT), kind, "smac", "runtime", "scen"],
                   cwd=root, check=True, capture_output=True)
    return root / "scen"


@pytest.fixture(scope="module")
def cadical_scenario(tmp_path_factory):
    return _cadical_scenario(tmp_path_factory, "cadical")


@pytest.fixture(scope="module")
def cadical_class_scenario(tmp_path_factory):
    return _cadical_scenario(tmp_path_factory, "cadical-class")


@pytest.mark.parametrize("instance, status, message", [
    ("uf50-01.cnf", 10, False),
    ("uuf50-01.cnf", 20, False),
    ("missing.cnf", 1, True),
])
@pytest.mark.parametrize("scenario_fixture", ["cadical_scenario", "cadical_class_scenario"],
                         ids=["program object", "program class"])
def test_saved_script_of_a_program_ends_as_the_program_did(request, tmp_path, monkeypatch, scenario_fixture,
                                                             instance, status, message):
    monkeypatch.setenv("PATH", os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"])
    cadical_scenario = request.getfixturevalue(scenario_fixture)
    save_configs_generic({"best": {"_0_0__reduceint": 200}}, tmp_path / "out", cadical_scenario, "best")
    completed = subprocess.run(["bash", str(tmp_path / "out" / "best.sh"), str(SATLIB / instance), "1"],
                               capture_output=True, text=True, timeout=60)
    assert completed.returncode == status, completed.stderr
    assert completed.stdout.endswith("c Return value: None\n")
    assert ("is not one of its success statuses" in completed.stderr) == message


@pytest.mark.parametrize("scenario_fixture, config, status", [
    ("scenario", {"_0_0__mode": "quiet", "_1_0__level": 2}, 0),
    # cadical itself is ended by the broken pipe, as it would be in a shell.
    ("cadical_scenario", {"_0_0__reduceint": 200}, 128 + 13),
])
def test_saved_script_whose_reader_went_away_ends_without_a_traceback(request, tmp_path, monkeypatch,
                                                                       scenario_fixture, config, status):
    # As under "best.sh ... | head": the output's reader has gone before the
    # return value is printed.
    monkeypatch.setenv("PATH", os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"])
    save_configs_generic({"best": config}, tmp_path / "out", request.getfixturevalue(scenario_fixture), "best")
    reader, writer = os.pipe()
    os.close(reader)
    try:
        completed = subprocess.run(["bash", str(tmp_path / "out" / "best.sh"), str(SATLIB / "uf50-01.cnf"), "1"],
                                   stdout=writer, stderr=subprocess.PIPE, text=True, timeout=60)
    finally:
        os.close(writer)
    assert "Traceback" not in completed.stderr, completed.stderr
    assert completed.returncode == status, completed.stderr
