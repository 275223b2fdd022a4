import json
import os
import shutil
import sys
from pathlib import Path

import pytest

SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"
FAKE_DOCKER_SOURCE = Path(__file__).with_name("fake_docker.py")


def read_dimacs(path):
    clauses, clause = [], []
    for line in Path(path).read_text().splitlines():
        if not line.strip() or line.lstrip()[0] in "cp%":
            continue
        for literal in map(int, line.split()):
            if literal == 0:
                clauses.append(clause)
                clause = []
            else:
                clause.append(literal)
    return clauses


def satisfies(model, clauses):
    true_literals = set(model)
    return all(any(literal in true_literals for literal in clause) for clause in clauses)


class FakeDocker:
    def __init__(self, folder, monkeypatch):
        self.state = folder / "state"
        self.state.mkdir()
        bin_folder = folder / "bin"
        bin_folder.mkdir()
        self.path = bin_folder / "docker"
        self.path.write_text("#!" + sys.executable + " -S\n" + FAKE_DOCKER_SOURCE.read_text())
        self.path.chmod(0o755)
        self._monkeypatch = monkeypatch
        monkeypatch.setenv("PATH", str(bin_folder) + os.pathsep + os.environ["PATH"])
        monkeypatch.setenv("FAKE_DOCKER_STATE", str(self.state))
        self.hold("satex/minisat")
        assert shutil.which("docker") == str(self.path)

    def hold(self, *repositories):
        self._monkeypatch.setenv("FAKE_DOCKER_IMAGES", ",".join(repositories))

    def solver(self, behaviour):
        self._monkeypatch.setenv("FAKE_DOCKER_SOLVER", behaviour)

    def engine_down(self):
        self._monkeypatch.setenv("FAKE_DOCKER_ENGINE_DOWN", "1")

    def calls(self, command=None):
        log = self.state / "calls.jsonl"
        if not log.exists():
            return []
        calls = [json.loads(line) for line in log.read_text().splitlines()]
        return [call for call in calls if command is None or call[0] == command]

    def instance_seen(self):
        return (self.state / "instance.cnf").read_text()


@pytest.fixture
def fake_docker(tmp_path, monkeypatch):
    """A docker client of our own first on PATH: no real engine is ever reached."""
    return FakeDocker(tmp_path, monkeypatch)


@pytest.fixture
def model_check():
    """model_check(model, cnf_path): does the model satisfy every clause?"""
    return lambda model, path: satisfies(model, read_dimacs(path))


@pytest.fixture
def full_disk(small_disk):
    """A file system of its own with no room left; mounting it needs root."""
    try:
        with open(small_disk / "filler", "wb") as filler:
            while True:
                filler.write(b"\0" * 4096)
                filler.flush()
    except OSError:
        pass
    return small_disk
