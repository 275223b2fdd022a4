"""An at-most-k constraint over weighted literals whose bound can only be
tightened, as the linear MaxSAT search needs it."""

from functools import reduce
from math import gcd
from numbers import Integral
from typing import List, Optional, Tuple

from brantel.encoders.pb import Encoder


def _check_integer_weights(weights):
    for weight in weights:
        if isinstance(weight, bool) or not isinstance(weight, Integral):
            raise ValueError(
                "Weights of an incremental at-most-k constraint must be integers, got {!r}.".format(weight))
        if weight < 0:
            raise ValueError(
                "Weights of an incremental at-most-k constraint cannot be negative, got {}.".format(weight))


def _check_bound(bound):
    if isinstance(bound, bool) or not isinstance(bound, Integral):
        raise ValueError("The bound of an incremental at-most-k constraint must be an integer, got {!r}.".format(bound))
    if bound < 0:
        raise ValueError("The bound of an incremental at-most-k constraint cannot be negative, got {}.".format(bound))


class IncrementalEncoder(object):
    """sum(weights[i] * literals[i]) <= bound, made tighter by ``extend``.

    ``get_init_clauses`` and ``extend`` return the pair (highest variable in
    use, clauses to add); auxiliary variables are numbered above
    ``max_var``. Unit weights (after dividing every weight by their common
    divisor) go through the incremental totalizer, other weights through
    PBLib's incremental constraint. An empty literal list needs no clause.
    """

    def __init__(self, literals: List[int], bound: int, weights: Optional[List[int]] = None, max_var: int = 0):
        literals = list(literals)
        weights = [1] * len(literals) if weights is None else list(weights)
        if len(weights) != len(literals):
            raise ValueError("An incremental at-most-k constraint needs one weight per literal: got {} literals and "
                             "{} weights.".format(len(literals), len(weights)))
        _check_integer_weights(weights)
        _check_bound(bound)
        # A literal of weight 0 never counts towards the sum.
        counted = [(literal, weight) for literal, weight in zip(literals, weights) if weight]
        self._literals = [literal for literal, _ in counted]
        self._divisor = reduce(gcd, (weight for _, weight in counted), 0) or 1
        self._weights = [weight // self._divisor for _, weight in counted]
        self._bound = bound // self._divisor
        self._largest_sum = sum(self._weights)
        self._top_var = max([max_var] + [abs(literal) for literal in literals])
        self._started = False
        self._context = None

    def get_init_clauses(self) -> Tuple[int, List[List[int]]]:
        if self._started:
            raise ValueError("The initial clauses of an incremental at-most-k constraint can be taken only once.")
        self._started = True
        # A bound that no assignment exceeds needs no clause. Building the
        # encoding later, at the first bound that forbids something, keeps
        # it as small as that bound: the linear search starts from the sum
        # of all weights, where an eager encoding would be the largest.
        if self._bound >= self._largest_sum:
            return self._top_var, []
        return self._encode(self._bound)

    def extend(self, bound: int) -> Tuple[int, List[List[int]]]:
        if not self._started:
            raise ValueError("An incremental at-most-k constraint must give its initial clauses before it is extended.")
        _check_bound(bound)
        bound //= self._divisor
        # A bound that is not tighter than the one in force forbids nothing new.
        if bound >= self._bound or bound >= self._largest_sum:
            return self._top_var, []
        if self._context is None:
            return self._encode(bound)
        self._bound = bound
        top_var, clauses = Encoder.extend_inc_at_most_k(self._context, bound)
        return self._raise_top_var(top_var), clauses

    def _encode(self, bound):
        # Unit weights count through the totalizer, others through PBLib.
        encoding = "totalizer" if all(weight == 1 for weight in self._weights) else "best"
        top_var, clauses, self._context = Encoder.init_inc_at_most_k(
            self._literals, bound=bound, weights=self._weights, max_var=self._top_var, encoding=encoding)
        self._bound = bound
        return self._raise_top_var(top_var), clauses

    def _raise_top_var(self, top_var):
        self._top_var = max(self._top_var, top_var)
        return self._top_var
