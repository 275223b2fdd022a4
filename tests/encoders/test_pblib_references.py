import random
import sys

import pytest

from brantel.encoders.pb import Encoder
from brantel.encoders.pb._pblib_references import release

WEIGHTS = [random.Random(5).randint(1, 9) for _ in range(40)]
LITERALS = list(range(1001, 1041))


def weighted_merge():
    return Encoder.at_most_k(LITERALS, 60, weights=WEIGHTS, max_var=1040, encoding="binarymerge")[1]


def weighted_range():
    return Encoder.range_k1_k2(LITERALS, 60, 20, weights=WEIGHTS, max_var=1040)[1]


def incremental_adder():
    return Encoder.init_inc_at_most_k(LITERALS, bound=60, weights=WEIGHTS, max_var=1040, encoding="adder")[1]


def tightened_adder():
    context = Encoder.init_inc_at_most_k(LITERALS, bound=60, weights=WEIGHTS, max_var=1040, encoding="adder")[2]
    return Encoder.extend_inc_at_most_k(context, 30)[1]


@pytest.mark.parametrize("encode", [weighted_merge, weighted_range, incremental_adder, tightened_adder])
def test_pblib_clauses_are_held_by_the_caller_alone(encode):
    clauses = encode()
    # Each clause is held by the list of clauses, each literal past the
    # interpreter's small-int cache by its clause; getrefcount's argument
    # is the second reference. PBLib's binding used to leave one more.
    counts = {sys.getrefcount(clauses[i]) for i in range(len(clauses))}
    literals = [(i, j) for i, clause in enumerate(clauses) for j, literal in enumerate(clause) if abs(literal) > 256]
    assert clauses and literals
    assert counts == {2}
    assert {sys.getrefcount(clauses[i][j]) for i, j in literals} == {2}


@pytest.mark.parametrize("clauses", [
    [[100001, -100002], [100003]],
    [[]],
    [],
])
def test_release_leaves_clauses_without_spare_references_alone(clauses):
    counts = [sys.getrefcount(clause) for clause in clauses]
    assert release(clauses) is (clauses == [])
    assert [sys.getrefcount(clause) for clause in clauses] == counts


def test_release_touches_nothing_unless_every_clause_has_a_reference_to_spare():
    spare = [100001, -100002]
    clauses = [spare, [100003]]
    before = sys.getrefcount(spare)
    assert release(clauses) is False
    assert sys.getrefcount(spare) == before


@pytest.mark.parametrize("clauses", [((1, 2),), "1 2 0", None])
def test_release_takes_a_list_only(clauses):
    if isinstance(clauses, tuple):
        assert release(list(clauses)) is False
    else:
        with pytest.raises(TypeError, match="list of clauses"):
            release(clauses)


def test_a_loop_of_pblib_encodings_makes_one_clause_database(monkeypatch):
    # PBLib's binding never frees a clause database's room for its clauses:
    # each database made is memory lost for the life of the process.
    from brantel.encoders.pb import encoder

    made = []

    def counted_database(config):
        made.append(config)
        return database_type(config)

    database_type = encoder.pblib.VectorClauseDatabase
    monkeypatch.setattr(encoder, "_spare_databases", [])
    monkeypatch.setattr(encoder.pblib, "VectorClauseDatabase", counted_database)
    first = [encode() for encode in (weighted_merge, incremental_adder, tightened_adder)]
    for _ in range(10):
        assert [encode() for encode in (weighted_merge, incremental_adder, tightened_adder)] == first
    assert len(made) == 1
