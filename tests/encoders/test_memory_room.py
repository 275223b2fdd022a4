"""Encodings that cannot fit in the memory left are refused before the
third-party encoder is called: once an allocation fails inside it, it ends
the whole process."""
import doctest
import random
import subprocess
import sys
import textwrap

import pytest
from pysat.card import ITotalizer

from brantel.encoders import room, sizes
from brantel.encoders.pb import Encoder
from brantel.encoders.pb import encoder as pb_encoder
from brantel.encoders.sizes import (pblib_atmost_least_size, pblib_card_network_least_size, pblib_least_size,
                                    pblib_sorting_network_least_comparators, pysat_atmost_size,
                                    pysat_itotalizer_size)

UNDER_A_LIMIT = textwrap.dedent(
    """
    import resource, sys
    from brantel.encoders import IncrementalEncoder
    from brantel.encoders.pb import Encoder
    from brantel.modelling import Bool, Problem
    from brantel.modelling.modelling import Add

    road, large, small = sys.argv[1:]
    with open("/proc/self/statm") as statm:
        used = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + 100 * 2 ** 20, resource.RLIM_INFINITY))
    try:
        print("built", eval(road.format(n=large)))
    except MemoryError as error:
        print(error)
    print(eval(road.format(n=small)))
    """
)

WEIGHTS = "weights=[1 + 7 * i % 1000 for i in range({n})]"
FEW_WEIGHTS = "weights=[i % 5 + 1 for i in range({n})]"


@pytest.mark.parametrize("road, large, small, refused, fitting", [
    ("len(Problem(Add([Bool('v%d' % i) for i in range({n})]) <= {n} // 2).to_cnf_dimacs().clauses)", 3000, 300,
     "An at-most-1500 and an at-least-1501 constraint over 3000 literals needs about 9000000 clauses through "
     "python-sat's seqcounter encoding, about 2.3 GB while it is built; this process can use 0.1 GB more.", 90001),
    ("len(Encoder.at_most_k(list(range(1, {n} + 1)), {n} // 2)[1])", 3000, 300,
     "An at-most-1500 constraint over 3000 literals needs about 4500000 clauses through python-sat's seqcounter "
     "encoding", 45000),
    ("len(Encoder.exactly_k(list(range(1, {n} + 1)), {n} // 2, encoding='totalizer')[1])", 3000, 300,
     "An exactly-1500 constraint over 3000 literals needs about 9066810 clauses through python-sat's totalizer "
     "encoding", 94678),
    ("len(Encoder.at_least_k(list(range(1, {n} + 1)), {n} // 3, encoding='sortnetwrk')[1])", 5000, 500,
     "An at-least-1666 constraint over 5000 literals needs about 983037 clauses through python-sat's sortnetwrk "
     "encoding", 29183),
    ("len(Encoder.at_most_k(list(range(1, {n} + 1)), {n} // 4, encoding='cardnetwrk')[1])", 40000, 400,
     "An at-most-10000 constraint over 40000 literals needs about 7643129 clauses through python-sat's cardnetwrk "
     "encoding", 22838),
    ("len(Encoder.exactly_k(list(range(1, {n} + 1)), {n} // 2, encoding='kmtotalizer')[1])", 30000, 300,
     "An exactly-15000 constraint over 30000 literals needs about 11378042 clauses through python-sat's kmtotalizer "
     "encoding", 13658),
    ("len(Encoder.at_most_one(list(range(1, {n} + 1)), encoding='pairwise')[1])", 3000, 300,
     "An at-most-1 constraint over 3000 literals needs about 4498500 clauses through python-sat's pairwise", 44850),
    ("len(Encoder.init_inc_at_most_k(list(range(1, {n} + 1)), {n} // 2, encoding='totalizer')[1])", 3000, 300,
     "An incremental at-most-1500 constraint over 3000 literals needs about 3375", 36143),
    ("len(Encoder.at_most_k(list(range(1, {n} + 1)), 250 * {n}, " + WEIGHTS + ", encoding='adder')[1])", 30000, 300,
     "An at-most-7500000 constraint over 30000 weighted literals needs about 2", 28753),
    ("len(Encoder.at_least_k(list(range(1, {n} + 1)), 250 * {n}, " + WEIGHTS + ", encoding='binarymerge')[1])",
     3000, 300, "An at-least-750000 constraint over 3000 weighted literals needs about", 74405),
    ("len(Encoder.at_most_k(list(range(1, {n} + 1)), 7, " + FEW_WEIGHTS + ")[1])", 100000, 1000,
     "An at-most-7 constraint over 100000 weighted literals needs about 12406591 comparators through PBLib's best "
     "encoding, which builds its sorting network here (its BDD and binary merge cannot be chosen or cannot fit "
     "either), about 4.1 GB while it is built", 10321),
    ("len(Encoder.at_least_k(list(range(1, {n} + 1)), 7, " + FEW_WEIGHTS + ", encoding='sortnetwork')[1])", 10000,
     300, "An at-least-7 constraint over 10000 weighted literals needs about 767181 comparators through PBLib's "
     "sortnetwork encoding", 40497),
    ("len(Encoder.at_most_k(list(range(1, {n} + 1)), 3 * {n} // 4, " + FEW_WEIGHTS + ", encoding='bdd')[1])", 2000,
     200, "An at-most-1500 constraint over 2000 weighted literals needs about 3308428 clauses through PBLib's bdd",
     32218),
    ("len(Encoder.init_inc_at_most_k(list(range(1, {n} + 1)), 250 * {n}, " + WEIGHTS + ", encoding='adder')[1])",
     30000, 300, "An incremental at-most-7500000 constraint over 30000 weighted literals needs about 2", 28753),
    ("len(Encoder.init_inc_at_most_k(list(range(1, {n} + 1)), {n} // 2, encoding='card')[1])", 10000, 1000,
     "An incremental at-most-5000 constraint over 10000 literals needs about", 60944),
    ("len(Encoder.at_most_k([1, 2, 3], {n}, weights=[{n} // 2, {n} // 3, {n} // 5], encoding='seqcounter')[1])",
     10 ** 13, 1000, "An at-most-10000000000000 constraint over 3 weighted literals needs about 50000000000002 clauses "
     "through PBLib's seqcounter encoding", 5002),
    ("len(Encoder.exactly_k([1, 2, 3, 4], {n} // 2, weights=[{n} // 2, {n} // 3, {n} // 5, {n} // 7], "
     "encoding='seqcounter')[1])", 10 ** 8, 1000, "An exactly-50000000 constraint over 4 weighted literals needs about "
     "350000003 clauses", 6828),
    ("len(Encoder.init_inc_at_most_k([1, 2, 3], {n}, weights=[{n} // 2, {n} // 3, {n} // 5], encoding='seqcounter')"
     "[1])", 10 ** 13, 1000, "An incremental at-most-10000000000000 constraint over 3 weighted literals needs", 8969),
    ("(lambda encoder: encoder.get_init_clauses() and len(encoder.extend(1)[1]))(IncrementalEncoder("
     "list(range(1, {n} + 1)), {n}))", 400000, 1000,
     "An at-most-1 constraint over 400000 literals needs about 1583995 clauses through python-sat's incremental "
     "totalizer", 3996),
], ids=["translation", "seqcounter", "totalizer", "sorting network", "cardinality network", "modulo totalizer",
        "pairwise", "incremental totalizer", "adder", "binary merge", "best", "weighted sorting network", "bdd",
        "incremental adder", "PBLib's cardinality network", "seqcounter of weights", "seqcounter of an equality",
        "incremental seqcounter", "search's totalizer"])
def test_an_encoding_beyond_an_address_space_limit_is_refused_and_one_within_goes_through(
        road, large, small, refused, fitting):
    done = subprocess.run([sys.executable, "-c", UNDER_A_LIMIT, road, str(large), str(small)], capture_output=True,
                          text=True, timeout=120)
    # The process used to end with an uncaught std::bad_alloc (134), or
    # unable to allocate thread-local data for it (127).
    assert done.returncode == 0, done.stderr
    message, built = done.stdout.splitlines()
    assert message.startswith(refused)
    assert int(built) == fitting


@pytest.mark.parametrize("road, refused", [
    ("Encoder.at_most_k(list(range(1, 3001)), 1500)",
     "An at-most-1500 constraint over 3000 literals needs about 4500000 clauses through python-sat's seqcounter "
     "encoding, about 1.1 GB while it is built; this process can use 0.3 GB more."),
    ("Encoder.at_most_k(list(range(1, 30001)), 7500000, " + WEIGHTS.format(n=30000) + ", encoding='adder')",
     "An at-most-7500000 constraint over 30000 weighted literals needs about 2370240 clauses through PBLib's adder "
     "encoding, about 0.8 GB while it is built; this process can use 0.3 GB more."),
], ids=["python-sat", "PBLib"])
def test_an_encoding_beyond_a_control_groups_memory_limit_is_refused(cgroup_v1, road, refused):
    # The kernel killed the process that built it: the memory available
    # shows the whole machine's inside a group's limit.
    enter = cgroup_v1("memory", {"memory.limit_in_bytes": str(300 << 20)})
    code = "from brantel.encoders.pb import Encoder\ntry:\n    " + road + "\nexcept MemoryError as error:\n    print(error)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          preexec_fn=enter)
    assert (done.returncode, done.stdout, done.stderr) == (0, refused + "\n", "")


def card_size_cases():
    rnd = random.Random(5)
    for encoding in ("seqcounter", "totalizer", "pairwise", "cardnetwrk", "mtotalizer", "kmtotalizer"):
        for comparator in "<>=":
            for _ in range(5):
                num_literals = rnd.randint(2, 400)
                bound = rnd.randint(0, num_literals + 1)
                if encoding == "pairwise":
                    # The only bounds it encodes with more than units or one clause.
                    bound = num_literals - 1 if comparator == ">" else 1
                yield encoding, comparator, num_literals, bound


@pytest.mark.parametrize("encoding, comparator, num_literals, bound", list(card_size_cases()))
def test_pysat_card_sizes_are_exact_past_the_bounds_it_settles_with_units_or_one_clause(
        encoding, comparator, num_literals, bound):
    at_k = {"<": Encoder.at_most_k, ">": Encoder.at_least_k, "=": Encoder.exactly_k}[comparator]
    at_mosts = {"<": [bound], ">": [num_literals - bound], "=": [num_literals - bound, bound]}[comparator]
    clauses = at_k(list(range(1, num_literals + 1)), bound, max_var=num_literals, encoding=encoding)[1]
    estimate = sum(pysat_atmost_size(num_literals, at_most, encoding) for at_most in at_mosts)
    settled = sum(1 for at_most in at_mosts if not 1 <= at_most <= num_literals - 2)
    assert estimate <= len(clauses) <= estimate + settled * num_literals


@pytest.mark.parametrize("num_literals", [4, 18, 64, 65, 488, 1024])
def test_pysat_sorting_network_size_is_its_clauses_but_for_the_units(num_literals):
    literals, bound = list(range(1, num_literals + 1)), num_literals // 3 + 1
    estimate = pysat_atmost_size(num_literals, bound, "sortnetwrk")
    for at_k, bounds in ((Encoder.at_most_k, 1), (Encoder.at_least_k, 1), (Encoder.exactly_k, 2)):
        clauses = at_k(literals, bound, encoding="sortnetwrk")[1]
        assert bounds * estimate <= len(clauses) <= bounds * (estimate + 2), at_k


@pytest.mark.parametrize("num_literals, bound", [(1000, 10), (333, 100), (3000, 100), (2000, 700), (50, 49)])
def test_pysat_itotalizer_size_is_at_most_a_percent_below_its_clauses(num_literals, bound):
    totalizer = ITotalizer(list(range(1, num_literals + 1)), bound, num_literals)
    clauses = len(totalizer.cnf.clauses)
    totalizer.delete()
    assert 0.98 * clauses <= pysat_itotalizer_size(num_literals, bound) <= clauses


def pblib_size_cases():
    rnd = random.Random(7)
    for encoding, sizes in [("adder", [(30, 9), (500, 1000), (300, 2 ** 20), (2000, 3)]),
                            ("binarymerge", [(30, 9), (500, 1000), (300, 2 ** 20), (2000, 3)]),
                            # Its clauses grow with the bound itself.
                            ("seqcounter", [(8, 50), (30, 9), (100, 100), (20, 2000), (400, 2)])]:
        for num_literals, largest_weight in sizes:
            weights = [rnd.randint(1, largest_weight) for _ in range(num_literals)]
            for share in (0.1, 0.6):
                yield encoding, weights, int(share * sum(weights))


@pytest.mark.parametrize("encoding, weights, bound", list(pblib_size_cases()))
def test_pblib_least_sizes_are_never_above_its_encodings(encoding, weights, bound):
    literals, total = list(range(1, len(weights) + 1)), sum(weights)
    for at_k, at_mosts in ((Encoder.at_most_k, [bound]), (Encoder.at_least_k, [total - bound]),
                           (Encoder.exactly_k, [bound, total - bound])):
        clauses = at_k(literals, bound, weights=weights, encoding=encoding)[1]
        # Low enough never to refuse what fits, high enough to refuse much.
        assert len(clauses) / 5 <= pblib_least_size(weights, at_mosts, encoding) <= len(clauses), at_k
    both = Encoder.range_k1_k2(literals, bound, bound // 2, weights=weights, encoding=encoding)[1]
    assert pblib_least_size(weights, [bound, total - bound // 2], encoding) <= len(both)


def test_pblib_seqcounter_size_is_its_exact_count_for_one_bound():
    weights = [7, 1, 12, 5, 9, 3]
    for bound in range(13, sum(weights)):
        clauses = Encoder.at_most_k(list(range(1, 7)), bound, weights=weights, encoding="seqcounter")[1]
        assert pblib_least_size(weights, [bound], "seqcounter") == len(clauses)


def test_pblib_least_sizes_leave_unknown_what_pblib_counts_otherwise():
    # Equal weights make a cardinality constraint, counted by another encoding.
    assert pblib_atmost_least_size([3] * 100 + [500], 150, "adder") is None
    assert pblib_atmost_least_size([3, 5, 6], 14, "binarymerge") == 0
    # Its BDD for two bounds at once is another diagram.
    assert pblib_least_size([3, 5, 6], [7, 9], "bdd") is None
    assert pblib_sorting_network_least_comparators([3] * 100 + [500], [150]) is None


@pytest.mark.parametrize("num_literals, bound", [(100, 30), (1000, 500), (3000, 50), (500, 498)])
def test_pblib_card_network_least_size_is_never_above_its_clauses(num_literals, bound):
    clauses = Encoder.init_inc_at_most_k(list(range(1, num_literals + 1)), bound, encoding="card")[1]
    assert len(clauses) / 2 <= pblib_card_network_least_size(num_literals, bound) <= len(clauses)


def bdd_size_cases():
    rnd = random.Random(5)
    for num_literals, largest_weight in [(10, 3), (50, 10), (300, 2), (300, 100), (1000, 5), (1000, 100)]:
        weights = [rnd.randint(1, largest_weight) for _ in range(num_literals)]
        for bound in sorted({2, 7, sum(weights) // 10, sum(weights) // 2}):
            if largest_weight < 100 or bound < 10 or num_literals < 1000:
                yield weights, bound


@pytest.mark.parametrize("weights, bound", list(bdd_size_cases()))
def test_pblib_bdd_least_size_is_never_above_its_clauses_and_close_on_large_ones(weights, bound):
    literals, total = list(range(1, len(weights) + 1)), sum(weights)
    for at_k, at_most in ((Encoder.at_most_k, bound), (Encoder.at_least_k, total - bound)):
        clauses = len(at_k(literals, bound, weights=weights, encoding="bdd")[1])
        estimate = pblib_least_size(weights, [at_most], "bdd")
        assert estimate <= clauses, at_k
        if clauses > 10 ** 5:
            assert estimate >= 0.95 * clauses, at_k


@pytest.mark.parametrize("weights, bound", list(bdd_size_cases()) + [
    # Literals after that make every sum: the count is near.
    ([random.Random(1).randint(1, 50) for _ in range(2000)], 7),
    ([random.Random(1).randint(1, 50) for _ in range(2000)], 14),
])
def test_pblib_bdd_most_size_is_never_below_its_clauses_and_near_where_every_sum_is_made(weights, bound):
    clauses = len(Encoder.at_most_k(list(range(1, len(weights) + 1)), bound, weights=weights, encoding="bdd")[1])
    estimate = sizes.pblib_bdd_most_size(weights, bound)
    assert estimate >= clauses
    if len(weights) == 2000:
        assert estimate <= 1.03 * clauses


MEASURED_IN_A_CHILD = textwrap.dedent(
    """
    import sys
    from brantel.encoders.pb import Encoder

    def peak():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmPeak"))

    weights, bound = eval(sys.argv[1]), int(sys.argv[2])
    before = peak()
    Encoder.at_most_k(list(range(1, len(weights) + 1)), bound, weights=weights, encoding="sortnetwork")
    print(peak() - before)
    """
)


@pytest.mark.parametrize("weights, bound", [
    ("[i % 5 + 1 for i in range(3000)]", 7),
    ("[1] * 2999 + [2]", 7),
    ("[1 + 7 * i % 1000 for i in range(1000)]", 250000),
    ("[2 ** (i % 11) for i in range(2000)]", 100000),
    ("[1 + i % 3 for i in range(5000)]", 20),
    # Its clauses need little of the network, all of which is built.
    ("[1] * 297 + [1000] * 3", 1500),
    # The base search is too long to repeat.
    ("[1] * 997 + [10 ** 6] * 3", 10 ** 6 + 1000),
])
def test_pblib_sorting_network_least_comparators_never_take_more_than_its_network(weights, bound):
    grown = subprocess.run([sys.executable, "-c", MEASURED_IN_A_CHILD, weights, str(bound)], capture_output=True,
                           text=True, timeout=120, check=True).stdout
    comparators = pblib_sorting_network_least_comparators(eval(weights), [bound])
    assert 0 < comparators * room.BYTES_PER_COMPARATOR <= int(grown)


def test_pblib_best_is_refused_only_when_none_of_what_it_may_build_fits(monkeypatch):
    # Its sorting network needs about 0.6 GB; its BDD, which it builds for
    # these, about 71 MB, and its binary merge about 107 MB.
    literals, weights = list(range(1, 20001)), [i % 5 + 1 for i in range(20000)]
    monkeypatch.setattr(pb_encoder, "memory_left", lambda: 60 * 2 ** 20)
    with pytest.raises(MemoryError, match="through PBLib's best encoding, which builds its sorting network here"):
        Encoder.at_most_k(literals, 7, weights=weights)
    monkeypatch.setattr(pb_encoder, "memory_left", lambda: 80 * 2 ** 20)
    clauses = Encoder.at_most_k(literals, 7, weights=weights)[1]
    assert pblib_atmost_least_size(weights, 7, "bdd") <= len(clauses) < 10 ** 6


@pytest.mark.parametrize("module", [room, sizes])
def test_docstring_examples_run(module):
    assert doctest.testmod(module).failed == 0
