"""The script that runs the tests on other Python versions, where it ends
before any build: a missing interpreter or no version at all."""
import os
import subprocess
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "test-python"


@pytest.mark.parametrize("args, status, says", [
    ([], 2, "usage: scripts/test-python VERSION... [-- PYTEST_ARGUMENTS]\n"),
    # A free-threaded build is another interpreter, not a release of 3.13.
    (["3.13", "3.99.1", "--", "-k", "x"], 1,
     "Python 3.13: no interpreter in {versions}, not tested\n"
     "Python 3.99.1: no interpreter in {versions}, not tested\n"
     "failed: 3.13 (missing) 3.99.1 (missing)\n"),
])
def test_missing_interpreters_are_named_and_fail_the_run(tmp_path, args, status, says):
    free_threaded = tmp_path / "versions" / "3.13.0t" / "bin" / "python3"
    free_threaded.parent.mkdir(parents=True)
    free_threaded.write_text("#!/bin/sh\nexit 0\n")
    free_threaded.chmod(0o755)
    done = subprocess.run([str(SCRIPT)] + args, env=dict(os.environ, PYENV_ROOT=str(tmp_path)),
                          capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stderr) == (status, says.format(versions=tmp_path / "versions"))
    assert done.stdout == ""
