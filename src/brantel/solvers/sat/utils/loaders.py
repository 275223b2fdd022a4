"""The check of a solver's model against the formula it was asked about."""
import numbers
from typing import List, Optional, Union


def _is_missing_cost(cost):
    return cost is None or (isinstance(cost, numbers.Real) and cost != cost)


def _satisfied(clause, assignment):
    return any(literal in assignment for literal in clause)


def _verify(model: List[int], formula, cost: Optional[Union[int, float]] = None) -> bool:
    """Whether `model` (a list of non-zero literals) is a solution of `formula`.

    For a CNF every clause must hold a literal of the model. For a WCNF every
    hard clause must, and `cost` must equal the sum of the weights of the soft
    clauses that hold none; without a cost (None or NaN) only the hard clauses
    are checked. A model that holds 0 or a literal together with its negation
    is no model.
    """
    from brantel.formulas import CNF, WCNF
    from brantel.formulas.wcnf import _weight_sum
    assignment = set(model)
    if 0 in assignment or any(-literal in assignment for literal in assignment):
        return False
    if isinstance(formula, WCNF):
        if not all(_satisfied(clause, assignment) for clause in formula.hard_clauses):
            return False
        if _is_missing_cost(cost):
            return True
        falsified = _weight_sum(weight for weight, clause in formula.soft_clauses if not _satisfied(clause, assignment))
        return bool(falsified == cost)
    if isinstance(formula, CNF):
        return all(_satisfied(clause, assignment) for clause in formula.clauses)
    raise TypeError("Expected a CNF or WCNF formula, but found " + str(type(formula)))
