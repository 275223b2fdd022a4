import pytest

pytest.importorskip("brantel.formulas", reason="the formulas package has not landed")
from brantel.encoders.pb import Encoder  # noqa: E402

LITERALS = [1, -2, 3, 4, -6]
MAX_VAR = 8
# encodings that the cardinality library only offers for a bound of 1
ONE_ONLY = ("pairwise", "bitwise", "ladder")
OPERATIONS = {
    "<": (Encoder.at_most_k, Encoder.at_most_one),
    ">": (Encoder.at_least_k, Encoder.at_least_one),
    "=": (Encoder.exactly_k, Encoder.exactly_one),
}


def card_cases():
    for name in Encoder.card_encodings():
        for comparator in "<>=":
            for bound in (0, 1, 2, 4, 5):
                if name in ONE_ONLY and bound != 1 and comparator != ">":
                    continue
                # the library itself refuses these at-least bounds
                if name in ONE_ONLY and 1 < bound < len(LITERALS) - 1:
                    continue
                yield name, comparator, bound


@pytest.mark.parametrize("name, comparator, bound", list(card_cases()))
def test_cardinality_clauses_mean_the_constraint(encoding, holds, name,
                                                 comparator, bound):
    at_k, _ = OPERATIONS[comparator]
    result = encoding(*at_k(LITERALS, bound, max_var=MAX_VAR, encoding=name))
    result.check_variables(LITERALS, MAX_VAR)
    result.check_models(LITERALS, None, lambda total: holds[comparator](total, bound))


PB_WEIGHTS = ([2, 1, 3, 1, 2], [5, 3, 1, 1, 4])


@pytest.mark.parametrize("name", Encoder.pb_encodings())
@pytest.mark.parametrize("comparator", "<>=")
@pytest.mark.parametrize("weights", PB_WEIGHTS)
@pytest.mark.parametrize("bound", (0, 1, 3, 6, 9))
def test_pseudo_boolean_clauses_mean_the_constraint(encoding, holds, name,
                                                    comparator, weights, bound):
    at_k, _ = OPERATIONS[comparator]
    result = encoding(*at_k(LITERALS, bound, weights, MAX_VAR, name))
    result.check_variables(LITERALS, MAX_VAR)
    result.check_models(LITERALS, weights, lambda total: holds[comparator](total, bound))


@pytest.mark.parametrize("comparator", "<>=")
@pytest.mark.parametrize("weights", [None, [1, 1, 2, 1, 1]])
def test_one_forms_are_the_k_forms_with_bound_one(comparator, weights):
    at_k, at_one = OPERATIONS[comparator]
    assert at_one(LITERALS, weights, MAX_VAR) == at_k(LITERALS, 1, weights, MAX_VAR)


@pytest.mark.parametrize("weights", [[1, 1, 1], [1.0, 1.0, 1.0], [True, True, True],
                                     [], [1, 1]])
def test_unit_weights_take_the_cardinality_road(weights):
    assert Encoder.at_most_k([1, 2, 3], 2, weights) == Encoder.at_most_k([1, 2, 3], 2)


def test_results_are_library_results():
    assert Encoder.at_most_k([1, 2, 3], 2) == (3, [[-1, -2, -3]])
    assert Encoder.at_most_one([1, 2, 3], [1, 2, 1]) == (3, [[-2], [-3, -1]])


@pytest.mark.parametrize("weights", [None, [2, 1, 1]])
@pytest.mark.parametrize("max_var", [None, 0])
def test_missing_max_var_is_the_largest_literal(weights, max_var):
    literals = [-5, 2, 3]
    top, clauses = Encoder.at_most_k(literals, 1, weights, max_var)
    assert (top, clauses) == Encoder.at_most_k(literals, 1, weights, 5)
    assert top >= 5


@pytest.mark.parametrize("at_k, bound, weights", [
    (Encoder.at_most_k, 0, None), (Encoder.at_most_k, 3, None),
    (Encoder.exactly_k, 0, None), (Encoder.at_least_k, 0, None),
    (Encoder.at_most_k, 0, [2, 1, 1]), (Encoder.at_most_k, 4, [2, 1, 1]),
])
def test_max_var_is_kept_when_no_auxiliary_is_needed(at_k, bound, weights):
    top, _ = at_k([1, 2, 3], bound, weights, max_var=10)
    assert top == 10


@pytest.mark.parametrize("call, kind, message", [
    (lambda: Encoder.at_most_k([1, 2, 3], 2, encoding="pairwise"), ValueError,
     "pairwise encoding not supported for AMK."),
    (lambda: Encoder.at_most_k([1, 2, 3], 0, encoding="pairwise"), ValueError,
     "pairwise encoding not supported for AMK."),
    (lambda: Encoder.exactly_k([1, 2, 3, 4], 3, encoding="bitwise"), ValueError,
     "bitwise encoding not supported for EQUAL if bound greater than 1."),
    (lambda: Encoder.exactly_k([1, 2, 3], 2, encoding="ladder"), ValueError,
     "ladder encoding not supported for EQUAL if bound greater than 1."),
    (lambda: Encoder.at_most_k([1, 2], 1, [2, 1], encoding="totalizer"), ValueError,
     'Not such "totalizer" pseudo-boolean encoding available for at most one.'
     ' With weights other than 1, the encodings are those of Encoder.pb_encodings(): best, bdd, seqcounter, sortnetwork, adder, binarymerge.'),
    (lambda: Encoder.at_most_k([1, 2], 1, [1, 1], encoding="adder"), ValueError,
     'Not such "adder" encoding available for at most one.'
     ' Without weights, or with every weight 1, the encodings are those of Encoder.card_encodings(): best, pairwise, seqcounter, sortnetwrk, cardnetwrk, bitwise, ladder, totalizer, mtotalizer, kmtotalizer.'),
    (lambda: Encoder.at_most_k([1, 2], 1, [2, True]), TypeError,
     "Weights must be an integers list."),
    (lambda: Encoder.at_most_k([1, 2], 1, [2, 1, 1]), ValueError,
     "Same nunber of weights and literals must be provided."),
    (lambda: Encoder.at_most_k([], 1, [2, 1], max_var=3), ValueError,
     "No literals are provided"),
    (lambda: Encoder.at_least_k([1, 0, 2], 1, [2, 1, 1]), ValueError,
     "Literal 0 is not a valid literal."),
    (lambda: Encoder.at_most_k([1, 0, 2], 1), ValueError, "Literal 0 is not a valid literal."),
    (lambda: Encoder.range_k1_k2([1, 0, 2], 2, 1), ValueError, "Literal 0 is not a valid literal."),
    (lambda: Encoder.exactly_k([1, 2, 3], 1.5), TypeError,
     "The bound of a cardinality constraint must be an int, got 1.5."),
    (lambda: Encoder.range_k1_k2([1, 2, 3], 2, 0.5, [1, 1, 1]), TypeError,
     "The bound of a cardinality constraint must be an int, got 0.5."),
])
def test_refused_calls(call, kind, message):
    with pytest.raises(kind) as error:
        call()
    assert str(error.value) == message


@pytest.mark.parametrize("call", [
    lambda: Encoder.at_most_k([1, 2, 3], 1, encoding="pairwise"),
    lambda: Encoder.at_least_k([1, 2, 3], 2, encoding="pairwise"),
    lambda: Encoder.at_most_k([1, 2], 1, [2, 1], encoding="adder"),
    lambda: Encoder.at_most_k([1, 2], 1, [1, 1], encoding="totalizer"),
])
def test_accepted_calls(call):
    top, clauses = call()
    assert top >= 2 and clauses


@pytest.mark.parametrize("call, number", [
    (lambda: Encoder.at_most_k([1, 2], 2 ** 70, weights=[3, 4]), "the bound 1180591620717411303424"),
    (lambda: Encoder.at_least_k([1, 2], 5, weights=[3, 2 ** 63]), "the weight 9223372036854775808"),
    (lambda: Encoder.range_k1_k2([1, 2], 5, 1, weights=[3, -2 ** 63 - 1]), "the weight -9223372036854775809"),
    (lambda: Encoder.init_inc_at_most_k([1, 2], 5, weights=[3, 2 ** 64]), "the weight 18446744073709551616"),
    (lambda: Encoder.init_inc_at_most_k([1, 2, 3], 2 ** 64), "the bound 18446744073709551616"),
])
def test_numbers_beyond_pblibs_64_bits_are_named(call, number):
    with pytest.raises(TypeError, match="must fit PBLib's signed 64-bit integers, got {}".format(number)):
        call()


def test_the_largest_64_bit_numbers_still_encode():
    top, clauses = Encoder.at_most_k([1, 2], 2 ** 63 - 1, weights=[3, 2 ** 62])
    assert top == 2


BIG = 2 ** 62


# Every number fits in 64 bits, but the sums PBLib forms while it normalises
# the constraint do not: it used to answer with clauses that allowed sums
# above the bound or forbade every assignment.
@pytest.mark.parametrize("comparator, weights, bound", [
    ("<", [-BIG, -BIG, 5], 5),
    ("<", [BIG, BIG, -1], -2),
    (">", [2, 3, 4], -2 ** 63),
    (">", [BIG, BIG, BIG], 0),
    ("=", [2 ** 63 - 1, 2 ** 63 - 1, 1], -3),
])
@pytest.mark.parametrize("name", ["best", "bdd", "adder"])
def test_constraints_whose_sums_pass_64_bits_are_settled_when_trivial(encoding, holds, comparator, weights, bound,
                                                                      name):
    at_k, _ = OPERATIONS[comparator]
    result = encoding(*at_k([1, 2, 3], bound, weights, 3, name))
    assert result.top == 3
    result.check_models([1, 2, 3], weights, lambda total: holds[comparator](total, bound))


@pytest.mark.parametrize("leqbound, geqbound", [(BIG + 1, -BIG), (BIG + 1, BIG + 2), (-BIG - 1, -BIG)],
                         ids=["always met", "lower bound never met", "upper bound never met"])
def test_ranges_whose_sums_pass_64_bits_are_settled_when_trivial(encoding, leqbound, geqbound):
    weights = [-BIG, BIG, 1]
    result = encoding(*Encoder.range_k1_k2([1, 2, 3], leqbound, geqbound, weights, 3))
    assert result.top == 3
    result.check_models([1, 2, 3], weights, lambda total: geqbound <= total <= leqbound)


@pytest.mark.parametrize("call", [
    lambda: Encoder.at_most_k([1, 2, 3], 2 ** 63 - 1, weights=[BIG, BIG, BIG]),
    lambda: Encoder.at_least_k([1, 2, 3], 2 ** 63 - 1, weights=[2 ** 63 - 1, 2 ** 63 - 1, 2]),
    lambda: Encoder.range_k1_k2([1, 2, 3], BIG + 1, BIG, weights=[-BIG, BIG, BIG]),
    lambda: Encoder.init_inc_at_most_k([1, 2, 3], 5, weights=[BIG, BIG, BIG]),
])
def test_constraints_whose_sums_pass_64_bits_are_refused_otherwise(call):
    with pytest.raises(OverflowError, match="counts in signed 64-bit integers: the weights' magnitudes sum to "):
        call()


def test_sums_up_to_64_bits_still_encode(encoding):
    weights = [2 ** 63 - 2, 1]
    result = encoding(*Encoder.at_most_k([1, 2], 2 ** 63 - 2, weights, encoding="adder"))
    result.check_models([1, 2], weights, lambda total: total <= 2 ** 63 - 2)
    top, clauses, context = Encoder.init_inc_at_most_k([1, 2], 2 ** 63 - 2, weights, encoding="adder")
    assert Encoder.extend_inc_at_most_k(context, 2 ** 62) is not None


def test_float_weights_are_named_before_pblib():
    with pytest.raises(TypeError, match="must be ints for PBLib, got the weight 1.5"):
        Encoder.at_most_k([1, 2], 2, weights=[1.5, 1])


def test_the_binary_merge_refuses_sums_it_miscounts(encoding):
    # The merge's clauses allowed all three literals here.
    weights = [2 ** 30 + 1, 2 ** 30 + 3, 2 ** 31 - 5]
    with pytest.raises(ValueError, match="binary merge miscounts .* sum to 4294967295"):
        Encoder.at_most_k([1, 2, 3], 2 ** 32 - 2, weights, encoding="binarymerge")
    encoding(*Encoder.at_most_k([1, 2, 3], 2 ** 32 - 2, weights, encoding="adder")).check_models(
        [1, 2, 3], weights, lambda total: total <= 2 ** 32 - 2)


def test_empty_literals_without_max_var_fail_on_the_maximum():
    with pytest.raises(ValueError, match="empty"):
        Encoder.at_most_k([], 1, [2, 1])


# Without python-sat's private native entry the checked entry goes through
# CardEnc, with the same results.
@pytest.mark.parametrize("native", [True, False])
@pytest.mark.parametrize("literals, max_var", [([1], 1), ([1, -2, 3, 4, -6], 8), (list(range(1, 13)), 12)])
def test_the_checked_entry_gives_the_public_results_bound_after_bound(monkeypatch, native, literals, max_var):
    from brantel.encoders.pb.extern import card

    if not native:
        monkeypatch.setattr(card, "pycard", None)
    count = len(literals)
    for first in range(count + 1):
        for second in range(1, count + 1):
            for bounds in ([(False, first), (True, second)], [(True, second), (False, first)]):
                expected, top = [[0]], max_var
                for (at_least, bound), prefix in zip(bounds, (-9, 9)):
                    at_k = Encoder.at_least_k if at_least else Encoder.at_most_k
                    top, clauses = at_k(literals, bound, max_var=top)
                    expected.extend([prefix] + clause for clause in clauses)
                appended = [[0]]
                assert Encoder._append_unit_bounds(appended, literals, bounds, (-9, 9), max_var) == top, bounds
                assert appended == expected, bounds


# Numbered from just below 2^31, the libraries' 32-bit counters used to wrap
# to negative numbers: the clauses then constrained the negations of the
# caller's variables 2^31 - 1, 2^31 - 2, ... instead of new ones.
NEAR_LIMIT = 2 ** 31 - 3


@pytest.mark.parametrize("call", [
    lambda: Encoder.at_most_k([1, 2, 3, 4, 5], 2, max_var=NEAR_LIMIT),
    lambda: Encoder.at_most_k([1, 2, 3, 4, 5], 2, max_var=NEAR_LIMIT, encoding="totalizer"),
    lambda: Encoder._append_unit_bounds([], [1, 2, 3, 4, 5], [(False, 2)], [1], NEAR_LIMIT),
    lambda: Encoder.range_k1_k2([1, 2, 3, 4, 5], 4, 2, max_var=NEAR_LIMIT),
    lambda: Encoder.at_most_k([1, 2, 3, 4, 5], 4, weights=[1, 2, 3, 2, 1], max_var=NEAR_LIMIT, encoding="adder"),
    lambda: Encoder.range_k1_k2([1, 2, 3, 4, 5], 4, 2, weights=[1, 2, 3, 2, 1], max_var=NEAR_LIMIT),
    lambda: Encoder.init_inc_at_most_k([1, 2, 3, 4, 5], 2, max_var=NEAR_LIMIT, encoding="totalizer"),
    lambda: Encoder.init_inc_at_most_k([1, 2, 3, 4, 5], 4, weights=[1, 2, 3, 2, 1], max_var=NEAR_LIMIT),
])
def test_auxiliary_variables_past_32_bits_are_refused(call):
    with pytest.raises(OverflowError, match="numbered auxiliary variables past 2147483647"):
        call()

