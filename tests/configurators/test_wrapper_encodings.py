"""The wrapper's result line reaches the configurator whatever the encoding
of its output and whatever bytes the instance's name holds."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("brantel.tuning.configurators.pavrine")

SCRIPT = Path(__file__).with_name("tuning_script.py")
CALLER = Path(__file__).with_name("configurator_caller.py")
# Not UTF-8, as names on a cluster may be, and UTF-8 beyond ASCII.
INSTANCE = b"r\xe9sum\xc3\xa9 \xff"


@pytest.fixture(scope="module")
def task_scenarios(tmp_path_factory):
    root = tmp_path_factory.mktemp("encodings")
    for form in ("smac", "gga"):
        subprocess.run([sys.executable, str(SCRIPT), "task", form, "quality", form], cwd=root, check=True,
                       capture_output=True)
    return root


@pytest.mark.parametrize("encoding", ["ascii", "utf-8"])
@pytest.mark.parametrize("form, mode, result", [
    ("smac", "print", b"Result of this algorithm run: SUCCESS, %s, 2147483647, 7, 5, 0"),
    ("smac", "fail", b"Result of this algorithm run: CRASHED, %s, 2147483647, 2147483647.0, 5, 0"),
    ("gga", "print", b"GGA SUCCESS 7"),
    ("gga", "fail", b"GGA CRASHED 100"),
])
def test_result_line_survives_the_output_encoding(task_scenarios, encoding, form, mode, result):
    # PYTHONIOENCODING gives the output that encoding with strict errors,
    # as a UTF-8 or an ASCII locale does.
    environment = dict(os.environ, PYTHONIOENCODING=encoding)
    done = subprocess.run([sys.executable, str(CALLER), form, form, INSTANCE, "5", "-_0_0__mode", mode,
                           "-_1_0__level", "7"], cwd=task_scenarios, env=environment, capture_output=True,
                          timeout=120)
    lines = done.stdout.splitlines()
    assert lines[0] == b"INSTANCE: " + INSTANCE + b", SEED: 5", done.stderr
    if b"%s" in result:
        time = lines[-1].split(b", ")[1]
        float(time)
        result = result % time
    assert lines[-1] == result, done.stdout
    if mode == "fail":
        # The program's own output, dumped before the line, names the instance.
        assert b"RuntimeError: failed on r" in done.stdout


GENERATE = r'''
import os, sys
from brantel.blackbox import ExecutionConstraints, RunSolver
from brantel.tuning import Int, ac
from brantel.tuning.configurators.gga import GGAScenario
from brantel.tuning.configurators.smac import SMACScenario


@ac
def task(instance, seed, level: Int(0, 9, 3)):
    print("o " + str(level))


if __name__ == "__main__":
    form, folder, instances = sys.argv[1], sys.argv[2], sys.argv[3:]
    constraints = ExecutionConstraints(RunSolver(), s_wall_time=10)
    keywords = dict(quality_regex=r"o (\d+)", data_kwarg="instance", seed_kwarg="seed", input_data=instances)
    if form == "smac":
        SMACScenario(task, constraints, "quality", **keywords).generate_scenario(folder)
    else:
        GGAScenario(task, constraints, "quality", 1, 0, 100, **keywords).generate_scenario(folder)
'''


# SMAC reads its files as UTF-8, and refuses names that are not (see the
# checks of its files); GGA takes the bytes as they are.
@pytest.mark.parametrize("form, listed, folder_name, names", [
    ("smac", b"%s\n", "sc\u00e9nario-smac".encode(), ["inst\u00e9".encode(), "r\u00e9sum\u00e9\u2713".encode()]),
    ("gga", b"1 %s\n", b"sc\xe9nario-gga", [b"inst\xe9\xff", "r\u00e9sum\u00e9\u2713".encode()]),
])
def test_instance_names_go_to_the_configurator_and_back_as_the_same_bytes(tmp_path, form, listed, folder_name,
                                                                          names):
    script = tmp_path / "generate.py"
    script.write_text(GENERATE)
    # The configurators split their files' lines at blanks: these names have none.
    folder = os.path.join(os.fsencode(tmp_path), folder_name)
    # An output that cannot hold the folder's name must not fail a generation that worked.
    generated = subprocess.run([sys.executable, str(script), form, folder, *names], cwd=tmp_path, check=True,
                               capture_output=True, env=dict(os.environ, PYTHONIOENCODING="ascii"))
    assert generated.stdout == b"[INFO] Successfully created scenario on " + folder + b" with 2 instances\n"
    with open(os.path.join(folder, b"instances.txt"), "rb") as listing:
        assert listing.read() == b"".join(listed % name for name in names)
    for name in names:
        done = subprocess.run([sys.executable, str(CALLER), form, folder, name, "5", "-_0_0__level", "4"],
                              cwd=tmp_path, capture_output=True, timeout=120)
        lines = done.stdout.splitlines()
        assert lines[0] == b"INSTANCE: " + name + b", SEED: 5", done.stderr
        assert lines[-1].endswith(b" 4, 5, 0" if form == "smac" else b"GGA SUCCESS 4"), done.stdout


def test_saved_configurations_run_from_folders_that_are_not_utf8(tmp_path, task_scenarios, monkeypatch):
    from brantel.tuning.configurators.generic import save_configs_generic
    # The scripts run the python3 of the search path: make it this one.
    monkeypatch.setenv("PATH", os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"])
    scenario = os.path.join(os.fsencode(tmp_path), b"sc\xe9nario")
    shutil.copytree(task_scenarios / "smac", os.fsdecode(scenario))
    output = os.path.join(os.fsencode(tmp_path), b"saved \xff")
    save_configs_generic({"only": {"_0_0__mode": "quiet", "_1_0__level": 2}}, os.fsdecode(output),
                         os.fsdecode(scenario), "best")
    done = subprocess.run(["bash", os.path.join(output, b"best.sh"), INSTANCE, "3"], cwd=tmp_path,
                          env=dict(os.environ, PYTHONIOENCODING="ascii"), capture_output=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, b"c Return value: 6\n"), done.stderr
