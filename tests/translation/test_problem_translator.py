import pytest

from brantel.formulas.cnf import CNF
from brantel.modelling import (
    And, Bool, BoolConstant, CNFTranslator, ExactDictionaryComparator, If, Iff,
    ImplicitConstraint, Int, Not, Or, Problem, Xor,
)


def test_worked_examples(abcd):
    x, y, z = Bool("x"), Bool("y"), Bool("z")
    problem = Problem(Or(And(x, y), z))
    assert list(problem.mapping) == ["z", "x", "y"]
    assert problem.to_cnf_dimacs().clauses == [[-2, -3, 4], [-4, 2], [-4, 3], [4, 1]]

    a = abcd[0]
    assert Problem(a | True).to_cnf_dimacs().clauses == [[2], [3], [1, 3]]


@pytest.mark.parametrize("build, clauses", [
    (lambda a, b, c, d: And(a, Or(b, c), Not(d)), [[2, 3], [1], [-4]]),
    (lambda a, b, c, d: Or(a, Or(b, c)), [[1, 2, 3]]),
    (lambda a, b, c, d: And(a, And(b, c)), [[1], [2], [3]]),
    (lambda a, b, c, d: Or(Or(a, b), c), [[3, 1, 2]]),
    (lambda a, b, c, d: Iff(a, b), [[-1, 2], [-2, 1]]),
    (lambda a, b, c, d: If(a, b), [[-1, 2]]),
    (lambda a, b, c, d: a, [[1]]),
    (lambda a, b, c, d: Not(a), [[-1]]),
    (lambda a, b, c, d: Or(a, And(b, c)), [[-2, -3, 5], [-5, 2], [-5, 3], [1, 5]]),
    (lambda a, b, c, d: And(a, Or(b, And(c, d))), [[-3, -4, 5], [-5, 3], [-5, 4], [2, 5], [1]]),
    (lambda a, b, c, d: Xor(a, b), [[-1, -2, -5], [1, 2, -5], [1, -2, 5], [-1, 2, 5], [5]]),
    (lambda a, b, c, d: And(), []),
], ids=["and-of-clause", "nested-or", "nested-and", "or-order", "iff", "if", "var", "not",
        "or-of-and", "and-of-or-of-and", "xor", "empty-and"])
def test_top_level_shapes(translator_abcd, abcd, build, clauses):
    translator_abcd.add_constr(ImplicitConstraint(build(*abcd)))
    assert translator_abcd.formula.clauses == clauses
    assert (translator_abcd.encoding_level, translator_abcd.implicit_cnf_level) == (0, 0)


@pytest.mark.parametrize("build", [
    lambda a: Or(),
    lambda a: And(a, Or()),
    lambda a: Or(Or(), Or()),
], ids=["alone", "in-and", "nested"])
def test_empty_top_level_disjunction_is_unsatisfiable(abcd, build, disagreements):
    problem = Problem(build(abcd[0]))
    assert problem.to_cnf_dimacs().clauses
    assert disagreements(problem) == []


def test_direct_encoding_reifies_and_restores_the_counters(translator_abcd, abcd):
    a, b = abcd[:2]
    t = translator_abcd
    assert t.tseytin_encode(Or(a, b)) == 5
    assert t.tseytin_encode(b) == 2
    assert (t.encoding_level, t.implicit_cnf_level) == (0, 0)


def test_reregistered_name_maps_to_the_newer_number():
    t = CNFTranslator()
    x = Bool("x")
    assert (t.var(x), t.var(x)) == (1, 2)
    assert t.index_var("x") == 2 and t.max_var() == 2
    with pytest.raises(KeyError):
        t.index_var("y")
    with pytest.raises(TypeError, match="Argument lit should be an Expression"):
        t.var("x")


def test_a_none_reification_is_refused():
    class Silent(Bool):
        def tseytin(self, cnf_env):
            return None

    with pytest.raises(Exception, match="Result of the reification should be a literal"):
        CNFTranslator().tseytin_encode(Silent("s"))


def test_empty_problem():
    problem = Problem()
    cnf = problem.to_cnf_dimacs()
    assert isinstance(cnf, CNF) and cnf.clauses == [] and cnf.max_var() == 0
    assert problem.mapping == {} and problem.constraints == []
    assert not problem.found_true_constant and not problem.found_false_constant
    assert problem.evaluate({}) is True
    assert problem.represent() == And().represent()


def test_variables_are_one_per_name():
    first, second = Bool("x"), Bool("x")
    problem = Problem(first | Bool("y"))
    problem.add_constr(Not(second))
    assert list(problem.mapping) == ["x", "y"] and problem.mapping["x"] is second
    assert problem.to_cnf_dimacs().clauses == [[1, 2], [-1]]


def test_shared_constants_get_their_own_variables_first(abcd):
    a, b = abcd[:2]
    problem = Problem(a | False)
    problem.add_constr(b & True)
    assert problem.found_true_constant and problem.found_false_constant
    assert problem.to_cnf_dimacs().clauses[:2] == [[3], [-4]]
    assert not Problem(Or(a, BoolConstant(True))).found_true_constant


def test_add_constr_returns_what_it_stores(abcd):
    a, b = abcd[:2]
    problem = Problem()
    comparison = a + b < 2
    assert problem.add_constr(comparison) is comparison
    wrapper = problem.add_constr(a & b)
    assert isinstance(wrapper, ImplicitConstraint) and problem.constraints == [comparison, wrapper]


def test_registered_variable_without_constraint_is_numbered(abcd):
    a, b = abcd[:2]
    problem = Problem(b)
    problem.add_var(a)
    assert problem.to_cnf_dimacs().clauses == [[1]]
    assert problem.to_cnf_dimacs().max_var() == 2
    with pytest.raises(TypeError, match="Expected variable to be a Bool object, but found <class 'int'>"):
        problem.add_var(3)


@pytest.mark.parametrize("build, error", [
    (lambda a, n: a | (n < 3), TypeError),
    (lambda a, n: n + a >= 1, TypeError),
    (lambda a, n: n + 1, ValueError),
], ids=["int-in-implicit", "int-in-comparison", "not-boolean"])
def test_refused_constraint_leaves_the_problem_unchanged(abcd, build, error):
    a = abcd[0]
    problem = Problem(a)
    with pytest.raises(error):
        problem.add_constr(build(Bool("b"), Int("n")))
    assert list(problem.mapping) == ["a"] and len(problem.constraints) == 1
    assert problem.to_cnf_dimacs().clauses == [[1]]


def test_translations_are_independent(abcd):
    problem = Problem(Or(abcd[0], abcd[1] & abcd[2]))
    first, second = problem.to_cnf_dimacs(), problem.to_cnf_dimacs()
    assert first.clauses == second.clauses and first is not second
    first.add_clause([1])
    assert problem.to_cnf_dimacs().clauses == second.clauses


def test_text_forms(abcd):
    a, b = abcd[:2]
    name = object()
    assert Problem(a | b, name=name).represent() is name
    assert Problem(name="p").constraints == []
    problem = Problem(a | b)
    assert problem.represent() == "a | b"
    problem.add_constr(a + b < 2)
    assert problem.represent() == And(Or(a, b), a + b < 2).represent()
    assert repr(Problem(a | b)) == "<Problem\nMapping: {'a': a, 'b': b}\nConstraints: [a | b]>"


def test_evaluation_is_the_conjunction(abcd):
    a, b = abcd[:2]
    problem = Problem(a | b)
    problem.add_constr(Not(a))
    assert problem.evaluate({"a": False, "b": True}) is True
    assert problem.evaluate({"a": True, "b": True}) is False


def test_exact_dictionary_comparator_keys_by_identity(abcd):
    a, b = abcd[:2]
    first, twin = And(a, b), And(a, b)
    table = {ExactDictionaryComparator(first): 1, ExactDictionaryComparator(twin): 2}
    assert len(table) == 2
    assert table[ExactDictionaryComparator(first)] == 1
    assert ExactDictionaryComparator(first) != ExactDictionaryComparator(twin)

    class Sub(ExactDictionaryComparator):
        pass

    for other in (first, "text", Sub(first)):
        with pytest.raises(TypeError, match="ExactDictionaryComparator is only intended to be used as a dict wrapper"):
            ExactDictionaryComparator(first) == other
