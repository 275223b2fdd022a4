"""An at-most-k constraint over weighted literals whose bound can only be
tightened, as the linear MaxSAT search needs it."""

from functools import reduce
from math import gcd
from numbers import Integral
from typing import List, Optional, Tuple

from brantel.encoders.pb import Encoder
from brantel.encoders.pb.extern.card import new_itotalizer
from brantel.encoders.room import BYTES_PER_CLAUSE, SOLVER_BYTES_PER_CLAUSE, check_room, fits_in_memory
from brantel.encoders.sizes import adder_size, binary_merge_size, card_network_size, pblib_bdd_most_size, totalizer_size
from brantel.internalutils.memory import memory_left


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


def _check_room(num_literals, bound, clauses, encoding, bytes_per_clause):
    # Checked before the encoder is called: PBLib ends the whole process
    # when it runs out of memory, and the search would lose its best model.
    check_room("An at-most-{} constraint over {} literals".format(bound, num_literals), clauses, encoding,
               memory_left(), bytes_per_clause)


# What building PBLib's cardinality network costs beyond its clauses,
# counted in totalizer clauses: the first network over a given number of
# literals takes 5 to 140 ms to build on a hundred-odd literals, a
# totalizer of eight thousand clauses 4 ms. On such constraints searches
# through a totalizer twice the network's size took half the time.
NETWORK_FIXED_COST = 10000

# Clauses that binary merges, one built for each bound, may add up to over
# a whole search; past it, the adder network counts the weights.
REENCODING_BUDGET = 2000000

# A relaxed merge (see _WeightedConstraint) counts the weights divided by
# the smallest power of two that brings the bound to this or below: on ten
# thousand literals that is a half at bounds of a few hundred, where calls
# through the adder alone took ten to forty seconds and take about one
# beside a merge of the halved weights; coarser divisions helped far less.
RELAXED_BOUND = 330

# Clauses that the relaxed merges of one search may add up to: the solver
# keeps every one of them. On ten thousand literals, searches under this
# budget peaked below 750 MB.
RELAXED_BUDGET = 2500000

# PBLib's binary merge gives wrong clauses, or brings the process down,
# once the weights sum to 2^31 or so; sums of up to 2^28 were checked sound.
# The adder counts in 64 bits.
LARGEST_MERGED_SUM = 2 ** 26


class _ClauseLists(object):
    """PBLib's encodings through the encoder front: each call returns the
    highest variable, the clauses as lists and their number. An incremental
    constraint made with ``hold`` is built whole, and its clauses join the
    caller's only with ``add_held``: the caller can weigh it first."""

    bytes_per_clause = BYTES_PER_CLAUSE
    # Lists reach the caller whole or not at all.
    cut_short = False

    @staticmethod
    def at_most_k(literals, bound, weights, top_var, encoding):
        top, clauses = Encoder.at_most_k(literals, bound, weights=weights, max_var=top_var, encoding=encoding)
        return top, clauses, len(clauses)

    @staticmethod
    def init_incremental(literals, bound, weights, top_var, encoding, hold=False):
        top, clauses, context = Encoder.init_inc_at_most_k(literals, bound=bound, weights=weights, max_var=top_var,
                                                           encoding=encoding)
        return top, clauses, len(clauses), context

    @staticmethod
    def add_held(context):
        pass  # the clauses travel with their lists

    @staticmethod
    def tighten(context, bound):
        top, clauses = Encoder.extend_inc_at_most_k(context, bound)
        return top, clauses, len(clauses)


class _IntoSolver(object):
    """PBLib's encodings added straight into ``solver``, a solver of one of
    the plug-in types: the same calls as ``_ClauseLists``, which return no
    clause left to add. ``cut_short`` tells that a call did not end, its
    solver's interrupt or an exception having stopped it: the solver then
    holds part of an encoding, over variables the constraint never learnt
    of."""

    # The solver's copy is made while PBLib builds the encoding.
    bytes_per_clause = BYTES_PER_CLAUSE + SOLVER_BYTES_PER_CLAUSE

    def __init__(self, solver):
        # Loaded only here: the encoders themselves load no solver plug-in.
        from brantel.encoders.pb import into_solver
        self._road, self._solver = into_solver, solver
        self.cut_short = False

    def _build(self, call, *arguments):
        try:
            return call(*arguments)
        except BaseException:
            self.cut_short = True
            raise

    def at_most_k(self, literals, bound, weights, top_var, encoding):
        top, added = self._build(self._road.at_most_k_into, self._solver, literals, bound, weights, top_var, encoding)
        return top, [], added

    def init_incremental(self, literals, bound, weights, top_var, encoding, hold=False):
        top, added, context = self._build(self._road.init_inc_at_most_k_into, self._solver, literals, bound, weights,
                                          top_var, encoding, hold)
        return top, [], added, context

    def add_held(self, context):
        self._build(self._road.add_held_into, context)

    def tighten(self, context, bound):
        top, added = self._build(self._road.extend_inc_at_most_k_into, context, bound)
        return top, [], added


class _Totalizer(object):
    """The outputs of a totalizer built for the bound in force; the tree
    itself is freed once its clauses are handed over."""

    def __init__(self, literals, bound, top_var):
        totalizer = new_itotalizer(literals, bound, top_var, "An at-most-{} constraint".format(bound))
        self.top_var = max(top_var, totalizer.cnf.nv)
        self.clauses = totalizer.cnf.clauses
        self._outputs = list(totalizer.rhs)
        totalizer.delete()
        self.clauses += self.tighten(bound)

    def tighten(self, bound):
        return [[-self._outputs[bound]]] if bound < len(self._outputs) else []


class _PBLibConstraint(object):
    """A PBLib incremental constraint under the named encoding."""

    def __init__(self, literals, weights, bound, top_var, encoding, road, hold=False):
        self._road = road
        top, self.clauses, self.size, self._context = road.init_incremental(literals, bound, weights, top_var,
                                                                            encoding, hold)
        self.top_var = max(top_var, top)

    def add_held(self):
        self._road.add_held(self._context)

    def tighten(self, bound):
        top, clauses, _ = self._road.tighten(self._context, bound)
        self.top_var = max(self.top_var, top)
        return clauses


class _WeightedConstraint(object):
    """Weighted literals counted by a binary merge of PBLib's built anew at
    each bound while the merges stay within ``REENCODING_BUDGET``, and by
    PBLib's incremental adder network from the first bound past it on, with
    a binary merge of the relaxed constraint beside it at each bound while
    those stay within ``RELAXED_BUDGET``; by PBLib's BDD, within the first
    budget too, at each bound where it is no larger than the merge."""

    def __init__(self, literals, weights, bound, top_var, road):
        self._literals, self._weights = literals, weights
        self._road = road
        self.top_var = top_var
        self._mergeable = sum(weights) <= LARGEST_MERGED_SUM
        self._merged = 0
        self._relaxed = 0
        self._adder = None
        self.clauses = self.tighten(bound)

    def tighten(self, bound):
        merge_size = binary_merge_size(self._weights, bound)
        bdd_size = pblib_bdd_most_size(self._weights, bound)
        if bdd_size is not None and 2 * bdd_size <= merge_size and self._merged + bdd_size <= REENCODING_BUDGET:
            # At small bounds PBLib's BDD is no larger than the merge, which
            # it builds of about half its estimate, and it takes a
            # fraction of the time: on ten thousand literals the merge for
            # a bound below 15 took a second, its BDD a twentieth. Being
            # exact, it stands in for the merge or the adder at this bound.
            return self._encode_anew(bound, "bdd")
        if self._adder is None and self._mergeable and self._merged + merge_size <= REENCODING_BUDGET:
            # The merge is not incremental, but the solver reasons through
            # it far better than through the adder or the counter PBLib can
            # tighten: building it again for each bound costs less than the
            # search saves. Earlier merges stay behind, forbidding no more
            # than the new one does.
            return self._encode_anew(bound, "binarymerge")
        if self._adder is None:
            _check_room(len(self._literals), bound, adder_size(self._weights, bound), "PBLib's adder network",
                        self._road.bytes_per_clause)
            self._adder = _PBLibConstraint(self._literals, self._weights, bound, self.top_var, "adder", self._road)
            clauses, self._adder.clauses = self._adder.clauses, None
        else:
            clauses = self._adder.tighten(bound)
        self.top_var = max(self.top_var, self._adder.top_var)
        return clauses + self._relaxed_merge(bound)

    def _encode_anew(self, bound, encoding):
        top, clauses, size = self._road.at_most_k(self._literals, bound, self._weights, self.top_var, encoding)
        self._merged += size
        self.top_var = max(self.top_var, top)
        return clauses

    def _relaxed_merge(self, bound):
        # The adder propagates a sum only once nearly all its inputs are
        # set, so on ten thousand literals the solver strayed for tens of
        # seconds at every bound it held. Dividing the weights by d and
        # rounding down gives sum(floor(w / d) * x) <= floor(bound / d),
        # which every assignment within the bound satisfies: its merge
        # forbids nothing the adder allows, and is small enough to build at
        # each bound. The relaxed weights must not all be 1, or PBLib counts
        # them with a cardinality encoding instead. Where memory is short,
        # the adder goes on alone.
        divisor = 2
        while bound // divisor > RELAXED_BOUND:
            divisor *= 2
        while bound >= divisor and 2 * divisor <= max(self._weights):
            relaxed = [(literal, weight // divisor) for literal, weight in zip(self._literals, self._weights)
                       if weight >= divisor]
            weights = [weight for _, weight in relaxed]
            # The estimate is about twice what PBLib builds for these.
            expected = binary_merge_size(weights, bound // divisor) // 2
            if sum(weights) <= LARGEST_MERGED_SUM and self._relaxed + expected <= RELAXED_BUDGET and \
                    fits_in_memory(expected, memory_left(), self._road.bytes_per_clause):
                top, clauses, size = self._road.at_most_k([literal for literal, _ in relaxed], bound // divisor,
                                                          weights, self.top_var, "binarymerge")
                self._relaxed += size
                self.top_var = max(self.top_var, top)
                return clauses
            divisor *= 2
        return []


class IncrementalEncoder(object):
    """sum(weights[i] * literals[i]) <= bound, made tighter by ``extend``.

    ``get_init_clauses`` and ``extend`` return the pair (highest variable in
    use, clauses to add); auxiliary variables are numbered above
    ``max_var``. Weights are first divided by their common divisor. The
    encoding is built at the first bound that forbids something, and of the
    encodings that python-sat and PBLib can tighten, the one with the fewest
    clauses for that bound is kept for unit weights: a totalizer counting up
    to the bound or a cardinality network, whose clauses count
    ``NETWORK_FIXED_COST`` more for the time PBLib takes to build one; each
    later tightening adds only a few clauses, and once the bound has fallen
    so far that a totalizer for it is half the network's size, such a
    totalizer takes over. Other weights get a binary merge of PBLib's for
    each bound while the merges stay moderate, and PBLib's adder network,
    tightened a few clauses at a time, beyond, beside which a merge of the
    weights divided by a power of two and rounded down is built at each
    bound, while those stay moderate too; at a bound small enough that
    PBLib's BDD is no larger than the merge, that BDD is built for it
    instead. An empty literal list needs no clause.

    With ``solver``, an object of one of the plug-in solver types, the
    clauses PBLib makes go straight into that solver as PBLib makes them
    and are not in the lists returned, which hold only the clauses left for
    the caller to add; the solver gets the same clauses, in the same order
    and numbering, as it would from the lists alone. A build that the
    solver's interrupt stops raises ``EncodingInterrupted`` (of
    ``brantel.encoders.pb.into_solver``); once a build was cut short, by
    that or by any exception, the solver holds part of an encoding and the
    constraint refuses to be tightened again.

    >>> encoder = IncrementalEncoder([1, 2, 3], bound=3, max_var=3)
    >>> encoder.get_init_clauses()
    (3, [])
    >>> top_var, clauses = encoder.extend(1)
    >>> encoder.extend(0)[1] != []
    True
    """

    def __init__(self, literals: List[int], bound: int, weights: Optional[List[int]] = None, max_var: int = 0, *,
                 solver=None):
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
        self._unit_weights = all(weight == 1 for weight in self._weights)
        self._top_var = max([max_var] + [abs(literal) for literal in literals])
        self._started = False
        self._encoding = None
        self._road = _ClauseLists if solver is None else _IntoSolver(solver)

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
        if self._road.cut_short:
            # Its variables are numbered above the highest one known here,
            # where the next encoding would number its own.
            raise RuntimeError("An encoding of this incremental at-most-k constraint was cut short in the solver, "
                               "which holds only part of it: the constraint cannot be tightened.")
        _check_bound(bound)
        bound //= self._divisor
        # A bound that is not tighter than the one in force forbids nothing new.
        if bound >= self._bound or bound >= self._largest_sum:
            return self._top_var, []
        if self._encoding is None:
            return self._encode(bound)
        if self._network_outgrown(bound):
            return self._install(_Totalizer(self._literals, bound, self._top_var), bound)
        self._bound = bound
        clauses = self._encoding.tighten(bound)
        self._top_var = max(self._top_var, self._encoding.top_var)
        return self._top_var, clauses

    def _network_outgrown(self, bound):
        # A cardinality network sorts up to the bound it was built for, far
        # above the bounds the search reaches near the optimum. Once a
        # totalizer for the bound in force needs half the network's clauses
        # or fewer, a new one takes over: on ten thousand literals, single
        # calls at bounds near ten took seconds to tens of seconds through
        # the network and well under a second through the totalizer, and at
        # half the size building it costs less than a call. The network
        # stays behind, forbidding no more than the totalizer does.
        network = self._encoding
        return isinstance(network, _PBLibConstraint) and self._unit_weights and \
            2 * totalizer_size(len(self._literals), bound) <= network.size

    def _encode(self, bound):
        return self._install(self._smallest_encoding(bound), bound)

    def _install(self, encoding, bound):
        # The encoding keeps only what tightening needs; the clauses are the
        # caller's from here on.
        clauses, encoding.clauses = encoding.clauses, None
        self._encoding = encoding
        self._bound = bound
        self._top_var = max(self._top_var, encoding.top_var)
        return self._top_var, clauses

    def _smallest_encoding(self, bound):
        literals, weights, top_var = self._literals, self._weights, self._top_var
        if self._unit_weights:
            # A cardinality network grows as n log^2 k, a totalizer as n k:
            # the totalizer wins only for small bounds, which its size
            # formula tells without building it. The network counts its
            # clauses plus its fixed cost, so no network is worth building
            # beside a totalizer smaller than that cost.
            totalizer = totalizer_size(len(literals), bound)
            if bound < 2 or totalizer < NETWORK_FIXED_COST:
                return _Totalizer(literals, bound, top_var)
            # The network's estimate is below its real size, and a totalizer
            # is larger than the estimate: this refuses only what cannot fit.
            _check_room(len(literals), bound, min(totalizer, card_network_size(len(literals), bound)),
                        "a cardinality network or a totalizer", self._road.bytes_per_clause)
            # Held until it is weighed: a network that loses must not have
            # reached the solver, whose variables the totalizer then numbers.
            network = _PBLibConstraint(literals, None, bound, top_var, "card", self._road, hold=True)
            if totalizer < network.size + NETWORK_FIXED_COST:
                return _Totalizer(literals, bound, top_var)
            network.add_held()
            return network
        return _WeightedConstraint(literals, weights, bound, top_var, self._road)
