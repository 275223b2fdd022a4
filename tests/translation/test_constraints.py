import random

import pytest

from brantel.encoders.pb import Encoder
from brantel.modelling import (
    And, Bool, CNFTranslator, Equality, GreaterThan, Iff, ImplicitConstraint,
    Int, LessOrEqual, LessThan, Not, Or, PBNormalization, Problem, Xor,
)
from brantel.modelling.modelling import Add, Multiply


@pytest.fixture
def encoder_calls(monkeypatch):
    calls = []
    real = Encoder.at_most_k

    def recording(**kwargs):
        calls.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(Encoder, "at_most_k", staticmethod(recording))
    return calls


def test_bound_of_zero_is_false_without_the_encoder(translator_abcd, abcd, encoder_calls):
    a = abcd[0]
    t = translator_abcd
    assert LessThan(a, 0)._tseytin_without_norm(t) == 5
    assert t.formula.clauses == [[-5]]
    assert LessThan(a, -3)._tseytin_without_norm(t, use_var=7) == 7
    assert t.formula.clauses[-1] == [-7]
    assert encoder_calls == []


def test_bound_above_the_weights_is_true(translator_abcd, abcd, encoder_calls):
    a, b = abcd[:2]
    t = translator_abcd
    r = LessThan(Add(Multiply(2, a), Multiply(3, b)), 6)._tseytin_without_norm(t)
    assert t.formula.clauses == [[r]] and encoder_calls == []
    LessThan(Add(Multiply(2, a), Multiply(3, b)), 5)._tseytin_without_norm(t, bidirectional=False)
    assert encoder_calls == [{"literals": [1, 2], "bound": 4, "weights": [2, 3], "max_var": 6}]


def test_each_direction_is_conditioned_on_the_reified_literal(translator_abcd, abcd, encoder_calls):
    a, b, c, _ = abcd
    t = translator_abcd
    norm = LessThan(Add(a, b, c), 2)
    r = norm._tseytin_without_norm(t, bidirectional=False)
    assert r == 5
    assert encoder_calls[0] == {"literals": [1, 2, 3], "bound": 1, "weights": [1, 1, 1], "max_var": 5}
    one_direction = list(t.formula.clauses)
    assert one_direction and all(clause[0] == -5 for clause in one_direction)

    both = CNFTranslator()
    for var in abcd:
        both.var(var)
    assert norm._tseytin_without_norm(both) == 5
    assert both.formula.clauses[:len(one_direction)] == one_direction
    assert all(clause[0] == 5 for clause in both.formula.clauses[len(one_direction):])
    assert len(encoder_calls) == 3


def test_extracted_literal_must_be_a_bool_or_a_negation(monkeypatch, translator_abcd):
    monkeypatch.setattr(PBNormalization, "extract", staticmethod(lambda c: ([1], [Int("n")], 1)))
    with pytest.raises(TypeError, match="Expected a Bool or a Not, but found .*Int"):
        LessThan(0, 0)._tseytin_without_norm(translator_abcd)
    assert translator_abcd.formula.clauses == []


def test_top_level_statements(translator_abcd, abcd):
    a, b = abcd[:2]
    t = translator_abcd
    for statement in (ImplicitConstraint(And(a, b)), ImplicitConstraint(Not(a)), ImplicitConstraint(a)):
        t.add_constr(statement)
    assert t.formula.clauses == [[1], [2], [-1], [1]]
    assert t.max_var() == 4
    t.add_constr(a + b < 2)
    assert t.formula.clauses[-1] == [5]


def test_equality_reifies_both_sides_then_joins_them(translator_abcd, abcd):
    a, b = abcd[:2]
    t = translator_abcd
    low_only = CNFTranslator()
    for var in abcd:
        low_only.var(var)
    low = low_only.tseytin_encode(LessOrEqual(a + b, 1))
    t.add_constr(Equality(a + b, 1))
    *_, join_low, join_high, join, unit = t.formula.clauses
    r = t.max_var()
    high = join_high[1]
    assert join_low == [-r, low] and join == [r, -low, -high] and unit == [r]
    assert low < high < r
    assert t.formula.clauses[:len(low_only.formula.clauses)] == low_only.formula.clauses


def test_greater_than_is_less_than_swapped(abcd):
    a, b = abcd[:2]
    clauses = []
    for constraint in (GreaterThan(a, b), LessThan(b, a)):
        t = CNFTranslator()
        t.var(a)
        t.var(b)
        t.add_constr(constraint)
        clauses.append(t.formula.clauses)
    assert clauses[0] == clauses[1]


def comparisons():
    a, b, c, d = (Bool(n) for n in "abcd")
    return [
        a + b + c <= 1,
        a + b + c >= 2,
        a + b + c == 2,
        Not(a + b + c == 1),  # a != b has no node of its own
        2 * a + 3 * b - c < 3,
        2 * a - 3 * b + 6 * c < 4,
        4 * a + 6 * b < 10,
        a - b > 0,
        a + b < c + d,
        a + 1 >= b - 2,
        3 * a + 2 * ~b + c == 3,
        a + a + b <= 1,
        a + ~a + b >= 2,
        a + b + c + d > 10,
        a + b < 0,
        ~~a + b < 2,
        Or(a + b >= 2, c + d <= 0),
        And(a + b + c <= 1, Not(d)),
        Iff(a, b + c + d >= 2),
        Xor(a + b == 1, c + d == 1),
        Or(Not(a + b + c + d == 2), And(a, b)),
    ]


@pytest.mark.parametrize("constraint", comparisons(), ids=str)
def test_translated_comparisons_keep_their_models(constraint, disagreements):
    assert disagreements(Problem(constraint)) == []


def test_random_weighted_sums_keep_their_models(disagreements):
    rnd = random.Random(5)
    names = [Bool(n) for n in "abcd"]
    builders = [
        lambda s, k: s < k, lambda s, k: s <= k, lambda s, k: s > k,
        lambda s, k: s >= k, lambda s, k: s == k, lambda s, k: Not(s == k),
    ]
    for _ in range(60):
        terms = []
        for _ in range(rnd.randint(1, 5)):
            literal = rnd.choice(names)
            if rnd.random() < 0.3:
                literal = Not(literal)
            terms.append(Multiply(rnd.randint(-5, 5), literal))
        constraint = rnd.choice(builders)(Add(terms), rnd.randint(-6, 10))
        if rnd.random() < 0.4:
            constraint = Or(constraint, rnd.choice(names))
        assert disagreements(Problem(constraint)) == [], str(constraint)


def test_translated_problems_solve_on_a_native_solver():
    sat = pytest.importorskip("brantel.solvers.sat")
    solver_types = [getattr(sat, name) for name in ("Cadical", "CryptoMiniSat", "Glucose41") if hasattr(sat, name)]
    if not solver_types:
        pytest.skip("no solver plug-in loaded")
    holes = 4
    pigeons = [[Bool("p%d_%d" % (p, h)) for h in range(holes)] for p in range(holes + 1)]
    problem = Problem()
    for row in pigeons:
        problem.add_constr(Add(row) >= 1)
    for h in range(holes):
        problem.add_constr(Add([row[h] for row in pigeons]) <= 1)
    solver = solver_types[0]()
    solver.add_clauses(problem.to_cnf_dimacs().clauses)
    assert solver.solve() is False

    problem = Problem()
    for row in pigeons[:holes]:
        problem.add_constr(Add(row) == 1)
    for h in range(holes):
        problem.add_constr(Add([row[h] for row in pigeons[:holes]]) <= 1)
    cnf = problem.to_cnf_dimacs()
    solver = solver_types[0]()
    solver.add_clauses(cnf.clauses)
    assert solver.solve() is True
    model = solver.model()
    names = list(problem.mapping)
    assert problem.evaluate({name: model[var - 1] > 0 for var, name in enumerate(names, 1)})
