"""A node used twice in a constraint, by the user or by the rewrite of an
equivalence, which uses both its sides twice, is encoded once: a chain of
equivalences translates to clauses linear in its length, with the models
the formula has."""
import random

import pytest

from brantel.modelling import And, Bool, BoolConstant, If, Iff, Not, Or, Problem, Xor
from brantel.solvers.sat import Cadical


def equivalences(count, nested_right=False):
    xs = [Bool("x%d" % i) for i in range(count)]
    chain = xs[0]
    for x in xs[1:]:
        chain = Iff(x, chain) if nested_right else Iff(chain, x)
    return chain, xs


# Nine clauses a level: the top of the chain is asserted by two clauses, a
# reified chain adds its root's three and the unit clause asserting it.
@pytest.mark.parametrize("count", [2, 3, 12, 1000])
@pytest.mark.parametrize("place, clauses", [
    (lambda chain: chain, lambda n: 9 * n - 16),
    (lambda chain: Or(chain, Bool("z")), lambda n: 9 * n - 8),
    (lambda chain: Not(chain), lambda n: 9 * n - 8),
], ids=["asserted", "in a disjunction", "negated"])
@pytest.mark.parametrize("nested_right", [False, True], ids=["left", "right"])
def test_a_chain_of_equivalences_takes_nine_clauses_a_level(count, place, clauses, nested_right):
    chain, _ = equivalences(count, nested_right)
    assert len(Problem(place(chain)).to_cnf_dimacs().clauses) == clauses(count)


def solver_of(problem):
    cnf = problem.to_cnf_dimacs()
    solver = Cadical()
    solver.add_clauses(cnf.clauses)
    return solver, cnf.var_manager.mapping


def test_a_long_chain_has_the_formulas_models():
    chain, xs = equivalences(1000)
    problem = Problem(chain)
    solver, numbers = solver_of(problem)
    rng = random.Random(3)
    for _ in range(20):
        values = {x.name: rng.random() < 0.5 for x in xs}
        assumptions = [numbers[name] if value else -numbers[name] for name, value in values.items()]
        assert solver.solve(assumptions) == problem.evaluate(values)


def random_formula(rng, names, depth, built):
    """Nested connectives over `names`, equivalences and implications above
    all, with nodes used twice: earlier ones again, or one node on both
    sides of a connective."""
    if depth == 0 or rng.random() < 0.15:
        if built and rng.random() < 0.3:
            return rng.choice(built)
        name = rng.choice(names)
        return ~name if rng.random() < 0.3 else name
    below = [random_formula(rng, names, depth - 1, built) for _ in range(2)]
    kind = rng.choice(["iff", "iff", "if", "and", "or", "xor", "not", "twice"])
    node = {
        "iff": lambda: Iff(*below), "if": lambda: If(*below), "and": lambda: And(*below),
        "or": lambda: Or(*below), "xor": lambda: Xor(*below), "not": lambda: ~below[0],
        "twice": lambda: rng.choice([And, Or, Iff, Xor])(below[0], ~below[0]),
    }[kind]()
    built.append(node)
    return node


@pytest.mark.parametrize("seed", range(60))
def test_random_nested_formulas_have_their_models_on_every_assignment(seed, disagreements):
    rng = random.Random(seed)
    names = [Bool(name) for name in "abcde"]
    assert disagreements(Problem(random_formula(rng, names, 6, []))) == []


@pytest.mark.parametrize("seed", range(10))
def test_deep_random_formulas_over_many_names_agree_with_a_real_solver(seed):
    rng = random.Random(seed)
    names = [Bool("n%d" % i) for i in range(40)]
    problem = Problem(random_formula(rng, names, 14, []))
    solver, numbers = solver_of(problem)
    for _ in range(30):
        values = {name.name: rng.random() < 0.5 for name in names}
        assumptions = [numbers[n] if v else -numbers[n] for n, v in values.items() if n in numbers]
        assert solver.solve(assumptions) == problem.evaluate(values)


def test_a_node_used_twice_by_the_user_is_encoded_once(abcd):
    a, b, _, _ = abcd
    both = a & b
    assert Problem(Or(both, ~both)).to_cnf_dimacs().clauses == [[-1, -2, 3], [-3, 1], [-3, 2], [3, -3]]


# Translations that a shared node leaves as they were: asserted where it is
# a top-level clause, reified where it is below, in either order; and the
# shared constant nodes, which get a variable at every occurrence.
@pytest.mark.parametrize("build, clauses", [
    (lambda a, b, c, o: And(o, ~o), [[1, 2], [1, 2, -3], [3, -1], [3, -2], [-3]]),
    (lambda a, b, c, o: And(~o, o), [[1, 2, -3], [3, -1], [3, -2], [1, 2], [-3]]),
    (lambda a, b, c, o: And(Or(c, ~o), o), [[2, 3, -4], [4, -2], [4, -3], [1, -4], [2, 3]]),
    (lambda a, b, c, o: Or(a & True, b & True),
     [[3], [4], [-1, -4, 5], [-5, 1], [-5, 4], [6], [-2, -6, 7], [-7, 2], [-7, 6], [5, 7]]),
], ids=["asserted first", "reified first", "asserted after a clause", "constants"])
def test_sharing_keeps_asserted_clauses_and_constants_apart(abcd, build, clauses):
    a, b, c, _ = abcd
    assert Problem(build(a, b, c, Or(a, b))).to_cnf_dimacs().clauses == clauses


def test_each_encoding_call_encodes_anew(translator_abcd, abcd):
    node = And(abcd[0], abcd[1])
    assert [translator_abcd.tseytin_encode(node) for _ in range(2)] == [5, 6]
    constant = BoolConstant.True_Constant
    assert translator_abcd.tseytin_encode(Or(constant, constant)) == 9


def test_operands_made_when_asked_are_rewritten_each_time(abcd, disagreements, rows_made_when_asked):
    Rows = rows_made_when_asked
    # The rewrite drops each conjunction it made once it is rewritten, so the
    # next one may take its address and must not pass for the one before.
    a, b, c, d = abcd
    assert disagreements(Problem(Iff(Rows((a, b)), Rows((c, d))))) == []


def test_the_equivalence_of_two_sums_is_still_refused(abcd):
    a, b, c, d = abcd
    with pytest.raises(ValueError, match="^Unexpected Operand "):
        Problem(Iff(a, b) == Iff(c, d)).to_cnf_dimacs()


def test_a_small_chain_keeps_its_models_on_every_assignment(disagreements):
    for count in range(2, 7):
        chain, _ = equivalences(count)
        assert disagreements(Problem(chain)) == []
        assert disagreements(Problem(Or(Not(chain), Iff(chain, Bool("x0"))))) == []

