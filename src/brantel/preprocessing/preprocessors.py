# Unit propagation of CNF formulas under assumptions, and a queue of such
# formula-to-formula steps.

from brantel.solvers.sat import Glucose41
from brantel.formulas import CNF


def _propagate_clause(clause, propagated):
    reduced = []
    for literal in clause:
        if literal in propagated:
            return None
        if -literal not in propagated:
            reduced.append(literal)
    return reduced


def propagate(formula, assumptions):
    solver = Glucose41()
    solver.add_clauses(formula.clauses)
    sat, propagated = solver.propagate(assumptions)
    if not sat:
        return False
    propagated = set(propagated)
    all_sat = True
    propagated_formula = CNF()
    for clause in formula.clauses:
        reduced = _propagate_clause(clause, propagated)
        if reduced is not None:
            # Propagation without a conflict never falsifies a whole clause.
            assert reduced
            propagated_formula.add_clause(reduced)
            all_sat = False
    if all_sat:
        return True
    return propagated_formula


class PreProcessor(object):
    def __init__(self, formula):
        self.formula = formula
        self.steps = []

    def add_call(self, fn, args, kwargs):
        self.steps.append((fn, args, kwargs))

    @staticmethod
    def call_step(step, formula):
        fn, args, kwargs = step
        return fn(formula, *args, **kwargs)

    def propagate(self, assumptions):
        self.add_call(propagate, [assumptions], {})

    def process(self):
        formula = self.formula
        for step in self.steps:
            formula = self.call_step(step, formula)
            if isinstance(formula, bool):
                return formula
        return formula
