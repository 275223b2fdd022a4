import pytest
from pysat.card import UnsupportedBound

from brantel.encoders.pb import Encoder

TAKERS = "best, seqcounter, sortnetwrk, cardnetwrk, totalizer, mtotalizer, kmtotalizer take it"


@pytest.mark.parametrize("call, original, encoding, bound", [
    (lambda: Encoder.at_least_k([1, 2, 3, 4, 5], 3, encoding="ladder"), "(5, 3)", "ladder", 3),
    (lambda: Encoder.at_least_k([1, -2, 3, 4, 5], 2, encoding="bitwise"), "(4, 2)", "bitwise", 2),
    (lambda: Encoder.range_k1_k2([1, 2, 3, 4, 5], 1, 2, encoding="pairwise"), "(0, 2)", "pairwise", 2),
])
def test_python_sats_refused_bound_is_named(call, original, encoding, bound):
    with pytest.raises(UnsupportedBound) as refused:
        call()
    assert str(refused.value) == (
        f'{original}: an at-least-{bound} constraint over 5 literals cannot be encoded with "{encoding}", which takes '
        f"at-least bounds up to 1 or from 4 on; {TAKERS}")


def test_the_named_encodings_take_the_bound():
    for name in TAKERS.split(" take")[0].split(", "):
        Encoder.at_least_k([1, 2, 3, 4, 5], 3, encoding=name)
