import random

import pytest

from brantel.formulas import CNF, WCNF

CLAUSES = [[1, -2], [-1, 3, 4], [2, -4], [3]]


def cnf_of(clauses):
    formula = CNF()
    formula.add_clauses(clauses)
    return formula


def wcnf_example():
    formula = WCNF()
    formula.add_clauses([[1, 2], [-3, 4]])
    for weight, clause in enumerate([[-1], [-2], [3], [-4, 1]], start=1):
        formula.add_clause(clause, weight)
    return formula


def sorted_clauses(clauses):
    return sorted(sorted(clause) for clause in clauses)


def test_same_seed_gives_the_same_result():
    first, second = cnf_of(CLAUSES), cnf_of(CLAUSES)
    first.shuffle(seed=7)
    second.shuffle(seed=7)
    assert first.clauses == second.clauses


def test_seed_zero_uses_its_own_generator():
    random.seed(3)
    state = random.getstate()
    first, second = cnf_of(CLAUSES), cnf_of(CLAUSES)
    first.shuffle(seed=0)
    assert random.getstate() == state
    second.shuffle(seed=0)
    assert first.clauses == second.clauses
    cnf_of(CLAUSES).shuffle()
    assert random.getstate() != state


def test_random_shuffle_is_a_renaming():
    formula = cnf_of(CLAUSES)
    formula.shuffle(seed=11)
    assert formula.max_var() == 4 and formula.num_clauses() == 4
    assert sorted(len(clause) for clause in formula.clauses) == [1, 2, 2, 3]
    variables = sorted({abs(lit) for clause in formula.clauses for lit in clause})
    assert variables == [1, 2, 3, 4]


def test_without_vars_literals_are_untouched():
    formula = cnf_of(CLAUSES)
    formula.shuffle(vars=False, literals=True, polarity=True, seed=1)
    assert sorted(formula.clauses) == sorted(CLAUSES)


@pytest.mark.parametrize("polarity, mapping_after, clauses", [
    (False, [2, 1], [[2, -1], [-2], [1, -2]]),
    ([-1, 1], [-2, 1], [[-2, -1], [2], [1, 2]]),
])
def test_explicit_variable_mapping(polarity, mapping_after, clauses):
    formula = cnf_of([[1, -2], [-1], [2, -1]])
    mapping = [2, 1]
    formula.shuffle(vars=mapping, clauses=False, literals=False, polarity=polarity)
    assert formula.clauses == clauses and mapping == mapping_after


def test_tuple_mapping_with_polarity_leaves_the_tuple_alone():
    formula = cnf_of([[1, -2]])
    formula.shuffle(vars=(2, 1), clauses=False, literals=False, polarity=(-1, -1))
    assert formula.clauses == [[-2, 1]]


@pytest.mark.parametrize("vars, polarity, message", [
    ([1, 2, 3], False, "Expected list mapping variables and polarities to have length 4"),
    ([1, 2, 3, 4], [1, 1], "Expected list mapping variables and polarities to have length 4"),
    ([1, -2, 3, 4], False, "Expected polarities to be described by the polarity parameter.\n"
                           "Variables in the vars list should all be positive"),
    ([1, 2, 3, 4], [1, 0, 1, -1], "Expected polarities to be -1 or 1, found 0"),
    ([1, 2, 3, 0], False, "Expected the vars list to be a permutation of the variables 1 to 4"),
    ([1, 2, 3, 5], False, "Expected the vars list to be a permutation of the variables 1 to 4"),
    ([1, 2, 2, 4], False, "Expected the vars list to be a permutation of the variables 1 to 4"),
])
def test_bad_variable_mapping_changes_nothing(vars, polarity, message):
    formula = cnf_of(CLAUSES)
    given = list(vars)
    with pytest.raises(ValueError) as error:
        formula.shuffle(vars=vars, polarity=polarity, seed=1)
    assert str(error.value) == message
    assert formula.clauses == CLAUSES and vars == given


@pytest.mark.parametrize("mapping, clauses", [([1, 0], [[2], [1]]), ((0, 1), [[1], [2]])])
def test_explicit_clause_mapping(mapping, clauses):
    formula = cnf_of([[1], [2]])
    formula.shuffle(vars=False, clauses=mapping)
    assert formula.clauses == clauses


def test_repeated_clause_index_stores_a_copy():
    formula = cnf_of([[1], [2]])
    formula.shuffle(vars=False, clauses=[0, 0])
    assert formula.clauses == [[1], [1]]
    formula.clauses[0].append(2)
    assert formula.clauses == [[1, 2], [1]]


@pytest.mark.parametrize("mapping, message", [
    ([2, 0], "Unexpected shuffle index clause: 2"),
    ([0, -1], "Unexpected shuffle index clause: -1"),
    ([0], "Expected list mapping clauses to index of size 2"),
])
def test_bad_clause_mapping(mapping, message):
    formula = cnf_of([[1], [2]])
    with pytest.raises(ValueError, match="^" + message + "$"):
        formula.shuffle(vars=False, clauses=mapping)
    assert formula.clauses == [[1], [2]]
    with pytest.raises(ValueError, match="^" + message + "$"):
        formula.shuffle(vars=[2, 1], clauses=mapping, literals=False, polarity=False)
    assert formula.clauses == [[2], [1]]


def test_wcnf_shuffle_keeps_weights_with_their_clauses():
    formula = wcnf_example()
    by_weight = dict(formula.soft_clauses)
    formula.shuffle(vars=False, seed=5)
    assert dict(formula.soft_clauses) == by_weight
    assert sorted(formula.hard_clauses) == [[-3, 4], [1, 2]]
    assert formula.sum_soft_weights() == 10


def test_wcnf_explicit_mappings():
    formula = wcnf_example()
    formula.shuffle(vars=[4, 3, 2, 1], soft_clauses=[3, 2, 1, 0], hard_clauses=[1, 0],
                    literals=False, polarity=False)
    assert formula.hard_clauses == [[-2, 1], [4, 3]]
    assert formula.soft_clauses == [(4, [-1, 4]), (3, [2]), (2, [-3]), (1, [-4])]


def test_wcnf_random_shuffle_is_reproducible():
    first, second = wcnf_example(), wcnf_example()
    first.shuffle(seed=9)
    second.shuffle(seed=9)
    assert (first.hard_clauses, first.soft_clauses) == (second.hard_clauses, second.soft_clauses)
    assert sorted(weight for weight, _ in first.soft_clauses) == [1, 2, 3, 4]


def test_empty_formulas_shuffle_to_themselves():
    formula, weighted = CNF(), WCNF()
    formula.shuffle(seed=1)
    weighted.shuffle(seed=1)
    assert formula.clauses == [] and weighted.num_clauses() == 0
