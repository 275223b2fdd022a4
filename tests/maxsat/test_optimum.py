import pytest

from brantel.formulas import WCNF
from brantel.maxsat.linear import LinearMaxSat
from brantel.solvers.sat import Cadical, CryptoMiniSat


def bounded_search(formula, solver):
    """A search that fails instead of looping on a bound that excludes nothing."""
    costs = []

    def record(cost, *_):
        if costs and cost >= costs[-1]:
            raise AssertionError("cost {} after {}".format(cost, costs[-1]))
        costs.append(cost)

    return LinearMaxSat(formula, solver, opt_callback_func=record, verbose=False)


@pytest.mark.parametrize("solver_type", [Cadical, CryptoMiniSat])
def test_optimum_agrees_with_rc2(generated_instance, rc2_optimum, solver_type):
    hard, soft = generated_instance
    formula = WCNF()
    for clause in hard:
        formula.add_clause(clause)
    for weight, clause in soft:
        formula.add_clause(clause, weight)
    msat = bounded_search(formula, solver_type())

    cost = msat.solve()

    assert cost == rc2_optimum(hard, soft)
    if cost is not None:
        model = msat.get_model()
        assert len(model) <= msat.num_vars
        assert formula.cost(model) == cost == msat.best_cost
        assert all(any(lit in model for lit in clause) for clause in hard)


@pytest.mark.parametrize("soft", [
    [(3, []), (2, [1]), (2, [-1])],
    [(0, [1]), (4, [-1, 2]), (4, [-2])],
    [(2, [1]), (2, [1]), (5, [-1])],
])
def test_empty_zero_weight_and_repeated_soft_clauses(rc2_optimum, soft):
    # The native reader keeps soft clauses of weight 0 and empty soft clauses.
    formula = WCNF()
    for weight, clause in soft:
        formula.soft_clauses.append((weight, clause))
        formula._sum_soft_weights += weight
        formula.set_minimum_vars(max([abs(lit) for lit in clause] + [0]))
    expected = rc2_optimum([], [(weight, clause) for weight, clause in soft if clause and weight])
    expected += sum(weight for weight, clause in soft if not clause)
    msat = bounded_search(formula, Cadical())
    assert msat.solve() == expected
    assert len(msat.get_model()) == msat.num_vars
