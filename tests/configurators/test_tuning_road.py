"""From a user's script to the result lines that the configurators read,
with the real runsolver and the cadical program."""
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
CADICAL_CONFIGURATION = ("-_0_0__reduceint", "50", "-_1_0__elim", "False", "-_2_0__phase", "false")
DUMP_TAIL = ["----- STDERR -----", "None"]

needs_cadical = pytest.mark.skipif(shutil.which("cadical") is None, reason="cadical is not installed")


@pytest.fixture(scope="module")
def scenarios(tmp_path_factory):
    """Generates each scenario the first time a test asks for it; the
    folders are named relative to the folder the script ran in."""
    root = tmp_path_factory.mktemp("tuning")
    made = {}

    def get(kind, form, run_obj, cpu_limit="1"):
        name = "-".join((kind, form, run_obj, cpu_limit))
        if name not in made:
            subprocess.run([sys.executable, str(SCRIPT), kind, form, run_obj, name, cpu_limit],
                           cwd=root, check=True, capture_output=True)
            made[name] = root / name
        return made[name]
    return get


@pytest.fixture
def evaluate(scenarios, call_as_configurator):
    def run(scenario, instance, seed, *params):
        completed = call_as_configurator(scenario.name.split("-")[1], scenario, instance, seed, params,
                                         cwd=scenario.parent)
        lines = completed.stdout.splitlines()
        assert lines[0] == "INSTANCE: " + str(instance) + ", SEED: " + str(seed)
        assert lines[1].startswith("PARAMETERS: Namespace(")
        return completed, lines
    return run


@needs_cadical
@pytest.mark.parametrize("instance", ["uf50-01.cnf", "uuf50-01.cnf"])
def test_smac_evaluates_cadical_run_directly_under_runsolver(scenarios, evaluate, instance):
    completed, lines = evaluate(scenarios("cadical", "smac", "runtime"), SATLIB / instance, 42,
                                *CADICAL_CONFIGURATION)
    assert completed.returncode == 0
    assert len(lines) == 3
    match = re.fullmatch(re.escape(SMAC) + r"SUCCESS, ([\d.e-]+), 2147483647, ([\d.e-]+), 42, 0", lines[2])
    # The solver's own time, with no interpreter start-up in it.
    assert match and float(match.group(2)) <= float(match.group(1)) < 0.05


@needs_cadical
def test_gga_evaluates_cadical(scenarios, evaluate):
    completed, lines = evaluate(scenarios("cadical", "gga", "runtime"), SATLIB / "ais6.cnf", 1,
                                "-_0_0__reduceint", "999", "-_1_0__elim", "True", "-_2_0__phase", "true")
    assert completed.returncode == 0
    assert re.fullmatch(r"GGA SUCCESS [\d.e-]+", lines[2])


@needs_cadical
@pytest.mark.parametrize("instance, phase, message", [
    ("uf50-01.cnf", "maybe", "invalid option '--phase=maybe'"),
    ("missing.cnf", "true", "does not exist"),
], ids=["rejected option value", "missing instance"])
def test_cadical_failing_is_crashed(scenarios, evaluate, instance, phase, message):
    completed, lines = evaluate(scenarios("cadical", "smac", "runtime"), SATLIB / instance, 7,
                                "-_0_0__reduceint", "50", "-_1_0__elim", "True", "-_2_0__phase", phase)
    assert lines[2] == "----- STDOUT -----" and message in completed.stdout
    assert lines[-3:-1] == DUMP_TAIL
    assert re.fullmatch(re.escape(SMAC) + r"CRASHED, [\d.e-]+, 2147483647, [\d.e-]+, 7, 0", lines[-1])
    assert completed.returncode == 1


@needs_cadical
def test_unknown_parameter_of_a_directly_run_solver_aborts(scenarios, evaluate):
    completed, lines = evaluate(scenarios("cadical", "smac", "runtime"), SATLIB / "uf50-01.cnf", 7,
                                "-_9_9__nope", "1")
    assert "KeyError: '_9_9__nope'" in completed.stdout
    assert lines[-1] == SMAC + "ABORT, 0.0, 2147483647, 0, 7, 0"
    assert completed.returncode == 1


@pytest.mark.parametrize("cpu_limit, cutoff, runtime", [("1", "10", (0.9, 2.5)), ("5", "1", (0.9, 2.5))],
                         ids=["scenario limit", "configurator cutoff"])
def test_cpu_limits_give_timeout(scenarios, evaluate, monkeypatch, cpu_limit, cutoff, runtime):
    monkeypatch.setenv("CUTOFF", cutoff)
    completed, lines = evaluate(scenarios("task", "smac", "runtime", cpu_limit), "a", 5,
                                "-_0_0__mode", "spin", "-_1_0__level", "2")
    match = re.fullmatch(re.escape(SMAC) + r"TIMEOUT, ([\d.]+), 2147483647, 2147483647.0, 5, 0", lines[2])
    assert match and runtime[0] <= float(match.group(1)) < runtime[1]


# The Java releases of SMAC read a MEMOUT line as one they cannot parse: a
# crash of quality 0, which would make the failed configuration the best.
@pytest.mark.parametrize("form, run_obj, tail", [
    ("gga", "runtime", ["GGA MEMOUT 100"]),
    ("smac", "quality", ["----- ERROR -----", "runsolver stopped the run at its memory limit",
                         SMAC + "CRASHED, <time>, 2147483647, 2147483647.0, 5, 0"]),
])
def test_real_memory_limit_is_a_memory_out_in_the_configurators_words(scenarios, evaluate, form, run_obj, tail):
    completed, lines = evaluate(scenarios("task", form, run_obj), "a", 5,
                                "-_0_0__mode", "hog", "-_1_0__level", "2")
    assert [re.sub(r"(?<=CRASHED, )[\d.]+", "<time>", line) for line in lines[2:]] == tail


def test_exception_of_the_entry_point_is_crashed_with_its_traceback(scenarios, evaluate):
    completed, lines = evaluate(scenarios("task", "smac", "runtime"), "b", 5,
                                "-_0_0__mode", "fail", "-_1_0__level", "1")
    assert completed.returncode == 2
    assert lines[2] == "----- STDOUT -----"
    assert "RuntimeError: failed on b" in completed.stdout
    assert lines[-3:-1] == DUMP_TAIL
    assert re.fullmatch(re.escape(SMAC) + r"CRASHED, [\d.]+, 2147483647, [\d.]+, 5, 0", lines[-1])


def test_scenario_that_cannot_take_the_configuration_aborts(scenarios, evaluate):
    completed, lines = evaluate(scenarios("task", "smac", "runtime"), "b", 5, "-_9_9__nope", "1")
    assert completed.returncode == 1
    assert "KeyError: '_9_9__nope'" in completed.stdout
    assert re.fullmatch(re.escape(SMAC) + r"ABORT, [\d.]+, 2147483647, 0, 5, 0", lines[-1])


@pytest.mark.parametrize("kind, instance, params", [
    pytest.param("cadical", SATLIB / "uf50-01.cnf", ("-_0_0__reduceint", "50", "-_1_0__elim"),
                 marks=needs_cadical, id="program run directly"),
    ("task", "b", ("-_0_0__mode", "print", "-_1_0__level")),
])
def test_a_parameter_without_its_value_aborts(scenarios, evaluate, kind, instance, params):
    completed, lines = evaluate(scenarios(kind, "smac", "runtime"), instance, 5, *params)
    assert "parameter " + params[-1] + " comes without a value" in completed.stdout
    assert re.fullmatch(re.escape(SMAC) + r"ABORT, [\d.]+, 2147483647, 0, 5, 0", lines[-1])
    assert completed.returncode == 1


@pytest.mark.parametrize("form, mode, line", [
    ("gga", "print", "GGA SUCCESS 7"),
    ("gga", "spin", "GGA TIMEOUT 100"),
    ("gga", "fail", "GGA CRASHED 100"),
    ("smac", "quiet", None),
])
def test_quality_objective(scenarios, evaluate, form, mode, line):
    completed, lines = evaluate(scenarios("task", form, "quality"), "a", 3,
                                "-_0_0__mode", mode, "-_1_0__level", "4")
    if line is None:
        # No quality printed: the crash cost, a number SMAC can read.
        assert re.fullmatch(re.escape(SMAC) + r"CRASHED, [\d.]+, 2147483647, 2147483647.0, 3, 0", lines[-1])
    else:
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


@needs_cadical
@pytest.mark.parametrize("form, result", [("smac", SMAC + "ABORT, 0.0, 2147483647, 0, 7, 0"), ("gga", "GGA ABORT")],
                         ids=["smac", "gga"])
def test_a_scenario_whose_program_was_moved_away_aborts(tmp_path, call_as_configurator, form, result):
    # Every evaluation loads the program that generated the scenario; once
    # it is gone no configuration can be evaluated, and the configurator
    # must hear so rather than count crashes until its budget is spent.
    program = tmp_path / "my_tuning.py"
    shutil.copy(SCRIPT, program)
    subprocess.run([sys.executable, str(program), "cadical", form, "runtime", "scen"], cwd=tmp_path, check=True,
                   capture_output=True)
    program.rename(tmp_path / "renamed.py")
    completed = call_as_configurator(form, tmp_path / "scen", SATLIB / "uf50-01.cnf", 7, CADICAL_CONFIGURATION,
                                     cwd=tmp_path)
    lines = completed.stdout.splitlines()
    assert lines[0] == "----- ERROR -----"
    assert "my_tuning.py" in completed.stdout
    assert lines[-1] == result
    assert completed.returncode == 1


def test_an_interpreter_path_with_quotes_and_dollars_runs_the_wrapper(tmp_path, call_as_configurator):
    # A venv of its own whose folder name a shell would take apart (blanks
    # are refused at generation).
    if not Path(sys.prefix, "pyvenv.cfg").is_file():
        pytest.skip("the suite does not run in a virtual environment")
    odd = tmp_path / "o'brien$(false)`false`"
    (odd / "bin").mkdir(parents=True)
    shutil.copy(Path(sys.prefix, "pyvenv.cfg"), odd)
    (odd / "lib").symlink_to(Path(sys.prefix, "lib"))
    (odd / "bin" / "python").symlink_to(sys.executable)
    subprocess.run([str(odd / "bin" / "python"), str(SCRIPT), "task", "smac", "runtime", "scen"],
                   cwd=tmp_path, check=True, capture_output=True)
    completed = call_as_configurator("smac", tmp_path / "scen", "a", 3, ("-_0_0__mode", "print", "-_1_0__level", "1"),
                                     cwd=tmp_path)
    assert re.fullmatch(re.escape(SMAC) + r"SUCCESS, [\d.]+, 2147483647, [\d.]+, 3, 0",
                        completed.stdout.splitlines()[-1]), completed.stderr
