import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver


@pytest.fixture(scope="session")
def runsolver():
    """The real runsolver that the package depends on."""
    return RunSolver().path


@pytest.fixture
def fake_program(tmp_path):
    """An executable shell script; stands in for an outside program."""
    def make(name="runsolver"):
        program = tmp_path / name
        program.write_text("#!/bin/sh\nexit 0\n")
        program.chmod(0o755)
        return program
    return make


class Run:
    def __init__(self, returncode, stdout, status, record, elapsed):
        self.returncode = returncode
        self.stdout = stdout
        self.status = status
        self.record = record
        self.elapsed = elapsed


@pytest.fixture
def run_limited(runsolver):
    """Runs a command under runsolver the way a black box does."""
    def run(command, enforcer_options=None, **limits):
        enforcer = RunSolver(path=runsolver, **(enforcer_options or {}))
        constraints = ExecutionConstraints(enforcer, **limits)
        enforcer.get_watcher_file()
        argv = enforcer.format(list(command), constraints)
        started = time.monotonic()
        completed = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, timeout=60)
        elapsed = time.monotonic() - started
        status, record = enforcer.parse_exit(completed.returncode)
        enforcer.delete_watcher_file()
        return Run(completed.returncode, completed.stdout, status, record, elapsed)
    return run


def _python_command(code):
    return [sys.executable, "-c", code]


def _process_exists(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie that nobody reaped yet is gone for every practical purpose.
    stat = Path("/proc", str(pid), "stat")
    try:
        return stat.read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


@pytest.fixture
def python_command():
    """The command line that runs a piece of Python code."""
    return _python_command


@pytest.fixture
def process_exists():
    return _process_exists
