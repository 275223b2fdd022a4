"""Real weights: the fraction and exponent forms in which the formulas write
a float, read back by every road into a formula."""
import bz2
import gzip
import io
import sys

import pytest

from brantel.formulas import WCNF

BLOCK = 0x80000


def read(formula):
    soft = [(weight, type(weight), clause) for weight, clause in formula.soft_clauses]
    return formula.hard_clauses, soft, formula._sum_soft_weights, type(formula._sum_soft_weights)


@pytest.fixture(params=["plain", "gzip", "bzip2", "front", "into-solver", "solver-method"])
def load(request, quellon, dimacs):
    """Loads WCNF text by one road and gives what the formula holds."""
    road = request.param
    if road == "into-solver":
        solver_type = request.getfixturevalue("solver_type")
        return lambda text: read(quellon.load_wcnf(dimacs(text), solver_type()))
    if road == "solver-method":
        solver_type = request.getfixturevalue("solver_type")
        return lambda text: read(solver_type().load_wcnf(dimacs(text), return_complete=True))
    if road == "front":
        from brantel.formulas.loaders import load_wcnf

        return lambda text: read(load_wcnf(dimacs(text)))
    packings = {"plain": (lambda data: data, "f.wcnf"), "gzip": (gzip.compress, "f.wcnf.gz"),
                "bzip2": (bz2.compress, "f.wcnf.bz2")}
    pack, name = packings[road]
    return lambda text: read(quellon.load_wcnf(dimacs(pack(text.encode()), name)))


EXPONENT_FORMS = [
    ("1e5", 100000),
    ("1E5", 100000),
    ("1e+16", 10**16),
    ("1e-05", 1e-05),
    ("2.5e-3", 0.0025),
    ("1.5e300", 1.5e300),
    ("+7E0", 7),
    ("0.0625e+2", 6.25),
    ("9.223372036854775e18", 9223372036854774784),
    ("1e19", 1e19),
    ("5e-324", 5e-324),
]


@pytest.mark.parametrize("text, value", EXPONENT_FORMS, ids=[text for text, _ in EXPONENT_FORMS])
def test_exponent_form_is_the_double_it_names(load, text, value):
    # Integral values within 64 bits are ints, as an integral weight is;
    # anything else is the float.
    _, soft, total, _ = load("%s 1 0\n" % text)
    assert soft == [(value, type(value), [1])]
    assert total == value


@pytest.mark.parametrize(
    "text, message",
    [
        ("1e 1 0\n", "Unexpected character: \\x20"),
        ("1e+ 1 0\n", "Unexpected character: \\x20"),
        ("1e", "Unexpected end of file"),
        ("1ex 1 0\n", "Unexpected character: x"),
        ("1e-x 1 0\n", "Unexpected character: x"),
        ("1e5.5 1 0\n", "Unexpected character: ."),
        ("1.e5 1 0\n", "Unexpected character: e"),
        (".5e1 1 0\n", "Unexpected character: ."),
        ("e5 1 0\n", "Unexpected character: e"),
        ("p wcnf 1 1 1e\n", "Unexpected character: \\x0a"),
        ("1e400 1 0\n", "Weight is outside the floating-point range: 1e400"),
        ("1e-400 1 0\n", "Weight is outside the floating-point range: 1e-400"),
        ("1e99999999999999999999 1 0\n", "Weight is outside the floating-point range: 1e99999999999999999999"),
        ("123456789012345678e0 1 0\n",
         "Weight with an exponent has no floating-point value as written: 123456789012345678e0"),
        ("1.00000000000000001E-5 1 0\n",
         "Weight with an exponent has no floating-point value as written: 1.00000000000000001E-5"),
        ("0e5 1 0\n", "Soft weight must be positive: 0e5"),
        ("-2.5e-3 1 0\n", "Negative weight: -2.5e-3"),
        ("p wcnf 1 1 -1e3\n", "Negative top weight: -1e3"),
    ],
)
def test_malformed_exponent_forms_say_what(load, text, message):
    with pytest.raises(TypeError) as error:
        load(text)
    assert str(error.value).startswith("Parsing Error. %s (file " % message)


@pytest.mark.parametrize(
    "text, hard, soft",
    [
        ("p wcnf 1 3 1e3\n1e3 1 0\n999 -1 0\n1000.5 1 0\n", [[1], [1]], [999]),
        ("p wcnf 1 2 1000\n1e3 1 0\n9.995e2 -1 0\n", [[1]], [999.5]),
        # One double, written two ways, is one weight.
        ("p wcnf 1 2 0.3\n3e-1 1 0\n2.9999999999999993e-1 -1 0\n", [[1]], [0.29999999999999993]),
        ("p wcnf 1 2 3e-1\n0.3 1 0\n0.29999999999999993 -1 0\n", [[1]], [0.29999999999999993]),
        # A top weight beyond the range of doubles still orders the weights.
        ("p wcnf 1 2 1e400\n1e300 1 0\n%d -1 0\n" % 10**400, [[-1]], [1e300]),
        ("p wcnf 1 1 1e-400\n1e-300 1 0\n", [[1]], []),
    ],
    ids=["exponent-top", "exponent-weight", "same-double-under-fraction-top", "same-double-under-exponent-top",
         "top-beyond-doubles", "top-below-doubles"],
)
def test_top_weight_with_an_exponent_divides_hard_and_soft(quellon, dimacs, text, hard, soft):
    formula = quellon.load_wcnf(dimacs(text))
    assert formula.hard_clauses == hard
    assert [weight for weight, _ in formula.soft_clauses] == soft


def test_exponent_forms_read_the_same_wherever_a_block_ends(quellon, dimacs):
    tail = "p wcnf 2 4 1.5e300\n2.5E-3 1 0\n1e+16 -2 0\n1.5e300 2 0\n5e-324 -1 0\n"
    expected = ([[2]], [(0.0025, [1]), (10**16, [-2]), (5e-324, [-1])])
    for shift in range(1, len(tail) + 1):
        head = "c" + "x" * (BLOCK - shift - 2) + "\n"
        formula = quellon.load_wcnf(dimacs(head + tail))
        assert (formula.hard_clauses, formula.soft_clauses) == expected, shift


REAL_WEIGHTS = [1e16, 1e-05, 1e300, 5e-324, 0.1, 0.3, 1 / 3, 2.5e-3, 1e-4, 123456.789, 2.0, 1e22,
                9.223372036854776e18, 1e308, 2.2250738585072014e-308, sys.float_info.epsilon]


@pytest.mark.parametrize("layout", ["classic", "simplified"])
def test_every_float_weight_the_formulas_write_reads_back(quellon, dimacs, layout):
    formula = WCNF()
    formula.add_clause([1, 2])
    for variable, weight in enumerate(REAL_WEIGHTS, start=1):
        formula.add_clause([-variable], weight=weight)
    text = io.StringIO()
    formula.write_dimacs(text, format=layout)
    again = quellon.load_wcnf(dimacs(text.getvalue()))
    assert again.hard_clauses == [[1, 2]]
    assert again.soft_clauses == formula.soft_clauses
    for (weight, _), (written, _) in zip(again.soft_clauses, formula.soft_clauses):
        integral = written == int(written) and abs(written) < 2**63
        assert type(weight) is (int if integral else float), written


def test_float_sum_beyond_64_bits_stays_a_float(quellon, dimacs):
    formula = quellon.load_wcnf(dimacs("1e300 1 0\n2.5 -1 0\n"))
    assert formula._sum_soft_weights == 1e300 + 2.5
    assert type(formula._sum_soft_weights) is float
