import random

import pytest

from brantel.formulas import WCNF
from brantel.maxsat.linear import LinearMaxSat
from brantel.solvers.sat import Cadical, CryptoMiniSat, Glucose41


def bounded_search(formula, solver):
    """A search that fails instead of looping on a bound that excludes nothing."""
    costs = []

    def record(cost, *_):
        if costs and cost >= costs[-1]:
            raise AssertionError("cost {} after {}".format(cost, costs[-1]))
        costs.append(cost)

    return LinearMaxSat(formula, solver, opt_callback_func=record, verbose=False)


def wcnf(hard, soft):
    formula = WCNF()
    for clause in hard:
        formula.add_clause(clause)
    for weight, clause in soft:
        formula.add_clause(clause, weight)
    return formula


@pytest.mark.parametrize("solver_type", [Cadical, CryptoMiniSat, Glucose41])
def test_optimum_agrees_with_rc2(generated_instance, rc2_optimum, solver_type):
    hard, soft = generated_instance
    formula = wcnf(hard, soft)
    msat = bounded_search(formula, solver_type())

    cost = msat.solve()

    assert cost == rc2_optimum(hard, soft)
    if cost is not None:
        model = msat.get_model()
        assert len(model) <= msat.num_vars
        assert formula.cost(model) == cost == msat.best_cost
        assert all(any(lit in model for lit in clause) for clause in hard)


def with_defined_variable(hard, soft):
    """The instance plus a variable defined as the conjunction of variables
    1 and 2, with a soft clause on it: the kind of auxiliary variable that
    the search need not branch on."""
    defined = max([abs(lit) for clause in hard for lit in clause] +
                  [abs(lit) for _, clause in soft for lit in clause] + [2]) + 1
    hard = hard + [[-defined, 1], [-defined, 2], [defined, -1, -2]]
    return hard, soft + [(2, [defined])], defined


@pytest.mark.parametrize("decided, decide_card_vars", [
    ("defined", True), ("none", False), ("defined", False)])
def test_glucose_without_branching_on_auxiliary_variables_reaches_the_default_optimum(
        generated_instance, decided, decide_card_vars):
    hard, soft, defined = with_defined_variable(*generated_instance)
    default_cost = bounded_search(wcnf(hard, soft), None).solve()
    formula = wcnf(hard, soft)
    msat = LinearMaxSat(formula, Glucose41(), not_decide_vars=[-defined] if decided == "defined" else [],
                        decide_card_vars=decide_card_vars, verbose=False)

    assert msat.solve() == default_cost
    if default_cost is not None:
        assert formula.cost(msat.get_model()) == default_cost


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


# Each way the encoder can count, forced whatever the sizes say.
ENCODINGS = {
    "totalizer": dict(totalizer_size=lambda num_literals, bound: 0),
    "network": dict(totalizer_size=lambda num_literals, bound: float("inf")),
    "merge": dict(REENCODING_BUDGET=float("inf")),
    "adder": dict(REENCODING_BUDGET=-1, RELAXED_BUDGET=-1),
    "adder and relaxed merges": dict(REENCODING_BUDGET=-1, RELAXED_BUDGET=float("inf")),
}


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_every_encoding_reaches_rc2s_optimum(generated_instance, rc2_optimum, monkeypatch, encoding):
    from brantel.encoders import incremental

    for name, value in ENCODINGS[encoding].items():
        monkeypatch.setattr(incremental, name, value)
    hard, soft = generated_instance
    formula = wcnf(hard, soft)
    assert bounded_search(formula, Cadical()).solve() == rc2_optimum(hard, soft)


def test_a_totalizer_taking_over_from_the_network_reaches_rc2s_optimum(generated_unit_instance, rc2_optimum,
                                                                      monkeypatch):
    from brantel.encoders import incremental

    # The network at the first bound that forbids something, a totalizer
    # from the next bound on.
    sizes = iter([float("inf")])
    monkeypatch.setattr(incremental, "totalizer_size", lambda num_literals, bound: next(sizes, 0))
    hard, soft = generated_unit_instance
    assert bounded_search(wcnf(hard, soft), Cadical()).solve() == rc2_optimum(hard, soft)


def test_first_model_is_near_the_optimum(rc2_optimum):
    # Random hard clauses defeat the solver's quick guesses, so the first
    # model comes from its search, whose default phase (true) would break
    # about every soft clause.
    rnd = random.Random(0)
    hard = [[rnd.choice([-1, 1]) * rnd.randint(1, 100) for _ in range(3)] for _ in range(300)]
    soft = [(1, [-var]) for var in range(1, 101)] + [(1, [-var, -(var + 1)]) for var in range(1, 100)]
    costs = []
    LinearMaxSat(wcnf(hard, soft), Cadical(), opt_callback_func=lambda cost, *_: costs.append(cost),
                 verbose=False).solve()
    optimum = rc2_optimum(hard, soft)
    assert costs[-1] == optimum and costs[0] <= optimum * 5 // 4


class SliceRecordingSolver:
    """A Cadical solver that notes the size of every clause batch it gets."""

    def __init__(self):
        self.solver, self.batches = Cadical(), []

    def add_clauses(self, clauses):
        self.batches.append(len(clauses))
        self.solver.add_clauses(clauses)

    def __getattr__(self, name):
        return getattr(self.solver, name)


def test_clauses_reach_the_solver_in_slices(rc2_optimum, monkeypatch):
    from brantel.maxsat import linear

    monkeypatch.setattr(linear, "CLAUSES_PER_CALL", 100)
    # No two neighbours true: half of the soft clauses break, and the
    # encoding for that bound is longer than a slice too.
    hard = [[-var, -(var + 1)] for var in range(1, 300)]
    soft = [(1, [var]) for var in range(1, 301)]
    formula = wcnf(hard, soft)
    solver = SliceRecordingSolver()
    assert bounded_search(formula, solver).solve() == rc2_optimum(hard, soft)
    assert max(solver.batches) == 100 and len(solver.batches) > 4
