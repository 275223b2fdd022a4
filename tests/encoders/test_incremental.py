import pytest

pytest.importorskip("brantel.formulas", reason="the formulas package has not landed")
from brantel.encoders.pb import Encoder  # noqa: E402
from brantel.encoders.pb.encoder import PBIncrementalContext  # noqa: E402
from brantel.encoders.pb.extern.card import ITotalizer  # noqa: E402

LITERALS = [1, -2, 3, 4, -6]
MAX_VAR = 8


def tighten_and_check(encoding, weights, name, bounds):
    """Tighten one constraint through `bounds` and check, after each step,
    the growing clause set against the bound of that step."""
    top, clauses, context = Encoder.init_inc_at_most_k(LITERALS, bounds[0], weights,
                                                       MAX_VAR, name)
    clauses = list(clauses)
    for step, bound in enumerate(bounds):
        if step:
            new_top, new_clauses = Encoder.extend_inc_at_most_k(context, bound)
            assert new_top >= top
            top = new_top
            clauses += new_clauses
        result = encoding(top, clauses)
        result.check_variables(LITERALS, MAX_VAR)
        result.check_models(LITERALS, weights, lambda total: total <= bound)
    return context


@pytest.mark.parametrize("weights", [None, [1, 1, 1, 1, 1]])
def test_totalizer_tightens_step_by_step(encoding, weights):
    context = tighten_and_check(encoding, weights, "totalizer", [4, 3, 2, 1, 0])
    assert isinstance(context, ITotalizer)


@pytest.mark.parametrize("name", Encoder.get_incremental_amk_encodings()[:-1])
def test_at_most_k_tightens_step_by_step(encoding, name):
    context = tighten_and_check(encoding, None, name, [4, 3, 2, 1, 0])
    assert isinstance(context, PBIncrementalContext)
    assert context.init_bound == 4


@pytest.mark.parametrize("name", Encoder.get_incremental_amo_encodings()[:-1])
def test_at_most_one_tightens_to_none(encoding, name):
    tighten_and_check(encoding, None, name, [1, 0])


@pytest.mark.parametrize("name", Encoder.get_incremental_pb_encodings())
@pytest.mark.parametrize("weights", [[2, 1, 3, 1, 2], [5, 3, 1, 1, 4]])
def test_pseudo_boolean_tightens_step_by_step(encoding, name, weights):
    tighten_and_check(encoding, weights, name, [8, 6, 5, 3, 1, 0])


def test_totalizer_keeps_an_earlier_tighter_bound(encoding):
    top, clauses, context = Encoder.init_inc_at_most_k(LITERALS, 4, None, MAX_VAR,
                                                       "totalizer")
    clauses = list(clauses)
    for bound in (1, 3):
        extended_top, new_clauses = Encoder.extend_inc_at_most_k(context, bound)
        assert extended_top == top and len(new_clauses) == 1
        clauses += new_clauses
    encoding(top, clauses).check_models(LITERALS, None, lambda total: total <= 1)


@pytest.mark.parametrize("bound, has_unit", [(1, True), (2, True), (3, False),
                                             (5, False), (-1, False)])
def test_totalizer_start_adds_the_unit_of_its_bound(bound, has_unit):
    top, clauses, context = Encoder.init_inc_at_most_k([1, 2, 3], bound,
                                                       encoding="totalizer")
    assert clauses is context.cnf.clauses
    units = [[-output] for output in context.rhs]
    assert bool(clauses and clauses[-1] in units) == has_unit
    if has_unit:
        assert clauses[-1] == [-context.rhs[bound]]
    assert top == context.cnf.nv


def test_totalizer_bounds_between_literals_and_its_upper_bound_add_nothing():
    top, _, context = Encoder.init_inc_at_most_k([1, 2, 3], 5, encoding="totalizer")
    assert Encoder.extend_inc_at_most_k(context, 3) == (top, [])
    assert Encoder.extend_inc_at_most_k(context, 4) == (top, [])
    top_after, clauses = Encoder.extend_inc_at_most_k(context, 2)
    assert (top_after, clauses) == (top, [[-context.rhs[2]]])


@pytest.mark.parametrize("newbound, message", [
    (3, "Wrong bound: '3'. Supported bounds are within '0' and '2'."),
    (-1, "Wrong bound: '-1'. Supported bounds are within '0' and '2'."),
])
def test_totalizer_refuses_bounds_outside_its_range(newbound, message):
    _, _, context = Encoder.init_inc_at_most_k([1, 2, 3, 4], 3, encoding="totalizer")
    with pytest.raises(ValueError) as error:
        Encoder.extend_inc_at_most_k(context, newbound)
    assert str(error.value) == message


@pytest.mark.parametrize("context", [None, 3, "context"])
def test_extending_something_else_is_refused(context):
    with pytest.raises(TypeError) as error:
        Encoder.extend_inc_at_most_k(context, 1)
    assert str(error.value) == str(context) + " is not an incremental context."


@pytest.mark.parametrize("kwargs, kind, message", [
    (dict(literals=[1, 2], weights=[1, 2], encoding="totalizer"), ValueError,
     "Incremental Totalizer not supported for pseudo boolean encodings."),
    (dict(literals=[1, 2, 3], weights=[2, 1, 1], encoding="nested"), ValueError,
     'Not such "nested" pseudo-boolean incremental encoding available.'
     ' The names are those of Encoder.get_incremental_pb_encodings(): best, seqcounter, adder.'),
    (dict(literals=[1, 2, 3], bound=1, encoding="card"), ValueError,
     'Not such "card" AMO incremental encoding available.'
     ' The names are those of Encoder.get_incremental_amo_encodings(): best, nested, bdd, bimander, commander, kproduct, binary, pairwise, totalizer.'),
    (dict(literals=[1, 2, 3], bound=2, encoding="nested"), ValueError,
     'Not such "nested" AMK incremental encoding available.'
     ' The names are those of Encoder.get_incremental_amk_encodings(): best, bdd, card, totalizer.'),
    (dict(literals=[1, 2, 3], weights=[2, 1]), ValueError,
     "Same nunber of weights and literals must be provided."),
    (dict(literals=[1, 2, 3], weights=[2, 1, 1], encoding="bdd"), ValueError,
     'Not such "bdd" pseudo-boolean incremental encoding available.'
     ' The names are those of Encoder.get_incremental_pb_encodings(): best, seqcounter, adder.'),
    (dict(literals=[1, 0, 3], encoding="totalizer"), ValueError,
     "Literal 0 is not a valid literal."),
    (dict(literals=[1, True]), ValueError, "Literals must be an integers list."),
    (dict(literals=[], max_var=3), ValueError, "No literals are provided"),
])
def test_refused_starts(kwargs, kind, message):
    with pytest.raises(kind) as error:
        Encoder.init_inc_at_most_k(**kwargs)
    assert str(error.value) == message


@pytest.mark.parametrize("kwargs", [
    dict(literals=[1, 2, 3], bound=1, encoding="nested"),
    dict(literals=[1, 2, 3], bound=2, encoding="card"),
    dict(literals=[1, 2, 3], weights=[1, 1], encoding="totalizer", bound=2),
])
def test_names_accepted_for_their_shape(kwargs):
    top, _, _ = Encoder.init_inc_at_most_k(**kwargs)
    assert top >= 3


@pytest.mark.parametrize("weights, name", [(None, "best"), ([2, 1, 1, 1, 1], "best"),
                                           (None, "totalizer")])
@pytest.mark.parametrize("max_var", [None, 0])
def test_auxiliaries_start_above_the_largest_literal(encoding, weights, name, max_var):
    literals = [-5, 2, 4, 1, 3]
    top, clauses, _ = Encoder.init_inc_at_most_k(literals, 2, weights, max_var, name)
    assert top > 5
    encoding(top, clauses).check_variables(literals, 5)
