"""Clause counts of cardinality and pseudo-Boolean encodings, exact or
estimated, known before the encoders are called."""
from collections import Counter
from functools import lru_cache
from math import ceil, exp, floor, log, log2, sqrt
from typing import Dict, Iterator, List, Optional


def totalizer_size(num_literals: int, bound: int) -> int:
    """Clauses of a totalizer over ``num_literals`` literals that counts up
    to ``bound`` + 1, halving the literals at each node; python-sat's
    ITotalizer for that bound has these within a percent. The unit clause
    of the bound is not counted.

    >>> totalizer_size(4, 1)
    11
    """
    cap = bound + 1

    @lru_cache(maxsize=None)
    def node(size):
        if size == 1:
            return 0
        left = size // 2
        right = size - left
        left_out, right_out, out = min(left, cap), min(right, cap), min(size, cap)
        # One clause per pair (i, j) of true children counts, 1 <= i + j <= out.
        pairs = sum(max(0, min(right_out, out - i) - (1 if i == 0 else 0) + 1) for i in range(left_out + 1))
        return node(left) + node(right) + pairs

    return node(num_literals) if num_literals else 0


def binary_merge_size(weights: List[int], bound: int) -> int:
    """An estimate of the clauses of PBLib's binary merge of
    sum(weights[i] * x[i]) <= ``bound``: one sorting network per bit of the
    weights, fed with the literals of that bit and half the outputs of the
    bit below, of which it needs about bound / 2^bit. On constraints of
    thirty to ten thousand literals PBLib builds two fifths to all of it.

    >>> binary_merge_size([3, 5, 6, 7], 9)
    28
    """
    counted = [weight for weight in weights if weight <= bound]
    total, carried = 0.0, 0
    for bit in range(max(counted, default=0).bit_length()):
        inputs = sum(1 for weight in counted if weight >> bit & 1) + carried
        needed = min(inputs, (bound >> bit) + 2)
        if needed > 1:
            total += inputs * log2(inputs) * log2(needed)
        carried = inputs // 2
    return int(0.6 * total)


def card_network_size(num_literals: int, bound: int) -> int:
    """About the clauses of PBLib's cardinality network for at most
    ``bound`` of ``num_literals`` literals: within two per cent of it for
    bounds near the number of literals, and up to two fifths below it for
    smaller bounds, down to a hundredth of them.

    >>> card_network_size(1000, 500)
    54732
    """
    return int(0.68 * num_literals * log2(bound + 2) ** 2)


def adder_size(weights: List[int], bound: int) -> int:
    """The clauses of PBLib's adder network for sum(weights[i] * x[i]) <=
    ``bound``: twenty per set bit of the weights it counts, within two per
    cent above it from a few hundred literals up, an eighth above it on
    thirty literals.

    >>> adder_size([3, 5, 6, 7], 9)
    180
    """
    return 20 * sum(bin(weight).count("1") for weight in weights if weight <= bound)


def pysat_atmost_size(num_literals: int, bound: int, encoding: str) -> Optional[int]:
    """Clauses of python-sat's at-most-``bound`` encoding of ``num_literals``
    literals by the encoding of that name (an at-least-k constraint is
    encoded as at most ``num_literals`` - k of the negated literals): exact
    for its sequential counter, its totalizer, its pairwise encoding, its
    cardinality network and its two modulo totalizers, but for two units
    for its sorting network, None for the others. Bounds that python-sat
    settles with units or one clause count 0.

    >>> [pysat_atmost_size(10, 3, encoding) for encoding in ("seqcounter", "totalizer", "ladder")]
    [46, 80, None]
    """
    if not 1 <= bound <= num_literals - 2:
        return 0
    if encoding == "seqcounter":
        # Counted from the smaller of the bound and its complement.
        return 3 * num_literals - 4 + 2 * (bound - 1) * (num_literals - 2 - bound)
    if encoding == "totalizer":
        # It counts all the literals whatever the bound, and adds the bound's unit.
        return totalizer_size(num_literals, num_literals) + 1
    if encoding == "pairwise" and bound == 1:
        return num_literals * (num_literals - 1) // 2
    if encoding == "sortnetwrk":
        return pysat_sorting_network_size(num_literals)
    if encoding == "cardnetwrk":
        return pysat_cardinality_network_size(num_literals, bound)
    if encoding == "mtotalizer":
        return pysat_modulo_totalizer_size(num_literals, bound, max(2, floor(sqrt(num_literals))), None)
    if encoding == "kmtotalizer":
        return pysat_modulo_totalizer_size(num_literals, bound, max(2, floor(sqrt(bound))), bound)
    return None


def pysat_sorting_network_size(num_literals: int) -> int:
    """The clauses of python-sat's sorting network for an at-most or
    at-least bound over ``num_literals`` literals, less the units of the
    bound and of its padding: the literals are padded to a power of two
    2^m and sorted by odd-even merges, 2^m / 4 * m * (m - 1) + 2^m - 1
    comparators of three clauses each, whatever the bound.

    >>> pysat_sorting_network_size(100), pysat_sorting_network_size(128)
    (4413, 4413)
    """
    depth = (num_literals - 1).bit_length()
    width = 1 << depth
    return 3 * (width // 4 * depth * (depth - 1) + width - 1)


def pysat_cardinality_network_size(num_literals: int, bound: int) -> int:
    """The clauses of python-sat's cardinality network for at most
    ``bound`` of ``num_literals`` literals, for bounds from 1 to two below
    their number: the literals are split into blocks of the smallest power
    of two above the bound (the last padded, with a unit for the padding),
    each block sorted as by its sorting network, and each block merged into
    the ones before by a simplified merge; one unit sets the bound.

    >>> pysat_cardinality_network_size(1000, 7), pysat_cardinality_network_size(100, 97)
    (14566, 4415)
    """
    # The block size as python-sat computes it, in floating point.
    block = round(exp(log(2) * (floor(log(bound) / log(2)) + 1)))
    blocks = -(-num_literals // block)
    padded = blocks * block > num_literals
    depth = block.bit_length() - 1
    sorter = pysat_sorting_network_size(block) if block > 1 else 0
    simple_merge = 3 * block * (depth + 2) // 2
    return blocks * sorter + (blocks - 1) * simple_merge + padded + 1


def pysat_modulo_totalizer_size(num_literals: int, bound: int, modulo: int, upper_cap: Optional[int]) -> int:
    """The clauses of python-sat's modulo totalizer for at most ``bound``
    of ``num_literals`` literals, counting in ``modulo`` (the square root
    of their number for "mtotalizer", of the bound for "kmtotalizer", which
    also caps its upper counters at ``upper_cap`` // ``modulo``): a tree of
    halves, each node counting its inputs as a multiple of the modulo and
    a remainder, below which nodes of fewer inputs than the modulo are plain
    totalizers; and the clauses of the bound on the root's counters.

    >>> pysat_modulo_totalizer_size(1000, 7, 31, None), pysat_modulo_totalizer_size(1000, 7, 2, 7)
    (51294, 11150)
    """
    @lru_cache(maxsize=None)
    def totalizer(size):
        if size < 2:
            return 0
        first, second = size - size // 2, size // 2
        return totalizer(first) + totalizer(second) + first + second + first * second

    def uppers(size):
        return size // modulo if upper_cap is None else min(size // modulo, upper_cap // modulo)

    @lru_cache(maxsize=None)
    def node(size):
        clauses, children = 0, []
        for half in (size - size // 2, size // 2):
            if half < modulo:
                clauses += totalizer(half)
                children.append((0, half))
            else:
                clauses += node(half)
                children.append((uppers(half), modulo - 1))
        (first_uppers, first_lowers), (second_uppers, second_lowers) = children
        # Adding the remainders with their carry, and the multiples with and
        # without it.
        return (clauses + first_lowers + second_lowers + first_lowers * second_lowers + 1
                + 2 * (first_uppers + second_uppers + first_uppers * second_uppers))

    root_uppers = uppers(num_literals)
    multiples, remainder = divmod(bound, modulo)
    comparison = max(0, root_uppers - multiples)
    if multiples == 0 or multiples <= root_uppers:
        comparison += max(0, modulo - 1 - remainder)
    return node(num_literals) + comparison


def pysat_itotalizer_size(num_literals: int, bound: int) -> int:
    """At most the clauses of python-sat's ITotalizer for ``bound`` over
    ``num_literals`` literals: totalizer_size less its percent of slack.

    >>> pysat_itotalizer_size(2000, 700)
    1164243
    """
    return int(0.99 * totalizer_size(num_literals, bound))


def pblib_atmost_least_size(weights: List[int], bound: int, encoding: str) -> Optional[int]:
    """No more than the clauses of PBLib's encoding of that name for
    sum(weights[i] * x[i]) <= ``bound``, for positive weights: four fifths
    of adder_size for its adder, two fifths of binary_merge_size for its
    binary merge, pblib_seqcounter_size for its sequential counter, 0 for
    a bound that the weights it counts cannot exceed;
    None for the other encodings, and for weights PBLib counts with a
    cardinality encoding instead (all those up to the bound equal).

    >>> pblib_atmost_least_size([3, 5, 6, 7], 9, "adder"), pblib_atmost_least_size([3, 3], 4, "adder")
    (144, None)
    """
    counted = [weight for weight in weights if weight <= bound]
    if sum(counted) <= bound:
        return 0
    if len(set(counted)) < 2:
        return None
    if encoding == "adder":
        return int(0.8 * adder_size(weights, bound))
    if encoding == "binarymerge":
        return int(0.4 * binary_merge_size(weights, bound))
    if encoding == "seqcounter":
        return pblib_seqcounter_size(len(counted), bound)
    if encoding == "bdd":
        return pblib_bdd_least_size(counted, bound)
    return None


def pblib_seqcounter_size(num_literals: int, bound: int) -> int:
    """The clauses of PBLib's sequential weight counter for at most
    ``bound`` over ``num_literals`` literals of positive weights up to the
    bound, whose sum passes it. Each literal has a register of ``bound``
    counter bits: one clause carries each bit from the register before,
    one sets the bits of the literal's own weight or adds that weight to
    the bits before (weight + (bound - weight) per literal), and one per
    literal forbids passing the bound, less the first register's carries
    and overflow check. Two literals make one clause.

    >>> pblib_seqcounter_size(3, 5), pblib_seqcounter_size(2, 10 ** 13)
    (27, 0)
    """
    if num_literals <= 2:
        return 0
    return (2 * num_literals - 1) * bound + num_literals - 1


def pblib_least_size(weights: List[int], at_most_bounds: List[int], encoding: str) -> Optional[int]:
    """No more than the clauses of PBLib's encoding of that name for
    sum(weights[i] * x[i]) <= each of ``at_most_bounds`` (the at-least bounds
    of a comparison given as at most their complements), positive weights:
    pblib_atmost_least_size of the largest for the encodings that encode
    each bound apart, of the smallest for the sequential counter, which
    counts an equality or a range with one register, up to one of its
    bounds; None where unknown.

    >>> pblib_least_size([3, 5, 6, 7], [9, 12], "seqcounter"), pblib_least_size([3, 5, 6, 7], [9, 12], "adder")
    (66, 144)
    """
    if encoding == "bdd" and len(at_most_bounds) > 1:
        # Its diagram for both bounds at once is another one.
        return None
    least = [pblib_atmost_least_size(weights, bound, encoding) for bound in at_most_bounds]
    if None in least:
        return None
    return (min if encoding == "seqcounter" else max)(least, default=0)


def pblib_card_network_least_size(num_literals: int, bound: int) -> int:
    """No more than the clauses of PBLib's cardinality network for at most
    ``bound`` of ``num_literals`` literals: card_network_size less its
    slack, 0 for the bounds PBLib settles without a network.

    >>> pblib_card_network_least_size(1000, 500)
    51995
    """
    if not 2 <= bound <= num_literals - 2:
        return 0
    return int(0.95 * card_network_size(num_literals, bound))


def pblib_bdd_least_size(weights: List[int], bound: int) -> int:
    """No more than the clauses of PBLib's BDD for sum(weights[i] * x[i])
    <= ``bound``, for positive weights up to the bound whose sum passes it.
    PBLib orders the literals by falling weight and builds a reduced
    diagram with a node per sum the literals before reach, where the
    literals after decide; two clauses each where those after can still
    pass the bound. Where the literals after make every sum up to what is
    left of the bound, two such sums are different nodes, so the nodes of
    those levels are counted from the sums the literals before make (the
    other levels are left out, and so is all of a bound too large to count
    sums up to in the time).

    >>> pblib_bdd_least_size([5, 4, 3, 2, 1, 1, 1, 1, 1, 1], 7), pblib_bdd_least_size([2 ** 40, 3], 2 ** 40)
    (50, 0)
    """
    falling = sorted(weights, reverse=True)
    limit = bound + 1
    if len(falling) * limit > _BDD_COUNTED_BITS:
        return 0
    # made_after[i]: every sum from 0 to it is made by the literals after i.
    made_after, made = [0] * len(falling), 0
    for index in range(len(falling) - 1, 0, -1):
        if falling[index] <= made + 1:
            made += falling[index]
        made_after[index - 1] = made
    every_sum = (1 << limit) - 1
    clauses, reached, after = 0, 1, sum(falling)
    for weight, made in zip(falling, made_after):
        after -= weight
        if made >= min(limit, after) - 1:
            clauses += 2 * _ones(reached >> max(0, limit - after))
        reached = (reached | reached << weight) & every_sum
    return clauses


def pblib_bdd_most_size(weights: List[int], bound: int) -> Optional[int]:
    """No fewer than the clauses of PBLib's BDD for sum(weights[i] * x[i])
    <= ``bound``, positive weights: a unit for each literal whose weight
    passes the bound, and two clauses for each node, the others ordered by
    falling weight, with no more nodes per literal than the sums up to the
    bound that the literals before it make. Where the literals after make
    every sum, as ten thousand literals of weights up to 50 do for bounds
    up to 60, that is within a percent of what PBLib builds; where they
    cannot tell two sums apart, PBLib joins their nodes and builds far
    fewer. None where the sums are too many to count in the time (see
    pblib_bdd_least_size).

    >>> pblib_bdd_most_size([5, 4, 3, 2, 1, 1, 1, 1, 1, 1], 7), pblib_bdd_most_size([9, 3], 7)
    (116, 3)
    """
    falling = sorted((weight for weight in weights if weight <= bound), reverse=True)
    limit = bound + 1
    if len(falling) * limit > _BDD_COUNTED_BITS:
        return None
    every_sum = (1 << limit) - 1
    clauses, reached = len(weights) - len(falling), 1
    for weight in falling:
        clauses += 2 * _ones(reached)
        reached = (reached | reached << weight) & every_sum
    return clauses


def _bytes_ones(number: int) -> int:
    """The 1 bits of ``number`` >= 0, counted a byte at a time through a
    table: where Python lacks int.bit_count, and some twenty times slower.

    >>> _bytes_ones(0), _bytes_ones(0b1011 << 70)
    (0, 3)
    """
    return sum(number.to_bytes((number.bit_length() + 7) // 8, "little").translate(_BYTE_ONES))


_BYTE_ONES = bytes(bin(value).count("1") for value in range(256))

# int.bit_count came with Python 3.10.
_ones = getattr(int, "bit_count", _bytes_ones)


# Counting the sums of a BDD level costs about a machine word per 64 of them;
# this many over all levels take some tens of milliseconds.
_BDD_COUNTED_BITS = 2 ** 28

# The digit bases PBLib's weighted sorting network chooses from; the
# longest search for one (in weights looked at) repeated here, some fifty
# milliseconds; and the fewest literals it is repeated for, below which the
# network stays small whatever its base.
_SORTING_NETWORK_PRIMES = (2, 3, 5, 7, 11, 13, 17)
_BASE_SEARCH_STEPS = 5000
_BASE_SEARCH_LITERALS = 256


def pblib_sorting_network_least_comparators(weights: List[int], at_most_bounds: List[int]) -> Optional[int]:
    """No more than the comparators of PBLib's weighted sorting network for
    sum(weights[i] * x[i]) <= each of ``at_most_bounds`` (one network for
    all of them, over the weights up to the bound it ends with), positive
    weights; 0 for a bound the weights cannot exceed, None for weights
    PBLib counts with a cardinality encoding instead.

    PBLib writes the weights in a mixed-radix base of the primes up to 17
    that makes the fewest inputs, and sorts each digit with an odd-even
    merge sort of the literals with that digit and the carries of the digit
    below; a sort of m distinct inputs has at least m / 4 * log2(m) *
    (log2(m) - 1) comparators whatever its repeats and padding. The base
    is found as PBLib finds it where that search is short; otherwise each
    literal is in at least one digit, and no base has more digits than the
    largest weight has bits, which together bound the comparators.

    >>> pblib_sorting_network_least_comparators([1, 2, 3, 4, 5] * 200, [7])
    40680
    """
    least = None
    for bound in at_most_bounds:
        counted = [weight for weight in weights if weight <= bound]
        if sum(counted) <= bound:
            return 0
        if len(set(counted)) < 2:
            return None
        comparators = _least_network_comparators(Counter(counted))
        least = comparators if least is None else min(least, comparators)
    return least


def pblib_sorting_network_most_comparators(weights: List[int], at_most_bounds: List[int]) -> int:
    """No fewer than the comparators of PBLib's weighted sorting network
    for sum(weights[i] * x[i]) <= each of ``at_most_bounds``, positive
    weights: its base has no more inputs than base 2, which has at most
    twice as many as the weights up to the bound have set bits, and m
    inputs are sorted with at most m / 2 * (log2(2m)^2 + 4) comparators.

    >>> pblib_sorting_network_most_comparators([1, 2, 3, 4, 5] * 200, [7])
    222645
    """
    inputs = max(2 * sum(bin(weight).count("1") for weight in weights if weight <= bound) for bound in at_most_bounds)
    return int(inputs / 2 * (log2(2 * inputs) ** 2 + 4)) if inputs else 0


def _least_network_comparators(weights: Dict[int, int]) -> int:
    base = _sorting_network_base(weights) if sum(weights.values()) >= _BASE_SEARCH_LITERALS else None
    if base is None:
        spread = max(weights).bit_length()
        return int(spread * _least_sort_comparators(sum(weights.values()) / spread))
    return sum(int(_least_sort_comparators(inputs)) for inputs in _distinct_digit_inputs(weights, base))


def _least_sort_comparators(inputs: float) -> float:
    if inputs <= 2:
        return 0.0
    depth = log2(inputs)
    return inputs / 4 * depth * (depth - 1)


def _sorting_network_base(weights: Dict[int, int]) -> Optional[List[int]]:
    """PBLib's base for these weights (weight: how many literals have it),
    or None where its search would look at more than _BASE_SEARCH_STEPS
    weights: depth first over the primes in order, a base kept only when
    its inputs are strictly fewer, and a branch left once its digits so
    far have as many inputs as the best."""
    best_inputs, best_base, steps = [2 ** 31 - 1], [None], [0]

    def search(quotients, carry, inputs, base):
        if inputs >= best_inputs[0]:
            return True
        steps[0] += len(quotients)
        if steps[0] > _BASE_SEARCH_STEPS:
            return False
        last_digit = sum(quotient * count for quotient, count in quotients.items())
        if inputs + last_digit < best_inputs[0]:
            best_inputs[0], best_base[0] = inputs + last_digit, list(base)
        for prime in _SORTING_NETWORK_PRIMES:
            digit = carry + sum(quotient % prime * count for quotient, count in quotients.items())
            base.append(prime)
            finished = search(_divided(quotients, prime), digit // prime, inputs + digit, base)
            base.pop()
            if not finished:
                return False
        return True

    return best_base[0] if search(weights, 0, 0, []) else None


def _distinct_digit_inputs(weights: Dict[int, int], base: List[int]) -> Iterator[int]:
    # Per digit, the literals with a digit there and the carries from below.
    carry = 0
    for prime in base:
        yield carry + sum(count for weight, count in weights.items() if weight % prime)
        carry = (carry + sum(weight % prime * count for weight, count in weights.items())) // prime
        weights = _divided(weights, prime)
    yield carry + sum(weights.values())


def _divided(weights: Dict[int, int], prime: int) -> Dict[int, int]:
    # What is left of the weights for the digits above, those left at all.
    divided = Counter()
    for weight, count in weights.items():
        if weight >= prime:
            divided[weight // prime] += count
    return divided


def pblib_binary_merge_value(weights: List[int], bound: int) -> int:
    """PBLib's own estimate of its binary merge for sum(weights[i] * x[i])
    <= ``bound``, by which its "best" encoding chooses it: the literals up
    to the bound, times ceil(log2(bound)) squared, times ceil(log2) of the
    largest of their weights.

    >>> pblib_binary_merge_value([1, 2, 3, 4, 5] * 200, 7)
    27000
    """
    counted = [weight for weight in weights if weight <= bound]
    return int(len(counted) * ceil(log2(float(bound))) ** 2 * ceil(log2(float(max(counted, default=1)))))
