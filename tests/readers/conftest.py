import itertools
from pathlib import Path

import pytest


@pytest.fixture(scope="session")
def quellon():
    return pytest.importorskip("brantel.solvers.sat.quellon")


@pytest.fixture
def dimacs(tmp_path):
    """Writes text or bytes to a fresh file and returns its path as text."""
    counter = itertools.count()

    def write(content, name=None):
        data = content.encode() if isinstance(content, str) else content
        path = tmp_path / (name or f"formula{next(counter)}.cnf")
        path.write_bytes(data)
        return str(path)

    return write


@pytest.fixture(scope="session")
def solver_type():
    sat = pytest.importorskip("brantel.solvers.sat")
    for name in ("Cadical", "CryptoMiniSat"):
        if hasattr(sat, name):
            return getattr(sat, name)
    pytest.skip("no solver plug-in is loaded")


@pytest.fixture(scope="session")
def satlib():
    """The folder of small benchmark formulas kept beside the repository."""
    for folder in Path(__file__).resolve().parents:
        candidate = folder / "shared" / "data" / "satlib"
        if candidate.is_dir():
            return candidate
    pytest.skip("benchmark formulas are not available")
