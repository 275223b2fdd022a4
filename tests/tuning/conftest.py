import sys
import types

import pytest


def _blackbox_front_ready():
    try:
        from brantel.blackbox import BlackBox  # noqa: F401
    except ImportError:
        return False
    return True


_FRONT_READY = _blackbox_front_ready()


@pytest.fixture(autouse=True)
def blackbox_front(monkeypatch):
    """Signature inspection asks the black-box front whether a target is a
    black box. While that front cannot be imported, a stand-in answers no,
    so plain functions and classes can still be inspected."""
    if not _FRONT_READY:
        stand_in = types.ModuleType("brantel.blackbox")
        stand_in.BlackBox = type("BlackBox", (), {})
        monkeypatch.setitem(sys.modules, "brantel.blackbox", stand_in)


@pytest.fixture
def kestrum():
    if not _FRONT_READY:
        pytest.skip("black-box front not available")
    return pytest.importorskip("brantel.blackbox.kestrum")


class Recorder:
    """A configurable class whose objects record the calls made on them."""

    def __init__(self, *args, **kwargs):
        self.args = args
        self.kwargs = kwargs
        self.calls = []

    @classmethod
    def get_config(cls):
        return {"a": {"type": "integer", "domain": [0, 9], "default": 2},
                "mode": {"type": "categorical", "domain": ["fast", "slow"], "default": "fast"}}

    def set(self, name, value):
        self.calls.append((name, value))


@pytest.fixture
def recorder():
    return Recorder
