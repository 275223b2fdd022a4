import pytest

# The modelling module loads the formulas and the encoders when it is
# imported; without them there is nothing here to test.
pytest.importorskip("brantel.formulas.cnf")
pytest.importorskip("brantel.encoders.pb")


@pytest.fixture
def abc():
    from brantel.modelling import Bool
    return Bool("a"), Bool("b"), Bool("c")


@pytest.fixture
def xyz():
    from brantel.modelling import Int
    return Int("x"), Int("y"), Int("z")
