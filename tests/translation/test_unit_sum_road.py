import pytest

from brantel.formulas import CNF as DimacsCNF
from brantel.modelling import And, Bool, CNFTranslator, Not, Or, Problem
from brantel.modelling import modelling
from brantel.modelling.modelling import (Add, Equality, GreaterOrEqual, GreaterThan, LessOrEqual, LessThan,
                                         Multiply)


def translation(problem):
    """Everything a translation leaves behind: the formula, its pool and the
    problem's own variable map."""
    formula = problem.to_cnf_dimacs()
    pool = formula.var_manager
    return (formula.clauses, formula.max_var(), list(pool.mapping.items()), list(pool.inverse_mapping.items()),
            [(name, id(var)) for name, var in problem.mapping.items()])


def old_road(patch):
    """Turns the sum shortcuts off: every constraint is registered, simplified
    and normalised node by node, and every variable added to the pool alone."""
    patch.setattr(modelling, "_literal_sum", lambda constraint: None)
    patch.setattr(modelling, "_register_variables",
                  lambda translator, variables: [translator.var(var) for var in variables])


def translate_both_roads(constraints, monkeypatch):
    def build():
        problem = Problem()
        for constraint in constraints:
            problem.add_constr(constraint)
        return problem

    direct = translation(build())
    with monkeypatch.context() as patch:
        old_road(patch)
        generic = translation(build())
    return direct, generic


@pytest.mark.parametrize("comparison", [LessThan, LessOrEqual, GreaterThan, GreaterOrEqual, Equality])
@pytest.mark.parametrize("size, negated", [(1, False), (3, False), (4, True), (6, True)])
def test_a_sum_of_literals_gets_the_same_clauses_for_every_bound(comparison, size, negated, monkeypatch):
    literals = [Not(Bool("x%d" % i)) if negated and i % 2 else Bool("x%d" % i) for i in range(size)]
    for bound in range(-1, size + 2):
        direct, generic = translate_both_roads([comparison(Add(literals), bound)], monkeypatch)
        assert direct == generic, bound


@pytest.mark.parametrize("comparison", [LessThan, GreaterOrEqual])
@pytest.mark.parametrize("negated", [False, True])
def test_a_long_sum_gets_the_same_clauses_at_its_extreme_bounds(comparison, negated, monkeypatch):
    literals = [Not(Bool("x%d" % i)) if negated and i % 3 else Bool("x%d" % i) for i in range(40)]
    for bound in (1, 2, 20, 38, 39):
        direct, generic = translate_both_roads([comparison(Add(literals), bound)], monkeypatch)
        assert direct == generic, bound


@pytest.mark.parametrize("constraints", [
    [Or(Add([Bool("a"), Bool("b"), Bool("c")]) <= 1, Bool("d"))],
    [And(Add([Bool("a"), Not(Bool("b"))]) >= 1, Bool("c"))],
    [Add([Bool("a"), Bool("a"), Not(Bool("a"))]) >= 2],
    # Variables met under a negation first, then plainly, in a later sum.
    [Add([Not(Bool("b")), Bool("c"), Not(Bool("a"))]) < 2, Add([Bool("a"), Bool("d")]) > 0],
    [Bool("d") | Bool("a"), Add([Bool("a"), Bool("b"), Bool("c")]) == 2, Add([Bool("c"), Bool("e")]) <= 1],
])
def test_sums_among_other_constraints_get_the_same_translation(constraints, monkeypatch):
    direct, generic = translate_both_roads(constraints, monkeypatch)
    assert direct == generic


@pytest.mark.parametrize("edit, error", [
    (lambda mapping: mapping.update(y=Bool("x")), None),
    (lambda mapping: mapping.update(z=Not(Bool("z"))), None),
    (lambda mapping: mapping.update(z=3), TypeError),
])
def test_a_variable_map_edited_by_hand_is_registered_as_before(edit, error, monkeypatch):
    def outcome():
        problem = Problem(Add([Bool("x"), Bool("y")]) <= 1)
        edit(problem.mapping)
        try:
            return translation(problem)
        except Exception as exception:  # the type is compared below
            return type(exception)

    direct = outcome()
    with monkeypatch.context() as patch:
        old_road(patch)
        assert outcome() == direct
    assert error is None or direct is error


def test_overridden_steps_are_still_called():
    class CountingProblem(Problem):
        def add_var(self, var):
            added.append(var.name)
            super().add_var(var)

    class CountingTranslator(CNFTranslator):
        def tseytin_encode(self, expr):
            encoded.append(str(expr))
            return super().tseytin_encode(expr)

    added, encoded = [], []
    sum_of = Add([Bool("a"), Not(Bool("b"))]) <= 1
    CountingProblem(sum_of)
    assert added == ["a", "b"]
    translator = CountingTranslator()
    translator.var(Bool("a"))
    translator.var(Bool("b"))
    translator.add_constr(sum_of)
    assert encoded == ["a + ~b <= 1", "a", "~b", "b"]


def test_a_formula_of_its_own_counts_the_variables_of_a_sum():
    class CountingCNF(DimacsCNF):
        def new_var(self):
            steps.append("new_var")
            return super().new_var()

        def max_var(self):
            steps.append("max_var")
            return super().max_var()

    steps = []
    translator = CNFTranslator()
    translator.formula = CountingCNF()
    translator.var(Bool("a"))
    translator.var(Bool("b"))
    translator.add_constr(Add([Bool("a"), Bool("b")]) <= 0)
    assert steps.count("new_var") == 1 and steps.count("max_var") >= 2


@pytest.mark.parametrize("expr", [
    Add([Bool("a"), Multiply(2, Bool("b"))]) <= 1,
    Add([Bool("a"), Bool("b"), 1]) <= 2,
    Add([Bool("a"), Bool("b")]) <= True,
    Add([Bool("a"), Not(Not(Bool("b")))]) <= 1,
    LessOrEqual(1, Add([Bool("a"), Bool("b")])),
    Add([]) <= 1,
])
def test_other_comparisons_take_the_normalisation(expr):
    assert modelling._literal_sum(expr) is None
    assert modelling._unit_sum_bound(expr) is None


@pytest.mark.parametrize("literals", [[Bool("a"), Bool("b")], [Bool("a"), Not(Bool("b"))]])
def test_a_sum_over_an_unregistered_variable_raises_as_before(literals, monkeypatch):
    def error():
        translator = CNFTranslator()
        translator.var(Bool("a"))
        with pytest.raises(KeyError) as raised:
            translator.add_constr(Add(literals) <= 1)
        return raised.value.args

    direct = error()
    with monkeypatch.context() as patch:
        old_road(patch)
        assert error() == direct == ("b",)
