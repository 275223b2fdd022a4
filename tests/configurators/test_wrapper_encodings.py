"""The wrapper's result line reaches the configurator whatever the encoding
of its output and whatever bytes the instance's name holds."""
import os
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
