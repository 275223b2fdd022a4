import stat
import textwrap

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox


@pytest.fixture
def limits():
    return ExecutionConstraints(RunSolver(), s_wall_time=30)


@pytest.fixture
def cadical():
    return SystemBlackBox(["cadical", "--seed=" + SystemBlackBox.Seed, SystemBlackBox.Instance])


@pytest.fixture
def make_program(tmp_path):
    """An executable shell script in the test's folder."""
    def make(name, body):
        path = tmp_path / name
        path.write_text("#!/bin/sh\n" + textwrap.dedent(body))
        path.chmod(path.stat().st_mode | stat.S_IEXEC)
        return path
    return make
