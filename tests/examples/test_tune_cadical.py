import shutil
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "tune_cadical.py"


def _generate(folder, cwd):
    return subprocess.run([sys.executable, str(EXAMPLE), folder], cwd=str(cwd),
                          capture_output=True, text=True, timeout=60)


@pytest.mark.skipif(shutil.which("cadical") is None, reason="needs the cadical program")
def test_generating_into_an_existing_folder_ends_with_a_message(tmp_path):
    assert _generate("scen", tmp_path).returncode == 0
    written = sorted(path.name for path in (tmp_path / "scen").iterdir())
    again = _generate("scen", tmp_path)
    assert again.returncode == 1
    assert again.stderr == "tune_cadical.py: error: Directory or File {} already exists\n".format(tmp_path / "scen")
    assert sorted(path.name for path in (tmp_path / "scen").iterdir()) == written


@pytest.mark.skipif(shutil.which("cadical") is None, reason="needs the cadical program")
def test_the_configuration_run_has_a_budget(tmp_path):
    # SMAC's own defaults set no limit: without one the README's
    # "smac --scenario scen/scenario.txt" would never end.
    assert _generate("scen", tmp_path).returncode == 0
    options = dict(line.split(" = ", 1) for line in (tmp_path / "scen" / "scenario.txt").read_text().splitlines())
    assert options["runcount_limit"] == "500" and options["wallclock_limit"] == "3600"


@pytest.mark.skipif(shutil.which("cadical") is None, reason="needs the cadical program")
@pytest.mark.parametrize("arguments, status", [(["--help"], 0), (["scen", "extra"], 2), (["-x"], 2)])
def test_a_command_line_that_is_no_folder_writes_nothing(tmp_path, arguments, status):
    done = subprocess.run([sys.executable, str(EXAMPLE)] + arguments, cwd=str(tmp_path),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == status
    assert "usage: tune_cadical.py" in done.stdout + done.stderr
    assert list(tmp_path.iterdir()) == []


def test_without_the_cadical_program_nothing_is_written(tmp_path):
    done = subprocess.run([sys.executable, str(EXAMPLE), "scen"], cwd=str(tmp_path), capture_output=True,
                          text=True, timeout=60, env={"PATH": str(tmp_path)})
    assert done.returncode == 1
    assert done.stderr == ("tune_cadical.py: error: the cadical program is not on the search path "
                           "(Debian package cadical)\n")
    assert list(tmp_path.iterdir()) == []
