import gc
import sys

import pytest

CLAUSES = [[1000, -999], [1000], [-999, 1000, 1000]]


@pytest.mark.parametrize("load, text, pick", [
    ("load_cnf", "p cnf 1000 3\n1000 -999 0\n1000 0\n-999 1000 1000 0\n", lambda f: f.clauses),
    ("load_wcnf", "p wcnf 1000 3 9\n9 1000 -999 0\n2 1000 0\n3 -999 1000 1000 0\n",
     lambda f: f.hard_clauses + [clause for _, clause in f.soft_clauses]),
])
def test_literals_are_shared_and_counted_once_per_occurrence(quellon, dimacs, load, text, pick):
    formula = getattr(quellon, load)(dimacs(text))
    clauses = pick(formula)
    assert clauses == CLAUSES
    positive = clauses[0][0]
    occurrences = [clauses[1][0], clauses[2][1], clauses[2][2]]
    assert all(lit is positive for lit in occurrences)
    del occurrences
    # Four places hold it, plus `positive` and the argument of getrefcount.
    assert sys.getrefcount(positive) == 6
    del formula, clauses
    gc.collect()
    assert sys.getrefcount(positive) == 2 and positive == 1000


def test_clause_lists_stay_ordinary_lists(quellon, dimacs):
    formula = quellon.load_cnf(dimacs("1 -2 0\n3 0\n"))
    clause = formula.clauses[0]
    # Lists of ints cannot take part in a cycle, so the collector skips them.
    assert not gc.is_tracked(clause) and gc.is_tracked(formula.clauses)
    clause.append(7)
    formula.add_clause([4, -5])
    assert formula.clauses == [[1, -2, 7], [3], [4, -5]] and formula.max_var() == 5


def test_many_clauses_keep_their_order_and_literals(quellon, dimacs):
    # Long enough for the lists to be built well behind the reading.
    clauses = [[(i + j) * (-1) ** j for j in range(1, i % 7 + 2)] for i in range(10000)]
    text = "".join(" ".join(map(str, clause)) + " 0\n" for clause in clauses)
    assert quellon.load_cnf(dimacs(text)).clauses == clauses
    weighted = "p wcnf 20000 10000 99\n" + "".join(
        ("99 " if i % 3 else "%d " % (i % 50 + 1)) + " ".join(map(str, clause)) + " 0\n"
        for i, clause in enumerate(clauses))
    formula = quellon.load_wcnf(dimacs(weighted))
    assert formula.hard_clauses == [clause for i, clause in enumerate(clauses) if i % 3]
    assert formula.soft_clauses == [(i % 50 + 1, clause) for i, clause in enumerate(clauses) if not i % 3]


def test_a_variable_far_beyond_those_read_keeps_order_and_counts(quellon, dimacs):
    # 100000 is too far ahead for the shared table to grow to: that clause
    # gets ints of its own, after the clauses still waiting to be built.
    formula = quellon.load_cnf(dimacs("300 -301 0\n-301 0\n100000 300 0\n300 0\n"))
    clauses = formula.clauses
    assert clauses == [[300, -301], [-301], [100000, 300], [300]]
    shared = clauses[0][0]
    assert clauses[3][0] is shared and clauses[2][1] is not shared
    assert sys.getrefcount(shared) == 4
    own = clauses[2][1]
    del formula, clauses
    gc.collect()
    assert sys.getrefcount(shared) == 2 and sys.getrefcount(own) == 2


@pytest.mark.parametrize("repeats", [65534, 65535, 65536, 200001])
def test_a_literal_repeated_past_the_slot_count_is_counted_exactly(quellon, dimacs, repeats):
    formula = quellon.load_cnf(dimacs("300 0\n" * repeats))
    clauses = formula.clauses
    shared = clauses[0][0]
    assert len(clauses) == repeats and all(clause[0] is shared for clause in clauses)
    assert sys.getrefcount(shared) == repeats + 2
    del formula, clauses
    gc.collect()
    assert sys.getrefcount(shared) == 2
