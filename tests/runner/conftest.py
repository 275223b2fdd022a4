import stat
import textwrap
import time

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


@pytest.fixture
def make_held(tmp_path, make_program):
    """make_held(noted, count) -> (program, instances): each run of the
    script held.sh appends the shell words `noted` to the file "started"
    of the test's folder, then holds until a file "release" is there;
    `count` one-clause instances to run it on."""
    def make(noted, count):
        program = make_program("held.sh", """\
            echo {} >> {}
            while [ ! -e {} ]; do sleep 0.05; done
            echo "s SATISFIABLE"
            exit 10
            """.format(noted, tmp_path / "started", tmp_path / "release"))
        instances = []
        for index in range(count):
            instance = tmp_path / "i{}.cnf".format(index)
            instance.write_text("p cnf 1 1\n1 0\n")
            instances.append(str(instance))
        return program, instances
    return make


@pytest.fixture
def wait_for_lines():
    """wait_for_lines(path, count) -> the lines of the file `path` once it
    has at least `count`; fails after 30 s."""
    def wait(path, count):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            lines = path.read_text().splitlines() if path.exists() else []
            if len(lines) >= count:
                return lines
            time.sleep(0.05)
        raise AssertionError("{} has not got {} lines".format(path, count))
    return wait
