"""Seeded random expressions and cardinality constraints against brute force:
the assignments of the named variables that extend to a model of the CNF
are exactly those that satisfy the expression."""
import itertools
import random

from pysat.card import UnsupportedBound
from pysat.solvers import Solver

from brantel.encoders.pb import Encoder
from brantel.modelling import And, Add, Bool, BoolConstant, Iff, If, Not, Or, Problem, Xor

EXPRESSIONS = 400
ENCODINGS = 1500
COMPARISONS = [lambda x, y: x < y, lambda x, y: x <= y, lambda x, y: x == y, lambda x, y: x >= y,
               lambda x, y: x > y]


class RandomExpressions:
    """Trees over at most five names: connectives, constants, nodes used
    twice, and comparisons of weighted sums with negative coefficients,
    plain constants, negated and repeated literals."""

    def __init__(self, rng):
        self.rng = rng
        self.names = [Bool(name) for name in "abcde"[: rng.randint(1, 5)]]
        self.built = []
        self.unit_sums = False

    def literal(self):
        name = self.rng.choice(self.names)
        return ~name if self.rng.random() < 0.25 else name

    def leaf(self):
        draw = self.rng.random()
        if draw < 0.07:
            return self.rng.choice([BoolConstant.True_Constant, BoolConstant.False_Constant])
        if draw < 0.2 and self.built:
            return self.rng.choice(self.built)
        return self.literal()

    def weighted_sum(self):
        if self.unit_sums:
            return Add([self.literal() for _ in range(self.rng.randint(1, 6))])
        terms = [self.rng.choice([1, 2, 3, -1, -2, -3, 0, 5, -7]) * self.literal()
                 for _ in range(self.rng.randint(1, 4))]
        if self.rng.random() < 0.1:
            terms.append(self.rng.randint(-2, 2))
        if self.rng.random() < 0.4:
            return Add(terms)
        total = terms[0]
        for term in terms[1:]:
            total = total + term if self.rng.random() < 0.7 else total - term
        return total

    def comparison(self):
        total, draw = self.weighted_sum(), self.rng.random()
        if draw < 0.1:
            # A range: the same sum node on both sides.
            low = self.rng.randint(-3, 4)
            return And(total >= low, total <= low + self.rng.randint(0, 3))
        compare = self.rng.choice(COMPARISONS)
        if draw < 0.45:
            return compare(total, self.weighted_sum())
        if draw < 0.6:
            return compare(self.rng.randint(-4, 6), total)
        return compare(total, self.rng.randint(-4, 6))

    def expression(self, depth):
        if depth == 0 or self.rng.random() < 0.2:
            node = self.leaf() if self.rng.random() < 0.7 else self.comparison()
        else:
            below = [self.expression(depth - 1) for _ in range(self.rng.randint(2, 3))]
            shared = below[0]
            node = self.rng.choice([
                lambda: And(*below), lambda: Or(*below), lambda: Xor(*below), lambda: Not(shared),
                lambda: If(*below[:2]), lambda: Iff(*below[:2]), self.comparison,
                lambda: self.rng.choice([And, Or, Xor, Iff])(shared, shared)])()
        self.built.append(node)
        return node

    def constraints(self):
        draw = self.rng.random()
        if draw < 0.3:
            self.unit_sums = draw < 0.15
            return [self.comparison() for _ in range(self.rng.choice([1, 1, 2]))]
        return [self.expression(self.rng.randint(1, 5)) for _ in range(self.rng.choice([1, 1, 1, 2, 3]))]


def projection_mismatch(clauses, names, mapping, holds):
    """The first assignment of the names on which the CNF and `holds` differ."""
    with Solver(name="minisat22", bootstrap_with=clauses) as solver:
        for values in itertools.product([False, True], repeat=len(names)):
            assignment = dict(zip(names, values))
            assumptions = [mapping[name] if assignment[name] else -mapping[name]
                           for name in names if name in mapping]
            if solver.solve(assumptions=assumptions) != holds(assignment):
                return assignment
    return None


def test_translated_problems_keep_exactly_the_models_of_their_expressions():
    for seed in range(EXPRESSIONS):
        generator = RandomExpressions(random.Random(seed))
        constraints = generator.constraints()
        problem = Problem()
        for constraint in constraints:
            problem.add_constr(constraint)
        cnf = problem.to_cnf_dimacs()
        names = [var.name for var in generator.names]
        wrong = projection_mismatch(cnf.clauses, names, cnf.var_manager.mapping,
                                    lambda assignment: all(c.evaluate(assignment) for c in constraints))
        assert wrong is None, (seed, [str(c) for c in constraints], wrong)


HOLDS = {
    "at_most_k": lambda total, bounds: total <= bounds[0],
    "at_least_k": lambda total, bounds: total >= bounds[0],
    "exactly_k": lambda total, bounds: total == bounds[0],
    "range_k1_k2": lambda total, bounds: bounds[1] <= total <= bounds[0],
}


def random_encoding(rng):
    """Literals with repeats and both signs of one variable, bounds from -1
    to one above the largest sum, every encoding of the road taken."""
    count = rng.randint(1, 6)
    literals = [rng.choice([1, -1]) * rng.randint(1, rng.randint(count // 2 + 1, count + 1)) for _ in range(count)]
    weights = [rng.randint(1, 4) for _ in literals] if rng.random() < 0.4 else None
    encoding = rng.choice((Encoder.pb_encodings() if weights else Encoder.card_encodings()) + ["best"])
    operation = rng.choice(sorted(HOLDS))
    largest = sum(weights or [1] * count)
    bounds = [rng.randint(-1, largest + 1) for _ in range(2 if operation == "range_k1_k2" else 1)]
    max_var = max(map(abs, literals)) + rng.choice([0, 0, 3])
    return literals, weights, operation, bounds, encoding, max_var


def test_every_encoding_means_its_constraint():
    answered = 0
    for seed in range(ENCODINGS):
        literals, weights, operation, bounds, encoding, max_var = random_encoding(random.Random(seed))
        try:
            top, clauses = getattr(Encoder, operation)(literals, *bounds, weights, max_var, encoding)
        except (ValueError, UnsupportedBound):
            # Bounds and encodings the libraries refuse, with their own messages.
            continue
        answered += 1
        assert all(abs(lit) in map(abs, literals) or max_var < abs(lit) <= top for c in clauses for lit in c)
        variables = sorted(set(map(abs, literals)))
        mapping = {var: var for var in variables}
        factors = weights or [1] * len(literals)

        def holds(assignment):
            total = sum(w for lit, w in zip(literals, factors) if assignment[abs(lit)] == (lit > 0))
            return HOLDS[operation](total, bounds)

        wrong = projection_mismatch(clauses, variables, mapping, holds)
        assert wrong is None, (seed, literals, weights, operation, bounds, encoding, wrong)
    assert answered > ENCODINGS // 2
