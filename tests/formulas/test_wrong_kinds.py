"""Clauses, literals, weights and variable counts of the wrong kind, as a
script that builds them with numpy or by hand passes them: each is refused
with a message that names what was given, and the formula keeps its state."""
import math
import pathlib

import numpy as np
import pytest

from brantel.formulas import CNF, QCNF, WCNF
from brantel.formulas.wcnf import WCNFException
from brantel.modelling import Bool


def _state(formula):
    return formula.max_var(), formula.num_clauses(), str(formula)


@pytest.mark.parametrize("kind, add, error, message", [
    (CNF, lambda f: f.add_clause(np.array([1, -2])), ValueError,
     r"^Unexpected literal 1 of type numpy\.int64: a literal is an int, a Bool or the Not of a Bool \(int\(\) converts"),
    (QCNF, lambda f: f.add_clause(np.array([1, -2])), ValueError, r"^Unexpected literal 1 of type numpy\.int64:"),
    (CNF, lambda f: f.add_clauses(np.array([[1, 2], [-1, 2]])), ValueError, r"^Unexpected literal 1 of type numpy\.int64:"),
    (WCNF, lambda f: f.add_clause([np.int32(3)], 2), ValueError, r"^Unexpected literal 3 of type numpy\.int32:"),
    (CNF, lambda f: f.add_clause(["1", -2]), ValueError, r"^Unexpected literal 1 of type str: a literal is an int"),
    (CNF, lambda f: f.add_clauses([1, 2]), TypeError,
     r"^A clause is a list of literals such as \[1, -2\], found 1 of type int; add_clauses takes a list of such lists$"),
    (WCNF, lambda f: f.add_clause(3, [1]), TypeError, r"found 3 of type int"),
    (CNF, lambda f: f.add_clause(Bool("a")), TypeError, r"found a of type Bool"),
    (WCNF, lambda f: f.add_clause([1], "3"), TypeError, r"found '3' of type str$"),
    (WCNF, lambda f: f.add_clause([1], math.nan), WCNFException,
     r"^Unexpected negative weight while adding clauses: the weight is nan, where a soft clause takes a weight "
     r"above 0$"),
    (CNF, lambda f: f.extend_vars(2.5), TypeError, r"^extend_vars takes an int, found 2\.5 of type float$"),
    (QCNF, lambda f: f.extend_vars(2.5), TypeError, r"^extend_vars takes an int"),
    (CNF, lambda f: f.set_minimum_vars(np.int64(4)), TypeError, r"^set_minimum_vars takes an int, found .*numpy"),
    (CNF, lambda f: f.var_manager.set_minimum_vars(4.5), TypeError, r"^set_minimum_vars takes an int"),
    (QCNF, lambda f: f.append_quant_set("e", np.array([4, 5])), TypeError,
     r"^A quantifier level holds int variables, found (np\.int64\()?4\)? of type numpy\.int64$"),
    (CNF, lambda f: f.write_dimacs("x.cnf"), TypeError,
     r"^write_dimacs writes to an open text stream, such as sys\.stdout or an open file, found the file name "
     r"'x\.cnf'; write_dimacs_file writes to a named file$"),
    (WCNF, lambda f: f.write_dimacs(pathlib.Path("x.wcnf")), TypeError, r"found the file name 'x\.wcnf'"),
])
def test_a_value_of_the_wrong_kind_is_named_and_changes_nothing(kind, add, error, message):
    formula = kind()
    formula.add_clause([1, 2])
    before = _state(formula)
    with pytest.raises(error, match=message):
        add(formula)
    assert _state(formula) == before


@pytest.mark.parametrize("kind", [CNF, WCNF, QCNF])
@pytest.mark.parametrize("pool, message", [
    ([[1, 2]], r"found \[\[1, 2\]\] of type list; add_clauses adds clauses to the formula$"),
    (CNF(), r"found a CNF; its var_manager shares its pool, and its copy\(\) copies it$"),
])
def test_clauses_or_a_formula_in_place_of_the_pool_are_refused(kind, pool, message):
    with pytest.raises(TypeError, match=r"^A formula is made with an optional variable pool \(a VarManager\), "
                                        + message):
        kind(pool)


def test_the_pool_still_counts_in_ints_after_a_refused_count():
    formula = CNF()
    with pytest.raises(TypeError):
        formula.extend_vars(1.5)
    formula.extend_vars(2)
    assert formula.new_var() == 3 and type(formula.max_var()) is int


def test_numpy_int_weights_count_as_the_ints_they_stand_for():
    # Summed as numpy ints, two weights of 2**62 wrapped to -2**63.
    formula = WCNF()
    formula.add_clause([1], np.int64(2 ** 62))
    formula.add_clause([-1], np.int64(2 ** 62))
    assert formula.sum_soft_weights() == 2 ** 63 and type(formula.sum_soft_weights()) is int
    assert [type(weight) for weight, _ in formula.soft_clauses] == [int, int]
    assert formula.cost([1]) == 2 ** 62


@pytest.mark.parametrize("inverse", [False, True])
def test_the_cost_of_a_model_in_a_numpy_array_is_that_of_the_list(inverse):
    formula = WCNF()
    formula.add_clause([1, 2], weight=3)
    formula.add_clause([-1], weight=2)
    assert formula.cost(np.array([1, -2]), inverse) == formula.cost([1, -2], inverse) == (2, 3)[inverse]
