import io
import math

import pytest

from brantel.formulas import WCNF
from brantel.formulas.tolvane import CNFException
from brantel.formulas.wcnf import WCNFException


@pytest.fixture
def one_of_three():
    """A hard clause over 1..3 and a unit soft clause against each variable."""
    formula = WCNF()
    formula.add_clause([1, 2, 3])
    formula.add_clauses([[-1], [-2], [-3]], 1)
    return formula


def test_new_formula_is_empty():
    formula = WCNF()
    assert (formula.num_clauses(), formula.sum_soft_weights(), formula.top_weight(), formula.max_var()) == (0, 0, 1, 0)


def test_weight_decides_hard_or_soft(one_of_three):
    assert one_of_three.hard_clauses == [[1, 2, 3]]
    assert one_of_three.soft_clauses == [(1, [-1]), (1, [-2]), (1, [-3])]
    assert (one_of_three.sum_soft_weights(), one_of_three.top_weight(), one_of_three.num_clauses()) == (3, 4, 4)
    one_of_three.add_clause([1], 0.0)
    one_of_three.add_clause([2], 2.5)
    assert one_of_three.hard_clauses == [[1, 2, 3], [1]]
    assert one_of_three.sum_soft_weights() == 5.5


@pytest.mark.parametrize("weight, error", [(-1, WCNFException), (math.nan, WCNFException), (None, TypeError)])
def test_bad_weight_stores_nothing_but_raises_the_pool(weight, error):
    formula = WCNF()
    with pytest.raises(error) as raised:
        formula.add_clause([5], weight)
    if error is WCNFException:
        assert str(raised.value).startswith("Unexpected negative weight while adding clauses")
    assert formula.num_clauses() == 0 and formula.sum_soft_weights() == 0 and formula.max_var() == 5


def test_an_infinite_weight_is_refused_and_the_formula_stays_writable():
    formula = WCNF()
    formula.add_clause([1], 2)
    with pytest.raises(WCNFException, match="^Unexpected infinite weight while adding clauses: a hard clause takes "
                                            "the weight 0$"):
        formula.add_clause([2], math.inf)
    assert formula.soft_clauses == [(2, [1])] and formula.top_weight() == 3
    assert str(formula) == "p wcnf 2 1 3\n2 1 0"


def test_add_clauses_keeps_those_before_a_failure():
    formula = WCNF()
    with pytest.raises(CNFException, match="^Clause without literals.$"):
        formula.add_clauses([[1], [2], []], 1)
    assert formula.soft_clauses == [(1, [1]), (1, [2])]


def test_check_weight():
    WCNF()._check_weight(1)
    with pytest.raises(CNFException, match="^Soft clause weight can not be under 1.$"):
        WCNF()._check_weight(0)


@pytest.mark.parametrize("model, cost, satisfied_weight", [
    ([1, 2], 3, 0),
    ([1, -2], 2, 1),
    ([-1, -2, 3], 1, 2),
    ([1, 2, 3, 7], 3, 0),
    ([], 3, 0),
    (None, 3, 0),
])
def test_cost_charges_violated_and_undefined_soft_clauses(one_of_three, model, cost, satisfied_weight):
    assert one_of_three.cost(model) == cost
    assert one_of_three.cost(model, inverse=True) == satisfied_weight


@pytest.mark.parametrize("model, message", [
    ([1, -1], "Found literals -1 and 1 while getting the cost"),
    ([2, 2], "Found literals 2 and 2 while getting the cost"),
    ([5, 9, -9], "Found literals -9 and 9 while getting the cost"),
    ([0], "Unexpected variable 0 in model while getting the cost"),
])
def test_cost_refuses_bad_models(one_of_three, model, message):
    with pytest.raises(ValueError) as error:
        one_of_three.cost(model)
    assert str(error.value) == message


def test_cost_without_soft_clauses_is_zero():
    formula = WCNF()
    formula.add_clause([1, 2])
    assert formula.cost([1, 2]) == 0 and formula.cost([1, 2], inverse=True) == 0


def test_cost_of_a_sparse_model_far_above_the_pool(one_of_three):
    model = [-1, -2, -3] + list(range(10 ** 5, 10 ** 5 + 2000))
    assert one_of_three.cost(model) == 0


@pytest.mark.parametrize("hard, model, expected", [
    ([[1, 2, 3], [-1, -2], [-1, -3], [-2, -3]], [-1, 2, 3], False),
    ([[1, 2, 3], [-1, -2], [-1, -3], [-2, -3]], [-1, -2, 3], True),
    ([[1, 2, 3], [-1, -2]], [3], None),
    ([[1]], [], None),
    ([], [], True),
])
def test_feasible_looks_at_hard_clauses_only(hard, model, expected):
    formula = WCNF()
    formula.add_clauses(hard)
    formula.add_clause([-3], 4)
    assert formula.feasible(model) is expected


def test_copy_is_independent(one_of_three):
    one_of_three.add_comment("w")
    pool = one_of_three.var_manager
    copied = one_of_three.copy()
    assert (copied.hard_clauses, copied.soft_clauses, copied.header(), copied.sum_soft_weights(), copied.max_var()) == \
        (one_of_three.hard_clauses, one_of_three.soft_clauses, ["w"], 3, 3)
    copied.add_clause([4], 2)
    copied.hard_clauses[0].append(-4)
    copied.soft_clauses[0][1].append(5)
    one_of_three.add_clause([-1, -2])
    assert one_of_three.hard_clauses == [[1, 2, 3], [-1, -2]]
    assert one_of_three.soft_clauses == [(1, [-1]), (1, [-2]), (1, [-3])]
    assert one_of_three.max_var() == 3 and one_of_three.var_manager is pool
    assert copied.hard_clauses == [[1, 2, 3, -4]] and copied.sum_soft_weights() == 5


@pytest.mark.parametrize("weights, top", [
    ([10 ** 20, 2 ** 63, 3], 10 ** 20 + 2 ** 63 + 4),
    # A float sum plus one can equal the sum: the top weight must still exceed it.
    ([1e20], 10 ** 20 + 1),
    ([2.5, 1], 4),
])
def test_written_top_weight_is_an_int_above_every_soft_weight_sum(weights, top):
    formula = WCNF()
    formula.add_clause([1, 2])
    for weight in weights:
        formula.add_clause([-1], weight)
    assert formula.top_weight() == top and isinstance(formula.top_weight(), int)
    lines = str(formula).splitlines()
    assert lines[:2] == ["p wcnf 2 {} {}".format(len(weights) + 1, top), "{} 1 2 0".format(top)]


# Soft clauses [1] and [2] whose weights add up past the floating-point range.
PAST_THE_FLOAT_RANGE = [(1.7976931348623157e308, 1e300), (10 ** 400, 0.5)]


@pytest.mark.parametrize("first, second", PAST_THE_FLOAT_RANGE, ids=["floats", "huge int and float"])
def test_weights_past_the_float_range_sum_to_inf_and_costs_stay_exact(first, second):
    formula = WCNF()
    formula.add_clause([1, 2])
    formula.add_clause([1], first)
    formula.add_clause([2], second)
    assert formula.soft_clauses == [(first, [1]), (second, [2])]
    assert formula.sum_soft_weights() == math.inf and formula.top_weight() == math.inf
    assert formula.cost([-1, 2]) == first and formula.cost([-1, 2], inverse=True) == second
    assert formula.cost([1, -2]) == second and formula.cost([1, -2], inverse=True) == first
    assert formula.cost([-1, -2], inverse=True) == 0 and formula.cost([-1, -2]) == math.inf


@pytest.mark.parametrize("first, second", PAST_THE_FLOAT_RANGE, ids=["floats", "huge int and float"])
def test_classic_format_refuses_weights_past_the_float_range_and_writes_nothing(tmp_path, first, second):
    formula = WCNF()
    formula.add_comment("kept out")
    formula.add_clause([1, 2])
    formula.add_clauses([[1], [2]], first)
    formula.add_clause([-1], second)
    message = ("^The soft weights add up past the floating-point range, so no top weight marks the hard clauses "
               "in the classic format; the simplified format marks them with h$")
    stream = io.StringIO()
    with pytest.raises(WCNFException, match=message):
        formula.write_dimacs(stream)
    assert stream.getvalue() == ""
    path = tmp_path / "f.wcnf"
    path.write_text("older")
    with pytest.raises(WCNFException, match=message):
        formula.write_dimacs_file(path)
    assert path.read_text() == "older"
    formula.write_dimacs_file(path, format="simplified")
    assert path.read_text().splitlines()[1:3] == ["h 1 2 0", "{} 1 0".format(first)]


def test_simplified_file_past_the_float_range_reads_back(tmp_path):
    from brantel.formulas.loaders.wrapper import load_wcnf
    formula = WCNF()
    formula.add_clause([1, 2])
    formula.add_clause([1], 1.7976931348623157e308)
    formula.add_clause([2], 1e300)
    formula.write_dimacs_file(tmp_path / "f.wcnf", format="simplified")
    loaded = load_wcnf(tmp_path / "f.wcnf")
    assert loaded.hard_clauses == [[1, 2]] and loaded.soft_clauses == formula.soft_clauses
    assert loaded.top_weight() == math.inf
