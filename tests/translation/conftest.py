import itertools

import pytest

# The modelling module loads the formulas and the encoders when it is
# imported; without them there is nothing here to test.
pytest.importorskip("brantel.formulas.cnf")
pytest.importorskip("brantel.encoders.pb")


@pytest.fixture
def abcd():
    from brantel.modelling import Bool
    return tuple(Bool(name) for name in "abcd")


@pytest.fixture
def translator_abcd(abcd):
    """A translator with a, b, c, d registered as 1 to 4."""
    from brantel.modelling import CNFTranslator
    translator = CNFTranslator()
    for var in abcd:
        translator.var(var)
    return translator


@pytest.fixture
def disagreements():
    return _disagreements


def _disagreements(problem):
    """Assignments of the problem's variables where the translated formula
    and the problem's own evaluation disagree: the formula, projected on the
    named variables 1..n, must have exactly the problem's models."""
    from pysat.solvers import Solver
    cnf = problem.to_cnf_dimacs()
    names = list(problem.mapping)
    wrong = []
    with Solver(name="m22", bootstrap_with=cnf.clauses) as solver:
        for values in itertools.product([False, True], repeat=len(names)):
            assumptions = [var if value else -var for var, value in enumerate(values, 1)]
            expected = bool(problem.evaluate(dict(zip(names, values))))
            if solver.solve(assumptions=assumptions) != expected:
                wrong.append(dict(zip(names, values)))
    return wrong
