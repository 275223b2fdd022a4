"""From a user's script to the result lines that the configurators read."""
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("brantel.tuning.configurators.pavrine")

SCRIPT = Path(__file__).with_name("tuning_script.py")
SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"
SMAC = "Result of this algorithm run: "

needs_cadical = pytest.mark.skipif(shutil.which("cadical") is None, reason="cadical is not installed")


@pytest.fixture(scope="module")
def scenarios(tmp_path_factory):
    """Generates each scenario the first time a test asks for it; the
    folders are named relative to the folder the script ran in."""
    root = tmp_path_factory.mktemp("tuning")
    made = {}

    def get(kind, form, run_obj):
        name = "-".join((kind, form, run_obj))
        if name not in made:
            subprocess.run([sys.executable, str(SCRIPT), kind, form, run_obj, name],
                           cwd=root, check=True, capture_output=True)
            made[name] = root / name
        return made[name]
    return get


def evaluate(call_as_configurator, scenario, instance, seed, *params):
    completed = call_as_configurator(scenario.name.split("-")[1], scenario, instance, seed, params,
                                     cwd=scenario.parent)
    lines = completed.stdout.splitlines()
    assert lines[0] == "INSTANCE: " + str(instance) + ", SEED: " + str(seed)
    assert lines[1].startswith("PARAMETERS: Namespace(")
    return completed, lines


@needs_cadical
def test_smac_evaluates_cadical_with_a_configuration(scenarios, call_as_configurator):
    scenario = scenarios("cadical", "smac", "runtime")
    assert (scenario / "params.pcs").read_text() == (
        "_0_0__reduceint integer [10,1000] [300]\n"
        "_1_0__elim categorical {'True','False'} ['True']\n"
        "_2_0__phase categorical {'true','false'} ['true']\n")
    completed, lines = evaluate(call_as_configurator, scenario, SATLIB / "uuf50-01.cnf", 42,
                                "-_0_0__reduceint", "50", "-_1_0__elim", "False", "-_2_0__phase", "false")
    assert completed.returncode == 0
    assert len(lines) == 3
    match = re.fullmatch(re.escape(SMAC) + r"SUCCESS, (\d+\.\d+), 2147483647, (\d+\.\d+), 42, 0", lines[2])
    assert match and 0 < float(match.group(2)) <= float(match.group(1)) < 1


@needs_cadical
def test_gga_evaluates_cadical(scenarios, call_as_configurator):
    scenario = scenarios("cadical", "gga", "runtime")
    completed, lines = evaluate(call_as_configurator, scenario, SATLIB / "ais6.cnf", 1,
                                "-_0_0__reduceint", "999", "-_1_0__elim", "True", "-_2_0__phase", "true")
    assert completed.returncode == 0
    assert re.fullmatch(r"GGA SUCCESS \d+\.\d+", lines[2])


def test_cpu_limit_gives_timeout(scenarios, call_as_configurator):
    completed, lines = evaluate(call_as_configurator, scenarios("task", "smac", "runtime"), "a", 5,
                                "-_0_0__mode", "spin", "-_1_0__level", "2")
    assert re.fullmatch(re.escape(SMAC) + r"TIMEOUT, \d+\.\d+, 2147483647, 2147483647.0, 5, 0", lines[2])
    assert completed.returncode != 0


def test_crashing_child_gives_abort_with_its_output(scenarios, call_as_configurator):
    completed, lines = evaluate(call_as_configurator, scenarios("task", "smac", "runtime"), "b", 5,
                                "-_0_0__mode", "fail", "-_1_0__level", "1")
    assert completed.returncode == 1
    assert lines[2] == "----- STDOUT -----"
    assert "RuntimeError: failed on b" in completed.stdout
    assert lines[-3:] == ["----- STDERR -----", "None", SMAC + "ABORT, " + lines[-1].split(", ")[1]
                          + ", 2147483647, 0, 5, 0"]


@pytest.mark.parametrize("mode, line", [
    ("print", "GGA SUCCESS 7"),
    ("spin", "GGA TIMEOUT 100"),
    ("fail", "GGA ABORT"),
])
def test_gga_quality_objective(scenarios, call_as_configurator, mode, line):
    completed, lines = evaluate(call_as_configurator, scenarios("task", "gga", "quality"), "a", 3,
                                "-_0_0__mode", mode, "-_1_0__level", "4")
    assert lines[-1] == line


def test_evaluation_loads_neither_numpy_nor_pandas(scenarios, call_as_configurator, monkeypatch):
    # Every evaluation starts the interpreter twice; the import time report
    # of the wrapper's process lists every module it loaded.
    monkeypatch.setenv("PYTHONPROFILEIMPORTTIME", "1")
    scenario = scenarios("task", "smac", "runtime")
    completed = call_as_configurator("smac", scenario, "a", 1, ["-_0_0__mode", "quiet", "-_1_0__level", "1"],
                                     cwd=scenario.parent)
    assert completed.stdout.splitlines()[-1].startswith(SMAC + "SUCCESS, ")
    imported = {line.rsplit("|", 1)[-1].strip() for line in completed.stderr.splitlines()
                if line.startswith("import time:")}
    assert {"brantel.tuning.configurators.zintook", "brantel.running.parsing"} <= imported
    assert not {name.split(".")[0] for name in imported} & {"numpy", "pandas"}
