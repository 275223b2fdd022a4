import subprocess
import sys

import pytest

from brantel.formulas import QCNF, QCNFException, qcnf
from brantel.formulas.tolvane import CNFException, VarManager


@pytest.fixture
def levelled():
    """Levels e {2, 5} then a {3}: variables 1 and 4 stay free."""
    formula = QCNF()
    formula.append_quant_set("e", [2, 5])
    formula.append_quant_set("a", [3])
    return formula


def qcnf_error(action):
    with pytest.raises(QCNFException) as error:
        action()
    return str(error.value)


def test_levels_raise_both_counters_and_track_free_variables():
    formula = QCNF()
    formula.append_quant_set("e", [2, 5])
    assert formula.max_var() == 5 and formula._matrix.max_var() == 5
    assert formula.free_vars == {1, 3, 4} and not formula.is_fully_quantified()
    assert formula.quants == [("e", [2, 5])]
    formula.append_quant_set("a", [1, 3, 4])
    assert formula.is_fully_quantified()


@pytest.mark.parametrize("quantifier, variables, message", [
    ("a", [1], "Found two succeeding levels with the same quantifier: a"),
    ("E", [1], "Unexpected quantifier: E"),
    ("e", [2], "Found variable 2 already quantified"),
    ("e", [1, 0], "Expected positive positively quantified variables"),
    ("e", [1, -6], "Expected positive positively quantified variables"),
])
def test_refused_level_changes_nothing(levelled, quantifier, variables, message):
    before = (levelled.max_var(), set(levelled.free_vars), list(levelled.quants))
    assert qcnf_error(lambda: levelled.append_quant_set(quantifier, variables)) == message
    assert (levelled.max_var(), levelled.free_vars, levelled.quants) == before


def test_level_above_the_counter_frees_the_skipped_variables(levelled):
    levelled.append_quant_set("e", [8, 8])
    assert levelled.max_var() == 8 and levelled.free_vars == {1, 4, 6, 7}
    assert levelled.quant_level(2) == ("e", [8, 8])


def test_level_must_be_a_reusable_collection():
    formula = QCNF()
    with pytest.raises(ValueError):
        formula.append_quant_set("e", iter([1, 2]))
    assert formula.quants == [] and formula.max_var() == 0


def test_append_quant_sets_keeps_the_levels_before_a_failure():
    formula = QCNF()
    with pytest.raises(QCNFException):
        formula.append_quant_sets([("e", [1]), ("a", [2]), ("a", [3])])
    assert formula.num_quant_levels() == 2
    with pytest.raises(ValueError):
        formula.append_quant_sets([("e", [4], "x")])


def test_clauses_raise_the_counter_and_free_what_they_bring(levelled):
    levelled.add_clause([1, -7])
    assert levelled.max_var() == 7 and levelled.free_vars == {1, 4, 6, 7}
    with pytest.raises(CNFException):
        levelled.add_clause([9, 0])
    assert levelled.max_var() == 7 and levelled.num_clauses() == 1


def test_add_clauses_accounts_for_the_clauses_before_a_failure():
    formula = QCNF()
    with pytest.raises(CNFException):
        formula.add_clauses([[1, 4], []])
    assert formula.clauses == [[1, 4]]
    assert formula.max_var() == 4 and formula.free_vars == {1, 2, 3, 4}


def test_own_variable_operations_start_free():
    formula = QCNF()
    assert formula.new_var() == 1
    formula.extend_vars(2)
    formula.set_minimum_vars(2)
    formula.extend_vars(0)
    assert formula.free_vars == {1, 2, 3} and formula.max_var() == 3
    assert formula._matrix.max_var() == 0
    with pytest.raises(ValueError):
        formula.extend_vars(-1)
    assert formula.free_vars == {1, 2, 3}


def test_variables_of_a_shared_pool_are_neither_free_nor_bound():
    pool = VarManager()
    pool.extend_vars(4)
    formula = QCNF(var_manager=pool)
    assert formula.free_vars == set() and formula.is_fully_quantified()
    assert qcnf_error(lambda: formula.append_quant_set("e", [3])) == "Found variable 3 already quantified"


@pytest.mark.parametrize("index", [-1, 2])
def test_quant_level_index_is_checked(levelled, index):
    assert qcnf_error(lambda: levelled.quant_level(index)) == \
        "Index {} out of quant levels range [0-2].".format(index)


def test_views_and_copies_of_levels(levelled):
    levelled.quant_level(1)[1].append(4)
    assert levelled.quants[1] == ("a", [3, 4])
    copies = levelled.get_quant_levels()
    copies[0][1].append(9)
    assert levelled.quants[0] == ("e", [2, 5])
    assert levelled.split_quant() == ([[2, 5]], [[3, 4]])
    levelled.filter_quantifier("e")[0].append(1)
    assert levelled.quants[0] == ("e", [2, 5])
    assert levelled.filter_quantifier("x") == [] and QCNF().split_quant() == ([], [])


def test_clauses_are_the_matrix_list(levelled):
    levelled.add_clause([1, 2])
    levelled.clauses.append([4])
    assert levelled.num_clauses() == 2 and levelled._matrix.clauses == [[1, 2], [4]]
    assert levelled.num_quant_levels() == 2


def test_copy_is_independent(levelled):
    levelled.add_clause([1, -6])
    levelled.add_comment("q")
    pool = levelled.var_manager
    copied = levelled.copy()
    assert (copied.max_var(), copied.quants, copied.free_vars, copied.header(), copied.clauses) == \
        (6, [("e", [2, 5]), ("a", [3])], {1, 4, 6}, ["q"], [[1, -6]])
    copied.append_quant_set("e", [1])
    copied.add_clause([7])
    copied.quants[0][1].append(4)
    assert levelled.quants == [("e", [2, 5]), ("a", [3])] and levelled.free_vars == {1, 4, 6}
    assert levelled.clauses == [[1, -6]] and levelled.max_var() == 6 and levelled.var_manager is pool


def test_modelling_literals_take_numbers_of_the_formula_pool(modelling):
    formula = QCNF()
    formula.extend_vars(2)
    formula.add_clause([modelling.Bool("x"), -1])
    assert formula.clauses == [[3, -1]]
    assert formula.var_manager.mapping == {"x": 3} and formula.free_vars == {1, 2, 3}
    formula.append_quant_set("e", [3])
    assert [literal.name for literal in formula.decode_dimacs([3])] == ["x"]


@pytest.mark.parametrize("grow", [lambda q: q.set_minimum_vars(2 ** 31 - 1), lambda q: q.extend_vars(2 ** 31 - 4),
                                  lambda q: q.add_clause([2 ** 31 - 1])])
def test_free_variables_beyond_the_memory_left_are_refused_before_anything_changes(levelled, grow, monkeypatch):
    monkeypatch.setattr(qcnf, "memory_left", lambda: 2 ** 34)
    before = (levelled.max_var(), set(levelled.free_vars), levelled.clauses[:])
    with pytest.raises(MemoryError, match=r"new free variables need about 144.0 GB .* can use 16.0 GB more"):
        grow(levelled)
    assert (levelled.max_var(), levelled.free_vars, levelled.clauses) == before


@pytest.mark.parametrize("limit, var", [("address space", 2147483647), ("control group", 50000000)])
def test_a_file_declaring_a_variable_too_high_for_the_memory_fails_at_once_under_a_limit(tmp_path, cgroup_v1, limit,
                                                                                         var):
    # Without the check the set grew until the system ended the process; in
    # a control group the check saw the whole machine's memory, which holds
    # the 3.4 GB of fifty million, and the kernel killed it.
    path = tmp_path / "big.qdimacs"
    path.write_text("p cnf {0} 1\ne {0} 0\n{0} 0\n".format(var))
    limited = ("import resource; resource.setrlimit(resource.RLIMIT_AS, (2 ** 31, 2 ** 31))\n"
               if limit == "address space" else "")
    enter = cgroup_v1("memory", {"memory.limit_in_bytes": str(300 << 20)}) if limit == "control group" else None
    child = (limited + "from brantel.formulas.loaders import load_qcnf\n"
             "try:\n    load_qcnf({!r})\nexcept MemoryError as error:\n    print(error)\n".format(str(path)))
    completed = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60,
                               preexec_fn=enter)
    assert completed.returncode == 0, completed.stderr
    assert "{} new free variables need about".format(var) in completed.stdout
