"""Literals and weights as a script builds them with numpy, and other
arguments of the wrong kind: refused before the libraries see them, with a
message that names the value, or encoded as the same list of ints would be."""
import numpy as np
import pytest

from brantel.encoders.pb import Encoder

_NUMPY_INT_FOUND = r" Found (np\.int64\()?1\)? of type numpy\.int64 at position 0; int\(\) or float\(\) converts"


@pytest.mark.parametrize("encode, error, message", [
    (lambda: Encoder.at_most_k(np.array([1, 2, 3]), 2), TypeError,
     "^Literals must be an integers list." + _NUMPY_INT_FOUND),
    (lambda: Encoder.range_k1_k2(np.array([1, 2, 3]), 2, 1), TypeError,
     "^Literals must be an integers list." + _NUMPY_INT_FOUND),
    (lambda: Encoder.at_most_k(["1", "2"], 1, max_var=2), TypeError, r"^Literals must be an integers list\.$"),
    (lambda: Encoder.at_most_k(np.array([1, 2, 3]), 2, weights=[1, 2, 1]), ValueError,
     "^Literals must be an integers list." + _NUMPY_INT_FOUND),
    (lambda: Encoder.init_inc_at_most_k(np.array([1, 2, 3]), 1), ValueError,
     "^Literals must be an integers list." + _NUMPY_INT_FOUND),
    (lambda: Encoder.at_most_k([1, 2, 3], 2, weights=np.array([1, 2, 1])), TypeError,
     "^Weights must be an integers list." + _NUMPY_INT_FOUND),
    (lambda: Encoder.extend_inc_at_most_k(Encoder.init_inc_at_most_k([1, 2, 3], 2), 1), TypeError,
     r" is not an incremental context\. init_inc_at_most_k returns \(max_var, clauses, context\): the context is "
     r"its last item\.$"),
    (lambda: Encoder.at_most_k([1, 2, 3], 1, 10), TypeError,
     r"^The weights are a list of numbers, one per literal, found 10 of type int; max_var is given by keyword, as "
     r"max_var=10$"),
    (lambda: Encoder.range_k1_k2([1, 2, 3], 2, 1, 10), TypeError, r"found 10 of type int; max_var is given"),
    (lambda: Encoder.init_inc_at_most_k([1, 2, 3], 1, 2.5), TypeError, r"found 2\.5 of type float$"),
])
def test_an_argument_of_the_wrong_kind_is_named(encode, error, message):
    with pytest.raises(error, match=message):
        encode()


@pytest.mark.parametrize("encode", [
    lambda weights: Encoder.at_most_k([1, 2, 3], 1, weights=weights),
    lambda weights: Encoder.range_k1_k2([1, 2, 3], 2, 1, weights=weights),
    lambda weights: Encoder.init_inc_at_most_k([1, 2, 3], 2, weights=weights)[:2],
])
def test_unit_weights_in_a_numpy_array_encode_as_no_weights(encode):
    assert encode(np.ones(3, dtype=np.int64)) == encode(None)
