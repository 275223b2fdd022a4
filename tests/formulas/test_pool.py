import copy

import pytest

from brantel.formulas._numbering import number_sum_variables, number_variables
from brantel.formulas.tolvane import VarManager


def test_counter_grows_and_never_shrinks():
    pool = VarManager()
    assert pool.max_var() == 0
    assert [pool.new_var(), pool.new_var()] == [1, 2]
    pool.extend_vars(0)
    assert pool.max_var() == 2
    pool.extend_vars(3)
    assert pool.max_var() == 5
    with pytest.raises(ValueError, match="^Cannot extend a negative quantity$"):
        pool.extend_vars(-1)
    pool.set_minimum_vars(3)
    assert pool.max_var() == 5
    pool.set_minimum_vars(7)
    assert pool.max_var() == 7
    assert pool.mapping == {} and pool.inverse_mapping == {}


@pytest.mark.parametrize("lit", [5, 0, -9, True])
def test_integer_literals_pass_unchanged(lit):
    pool = VarManager()
    assert pool.get_lit(lit) is lit
    assert pool.max_var() == 0


def test_deep_copy_is_independent():
    pool = VarManager()
    pool.extend_vars(2)
    pool.mapping["x"], pool.inverse_mapping[2] = 2, "x"
    copied = copy.deepcopy(pool)
    copied.new_var()
    copied.mapping["y"] = 3
    assert pool.max_var() == 2 and pool.mapping == {"x": 2}
    assert copied.max_var() == 3 and copied.inverse_mapping == {2: "x"}


def test_add_var_always_draws_a_fresh_number(modelling):
    pool = VarManager()
    pool.extend_vars(2)
    assert pool.add_var(modelling.Bool("x")) == 3
    assert pool.add_var(modelling.Bool("x")) == 4
    assert pool.mapping == {"x": 4}
    assert pool.inverse_mapping == {3: "x", 4: "x"}


def test_add_var_refuses_non_expressions():
    pytest.importorskip("brantel.modelling")
    pool = VarManager()
    with pytest.raises(TypeError, match="^Argument lit should be an Expression$"):
        pool.add_var("x")
    assert pool.max_var() == 0


def test_get_lit_registers_once_and_keeps_the_sign(modelling):
    pool = VarManager()
    pool.extend_vars(1)
    assert pool.get_lit(modelling.Not(modelling.Bool("y"))) == -2
    assert pool.get_lit(modelling.Bool("y")) == 2
    assert pool.max_var() == 2


def test_get_lit_without_insert_refuses_unknown_names(modelling):
    pool = VarManager()
    with pytest.raises(KeyError, match="Literal z not found"):
        pool.get_lit(modelling.Bool("z"), insert=False)
    assert pool.max_var() == 0 and pool.mapping == {}


def test_get_lit_refuses_what_is_not_a_literal(modelling):
    pool = VarManager()
    with pytest.raises(ValueError, match="^Unexpected literal ab$"):
        pool.get_lit("ab")
    for not_a_literal in (modelling.Not(modelling.Not(modelling.Bool("a"))), modelling.Int("i")):
        with pytest.raises(ValueError, match="^Unexpected literal "):
            pool.get_lit(not_a_literal)
    assert pool.max_var() == 0


def test_decode_dimacs_skips_unnamed_variables(modelling):
    pool = VarManager()
    pool.get_lit(modelling.Bool("a"))
    pool.get_lit(modelling.Bool("b"))
    pool.new_var()
    decoded = pool.decode_dimacs([1, -2, 3, 0])
    assert len(decoded) == 2
    assert isinstance(decoded[0], modelling.Bool) and decoded[0].name == "a"
    assert isinstance(decoded[1], modelling.Not) and decoded[1].operand.name == "b"
    assert pool.decode_dimacs([]) == []


def _pool_state(pool):
    return pool.max_var(), list(pool.mapping.items()), list(pool.inverse_mapping.items())


def _bool_named(modelling, name):
    var = modelling.Bool("x")
    var.name = name
    return var


def _nameless(modelling):
    var = modelling.Bool("x")
    del var.name
    return var


@pytest.mark.parametrize("make_variables", [
    lambda m: [m.Bool("a"), m.Bool("b"), m.Bool("a")],
    lambda m: [m.Bool("a"), m.Not(m.Bool("b")), m.Bool("c")],
    lambda m: [m.Bool("a"), "b", m.Bool("c")],
    lambda m: [m.Bool("a"), _bool_named(m, ["unhashable"]), m.Bool("c")],
    lambda m: [m.Bool("a"), m.Bool("b"), _bool_named(m, {})],
    lambda m: [m.Bool("a"), _nameless(m), m.Bool("c")],
    lambda m: [],
])
def test_native_numbering_matches_add_var_one_by_one(modelling, make_variables):
    def outcome(add_all):
        pool = VarManager()
        pool.extend_vars(2)
        try:
            add_all(pool, make_variables(modelling))
            error = None
        except Exception as raised:  # compared below
            error = type(raised), str(raised)
        return _pool_state(pool), error

    def native_then_add_var(pool, variables):
        numbered = number_variables(pool, variables, modelling.Bool)
        for var in variables[numbered:]:
            pool.add_var(var)

    assert outcome(native_then_add_var) == outcome(lambda pool, variables: [pool.add_var(var) for var in variables])


@pytest.mark.parametrize("spoil", [
    lambda pool: setattr(pool, "mapping", type("Recording", (dict,), {})()),
    lambda pool: delattr(pool, "inverse_mapping"),
    lambda pool: setattr(pool, "_max_var", 2.0),
    lambda pool: delattr(pool, "_max_var"),
])
def test_native_numbering_leaves_a_pool_of_another_shape_to_add_var(modelling, spoil):
    def outcome(add_all):
        pool = VarManager()
        spoil(pool)
        try:
            add_all(pool, [modelling.Bool("a"), modelling.Bool("b")])
            error = None
        except Exception as raised:  # compared below
            error = type(raised)
        return pool.__dict__, error

    def native_then_add_var(pool, variables):
        for var in variables[number_variables(pool, variables, modelling.Bool):]:
            pool.add_var(var)

    assert outcome(native_then_add_var) == outcome(lambda pool, variables: [pool.add_var(var) for var in variables])


def _variable_map(variables):
    return {var.name: var for var in variables}


def test_numbering_a_sum_of_each_variable_matches_add_var(modelling):
    variables = [modelling.Bool(name) for name in ("c", "a", "b")]
    pool, expected = VarManager(), VarManager()
    pool.extend_vars(2)
    expected.extend_vars(2)
    numbers = [expected.add_var(var) for var in variables]
    assert number_sum_variables(pool, _variable_map(variables), list(variables), modelling.Bool) == numbers
    assert _pool_state(pool) == _pool_state(expected)
    assert [type(map) for map in (pool.mapping, pool.inverse_mapping)] == [dict, dict]


def _renamed(var, name):
    var.name = name
    return var


@pytest.mark.parametrize("make_call", [
    # Literals in another order, one missing, one twice, or not the map's.
    lambda m, a, b: (_variable_map([a, b]), [b, a]),
    lambda m, a, b: (_variable_map([a, b]), [a]),
    lambda m, a, b: (_variable_map([a, b]), [a, b, b]),
    lambda m, a, b: (_variable_map([a, b]), [a, m.Bool("b")]),
    # A map edited by hand: a value named otherwise than its key, a non-Bool.
    lambda m, a, b: ({"a": a, "c": b}, [a, b]),
    lambda m, a, b: ({"a": a, "b": m.Not(b)}, [a, m.Not(b)]),
    # Named as its key, but by another string object.
    lambda m, a, b: ({"a": a, "bx": _renamed(b, "".join(["b", "x"]))}, [a, b]),
    lambda m, a, b: (_variable_map([a, b]), (a, b)),
    lambda m, a, b: ({}, []),
])
def test_numbering_a_sum_leaves_any_other_sum_to_add_var(modelling, make_call):
    a, b = modelling.Bool("a"), modelling.Bool("b")
    variables, literals = make_call(modelling, a, b)
    pool = VarManager()
    assert number_sum_variables(pool, variables, literals, modelling.Bool) is None
    assert _pool_state(pool) == (0, [], [])


@pytest.mark.parametrize("spoil", [
    lambda pool: pool.add_var(pytest.importorskip("brantel.modelling").Bool("z")),
    lambda pool: setattr(pool, "mapping", type("Recording", (dict,), {})()),
    lambda pool: setattr(pool, "_max_var", 2.0),
    lambda pool: delattr(pool, "_max_var"),
])
def test_numbering_a_sum_needs_a_pool_that_numbered_nothing(modelling, spoil):
    pool = VarManager()
    spoil(pool)
    before = copy.deepcopy(pool.__dict__)
    variables = [modelling.Bool("a"), modelling.Bool("b")]
    assert number_sum_variables(pool, _variable_map(variables), variables, modelling.Bool) is None
    assert pool.__dict__ == before


def test_numbering_a_sum_keeps_a_map_someone_else_holds(modelling):
    pool = VarManager()
    held = pool.mapping
    variables = [modelling.Bool("a")]
    assert number_sum_variables(pool, _variable_map(variables), variables, modelling.Bool) is None
    assert pool.mapping is held


def test_numbering_a_sum_leaves_names_read_by_code_to_add_var(modelling, monkeypatch):
    variables = [modelling.Bool("a"), modelling.Bool("b")]
    names = _variable_map(variables)
    monkeypatch.setattr(modelling.Bool, "name", property(lambda var: var.__dict__["name"]), raising=False)
    pool = VarManager()
    assert number_sum_variables(pool, names, variables, modelling.Bool) is None
    assert _pool_state(pool) == (0, [], [])
