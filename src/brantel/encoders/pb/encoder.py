import numbers
from collections.abc import Iterable, Mapping
from contextlib import contextmanager
from typing import List, Optional, Tuple, Union

from pypblib import pblib

# Not used here: the import makes the formulas package a requirement of
# loading the encoders.
from brantel.formulas import CNF  # noqa: F401
from brantel.internalutils.kinds import is_empty, type_name

from brantel.encoders.numbering import check_numbered
from brantel.encoders.room import (BYTES_PER_CLAUSE, BYTES_PER_COMPARATOR, PYSAT_BYTES_PER_CLAUSE, UNCHECKED_CLAUSES,
                                   check_room, check_room_now, fits_in_memory)
from brantel.encoders.sizes import (pblib_atmost_least_size, pblib_binary_merge_value, pblib_card_network_least_size,
                                    pblib_least_size, pblib_sorting_network_least_comparators,
                                    pblib_sorting_network_most_comparators, pysat_atmost_size)
from brantel.internalutils.memory import memory_left

from . import _pblib_references
from .extern.card import (EncType, CardEnc, ITotalizer, UnsupportedBound, append_checked, ctrl_c_left_to_interpreter,
                          new_itotalizer)

# "best" keeps PBLib's default clause limit, under which PBLib may switch to
# another encoding for large constraints; an encoding named by the caller was
# chosen on purpose, so the limit is lifted to keep it.
MAX_CLAUSES_PER_CONSTRAINT = 2147483647

# PBLib's own limit, which "best" keeps: an encoding with more clauses is
# not chosen.
_PBLIB_CLAUSE_LIMIT = 1000000


# The libraries named when their auxiliary variables pass 32 bits.
_PYSAT, _PBLIB = "python-sat's cardinality encoder", "PBLib"


def _card_top_var(ret, top_id):
    # For a bound that needs no clause the cardinality library reports 0 (or
    # its largest literal) as the highest variable, below the variables the
    # caller already uses; numbering new variables from there would reuse them.
    return max(check_numbered(ret.nv, _PYSAT), top_id)


# Emptied clause databases kept for the next encodings, one for each
# encoding under way at once: PBLib's binding never runs a database's
# destructor, so each database made kept the room of every clause it had
# held for the life of the process, 1.5 MB after an encoding of sixty
# thousand clauses, and a loop over such encodings ran out of memory.
_spare_databases = []


def _encoded_clauses(encode):
    """The clauses that ``encode(database)`` adds to an empty PBLib clause
    database, as lists of the caller's own."""
    try:
        database = _spare_databases.pop()
    except IndexError:
        # A database reads of its configuration only whether to drop
        # repeated literals, which no encoding here asks for.
        database = pblib.VectorClauseDatabase(pblib.PBConfig())
    try:
        encode(database)
        # PBLib's binding leaks a reference on each clause and literal it
        # hands out, so every encoding would stay in memory for good. The
        # module gives the references back (and does nothing for a binding
        # that counts right).
        clauses = database.get_clauses()
        _pblib_references.release(clauses)
        return clauses
    finally:
        # Also after a failed encoding, whose clauses would otherwise join
        # the next one's.
        database.clear_database()
        _spare_databases.append(database)


_SMALLEST_INT64, _LARGEST_INT64 = -2 ** 63, 2 ** 63 - 1


def _check_pblib_range(weights, bounds):
    # PBLib's binding would refuse such a number, or a float, with only
    # "parameter must be an int and a long", naming neither the number nor
    # the limit.
    for kind, numbers in (("weight", weights), ("bound", bounds)):
        for number in numbers:
            if type(number) is float:
                raise TypeError("Weights and bounds of a pseudo-Boolean encoding must be ints for PBLib, got the {} "
                                "{!r}.".format(kind, number))
            if type(number) is int and not _SMALLEST_INT64 <= number <= _LARGEST_INT64:
                raise TypeError("Weights and bounds of a pseudo-Boolean encoding must fit PBLib's signed 64-bit "
                                "integers, got the {} {}.".format(kind, number))


# Beyond its weights and bounds, PBLib sums them in the same 64 bits while
# it normalises a constraint: it sums the weights, a negative weight moves
# the bound by its magnitude, and one side of a comparison is negated whole.
# Where one of those sums passes the range, it wraps, and the clauses forbid
# what the constraint allows or the other way round.
def _settled_beyond_pblib_sums(weights, bounds):
    """None where PBLib can count the constraint, which ``bounds`` gives as
    (at_least, bound) pairs; otherwise the clauses of a constraint that the
    weights can never break ([]) or never meet ([[]]), or OverflowError."""
    if _pblib_sums_fit(weights, bounds):
        return None
    lowest = sum(weight for weight in weights if weight < 0)
    highest = sum(weight for weight in weights if weight > 0)
    always = [bound <= lowest if at_least else bound >= highest for at_least, bound in bounds]
    never = [bound > highest if at_least else bound < lowest for at_least, bound in bounds]
    if any(never):
        return [[]]
    if all(always):
        return []
    raise OverflowError(_sums_beyond_pblib("A pseudo-Boolean encoding", weights, bounds))


def _pblib_sums_fit(weights, bounds):
    negative = -sum(weight for weight in weights if weight < 0)
    positive = sum(weight for weight in weights if weight > 0)
    if positive + negative > _LARGEST_INT64:
        return False
    # The bound, negated, and moved by the negative weights of either side.
    return all(-_LARGEST_INT64 <= number <= _LARGEST_INT64
               for _, bound in bounds for number in (bound, bound + negative, positive - bound))


def _sums_beyond_pblib(encoding, weights, bounds):
    return "{} through PBLib counts in signed 64-bit integers: the weights' magnitudes sum to {} and, with the " \
        "bound {}, pass 2^63 - 1.".format(encoding, sum(abs(weight) for weight in weights),
                                          max((bound for _, bound in bounds), key=abs))


# PBLib's binary merge allows sums above the bound, or brings the process
# down, once the weights sum to about 2^31; sums up to 2^28 were checked
# sound by brute force.
_LARGEST_BINARY_MERGE_SUM = 2 ** 28


def _check_binary_merge_sum(weights, encoding):
    if encoding != "binarymerge":
        return
    magnitudes = sum(abs(weight) for weight in weights)
    if magnitudes > _LARGEST_BINARY_MERGE_SUM:
        raise ValueError("PBLib's binary merge miscounts weights whose magnitudes sum past 2^28, got weights that sum "
                         "to {}: the adder and bdd encodings count them right.".format(magnitudes))


def _describe_bounds(bounds, num_literals, literals="literals"):
    kinds = ["at-least-{}" if at_least else "at-most-{}" for at_least, _ in bounds]
    if len(bounds) == 2 and bounds[0][1] == bounds[1][1] and bounds[0][0] != bounds[1][0]:
        kinds = ["exactly-{}"]
    named = " and ".join(("an " + kind).format(bound) for kind, (_, bound) in zip(kinds, bounds))
    return "{}{} constraint over {} {}".format(named[0].upper(), named[1:], num_literals, literals)


def _check_card_arguments(literals, bounds):
    # python-sat would refuse these from deep inside its encoder, with a
    # message that names neither the constraint nor the value.
    for bound in bounds:
        if type(bound) is float:
            raise TypeError("The bound of a cardinality constraint must be an int, got {!r}.".format(bound))
    # python-sat says only "integer expected" of a numpy int or a text.
    if not all(map(int.__instancecheck__, literals)):
        raise TypeError("Literals must be an integers list." + _found_instead(literals, (int, bool)))
    _check_no_literal_zero(literals)


def _check_card_constraint(literals, bounds, encoding, comparator, bound, operation):
    # What both unweighted roads check before python-sat is called, for the
    # (at_least, bound) pairs it encodes; the encoding name check comes
    # first, with the comparator, bound and operation it names.
    Encoder._check_card_encoding_type(encoding, comparator, bound, operation)
    _check_card_arguments(literals, [limit for _, limit in bounds])
    _check_card_bounds(len(literals), bounds)
    _check_card_room(len(literals), bounds, Encoder.cardenc[encoding])


def _check_card_bounds(num_literals, bounds):
    # python-sat refuses these with only "Wrong bound: {}", naming neither
    # the constraint nor what it takes.
    for at_least, bound in bounds:
        if at_least and bound > num_literals:
            raise ValueError("Wrong bound: {}. An at-least-k constraint with k = {} over {} literals never holds: "
                             "python-sat's cardinality encodings take at-least bounds up to the number of "
                             "literals.".format(bound, bound, num_literals))
        if not at_least and bound < 0:
            raise ValueError("Wrong bound: {}. An at-most-k constraint with k = {} over {} literals never holds: "
                             "python-sat's cardinality encodings take at-most bounds from 0 on.".format(
                                 bound, bound, num_literals))


def _unit_weights(weights) -> bool:
    """Whether a constraint is a cardinality one: no weights, or every
    weight 1."""
    if is_empty(weights):
        return True
    if not isinstance(weights, Iterable):
        # Most often the highest variable, given by position in the place of
        # the weights.
        hint = "; max_var is given by keyword, as max_var={!r}".format(weights) if isinstance(weights, int) else ""
        raise TypeError("The weights are a list of numbers, one per literal, found {!r} of type {}{}".format(
            weights, type_name(weights), hint))
    return all(weight == 1 for weight in weights)


def _found_instead(values, allowed) -> str:
    """Where a list first holds a value of another type than `allowed`,
    when that value is a number of a library such as numpy, which the
    message "must be an integers list" would seem to refuse as a number;
    empty otherwise."""
    for position, value in enumerate(values):
        if type(value) not in allowed:
            if not isinstance(value, numbers.Number) or type(value).__module__ == "builtins":
                return ""
            return (" Found {!r} of type {} at position {}; int() or float() converts a number, and an array's "
                    "tolist() every number in it.".format(value, type_name(value), position))
    return ""


def _check_no_literal_zero(literals):
    # 0 is no DIMACS literal: in a clause it would read as its end.
    if 0 in literals:
        raise ValueError("Literal 0 is not a valid literal.")


def _check_card_room(num_literals, bounds, encoding):
    # python-sat's encoder ends the whole process when an allocation fails
    # inside it. Its sizes are exact or unknown, and an unknown one is let
    # through: nothing that fits is refused.
    name = _PYSAT_ENCODING_NAMES[encoding]
    clauses = 0
    for at_least, bound in bounds:
        size = pysat_atmost_size(num_literals, num_literals - bound if at_least else bound, name)
        if size is None:
            return
        clauses += size
    check_room_now(lambda: _describe_bounds(bounds, num_literals), clauses, "python-sat's {} encoding".format(name),
                   PYSAT_BYTES_PER_CLAUSE)


def _check_pb_room(describe, literals, weights, at_most_bounds, encoding):
    # PBLib ends the whole process when an allocation fails inside it. A
    # lower estimate for the at-most bounds it encodes is measured, and a
    # constraint whose size is unknown is let through: nothing that fits is
    # refused. PBLib joins a repeated variable's weights into one, which
    # the estimates do not count.
    if not all(type(weight) is int and weight > 0 for weight in weights):
        return
    if len({abs(literal) for literal in literals}) < len(literals):
        return
    if encoding == "best":
        _check_pblib_best_room(describe, weights, at_most_bounds)
    elif encoding == "sortnetwork":
        beyond = _sorting_network_beyond_memory(weights, at_most_bounds)
        if beyond is not None:
            comparators, bytes_left = beyond
            check_room(describe(), comparators, "PBLib's sortnetwork encoding", bytes_left, BYTES_PER_COMPARATOR,
                       "comparators")
    else:
        clauses = pblib_least_size(weights, at_most_bounds, encoding)
        if clauses is not None:
            check_room_now(describe, clauses, "PBLib's {} encoding".format(encoding), BYTES_PER_CLAUSE)


def _sorting_network_beyond_memory(weights, at_most_bounds):
    # The comparators of PBLib's weighted sorting network and the bytes left,
    # where they cannot fit in those; otherwise None. Its base is
    # searched for only where the most the network may have does not fit.
    most = pblib_sorting_network_most_comparators(weights, at_most_bounds)
    if most < UNCHECKED_CLAUSES:
        return None
    bytes_left = memory_left()
    if fits_in_memory(most, bytes_left, BYTES_PER_COMPARATOR):
        return None
    comparators = pblib_sorting_network_least_comparators(weights, at_most_bounds)
    if comparators is None or fits_in_memory(comparators, bytes_left, BYTES_PER_COMPARATOR):
        return None
    return comparators, bytes_left


def _check_pblib_best_room(describe, weights, at_most_bounds):
    # PBLib's "best" builds its BDD where that has fewer clauses than the
    # limit and than the binary merge's own estimate, its binary merge where
    # that estimate is below the limit, and its sorting network otherwise
    # (its adder never wins). It is refused only when the network cannot
    # fit and each of the others cannot be chosen or cannot fit either. The
    # size of its BDD for two bounds at once is not known.
    if len(at_most_bounds) != 1:
        return
    beyond = _sorting_network_beyond_memory(weights, at_most_bounds)
    if beyond is None:
        return
    comparators, bytes_left = beyond
    bound = at_most_bounds[0]
    bdd = pblib_atmost_least_size(weights, bound, "bdd")
    if bdd < _PBLIB_CLAUSE_LIMIT - 1 and fits_in_memory(bdd, bytes_left):
        return
    if (pblib_binary_merge_value(weights, bound) < _PBLIB_CLAUSE_LIMIT - 1
            and fits_in_memory(pblib_atmost_least_size(weights, bound, "binarymerge"), bytes_left)):
        return
    check_room(describe(), comparators, "PBLib's best encoding, which builds its sorting network here (its BDD and "
               "binary merge cannot be chosen or cannot fit either)", bytes_left, BYTES_PER_COMPARATOR, "comparators")


def _check_inc_pblib_room(literals, weights, bound, encoding, cl_type):
    def describe():
        return "An incremental at-most-{} constraint over {} {}".format(
            bound, len(literals), "weighted literals" if cl_type == "PB" else "literals")

    # The incremental "best" chooses by other rules than the encoder front's.
    if cl_type == "PB" and encoding != "best":
        _check_pb_room(describe, literals, weights, [bound], encoding)
    elif cl_type == "AMK" and encoding == "card":
        check_room_now(describe, pblib_card_network_least_size(len(literals), bound),
                       "PBLib's cardinality network", BYTES_PER_CLAUSE)


# python-sat encodes at-least bounds from 2 to two below the number of
# literals with none of these.
_PYSAT_EXTREME_BOUNDS_ONLY = (EncType.pairwise, EncType.bitwise, EncType.ladder)


@contextmanager
def _naming_unsupported_bound(num_literals, bound, encoding):
    # python-sat's refusal reads only "(its number for the encoding, bound)".
    try:
        yield
    except UnsupportedBound as error:
        takers = [name for name, number in Encoder.cardenc.items() if number not in _PYSAT_EXTREME_BOUNDS_ONLY]
        raise UnsupportedBound(
            "{}: an at-least-{} constraint over {} literals cannot be encoded with \"{}\", which takes at-least "
            "bounds up to 1 or from {} on; {} take it".format(
                error, bound, num_literals, encoding, num_literals - 1, ", ".join(takers))) from error


# The (at_least, bound) pairs each comparison stands for; python-sat
# encodes "=" as at least, then at most.
_COMPARATOR_BOUNDS = {
    "<": lambda bound: [(False, bound)],
    ">": lambda bound: [(True, bound)],
    "=": lambda bound: [(True, bound), (False, bound)],
}


class PBIncrementalContext(object):
    def __init__(self, incr_constraint, aux_var, config, bound):
        self.incr_constraint = incr_constraint
        self.aux_var = aux_var
        self.config = config
        self.init_bound = bound


class Encoder(object):
    """Static front of the cardinality and pseudo-Boolean encodings.

    Every encoding operation takes DIMACS literals, numbers the auxiliary
    variables it needs from ``max_var + 1`` upwards and returns the pair
    (new highest variable, list of clauses). Constraints without weights, or
    with unit weights only, go to python-sat's cardinality module; weighted
    ones go to PBLib.

    >>> from brantel.encoders.pb import Encoder
    >>> Encoder.at_most_one([1, 2, 3], encoding="pairwise")
    (3, [[-1, -2], [-1, -3], [-2, -3]])
    >>> top, clauses = Encoder.at_most_k([1, 2, 3, 4], 2, encoding="seqcounter")
    >>> top > 4
    True
    """

    cardenc = {
        "best": EncType.seqcounter,
        "pairwise": EncType.pairwise,
        "seqcounter": EncType.seqcounter,
        "sortnetwrk": EncType.sortnetwrk,
        "cardnetwrk": EncType.cardnetwrk,
        "bitwise": EncType.bitwise,
        "ladder": EncType.ladder,
        "totalizer": EncType.totalizer,
        "mtotalizer": EncType.mtotalizer,
        "kmtotalizer": EncType.kmtotalizer,
    }

    pbenc = {
        "best": pblib.PB_BEST,
        "bdd": pblib.PB_BDD,
        "seqcounter": pblib.PB_SWC,
        "sortnetwork": pblib.PB_SORTINGNETWORKS,
        "adder": pblib.PB_ADDER,
        "binarymerge": pblib.PB_BINARY_MERGE,
    }

    inc_pbenc = {
        "best": pblib.PB_BEST,
        "seqcounter": pblib.PB_SWC,
        "adder": pblib.PB_ADDER,
    }

    amoenc = {
        "best": pblib.AMO_BEST,
        "nested": pblib.AMO_NESTED,
        "bdd": pblib.AMO_BDD,
        "bimander": pblib.AMO_BIMANDER,
        "commander": pblib.AMO_COMMANDER,
        "kproduct": pblib.AMO_KPRODUCT,
        "binary": pblib.AMO_BINARY,
        "pairwise": pblib.AMO_PAIRWISE,
    }

    amkenc = {
        "best": pblib.AMK_BEST,
        "bdd": pblib.AMK_BDD,
        "card": pblib.AMK_CARD,
    }

    pbcomp = {
        "<": pblib.LEQ,
        ">": pblib.GEQ,
        "=": pblib.BOTH,
    }

    card_at_k_method = {
        "<": CardEnc.atmost,
        ">": CardEnc.atleast,
        "=": CardEnc.equals,
    }

    error_not_supported = {
        "<": "AMK",
        "=": "EQUAL if bound greater than 1",
        "<>": "RANGE if leq bound greater than 1",
    }

    @staticmethod
    def pb_encodings() -> List[str]:
        """Names accepted for weighted constraints."""
        return list(Encoder.pbenc)

    @staticmethod
    def card_encodings() -> List[str]:
        """Names accepted for unweighted (cardinality) constraints."""
        return list(Encoder.cardenc)

    @staticmethod
    def get_incremental_pb_encodings() -> List[str]:
        """Names accepted for weighted incremental constraints."""
        return list(Encoder.inc_pbenc)

    @staticmethod
    def get_incremental_amo_encodings() -> List[str]:
        """Names accepted for unweighted incremental constraints of bound 1."""
        return list(Encoder.amoenc) + ["totalizer"]

    @staticmethod
    def get_incremental_amk_encodings() -> List[str]:
        """Names accepted for unweighted incremental constraints of other bounds."""
        return list(Encoder.amkenc) + ["totalizer"]

    @staticmethod
    def get_max_var(literals: List[int]) -> int:
        """The highest variable among the literals."""
        return max(abs(literal) for literal in literals)

    @staticmethod
    def at_most_one(literals: List[int], weights: Optional[List[int]] = None,
                    max_var: Optional[int] = None,
                    encoding: str = "best") -> Tuple[int, List[List[int]]]:
        """Encode sum(weights * literals) <= 1."""
        return Encoder._at_K("<", literals, weights, 1, max_var, encoding)

    @staticmethod
    def at_least_one(literals: List[int], weights: Optional[List[int]] = None,
                     max_var: Optional[int] = None,
                     encoding: str = "best") -> Tuple[int, List[List[int]]]:
        """Encode sum(weights * literals) >= 1."""
        return Encoder._at_K(">", literals, weights, 1, max_var, encoding)

    @staticmethod
    def exactly_one(literals: List[int], weights: Optional[List[int]] = None,
                    max_var: Optional[int] = None,
                    encoding: str = "best") -> Tuple[int, List[List[int]]]:
        """Encode sum(weights * literals) == 1."""
        return Encoder._at_K("=", literals, weights, 1, max_var, encoding)

    @staticmethod
    def at_most_k(literals: List[int], bound: int,
                  weights: Optional[List[int]] = None,
                  max_var: Optional[int] = None,
                  encoding: str = "best") -> Tuple[int, List[List[int]]]:
        """Encode sum(weights * literals) <= bound."""
        return Encoder._at_K("<", literals, weights, bound, max_var, encoding)

    @staticmethod
    def at_least_k(literals: List[int], bound: int,
                   weights: Optional[List[int]] = None,
                   max_var: Optional[int] = None,
                   encoding: str = "best") -> Tuple[int, List[List[int]]]:
        """Encode sum(weights * literals) >= bound."""
        return Encoder._at_K(">", literals, weights, bound, max_var, encoding)

    @staticmethod
    def exactly_k(literals: List[int], bound: int,
                  weights: Optional[List[int]] = None,
                  max_var: Optional[int] = None,
                  encoding: str = "best") -> Tuple[int, List[List[int]]]:
        """Encode sum(weights * literals) == bound."""
        return Encoder._at_K("=", literals, weights, bound, max_var, encoding)

    @staticmethod
    def range_k1_k2(literals: List[int], leqbound: int, geqbound: int,
                    weights: Optional[List[int]] = None,
                    max_var: Optional[int] = None,
                    encoding: str = "best") -> Tuple[int, List[List[int]]]:
        """Encode geqbound <= sum(weights * literals) <= leqbound: the upper
        bound (k1) comes first. Bounds the other way round encode an empty
        range, whose clauses no assignment satisfies.

        >>> from brantel.encoders.pb import Encoder
        >>> from brantel.solvers.sat import Cadical
        >>> top, clauses = Encoder.range_k1_k2([1, 2, 3], 2, 1)   # 1 <= sum <= 2
        >>> solver = Cadical()
        >>> solver.add_clauses(clauses)
        >>> solver.solve([1, 2, 3]), solver.solve([-1, -2, -3]), solver.solve([1, -2, 3])
        (False, False, True)
        """
        if not max_var:
            max_var = Encoder.get_max_var(literals)
        if _unit_weights(weights):
            _check_card_constraint(literals, [(True, geqbound), (False, leqbound)], encoding, "<", leqbound, "<>")
            card_encoding = Encoder.cardenc[encoding]
            with ctrl_c_left_to_interpreter():
                with _naming_unsupported_bound(len(literals), geqbound, encoding):
                    ret_geq = Encoder.card_at_k_method[">"](
                        lits=literals, bound=geqbound, top_id=max_var,
                        encoding=card_encoding)
                geq_top_var = _card_top_var(ret_geq, max_var)
                ret_leq = Encoder.card_at_k_method["<"](
                    lits=literals, bound=leqbound, top_id=geq_top_var,
                    encoding=card_encoding)
            tmp_top_var = max(geq_top_var, check_numbered(ret_leq.nv, _PYSAT))
            return tmp_top_var, ret_geq.clauses + ret_leq.clauses
        Encoder._check_pb_encoding(encoding)
        Encoder._check_literals(literals)
        Encoder._check_weights(weights, literals)
        _check_pblib_range(weights, [leqbound, geqbound])
        settled = _settled_beyond_pblib_sums(weights, [(True, geqbound), (False, leqbound)])
        if settled is not None:
            return max_var, settled
        _check_binary_merge_sum(weights, encoding)
        _check_pb_room(lambda: _describe_bounds([(True, geqbound), (False, leqbound)], len(literals),
                                                "weighted literals"),
                       literals, weights, [sum(weights) - geqbound, leqbound], encoding)
        config = pblib.PBConfig()
        if encoding != "best":
            config.set_max_clause_per_constraint(MAX_CLAUSES_PER_CONSTRAINT)
        enc = Encoder.pbenc[encoding]
        config.set_PB_Encoder(enc)
        pb2cnf = pblib.Pb2cnf(config)
        formula = []
        top_var = pb2cnf.encode_both(weights, literals, leqbound, geqbound,
                                     formula, max_var + 1)
        # This road builds the clause lists itself, with the same spare
        # references as the clause database's.
        _pblib_references.release(formula)
        return check_numbered(top_var, _PBLIB), formula

    @staticmethod
    def _at_K(comparator, literals, weights, bound, max_var, encoding):
        if not max_var:
            max_var = Encoder.get_max_var(literals)
        if _unit_weights(weights):
            _check_card_constraint(literals, _COMPARATOR_BOUNDS[comparator](bound), encoding, comparator, bound,
                                   comparator)
            with ctrl_c_left_to_interpreter(), _naming_unsupported_bound(len(literals), bound, encoding):
                ret = Encoder.card_at_k_method[comparator](
                    lits=literals, bound=bound, top_id=max_var,
                    encoding=Encoder.cardenc[encoding])
            return _card_top_var(ret, max_var), ret.clauses
        Encoder._check_pb_encoding(encoding)
        return Encoder._encode_pb(comparator, bound=bound, literals=literals,
                                  weights=weights, max_var=max_var,
                                  encoding=encoding)

    @staticmethod
    def _append_unit_bounds(clauses, literals, bounds, prefixes, max_var):
        """The clauses of at_least_k (when at_least) or at_most_k of the
        literals for each (at_least, bound) of `bounds` in turn, with no
        weights and the default encoding, each encoded from the highest
        variable the one before left, appended to `clauses` with that
        bound's prefix in front of each; returns the highest variable. For
        literals and bounds the caller has checked: a non-empty list of
        non-zero ints, none of whose variables is above max_var, and bounds
        from 0 (1 for at_least) to the number of literals. The same results,
        without the checks and passes of the public road.

        >>> clauses = []
        >>> Encoder._append_unit_bounds(clauses, [1, 2], [(True, 2)], [-3], 3), clauses
        (3, [[-3, 1], [-3, 2]])
        """
        _check_card_room(len(literals), bounds, Encoder.cardenc["best"])
        return append_checked(clauses, literals, bounds, prefixes, max_var, Encoder.cardenc["best"])

    @staticmethod
    def _check_pb(comparator, literals, weights, bound, encoding):
        """What is checked before PBLib encodes a weighted constraint: None
        where PBLib can count it, otherwise the clauses of a constraint
        settled beyond PBLib's sums (see _settled_beyond_pblib_sums)."""
        Encoder._check_literals(literals)
        Encoder._check_weights(weights, literals)
        _check_pblib_range(weights, [bound])
        bounds = _COMPARATOR_BOUNDS[comparator](bound)
        settled = _settled_beyond_pblib_sums(weights, bounds)
        if settled is not None:
            return settled
        _check_binary_merge_sum(weights, encoding)
        _check_pb_room(lambda: _describe_bounds(bounds, len(literals), "weighted literals"), literals, weights,
                       [sum(weights) - limit if at_least else limit for at_least, limit in bounds], encoding)
        return None

    @staticmethod
    def _encode_pb(comparator, literals, weights, bound, max_var, encoding):
        settled = Encoder._check_pb(comparator, literals, weights, bound, encoding)
        if settled is not None:
            return max_var, settled
        wlits = [pblib.WeightedLit(literal, weight)
                 for literal, weight in zip(literals, weights)]
        constr = pblib.PBConstraint(wlits, Encoder.pbcomp[comparator], bound)
        aux_var = pblib.AuxVarManager(max_var + 1)
        config = pblib.PBConfig()
        if encoding != "best":
            config.set_max_clause_per_constraint(MAX_CLAUSES_PER_CONSTRAINT)
        config.set_PB_Encoder(Encoder.pbenc[encoding])
        pb2cnf = pblib.Pb2cnf(config)
        clauses = _encoded_clauses(lambda database: pb2cnf.encode(constr, database, aux_var))
        return check_numbered(aux_var.get_biggest_returned_auxvar(), _PBLIB), clauses

    @staticmethod
    def init_inc_at_most_k(literals, bound=1, weights=None, max_var=None,
                           encoding="best") -> Tuple[
                               int, List[List[int]],
                               Union[ITotalizer, PBIncrementalContext]]:
        """Encode sum(weights * literals) <= bound so that the bound can later
        be tightened with ``extend_inc_at_most_k``; returns the highest
        variable, the clauses and the context to extend."""
        if not max_var:
            max_var = Encoder.get_max_var(literals)
        Encoder._check_literals(literals)
        if encoding == "totalizer":
            if not _unit_weights(weights):
                raise ValueError("Incremental Totalizer not supported for "
                                 "pseudo boolean encodings.")
            return Encoder._init_inc_totalizer(literals, bound, max_var)
        weights, cl_type = Encoder._check_inc_pb(literals, bound, weights, encoding)
        config = Encoder._setup_inc_config(encoding, cl_type)
        wls = [pblib.WeightedLit(literal, weight)
               for literal, weight in zip(literals, weights)]
        i_const = pblib.IncPBConstraint(wls, pblib.LEQ, bound)
        aux_var = pblib.AuxVarManager(max_var + 1)
        pb2cnf = pblib.Pb2cnf(config)
        clauses = _encoded_clauses(lambda database: pb2cnf.encode_inc_initial(i_const, database, aux_var))
        context = PBIncrementalContext(i_const, aux_var, config, bound)
        return check_numbered(aux_var.get_biggest_returned_auxvar(), _PBLIB), clauses, context

    @staticmethod
    def _check_inc_pb(literals, bound, weights, encoding):
        """What is checked before PBLib encodes an incremental constraint of
        checked literals under a PBLib encoding; returns the weights and
        the constraint type its configuration is set for ("PB", "AMO" or
        "AMK")."""
        cl_type = "PB"
        if _unit_weights(weights):
            weights = [1] * len(literals)
            if bound == 1:
                cl_type = "AMO"
                Encoder._check_inc_amo_encoding(encoding)
            else:
                cl_type = "AMK"
                Encoder._check_inc_amk_encoding(encoding)
        else:
            Encoder._check_weights(weights, literals)
            Encoder._check_inc_pb_encoding(encoding)
        _check_pblib_range(weights, [bound])
        # The constraint is tightened later on, so even one that holds now
        # must be counted.
        if not _pblib_sums_fit(weights, [(False, bound)]):
            raise OverflowError(_sums_beyond_pblib("An incremental pseudo-Boolean encoding", weights, [(False, bound)]))
        _check_inc_pblib_room(literals, weights, bound, encoding, cl_type)
        return weights, cl_type

    @staticmethod
    def extend_inc_at_most_k(context: Union[ITotalizer, PBIncrementalContext],
                             newbound: int):
        """Tighten an incremental constraint to ``newbound``; returns the
        highest variable and only the clauses added by this step."""
        if isinstance(context, ITotalizer):
            return Encoder._extend_inc_totalizer_at_most_k(context, newbound)
        if isinstance(context, PBIncrementalContext):
            clauses = _encoded_clauses(
                lambda database: context.incr_constraint.encode_new_leq(newbound, database, context.aux_var))
            return check_numbered(context.aux_var.get_biggest_returned_auxvar(), _PBLIB), clauses
        message = str(context) + " is not an incremental context."
        if isinstance(context, tuple) and context and isinstance(context[-1], (ITotalizer, PBIncrementalContext)):
            message += " init_inc_at_most_k returns (max_var, clauses, context): the context is its last item."
        raise TypeError(message)

    @staticmethod
    def _setup_inc_config(encoding, cl_type):
        config = pblib.PBConfig()
        if encoding != "best":
            config.set_max_clause_per_constraint(MAX_CLAUSES_PER_CONSTRAINT)
        if isinstance(encoding, Mapping):
            Encoder._setup_all_types(config, encoding)
        elif cl_type == "PB":
            config.set_PB_Encoder(Encoder.inc_pbenc[encoding])
        elif cl_type == "AMO":
            config.set_AMO_Encoder(Encoder.amoenc[encoding])
        elif cl_type == "AMK":
            config.set_AMK_Encoder(Encoder.amkenc[encoding])
        return config

    @staticmethod
    def _setup_all_types(config, encoding):
        pb_name, amo_name, amk_name = (encoding["PB"], encoding["AMO"],
                                       encoding["AMK"])
        if pb_name in Encoder.inc_pbenc:
            config.set_PB_Encoder(Encoder.inc_pbenc[pb_name])
        if amo_name in Encoder.amoenc:
            config.set_AMO_Encoder(Encoder.amoenc[amo_name])
        if amk_name in Encoder.amkenc:
            config.set_AMK_Encoder(Encoder.amkenc[amk_name])

    @staticmethod
    def _init_inc_totalizer(literals, bound, max_var):
        t = new_itotalizer(literals, bound, max_var, "An incremental at-most-{} constraint".format(bound))
        new_max_var = t.cnf.nv
        new_clauses = t.cnf.clauses
        if 0 <= bound < len(literals):
            new_clauses.append([-t.rhs[bound]])
        return new_max_var, new_clauses, t

    @staticmethod
    def _extend_inc_totalizer_at_most_k(context, newbound):
        new_max_var = context.cnf.nv
        if newbound < 0 or newbound >= context.ubound:
            raise ValueError(
                "Wrong bound: '{}'. Supported bounds are within '0' and "
                "'{}'.".format(newbound, context.ubound - 1))
        # The totalizer counts no further than its literals: a bound that
        # reaches their number forbids nothing, and it has no output for it.
        if newbound >= len(context.lits):
            return new_max_var, []
        return new_max_var, [[-context.rhs[newbound]]]

    @staticmethod
    def _check_literals(literals):
        if is_empty(literals):
            raise ValueError("No literals are provided")
        for literal in literals:
            if type(literal) is not int:
                raise ValueError("Literals must be an integers list." + _found_instead(literals, (int,)))
        _check_no_literal_zero(literals)

    @staticmethod
    def _check_weights(weights, literals):
        if is_empty(weights):
            raise ValueError("No weights are provided")
        for weight in weights:
            if type(weight) is not int and type(weight) is not float:
                raise TypeError("Weights must be an integers list." + _found_instead(weights, (int, float)))
        if len(weights) != len(literals):
            raise ValueError(
                "Same nunber of weights and literals must be provided.")

    @staticmethod
    def _check_card_encoding(encoding):
        if encoding not in Encoder.cardenc:
            raise ValueError(
                'Not such "{}" encoding available for at most one. Without '
                'weights, or with every weight 1, the encodings are those of '
                'Encoder.card_encodings(): {}.'.format(
                    encoding, ", ".join(Encoder.card_encodings())))

    @staticmethod
    def _check_card_encoding_type(encoding, comparator, bound, operation):
        Encoder._check_card_encoding(encoding)
        if bound == 1:
            return
        if comparator == ">":
            return
        if encoding in ("pairwise", "bitwise", "ladder"):
            raise ValueError("{} encoding not supported for {}.".format(
                encoding, Encoder.error_not_supported[operation]))

    @staticmethod
    def _check_pb_encoding(encoding):
        if encoding not in Encoder.pbenc:
            raise ValueError(
                'Not such "{}" pseudo-boolean encoding available for at most '
                'one. With weights other than 1, the encodings are those of '
                'Encoder.pb_encodings(): {}.'.format(
                    encoding, ", ".join(Encoder.pb_encodings())))

    @staticmethod
    def _check_inc_amo_encoding(encoding):
        if encoding not in Encoder.amoenc:
            raise ValueError(
                'Not such "{}" AMO incremental encoding available. The names '
                'are those of Encoder.get_incremental_amo_encodings(): {}.'.format(
                    encoding, ", ".join(Encoder.get_incremental_amo_encodings())))

    @staticmethod
    def _check_inc_amk_encoding(encoding):
        if encoding not in Encoder.amkenc:
            raise ValueError(
                'Not such "{}" AMK incremental encoding available. The names '
                'are those of Encoder.get_incremental_amk_encodings(): {}.'.format(
                    encoding, ", ".join(Encoder.get_incremental_amk_encodings())))

    @staticmethod
    def _check_inc_pb_encoding(encoding):
        if encoding not in Encoder.inc_pbenc:
            raise ValueError(
                'Not such "{}" pseudo-boolean incremental encoding '
                'available. The names are those of '
                'Encoder.get_incremental_pb_encodings(): {}.'.format(
                    encoding, ", ".join(Encoder.get_incremental_pb_encodings())))


_PYSAT_ENCODING_NAMES = {value: name for name, value in Encoder.cardenc.items() if name != "best"}
