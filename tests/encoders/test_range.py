import pytest

pytest.importorskip("brantel.formulas", reason="the formulas package has not landed")
from brantel.encoders.pb import Encoder  # noqa: E402

LITERALS = [1, -2, 3, 4, -6]
MAX_VAR = 8
ONE_ONLY = ("pairwise", "bitwise", "ladder")
BOUND_PAIRS = [(1, 0), (2, 0), (2, 1), (3, 2), (4, 4), (5, 3), (1, 2)]


def card_cases():
    for name in Encoder.card_encodings():
        for leq, geq in BOUND_PAIRS:
            if name in ONE_ONLY and (leq != 1 or 1 < geq < len(LITERALS) - 1):
                continue
            yield name, leq, geq


@pytest.mark.parametrize("name, leq, geq", list(card_cases()))
def test_cardinality_range_means_the_constraint(encoding, name, leq, geq):
    result = encoding(*Encoder.range_k1_k2(LITERALS, leq, geq, max_var=MAX_VAR,
                                           encoding=name))
    result.check_variables(LITERALS, MAX_VAR)
    result.check_models(LITERALS, None, lambda total: geq <= total <= leq)


@pytest.mark.parametrize("name", Encoder.pb_encodings())
@pytest.mark.parametrize("weights", ([2, 1, 3, 1, 2], [5, 3, 1, 1, 4]))
@pytest.mark.parametrize("leq, geq", [(3, 0), (6, 2), (5, 5), (9, 4), (2, 3)])
def test_pseudo_boolean_range_means_the_constraint(encoding, name, weights, leq, geq):
    result = encoding(*Encoder.range_k1_k2(LITERALS, leq, geq, weights, MAX_VAR, name))
    result.check_variables(LITERALS, MAX_VAR)
    result.check_models(LITERALS, weights, lambda total: geq <= total <= leq)


def test_range_results_are_library_results():
    assert Encoder.range_k1_k2([1, 2, 3], 2, 1) == (3, [[1, 2, 3], [-1, -2, -3]])
    top, clauses = Encoder.range_k1_k2([1, 2, 3], 3, 2, [2, 1, 1])
    assert (top, len(clauses), clauses[0]) == (9, 13, [-3, -2, -1])


@pytest.mark.parametrize("weights", [None, [1, 1, 1, 1], []])
def test_at_most_side_numbers_above_a_trivial_at_least_side(encoding, weights):
    # the at-least side of bound 0 needs no clause at all
    literals = [1, 2, 3, 4]
    top, clauses = Encoder.range_k1_k2(literals, 2, 0, weights, max_var=10,
                                       encoding="seqcounter")
    result = encoding(top, clauses)
    result.check_variables(literals, 10)
    result.check_models(literals, None, lambda total: total <= 2)


@pytest.mark.parametrize("weights", [None, [2, 1, 1]])
@pytest.mark.parametrize("max_var", [None, 0])
def test_missing_max_var_is_the_largest_literal(weights, max_var):
    assert (Encoder.range_k1_k2([1, -5, 3], 2, 1, weights, max_var)
            == Encoder.range_k1_k2([1, -5, 3], 2, 1, weights, 5))


@pytest.mark.parametrize("call, kind, message", [
    (lambda: Encoder.range_k1_k2([1, 2, 3], 2, 1, encoding="ladder"), ValueError,
     "ladder encoding not supported for RANGE if leq bound greater than 1."),
    (lambda: Encoder.range_k1_k2([1, 2, 3], 0, 0, encoding="bitwise"), ValueError,
     "bitwise encoding not supported for RANGE if leq bound greater than 1."),
    (lambda: Encoder.range_k1_k2([1, 2], 2, 1, [2, 1], encoding="totalizer"), ValueError,
     'Not such "totalizer" pseudo-boolean encoding available for at most one.'
     ' With weights other than 1, the encodings are those of Encoder.pb_encodings(): best, bdd, seqcounter, sortnetwork, adder, binarymerge.'),
    (lambda: Encoder.range_k1_k2([1, 2], 2, 1, [1, 1], encoding="bdd"), ValueError,
     'Not such "bdd" encoding available for at most one.'
     ' Without weights, or with every weight 1, the encodings are those of Encoder.card_encodings(): best, pairwise, seqcounter, sortnetwrk, cardnetwrk, bitwise, ladder, totalizer, mtotalizer, kmtotalizer.'),
    # lists that do not match must never reach the native encoder
    (lambda: Encoder.range_k1_k2([1, 2, 3], 2, 1, [2, 1]), ValueError,
     "Same nunber of weights and literals must be provided."),
    (lambda: Encoder.range_k1_k2([1, 2], 2, 1, [2, 1, 3]), ValueError,
     "Same nunber of weights and literals must be provided."),
    (lambda: Encoder.range_k1_k2([1, 2], 2, 1, [2, "1"]), TypeError,
     "Weights must be an integers list."),
    (lambda: Encoder.range_k1_k2([1, 2.0], 2, 1, [2, 1]), ValueError,
     "Literals must be an integers list."),
    (lambda: Encoder.range_k1_k2([1, 0], 2, 1, [2, 1]), ValueError,
     "Literal 0 is not a valid literal."),
])
def test_refused_ranges(call, kind, message):
    with pytest.raises(kind) as error:
        call()
    assert str(error.value) == message


def test_ladder_range_with_upper_bound_one_is_accepted(encoding):
    result = encoding(*Encoder.range_k1_k2([1, 2, 3], 1, 1, encoding="ladder"))
    result.check_models([1, 2, 3], None, lambda total: total == 1)
