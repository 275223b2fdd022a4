import pytest


@pytest.fixture
def modelling():
    """The modelling front, for the cases that need Bool and Not."""
    return pytest.importorskip("brantel.modelling")
