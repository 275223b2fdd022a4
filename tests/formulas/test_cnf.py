import pytest

from brantel.formulas import CNF
from brantel.formulas.tolvane import CNFException

AT_MOST_ONE_OF_THREE = [[1, 2, 3], [-1, -2], [-1, -3], [-2, -3]]


def test_new_formula_is_empty():
    formula = CNF()
    assert formula.clauses == [] and formula.num_clauses() == 0
    assert formula.statistics() == {"n_vars": 0, "max_var": 0, "n_clauses": 0,
                                    "clauses_by_size": [], "frequency": [], "n_lits": 0}


def test_add_clause_stores_an_owned_copy_unchanged():
    formula = CNF()
    clause = [-3, 1]
    formula.add_clause(clause)
    formula.add_clause((2, 2, -2))
    clause.append(9)
    assert formula.clauses == [[-3, 1], [2, 2, -2]]
    assert formula.max_var() == 3


@pytest.mark.parametrize("clause, message, max_var", [
    ([], "Clause without literals.", 0),
    (None, "Clause without literals.", 0),
    (iter([]), "Clause without literals.", 0),
    ([2, 0, 5], "Clause cannot contain variable 0.", 2),
])
def test_refused_clause_stores_nothing(clause, message, max_var):
    formula = CNF()
    with pytest.raises(CNFException) as error:
        formula.add_clause(clause)
    assert str(error.value) == message
    assert formula.clauses == [] and formula.max_var() == max_var


def test_add_clauses_keeps_those_before_a_failure():
    formula = CNF()
    with pytest.raises(CNFException, match="^Clause without literals.$"):
        formula.add_clauses([[1], [], [2]])
    assert formula.clauses == [[1]]
    formula.add_clauses(([i, -i - 1] for i in range(1, 3)))
    assert formula.clauses == [[1], [1, -2], [2, -3]]
    with pytest.raises(TypeError):
        formula.add_clauses(5)


@pytest.mark.parametrize("model, expected", [([-1, 2, 3], False), ([-1, -2, 3], True), ([2], None)])
def test_satisfied(model, expected):
    formula = CNF()
    formula.add_clauses(AT_MOST_ONE_OF_THREE)
    assert formula.satisfied(model) is expected


def test_empty_formula_is_satisfied_by_anything():
    assert CNF().satisfied([]) is True


def test_copy_is_independent():
    formula = CNF()
    formula.add_clauses(AT_MOST_ONE_OF_THREE)
    formula.add_comment("c1")
    pool = formula.var_manager
    copied = formula.copy()
    assert copied.clauses == formula.clauses and copied.max_var() == 3 and copied.header() == ["c1"]
    copied.add_clause([4])
    copied.clauses[0].append(-4)
    copied.add_comment("c2")
    assert formula.clauses == AT_MOST_ONE_OF_THREE and formula.max_var() == 3
    assert formula.header() == ["c1"] and formula.var_manager is pool


def test_statistics_of_the_worked_example():
    formula = CNF()
    formula.add_clauses([[2, 3, 8], [10, 3, 1]])
    assert formula.statistics() == {
        "n_vars": 5, "max_var": 10, "n_clauses": 2, "clauses_by_size": [(3, 2)],
        "frequency": [(1, 1, 0), (2, 1, 0), (3, 2, 0), (8, 1, 0), (10, 1, 0)], "n_lits": 6}


def test_statistics_counts_repeats_and_sizes():
    formula = CNF()
    formula.set_minimum_vars(10)
    formula.add_clauses([[2, 2, -2], [1], [1, 2, 3], [-3, 1]])
    stats = formula.statistics()
    assert stats["frequency"] == [(1, 3, 0), (2, 3, 1), (3, 1, 1)]
    assert stats["n_lits"] == 9 and stats["n_vars"] == 3 and stats["max_var"] == 10
    assert stats["clauses_by_size"] == [(1, 1), (2, 1), (3, 2)]


@pytest.mark.parametrize("clauses", [[[4]], [[1, 0]]])
def test_statistics_refuses_variables_outside_the_pool(clauses):
    formula = CNF()
    formula.clauses = clauses
    formula.set_minimum_vars(1)
    with pytest.raises(AssertionError):
        formula.statistics()


def test_modelling_literals_are_numbered_in_the_pool(modelling):
    formula = CNF()
    formula.add_clause([modelling.Bool("a"), modelling.Not(modelling.Bool("b")), 3])
    formula.add_clause([modelling.Not(modelling.Bool("a"))])
    assert formula.clauses == [[1, -2, 3], [-1]]
    assert formula.max_var() == 3


def test_statistics_of_a_formula_with_the_highest_literal_take_little_memory():
    # Run under a 2 GB address-space limit: a table of 2^31 slots would need
    # far more (and, unlimited, could take the machine's memory).
    import resource
    import subprocess
    import sys
    program = ("from brantel.formulas import CNF\n"
               "formula = CNF()\n"
               "formula.add_clause([2147483647, -1])\n"
               "print(formula.statistics()['frequency'])\n")

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                          preexec_fn=limit_memory, timeout=60)
    assert done.stdout.strip() == "[(1, 0, 1), (2147483647, 1, 0)]", done.stderr


def test_a_signal_while_many_clauses_are_added_keeps_those_added_before(alarm_soon):
    formula = CNF()
    clauses = [[index % 200 + 1, -(index % 100 + 1)] for index in range(1_000_000)]
    with pytest.raises(alarm_soon()):
        formula.add_clauses(clauses)
    added = len(formula.clauses)
    assert added < len(clauses) and formula.clauses == clauses[:added]
    formula.add_clauses([[1000]])
    assert formula.max_var() == 1000
