import math

import pytest

BIG = 10**400
# The largest weight summed in 128 bits; twenty of them pass 2**64.
LONG = 10**18 - 1


@pytest.mark.parametrize(
    "text, hard, soft, total",
    [
        ("3 1 2 0\nh -1 0\n2 2 0\n", [[-1]], [(3, [1, 2]), (2, [2])], 5),
        ("p wcnf 2 3 10\n10 1 0\n5 2 0\n11 -2 0\n", [[1], [-2]], [(5, [2])], 5),
        ("1.5 1 0\n2.5 2 0\n", [], [(1.5, [1]), (2.5, [2])], 4),
        ("0.125 2 0\n5.000 -1 0\n007 1 0\n", [], [(0.125, [2]), (5, [-1]), (7, [1])], 12.125),
        ("p wcnf 1 2 2.5\n2.5 1 0\n2.25 -1 0\n", [[1]], [(2.25, [-1])], 2.25),
        ("99999999999999999999 1 0\n2 1 0\n", [], [(99999999999999999999, [1]), (2, [1])], 10**20 + 1),
        ("%d 1 0\n%d 2 0\n" % (2**63, 2**64), [], [(2**63, [1]), (2**64, [2])], 2**63 + 2**64),
        ("%d 1 0\n1 -1 0\n" % BIG, [], [(BIG, [1]), (1, [-1])], BIG + 1),
        ("p wcnf 2 2 %d\n%d 1 0\n%d 2 0\n" % (BIG, BIG - 1, BIG), [[2]], [(BIG - 1, [1])], BIG - 1),
        ("p wcnf 1 1 10.5\n10.25 1 0\n10.5 1 0\n", [[1]], [(10.25, [1])], 10.25),
        ("h 1 2 0 3 1 0\n+4 2\n0\n", [[1, 2]], [(3, [1]), (4, [2])], 7),
        ("p wcnf 1 1 0\n0 1 0\n", [[1]], [], 0),
        ("%d 1 0\n" % LONG * 20, [], [(LONG, [1])] * 20, 20 * LONG),
    ],
    ids=["no-problem-line", "top-weight", "fractions", "exact-forms", "fractional-top-weight", "beyond-int64",
         "powers-of-two", "beyond-double", "huge-top-weight", "fraction-below-top", "shared-and-split-lines",
         "zero-top-weight", "sum-beyond-uint64"],
)
def test_weights_are_exact_and_decide_hard_and_soft(quellon, dimacs, text, hard, soft, total):
    formula = quellon.load_wcnf(dimacs(text))
    assert formula.hard_clauses == hard
    assert formula.soft_clauses == soft
    assert [type(weight) for weight, _ in formula.soft_clauses] == [type(weight) for weight, _ in soft]
    assert formula._sum_soft_weights == total
    assert type(formula._sum_soft_weights) is type(total)


def test_top_weight_of_the_formula_comes_from_its_soft_weights(quellon, dimacs):
    formula = quellon.load_wcnf(dimacs("c a b\np wcnf 3 2 10\n10 1 -3 0\n4 2 0\n"))
    assert formula.top_weight() == 5
    assert formula.max_var() == 3
    assert formula._header == ["a b"]


def test_problem_line_without_top_weight_leaves_the_next_clause_intact(quellon, dimacs):
    formula = quellon.load_wcnf(dimacs("p wcnf 2 2\n7 1 0\n3 -2 0\n"))
    assert formula.soft_clauses == [(7, [1]), (3, [-2])]
    assert formula.hard_clauses == []


@pytest.mark.parametrize(
    "text, message, line, why",
    [
        ("1e 1 0\n", "Unexpected character: \\x20", 1, ""),
        (".5 1 0\n", "Unexpected character: .", 1, ""),
        ("2. 1 0\n", "Unexpected character: \\x20", 1, ""),
        ("3 1 0\nh", "Unexpected end of file", 2, ": the last clause has no terminating 0"),
        ("p wcnf 1 1 x\n", "Unexpected character: x", 1, ""),
        ("p wcnf 1 1 h\n", "Unexpected character: h", 1, ""),
        ("p wcnf 1 1 5 1 0\n", "Unexpected character: 1", 1, ""),
        ("p wcnf 1\n5 1 0\n", "Unexpected character: \\x0a", 1, ""),
        ("-3 1 0\n", "Negative weight: -3", 1, ""),
        ("p wcnf 1 1 10\n10 1 0\n-4 1 0\n", "Negative weight: -4", 3, ""),
        ("1 1 0\n-0.5 1 0\n", "Negative weight: -0.5", 2, ""),
        ("0 2 0\n", "Soft weight must be positive: 0", 1, ""),
        ("-0 2 0\n", "Soft weight must be positive: -0", 1, ""),
        ("p wcnf 1 1 -5\n", "Negative top weight: -5", 1, ""),
        ("1.00000000000000000001 1 0\n",
         "Weight is not an integer and has no exact floating-point value: 1.00000000000000000001", 1, ""),
        ("c\n0.10000000000000001 1 0\n",
         "Weight is not an integer and has no exact floating-point value: 0.10000000000000001", 2, ""),
    ],
    ids=["exponent-without-digits", "no-integer-part", "no-fraction-digits", "weight-without-clause", "bad-top-weight",
         "hard-mark-as-top-weight", "clause-on-problem-line", "one-count", "negative", "negative-under-top",
         "negative-fraction", "zero", "negative-zero", "negative-top-weight", "longer-than-its-double",
         "tenth-longer-than-its-double"],
)
def test_malformed_weights_say_what_and_where(quellon, dimacs, text, message, line, why):
    path = dimacs(text)
    with pytest.raises(TypeError) as error:
        quellon.load_wcnf(path)
    assert str(error.value) == "Parsing Error. %s (file %s, line %d)%s" % (message, path, line, why)


def test_cnf_file_says_a_wcnf_was_expected(quellon, dimacs):
    path = dimacs("p cnf 2 1\n1 -2 0\n")
    with pytest.raises(TypeError) as error:
        quellon.load_wcnf(path)
    assert str(error.value) == (
        "Parsing Error. Unexpected character: c (file %s, line 1): a WCNF file was expected, not a CNF file" % path
    )


def test_an_int_weight_beyond_the_float_range_with_real_weights_sums_to_inf(quellon, dimacs):
    # The formulas' own sums give inf for this mix; an exact int sum has no
    # place to put the fraction.
    huge = 10 ** 400
    formula = quellon.load_wcnf(dimacs("%d 1 0\n0.5 -1 0\n0.5 2 0\n" % huge))
    assert formula.soft_clauses == [(huge, [1]), (0.5, [-1]), (0.5, [2])]
    assert formula._sum_soft_weights == math.inf and formula.top_weight() == math.inf
    assert quellon.load_wcnf(dimacs("%d 1 0\n3 -1 0\n" % huge))._sum_soft_weights == huge + 3
