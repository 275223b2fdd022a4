import pytest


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
