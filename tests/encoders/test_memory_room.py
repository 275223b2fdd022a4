"""Encodings that cannot fit in the memory left are refused before the
third-party encoder is called: once an allocation fails inside it, it ends
the whole process."""
import random
import subprocess
import sys
import textwrap

import pytest
from pysat.card import ITotalizer

from brantel.encoders.pb import Encoder
from brantel.encoders.sizes import pysat_atmost_size, pysat_itotalizer_size

UNDER_A_LIMIT = textwrap.dedent(
    """
    import resource, sys
    from brantel.encoders import IncrementalEncoder
    from brantel.encoders.pb import Encoder
    from brantel.modelling import Bool, Problem
    from brantel.modelling.modelling import Add

    with open("/proc/self/statm") as statm:
        used = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + 100 * 2 ** 20, resource.RLIM_INFINITY))
    try:
        print("built", eval(sys.argv[1].format(n=3000, k=1500)))
    except MemoryError as error:
        print(error)
    print(eval(sys.argv[1].format(n=300, k=150)))
    """
)


@pytest.mark.parametrize("road, refused, fitting", [
    ("len(Problem(Add([Bool('v%d' % i) for i in range({n})]) <= {k}).to_cnf_dimacs().clauses)",
     "An at-most-1500 and an at-least-1501 constraint over 3000 literals needs about 9000000 clauses through "
     "python-sat's seqcounter encoding, about 2.3 GB while it is built; this process can use 0.1 GB more.", 90001),
    ("len(Encoder.at_most_k(list(range(1, {n} + 1)), {k})[1])",
     "An at-most-1500 constraint over 3000 literals needs about 4500000 clauses through python-sat's seqcounter "
     "encoding", 45000),
    ("len(Encoder.exactly_k(list(range(1, {n} + 1)), {k}, encoding='totalizer')[1])",
     "An exactly-1500 constraint over 3000 literals needs about 9066810 clauses through python-sat's totalizer "
     "encoding", 94678),
    ("len(Encoder.at_most_one(list(range(1, {n} + 1)), encoding='pairwise')[1])",
     "An at-most-1 constraint over 3000 literals needs about 4498500 clauses through python-sat's pairwise", 44850),
    ("len(Encoder.init_inc_at_most_k(list(range(1, {n} + 1)), {k}, encoding='totalizer')[1])",
     "An incremental at-most-1500 constraint over 3000 literals needs about 3375", 36143),
], ids=["translation", "seqcounter", "totalizer", "pairwise", "incremental totalizer"])
def test_an_encoding_beyond_an_address_space_limit_is_refused_and_one_within_goes_through(road, refused, fitting):
    done = subprocess.run([sys.executable, "-c", UNDER_A_LIMIT, road], capture_output=True, text=True, timeout=120)
    # The process used to end with an uncaught std::bad_alloc (134), or
    # unable to allocate thread-local data for it (127).
    assert done.returncode == 0, done.stderr
    message, built = done.stdout.splitlines()
    assert message.startswith(refused)
    assert int(built) == fitting


def card_size_cases():
    rnd = random.Random(5)
    for encoding in ("seqcounter", "totalizer", "pairwise"):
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


@pytest.mark.parametrize("num_literals, bound", [(1000, 10), (333, 100), (3000, 100), (2000, 700), (50, 49)])
def test_pysat_itotalizer_size_is_at_most_a_percent_below_its_clauses(num_literals, bound):
    totalizer = ITotalizer(list(range(1, num_literals + 1)), bound, num_literals)
    clauses = len(totalizer.cnf.clauses)
    totalizer.delete()
    assert 0.98 * clauses <= pysat_itotalizer_size(num_literals, bound) <= clauses
