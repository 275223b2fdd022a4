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


AT_MOST = "python-sat's cardinality encodings take at-most bounds from 0 on."
AT_LEAST = "python-sat's cardinality encodings take at-least bounds up to the number of literals."


@pytest.mark.parametrize("call, bound, kind, rule", [
    (lambda: Encoder.at_most_k([1, 2, 3], -1), -1, "at-most", AT_MOST),
    (lambda: Encoder.exactly_k([1, 2, 3], -2, encoding="totalizer"), -2, "at-most", AT_MOST),
    (lambda: Encoder.range_k1_k2([1, 2, 3], -1, 0), -1, "at-most", AT_MOST),
    (lambda: Encoder.at_least_k([1, 2, 3], 4, weights=[1, 1, 1]), 4, "at-least", AT_LEAST),
    (lambda: Encoder.exactly_k([1, 2, 3], 5, encoding="sortnetwrk"), 5, "at-least", AT_LEAST),
    (lambda: Encoder.range_k1_k2([1, 2, 3], 3, 4), 4, "at-least", AT_LEAST),
])
def test_a_bound_no_assignment_meets_is_refused_with_the_constraint_named(call, bound, kind, rule):
    # python-sat itself says only "Wrong bound: -1".
    with pytest.raises(ValueError) as refused:
        call()
    assert str(refused.value) == (
        f"Wrong bound: {bound}. An {kind}-k constraint with k = {bound} over 3 literals never holds: {rule}")


def test_bounds_every_assignment_meets_still_encode_to_nothing():
    assert Encoder.at_least_k([1, 2, 3], -1) == (3, [])
    assert Encoder.at_most_k([1, 2, 3], 4) == (3, [])
    assert Encoder.range_k1_k2([1, 2, 3], 2, -1) == (3, [[-1, -2, -3]])
