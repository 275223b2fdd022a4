from itertools import product

import pytest
from pysat.solvers import Solver

HOLDS = {
    "<": lambda total, bound: total <= bound,
    ">": lambda total, bound: total >= bound,
    "=": lambda total, bound: total == bound,
}


def input_assignments(literals):
    variables = sorted({abs(literal) for literal in literals})
    for values in product((False, True), repeat=len(variables)):
        yield dict(zip(variables, values))


def weighted_sum(literals, weights, assignment):
    return sum(weight for literal, weight in zip(literals, weights)
               if assignment[abs(literal)] == (literal > 0))


def as_assumptions(assignment):
    return [var if value else -var for var, value in assignment.items()]


class Encoding:
    """Checks an encoder result against the constraint it stands for."""

    def __init__(self, top, clauses):
        self.top = top
        self.clauses = clauses

    def check_variables(self, literals, max_var):
        inputs = {abs(literal) for literal in literals}
        assert self.top >= max_var
        for clause in self.clauses:
            for literal in clause:
                var = abs(literal)
                assert var in inputs or max_var < var <= self.top, (
                    "variable {} is neither an input nor above {} and up to {}"
                    .format(var, max_var, self.top))

    def check_models(self, literals, weights, holds):
        """The assignments of the inputs that extend to a model of the
        clauses are exactly those where `holds` accepts the weighted sum."""
        weights = weights or [1] * len(literals)
        with Solver(name="minisat22", bootstrap_with=self.clauses) as solver:
            for assignment in input_assignments(literals):
                expected = holds(weighted_sum(literals, weights, assignment))
                got = solver.solve(assumptions=as_assumptions(assignment))
                assert got == expected, (assignment, expected)


@pytest.fixture
def encoding():
    return Encoding


@pytest.fixture
def holds():
    return HOLDS


class RecordingConfig:
    """Stands for a PBLib configuration and records how it is set up."""

    def __init__(self, calls):
        self.calls = calls

    def __getattr__(self, name):
        return lambda *args: self.calls.append((name,) + args)


class SilentEncoder:
    """Stands for PBLib's encoder and clause store; encodes nothing."""

    def __init__(self, *args):
        pass

    def __getattr__(self, name):
        return lambda *args: 0 if name == "encode_both" else []


@pytest.fixture
def config_calls(monkeypatch):
    """The set-up calls made on every PBLib configuration, with PBLib's
    encoding itself replaced by a no-op."""
    from brantel.encoders.pb import encoder

    calls = []
    monkeypatch.setattr(encoder.pblib, "PBConfig", lambda: RecordingConfig(calls))
    for name in ("Pb2cnf", "VectorClauseDatabase"):
        monkeypatch.setattr(encoder.pblib, name, SilentEncoder)
    # A silent database must not be kept for the encodings of later tests.
    monkeypatch.setattr(encoder, "_spare_databases", [])
    return calls
