"""PBLib's weighted at-most-k encodings added straight into a solver of one
of the plug-in types, each clause as PBLib makes it, where the encoder front
hands them back as lists. The constraints, their checks, the configuration
PBLib gets and the clauses it makes, in order and numbering, are those of
the front; only the count of clauses comes back.

Over ten thousand literals an encoding is up to a million clauses, which as
Python lists cost more to make, walk into the solver and free than PBLib
takes to build them.

>>> from brantel.solvers.sat import Cadical
>>> solver = Cadical()
>>> at_most_k_into(solver, [1, 2, 3], 3, weights=[1, 2, 3], max_var=3, encoding="bdd")
(6, 5)
>>> solver.solve([1, 2]), solver.solve([1, 3])
(True, False)
"""
from typing import List, Optional, Tuple

from brantel.solvers.sat import quellon

from brantel.encoders.numbering import check_numbered
from .encoder import Encoder

_PBLIB = "PBLib"


class EncodingInterrupted(RuntimeError):
    """The solver's ``interrupt`` was requested before an encoding's clauses
    were all in it, before the call or while they went in: the build stopped
    there, as a search stops, and the clauses added before stay in the
    solver, which holds only part of the constraint. A constraint of
    ``init_inc_at_most_k_into`` cut short while tightening cannot be
    tightened again; one cut short in ``add_held_into`` keeps the clauses it
    did not add.

    >>> from brantel.solvers.sat import Cadical
    >>> solver = Cadical()
    >>> solver.interrupt()
    >>> try:
    ...     at_most_k_into(solver, [1, 2, 3], 3, weights=[1, 2, 3], max_var=3, encoding="bdd")
    ... except EncodingInterrupted as error:
    ...     print(error)
    The solver was interrupted while PBLib's clauses went into it; those added before stay in it.
    """


def _whole(answer):
    # The native road answers None where the solver's interrupt stopped it.
    if answer is None:
        raise EncodingInterrupted("The solver was interrupted while PBLib's clauses went into it; those added before "
                                  "stay in it.")
    return answer


def at_most_k_into(solver, literals: List[int], bound: int, weights: List[int], max_var: int,
                   encoding: str) -> Tuple[int, int]:
    """Add sum(weights * literals) <= bound to ``solver`` under PBLib's
    "bdd" or "binarymerge", as ``Encoder.at_most_k`` encodes it with those
    weights; returns the highest variable and the number of clauses added."""
    if all(weight == 1 for weight in weights):
        # The front counts unit weights with python-sat, not PBLib.
        raise ValueError("PBLib's clauses go straight into a solver only for weights other than 1, got all 1.")
    settled = Encoder._check_pb("<", literals, weights, bound, encoding)
    if settled is not None:
        solver.add_clauses(settled)
        return max_var, len(settled)
    top, added = _whole(quellon._pblib_at_most_into(solver, literals, weights, bound, max_var, encoding))
    return check_numbered(top, _PBLIB), added


def init_inc_at_most_k_into(solver, literals: List[int], bound: int, weights: Optional[List[int]], max_var: int,
                            encoding: str, hold: bool = False):
    """Add sum(weights * literals) <= bound to ``solver`` under PBLib's
    incremental "adder" (weights) or "card" (unit weights), as
    ``Encoder.init_inc_at_most_k`` encodes it; returns the highest
    variable, the number of clauses added and the constraint, which
    ``extend_inc_at_most_k_into`` tightens into the same solver. With
    ``hold``, the clauses counted stay in the constraint until
    ``add_held_into`` adds them, and are dropped with it otherwise."""
    Encoder._check_literals(literals)
    weights, _ = Encoder._check_inc_pb(literals, bound, weights, encoding)
    top, added, constraint = _whole(quellon._pblib_incremental_at_most_into(solver, literals, weights, bound, max_var,
                                                                             encoding, hold))
    return check_numbered(top, _PBLIB), added, constraint


def add_held_into(constraint) -> int:
    """Add the clauses a constraint of ``init_inc_at_most_k_into`` holds to
    its solver; returns their number."""
    return _whole(quellon._pblib_add_held(constraint))


def extend_inc_at_most_k_into(constraint, bound: int) -> Tuple[int, int]:
    """Tighten a constraint of ``init_inc_at_most_k_into`` to ``bound`` in
    its solver; returns the highest variable and the number of clauses
    added."""
    top, added = _whole(quellon._pblib_tighten_into(constraint, bound))
    return check_numbered(top, _PBLIB), added
