import itertools
import random
import subprocess
import sys

import pytest

from brantel.encoders import IncrementalEncoder, incremental, room
from brantel.encoders.sizes import adder_size, binary_merge_size, card_network_size, totalizer_size
from brantel.encoders.pb import Encoder
from brantel.solvers.sat import Cadical


def weighted_sum(literals, weights, assignment):
    return sum(weight for literal, weight in zip(literals, weights) if literal in assignment)


def allowed_assignments(clauses, variables):
    """The assignments of ``variables`` that the clauses leave satisfiable."""
    solver = Cadical()
    solver.add_clauses(clauses)
    allowed = set()
    for signs in itertools.product([1, -1], repeat=len(variables)):
        assignment = [sign * var for sign, var in zip(signs, variables)]
        if solver.solve(assignment):
            allowed.add(frozenset(assignment))
    return allowed


def expected_assignments(literals, weights, bound, variables):
    return {frozenset(sign * var for sign, var in zip(signs, variables))
            for signs in itertools.product([1, -1], repeat=len(variables))
            if weighted_sum(literals, weights, {sign * var for sign, var in zip(signs, variables)}) <= bound}


@pytest.mark.parametrize("literals, weights, bounds", [
    ([1, 2, 3, 4], [1, 1, 1, 1], [3, 2, 0]),
    ([1, -2, 3, 4], None, [2, 1]),
    ([1, 2, 3, 4], [2, 4, 2, 6], [9, 7, 3, 1]),
    ([1, 2, -3, 4], [3, 1, 5, 2], [8, 6, 2, 0]),
    # Weight 0, a repeated literal and a literal beside its negation.
    ([1, 2, 2, -1, 3], [4, 0, 3, 2, 1], [7, 4, 2]),
])
def test_every_bound_allows_exactly_the_assignments_within_it(literals, weights, bounds):
    variables = sorted({abs(literal) for literal in literals})
    counted = [1] * len(literals) if weights is None else weights
    encoder = IncrementalEncoder(literals, bound=sum(counted), weights=weights, max_var=max(variables))
    top_var, clauses = encoder.get_init_clauses()
    assert allowed_assignments(clauses, variables) == expected_assignments(literals, counted, sum(counted),
                                                                           variables)
    for bound in bounds:
        new_top_var, new_clauses = encoder.extend(bound)
        assert new_top_var >= top_var
        top_var = new_top_var
        clauses += new_clauses
        assert all(abs(literal) <= top_var for clause in clauses for literal in clause)
        assert allowed_assignments(clauses, variables) == expected_assignments(literals, counted, bound, variables)


def test_auxiliary_variables_are_numbered_above_max_var():
    top_var, clauses = IncrementalEncoder([1, 2, 3], bound=2, weights=[1, 1, 1], max_var=40).get_init_clauses()
    auxiliary = {abs(literal) for clause in clauses for literal in clause} - {1, 2, 3}
    assert auxiliary and min(auxiliary) > 40 and max(auxiliary) <= top_var


def test_no_literals_need_no_clauses():
    encoder = IncrementalEncoder([], bound=0, weights=[], max_var=7)
    assert encoder.get_init_clauses() == (7, [])
    assert encoder.extend(0) == (7, [])


def test_a_looser_bound_adds_nothing():
    encoder = IncrementalEncoder([1, 2, 3], bound=3, max_var=3)
    encoder.get_init_clauses()
    top_var, clauses = encoder.extend(1)
    assert clauses
    assert encoder.extend(2) == (top_var, [])


@pytest.mark.parametrize("arguments, message", [
    (([1, 2], 3, [1]), "one weight per literal"),
    (([1, 2], 3, [1, 1.5]), "must be integers"),
    (([1, 2], 3, [1, -2]), "cannot be negative"),
    (([1, 2], 2.5, [1, 1]), "must be an integer"),
    (([1, 2], -1, [1, 1]), "cannot be negative"),
])
def test_invalid_constraints_are_refused(arguments, message):
    literals, bound, weights = arguments
    with pytest.raises(ValueError, match=message):
        IncrementalEncoder(literals, bound=bound, weights=weights, max_var=2)


def test_calls_out_of_order_are_refused():
    encoder = IncrementalEncoder([1, 2], bound=2, max_var=2)
    with pytest.raises(ValueError, match="initial clauses before"):
        encoder.extend(1)
    encoder.get_init_clauses()
    with pytest.raises(ValueError, match="only once"):
        encoder.get_init_clauses()
    with pytest.raises(ValueError, match="cannot be negative"):
        encoder.extend(-1)


@pytest.mark.parametrize("weights", [None, [index % 5 + 1 for index in range(300)]], ids=["unit", "weighted"])
def test_an_encoding_cut_short_in_the_solver_is_never_tightened(weights):
    # The solver's interrupt is pending: each of PBLib's builds straight into
    # it stops before its first clause, and the encodings python-sat makes
    # as lists for small bounds may follow only while none was cut.
    from brantel.encoders.pb.into_solver import EncodingInterrupted

    solver = Cadical()
    literals = list(range(1, 301))
    encoder = IncrementalEncoder(literals, bound=len(literals) * 5, weights=weights, max_var=300, solver=solver)
    encoder.get_init_clauses()
    solver.interrupt()
    with pytest.raises(EncodingInterrupted):
        encoder.extend(150)
    solver.clear_interrupt()
    for bound in (149, 1):
        with pytest.raises(RuntimeError, match="cut short in the solver"):
            encoder.extend(bound)
    assert solver.num_clauses() == 0


@pytest.mark.parametrize("num_literals, bound", [(5, 1), (16, 3), (37, 10), (100, 99), (1000, 30)])
def test_totalizer_size_is_that_of_pythonsats_totalizer(num_literals, bound):
    from pysat.card import ITotalizer

    totalizer = ITotalizer(list(range(1, num_literals + 1)), bound, num_literals)
    built = len(totalizer.cnf.clauses)
    totalizer.delete()
    assert built * 0.99 <= totalizer_size(num_literals, bound) <= built * 1.01


def sampled_bound_check(literals, weights, bound, clauses, rnd):
    """Assignments of the literals drawn around the bound are allowed exactly
    when their weighted sum is within it."""
    solver = Cadical()
    solver.add_clauses(clauses)
    for _ in range(60):
        true_count = rnd.randint(0, len(literals))
        chosen = set(rnd.sample(range(len(literals)), true_count))
        assumptions = [literal if index in chosen else -literal for index, literal in enumerate(literals)]
        total = sum(weights[index] for index in chosen)
        assert solver.solve(assumptions) == (total <= bound), (total, bound)


@pytest.mark.parametrize("largest_weight, bounds, budget", [
    (1, [60, 45, 20, 3, 1], None),
    # The network at 60 when it costs no more than its clauses, a
    # totalizer from 3 on.
    (1, [60, 45, 20, 3, 1], "network"),
    (8, [300, 200, 60, 8], None),
    # The adder from the start, and from the second bound on.
    (8, [300, 200, 60, 8], -1),
    (8, [300, 200, 60, 8], "one merge"),
    # Sums past what the binary merge counts right.
    (2 ** 30, [2 ** 35, 2 ** 34, 2 ** 31, 2 ** 30 + 5], None),
])
def test_large_constraints_tighten_to_each_bound(monkeypatch, largest_weight, bounds, budget):
    from brantel.encoders import incremental

    rnd = random.Random(5)
    literals = [var if var % 3 else -var for var in range(1, 121)]
    weights = [rnd.randint(1, largest_weight) for _ in literals]
    if budget == "network":
        monkeypatch.setattr(incremental, "NETWORK_FIXED_COST", 0)
    elif budget == "one merge":
        budget = binary_merge_size(weights, bounds[0])
    if budget not in (None, "network"):
        monkeypatch.setattr(incremental, "REENCODING_BUDGET", budget)
    encoder = IncrementalEncoder(literals, bound=sum(weights), weights=weights, max_var=120)
    clauses = encoder.get_init_clauses()[1]
    for bound in bounds:
        clauses += encoder.extend(bound)[1]
        sampled_bound_check(literals, weights, bound, clauses, rnd)


@pytest.mark.parametrize("bound", [1, 3, 30, 300])
def test_unit_weights_get_no_more_clauses_than_a_totalizer(bound):
    literals = list(range(1, 1001))
    encoder = IncrementalEncoder(literals, bound=1000, max_var=1000)
    encoder.get_init_clauses()
    _, clauses = encoder.extend(bound)
    # The totalizer's own count plus the unit clause of its bound.
    assert len(clauses) <= totalizer_size(len(literals), bound) + 1
    if bound >= 30:
        # Where the cardinality network is the smaller, it is the one built.
        assert len(clauses) < totalizer_size(len(literals), bound)


@pytest.mark.parametrize("fixed_cost, chosen", [
    # Above the totalizer's size, the network is not even built.
    (lambda totalizer, network: totalizer + 1, "totalizer alone"),
    (lambda totalizer, network: totalizer, "totalizer"),
    (lambda totalizer, network: totalizer - network + 1, "totalizer"),
    (lambda totalizer, network: totalizer - network, "network"),
])
def test_the_network_counts_its_fixed_cost_beside_its_clauses(monkeypatch, fixed_cost, chosen):
    from brantel.encoders import incremental

    literals, bound = list(range(1, 101)), 64
    totalizer = totalizer_size(len(literals), bound)
    network = len(Encoder.init_inc_at_most_k(literals, bound=bound, max_var=100, encoding="card")[1])
    assert network < totalizer
    monkeypatch.setattr(incremental, "NETWORK_FIXED_COST", fixed_cost(totalizer, network))
    built = []
    monkeypatch.setattr(incremental._PBLibConstraint, "__init__", record_calls(
        incremental._PBLibConstraint.__init__, built))
    encoder = IncrementalEncoder(literals, bound=100, max_var=100)
    encoder.get_init_clauses()
    _, clauses = encoder.extend(bound)
    assert len(clauses) == (network if chosen == "network" else totalizer + 1)
    assert len(built) == (0 if chosen == "totalizer alone" else 1)


def record_calls(function, calls):
    def recorded(*args, **kwargs):
        calls.append(args)
        return function(*args, **kwargs)
    return recorded


def test_a_totalizer_takes_over_from_the_network_once_the_bound_is_small():
    rnd = random.Random(3)
    literals = [var if var % 4 else -var for var in range(1, 1001)]
    encoder = IncrementalEncoder(literals, bound=1000, max_var=1000)
    encoder.get_init_clauses()
    network = encoder.extend(300)[1]
    clauses = network + encoder.extend(200)[1]
    for bound, added in [(45, "unit"), (20, "totalizer"), (10, "unit"), (3, "unit")]:
        new_clauses = encoder.extend(bound)[1]
        if added == "totalizer":
            assert len(network) / 2 >= len(new_clauses) > totalizer_size(len(literals), bound) * 0.99
        else:
            assert len(new_clauses) == 1
        clauses += new_clauses
        solver = Cadical()
        solver.add_clauses(clauses)
        for true_count in [bound - 1, bound, bound, bound + 1, bound + 1, bound + 4]:
            chosen = set(rnd.sample(literals, true_count))
            assert solver.solve([literal if literal in chosen else -literal for literal in literals]) == \
                (true_count <= bound)


@pytest.mark.parametrize("num_literals, largest_weight, bound_share", [
    (30, 9, 0.5), (144, 50, 0.4), (144, 50, 0.1), (500, 1000, 0.3), (2000, 10, 0.3), (300, 2 ** 20, 0.5),
    (3000, 50, 0.002),
])
def test_binary_merge_size_is_within_reach_of_pblibs(num_literals, largest_weight, bound_share):
    rnd = random.Random(num_literals)
    weights = [rnd.randint(1, largest_weight) for _ in range(num_literals)]
    bound = int(sum(weights) * bound_share)
    _, clauses = Encoder.at_most_k(list(range(1, num_literals + 1)), bound, weights=weights,
                                   max_var=num_literals, encoding="binarymerge")
    assert 0.35 * binary_merge_size(weights, bound) <= len(clauses) <= binary_merge_size(weights, bound)


@pytest.mark.parametrize("num_literals, bound", [(1000, 10), (1000, 999), (4000, 40), (4000, 2000), (16000, 15999)])
def test_card_network_size_is_near_pblibs_and_hardly_above(num_literals, bound):
    clauses = Encoder.init_inc_at_most_k(list(range(1, num_literals + 1)), bound=bound, max_var=num_literals,
                                         encoding="card")[1]
    assert 0.6 * len(clauses) <= card_network_size(num_literals, bound) <= 1.03 * len(clauses)


@pytest.mark.parametrize("num_literals, largest_weight", [(30, 9), (500, 1000), (4000, 50), (300, 2 ** 40)])
def test_adder_size_is_that_of_pblibs_adder_or_a_little_above(num_literals, largest_weight):
    rnd = random.Random(num_literals)
    weights = [rnd.randint(1, largest_weight) for _ in range(num_literals)]
    bound = sum(weights) // 3
    clauses = Encoder.init_inc_at_most_k(list(range(1, num_literals + 1)), bound=bound, weights=weights,
                                         max_var=num_literals, encoding="adder")[1]
    assert len(clauses) <= adder_size(weights, bound) <= 1.13 * len(clauses)


@pytest.mark.parametrize("weights, room, outcome", [
    (None, lambda smallest: room.BYTES_PER_CLAUSE * smallest, "network"),
    (None, lambda smallest: None, "network"),
    (None, lambda smallest: room.BYTES_PER_CLAUSE * smallest - 1,
     "An at-most-300 constraint over 1000 literals needs about"),
    ([1, 2] * 500, lambda smallest: 0, "through PBLib's adder network"),
])
def test_an_encoding_beyond_the_memory_left_is_refused_before_it_is_built(monkeypatch, weights, room, outcome):
    from brantel.encoders import incremental

    literals, bound = list(range(1, 1001)), 300
    smallest = min(totalizer_size(len(literals), bound), card_network_size(len(literals), bound))
    monkeypatch.setattr(incremental, "memory_left", lambda: room(smallest))
    monkeypatch.setattr(incremental, "REENCODING_BUDGET", 0)
    built = []
    monkeypatch.setattr(incremental._PBLibConstraint, "__init__", record_calls(
        incremental._PBLibConstraint.__init__, built))
    encoder = IncrementalEncoder(literals, bound=sum(weights or literals), weights=weights, max_var=1000)
    encoder.get_init_clauses()
    if outcome == "network":
        assert encoder.extend(bound)[1] and len(built) == 1
    else:
        with pytest.raises(MemoryError, match=outcome):
            encoder.extend(bound)
        assert built == []


@pytest.mark.parametrize("weights", [None, [1, 2] * 5000], ids=["network", "adder"])
def test_an_encoding_that_would_outgrow_the_address_space_limit_is_refused(weights):
    # With a quarter more room than the network's or the adder's estimated
    # clauses at 250 bytes each, the check used to let them through and
    # PBLib ended the process with an uncaught allocation failure.
    script = """if True:
        import resource, sys
        from brantel.encoders import incremental
        from brantel.encoders.sizes import adder_size, card_network_size
        literals, bound, weights = list(range(1, 10001)), 5000, {weights!r}
        counted = weights or literals
        estimate = (card_network_size(10000, bound) if weights is None
                    else adder_size(weights, bound))
        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 310 * estimate, resource.RLIM_INFINITY))
        incremental.REENCODING_BUDGET = 0
        encoder = incremental.IncrementalEncoder(literals, bound=sum(counted), weights=weights, max_var=10000)
        encoder.get_init_clauses()
        try:
            encoder.extend(bound)
        except MemoryError as error:
            sys.exit(str(error))
    """.format(weights=weights)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 1 and "An at-most-5000 constraint over 10000 literals needs about" in done.stderr, \
        (done.returncode, done.stderr[-300:])


def near_bound_check(literals, weights, bound, clauses, rnd):
    """Assignments whose weighted sum lies a few units either side of the
    bound, where relaxed counts are the most likely to forbid too much, are
    allowed exactly when their sum is within it."""
    solver = Cadical()
    solver.add_clauses(clauses)
    slack = max(4, bound // 50)
    for _ in range(40):
        target, chosen, total = bound + rnd.randint(-slack, slack), set(), 0
        for index in rnd.sample(range(len(literals)), len(literals)):
            if total + weights[index] <= target:
                chosen.add(index)
                total += weights[index]
        assumptions = [literal if index in chosen else -literal for index, literal in enumerate(literals)]
        assert solver.solve(assumptions) == (total <= bound), (total, bound)


def test_small_bounds_over_many_weighted_literals_take_pblibs_bdd_in_place_of_the_merge(monkeypatch):
    # The merge costs PBLib about a second to build at small bounds over
    # ten thousand literals, whatever its size; the BDD, no larger there, a
    # twentieth.
    rnd = random.Random(2000)
    literals = [var if var % 3 else -var for var in range(1, 2001)]
    weights = [rnd.randint(1, 50) for _ in literals]
    encodings = []
    at_most_k = Encoder.at_most_k

    def recorded(*args, **kwargs):
        encodings.append(kwargs["encoding"])
        return at_most_k(*args, **kwargs)

    monkeypatch.setattr(incremental.Encoder, "at_most_k", staticmethod(recorded))
    encoder = IncrementalEncoder(literals, bound=sum(weights), weights=weights, max_var=2000)
    clauses = encoder.get_init_clauses()[1]
    for bound in (300, 40, 14, 7):
        clauses += encoder.extend(bound)[1]
        near_bound_check(literals, weights, bound, clauses, rnd)
    assert encodings == ["binarymerge", "bdd", "bdd", "binarymerge"]


@pytest.mark.parametrize("largest_weight, bounds", [
    # Halved weights near the optimum; quartered and eighthed above.
    (50, [2000, 900, 300, 100, 40, 7, 2]),
    (9, [300, 100, 20, 3]),
    # Sums past what the binary merge counts right: coarser divisions.
    (2 ** 30, [2 ** 35, 2 ** 34, 2 ** 31, 2 ** 30 + 5]),
])
def test_relaxed_merges_beside_the_adder_forbid_only_what_the_bound_does(monkeypatch, largest_weight, bounds):
    from brantel.encoders import incremental

    monkeypatch.setattr(incremental, "REENCODING_BUDGET", -1)
    rnd = random.Random(largest_weight)
    literals = [var if var % 3 else -var for var in range(1, 121)]
    weights = [rnd.randint(1, largest_weight) for _ in literals]
    budget = incremental.RELAXED_BUDGET
    encoder, adder_alone = (IncrementalEncoder(literals, bound=sum(weights), weights=weights, max_var=120)
                            for _ in range(2))
    encoder.get_init_clauses(), adder_alone.get_init_clauses()
    clauses = []
    for bound in bounds:
        monkeypatch.setattr(incremental, "RELAXED_BUDGET", budget)
        new_clauses = encoder.extend(bound)[1]
        monkeypatch.setattr(incremental, "RELAXED_BUDGET", -1)
        # The relaxed merge comes on top of what the adder adds.
        assert len(new_clauses) > len(adder_alone.extend(bound)[1])
        clauses += new_clauses
        sampled_bound_check(literals, weights, bound, clauses, rnd)
        near_bound_check(literals, weights, bound, clauses, rnd)
