import pytest


@pytest.mark.parametrize(
    "text, hard, soft, total",
    [
        ("3 1 2 0\nh -1 0\n0 2 0\n", [[-1]], [(3, [1, 2]), (0, [2])], 3),
        ("p wcnf 2 3 10\n10 1 0\n5 2 0\n-4 1 2 0\n11 -2 0\n", [[1], [1, 2], [-2]], [(5, [2])], 5),
        ("1.5 1 0\n2.5 2 0\n", [], [(1.5, [1]), (2.5, [2])], 4),
        ("-0.5 1 0\n0.1234567891 2 0\n5.000 -1 0\n", [[1]], [(0.123456789, [2]), (5, [-1])], 5.123456789),
        ("p wcnf 1 2 2.5\n2.5 1 0\n2.25 -1 0\n", [[1]], [(2.25, [-1])], 2.25),
        ("18446744073709551616 1 0\n", [], [(18446744073709551616.0, [1])], 18446744073709551616.0),
        ("1" + "0" * 309 + " 1 0\n", [[1]], [], 0),
        ("h 1 2 0 3 1 0\n-0 2\n0\n", [[1, 2]], [(3, [1]), (0, [2])], 3),
    ],
    ids=["no-problem-line", "top-weight", "fractions", "fraction-rules", "fractional-top-weight",
         "beyond-int64", "beyond-double", "shared-and-split-lines"],
)
def test_weights_decide_hard_and_soft(quellon, dimacs, text, hard, soft, total):
    formula = quellon.load_wcnf(dimacs(text))
    assert formula.hard_clauses == hard
    assert formula.soft_clauses == soft
    assert [type(weight) for weight, _ in formula.soft_clauses] == [type(weight) for weight, _ in soft]
    assert formula._sum_soft_weights == pytest.approx(total)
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
    "text, byte",
    [
        ("1e5 1 0\n", "e"),
        (".5 1 0\n", "."),
        ("2. 1 0\n", " "),
        ("p cnf 1 1\n", "c"),
        ("3 1 0\nh", "\\xff"),
        ("p wcnf 1 1 x\n", "x"),
    ],
    ids=["exponent", "no-integer-part", "no-fraction-digits", "cnf-problem-line", "weight-without-clause",
         "bad-top-weight"],
)
def test_malformed_weights_fail(quellon, dimacs, text, byte):
    with pytest.raises(TypeError) as error:
        quellon.load_wcnf(dimacs(text))
    assert str(error.value) == "Parsing Error. Unexpected character: " + byte
