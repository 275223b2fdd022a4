"""Arguments of the wrong kind to the MaxSAT search, refused before the
search changes the formula or the solver, with a message that names them."""
import pathlib

import numpy
import pytest

from brantel.formulas import WCNF
from brantel.maxsat.linear import LinearMaxSat
from brantel.solvers.sat import Cadical


def _formula():
    formula = WCNF()
    formula.add_clause([1, 2])
    formula.add_clause([-1, -2], weight=2)
    formula.add_clause([-2], weight=1)
    return formula


@pytest.mark.parametrize("search, message", [
    (lambda formula: LinearMaxSat("x.wcnf"),
     r"^LinearMaxSat takes a WCNF formula, found the path 'x\.wcnf'; brantel\.formulas\.loaders\.load_wcnf reads one$"),
    (lambda formula: LinearMaxSat(pathlib.Path("x.wcnf")), r"found the path 'x\.wcnf'"),
    (lambda formula: LinearMaxSat(formula, Cadical),
     r"^The solver is a solver object such as Cadical\(\), found the type Cadical itself$"),
    (lambda formula: LinearMaxSat(formula, "cadical"), r"found the text 'cadical'$"),
    (lambda formula: LinearMaxSat(formula, Cadical(), verbose=False).solve(timeout="10"),
     r"^timeout is a number of seconds, found '10' of type str$"),
    (lambda formula: LinearMaxSat(formula, Cadical(), verbose=False).solve(intermediate_timeout=[5]),
     r"^intermediate_timeout is a number of seconds, found \[5\] of type list$"),
    (lambda formula: LinearMaxSat(formula, Cadical(), verbose=False).solve(timeout=numpy.array(10)),
     r"^timeout is a number of seconds, found array\(10\) of type numpy\.ndarray$"),
])
def test_a_wrong_argument_is_refused_before_the_search(search, message):
    formula = _formula()
    with pytest.raises(TypeError, match=message):
        search(formula)
    assert formula.max_var() == 2


def test_a_search_whose_timeout_was_refused_can_still_run(capsys):
    search = LinearMaxSat(_formula(), Cadical(), verbose=False)
    with pytest.raises(TypeError):
        search.solve(timeout="1")
    assert search.solve(timeout=10) == 0 and search.get_model() == [1, -2]
