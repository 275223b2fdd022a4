import subprocess
import sys

import pytest

from brantel.formulas import CNF
from brantel.formulas.tolvane import VarManager


class StepwiseCNF(CNF):
    """Overrides a step, so every clause takes the formula's own steps."""

    def _add_clause(self, clause):
        super()._add_clause(clause)


def outcome(formula, add, argument):
    try:
        add(formula)(argument)
        error = None
    except Exception as raised:
        error = (type(raised), str(raised))
    return formula.clauses, formula.max_var(), error


@pytest.mark.parametrize("argument", [
    [3, -1], (2, 2, -7), [1 << 40], [-(1 << 63)], [1 << 70, 2], [True, 2], [2.0], [5, 0, 9], [0], [],
    None, "12", [[1]],
])
def test_add_clause_matches_the_formula_steps(argument):
    add = lambda formula: formula.add_clause  # noqa: E731
    assert outcome(CNF(), add, argument) == outcome(StepwiseCNF(), add, argument)


@pytest.mark.parametrize("make_argument", [
    lambda: [[1, -2], (3,), [4, 0], [5]],
    lambda: [[2], [True], [1 << 80], [], [9]],
    lambda: (clause for clause in [[1], [2, -3]]),
    lambda: [[1], None],
    lambda: 5,
])
def test_add_clauses_matches_the_formula_steps(make_argument):
    add = lambda formula: formula.add_clauses  # noqa: E731
    assert outcome(CNF(), add, make_argument()) == outcome(StepwiseCNF(), add, make_argument())


def test_modelling_literals_and_a_fresh_copy(modelling):
    formula = CNF()
    clause = [2, -4]
    formula.add_clauses([clause, [modelling.Bool("a"), modelling.Not(modelling.Bool("b")), 1]])
    clause.append(8)
    assert formula.clauses == [[2, -4], [5, -6, 1]] and formula.max_var() == 6


def test_overridden_steps_are_used():
    calls = []

    class CountingCNF(CNF):
        def add_clause(self, clause):
            calls.append(clause)
            super().add_clause(clause)

    class CountingPool(VarManager):
        def set_minimum_vars(self, minimum):
            calls.append(minimum)
            super().set_minimum_vars(minimum)

    CountingCNF().add_clauses([[1], [-2]])
    assert calls == [[1], [-2]]
    calls.clear()
    formula = CNF(var_manager=CountingPool())
    formula.add_clauses([[3], [-2]])
    formula.add_clause([1])
    assert calls == [3, 2, 1] and formula.max_var() == 3


def test_a_clause_list_that_is_no_list_takes_the_steps():
    class Recording(list):
        pass

    formula = CNF()
    formula.clauses = Recording()
    formula.add_clauses([[1], [2]])
    formula.add_clause([3])
    assert formula.clauses == [[1], [2], [3]] and type(formula.clauses) is Recording


def test_adding_clauses_loads_no_solver_module():
    code = ("import sys\nfrom brantel.formulas import CNF\nCNF().add_clauses([[1, -2]])\nCNF().add_clause([3])\n"
            "print('brantel.solvers.sat.quellon' in sys.modules)")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "False"



@pytest.mark.parametrize("prefix, make_encoded", [
    (-9, lambda: [[1, -2], [], [12]]),
    (-9, lambda: [[1, -2], (3,), [True]]),
    (True, lambda: [[1]]),
    (-9, lambda: [[1, 0]]),
])
def test_prefixed_clauses_match_the_formula_steps(prefix, make_encoded):
    def add(formula):
        return lambda clauses: formula._add_prefixed_clauses(prefix, clauses)

    assert outcome(CNF(), add, make_encoded()) == outcome(StepwiseCNF(), add, make_encoded())
    formula = CNF()
    formula._add_prefixed_clauses(-9, [[1, -2]])
    assert formula.clauses == [[-9, 1, -2]]


def test_a_prefixed_clause_someone_else_holds_is_left_as_it_was():
    held = [4, 5]
    formula = CNF()
    formula._add_prefixed_clauses(3, [held, [-1], held])
    assert held == [4, 5]
    assert formula.clauses == [[3, 4, 5], [3, -1], [3, 4, 5]] and formula.max_var() == 5
    formula.clauses[0].append(6)
    assert formula.clauses[2] == [3, 4, 5]


def test_encoded_clauses_get_the_prefix_without_touching_a_clause_held_elsewhere():
    import gc
    from brantel.formulas._clauses import append_encoded_clauses
    held = [4, 5]
    clauses = [[1]]
    append_encoded_clauses(clauses, -3, [held, [-1, 2], [], held])
    assert clauses == [[1], [-3, 4, 5], [-3, -1, 2], [-3], [-3, 4, 5]] and held == [4, 5]
    assert clauses[1] is not held and clauses[1] is not clauses[4]
    assert not any(gc.is_tracked(clause) for clause in clauses[1:])


@pytest.mark.parametrize("arguments, message", [
    (([], 3, [[1], [2, "3"]]), "encoded clause 1 is no list of ints"),
    (([], 3, [[1], (2,)]), "encoded clause 1 is no list of ints"),
    (([], 3, [[True]]), "encoded clause 0 is no list of ints"),
    (([], -1.0, [[1]]), "needs two lists and an int prefix"),
    (([], 3, ([1],)), "needs two lists and an int prefix"),
])
def test_encoded_clauses_of_another_kind_are_refused(arguments, message):
    from brantel.formulas._clauses import append_encoded_clauses
    with pytest.raises(TypeError, match=message):
        append_encoded_clauses(*arguments)


def test_encodings_are_appended_with_their_prefixes_from_the_top_each_leaves():
    import gc
    import pycard
    from pysat.card import CardEnc, EncType

    from brantel.formulas._clauses import append_encodings
    literals = [1, -2, 3, 4]
    calls = [(pycard.encode_atmost, 2, -5), (pycard.encode_atleast, 4, 5), (pycard.encode_atleast, 2, 6)]
    clauses = [[1]]
    top = append_encodings(clauses, calls, literals, 6, EncType.seqcounter)
    expected, peer_top = [[1]], 6
    for encode, (_, bound, prefix) in zip((CardEnc.atmost, CardEnc.atleast, CardEnc.atleast), calls):
        formula = encode(lits=literals, bound=bound, top_id=peer_top, encoding=EncType.seqcounter)
        expected.extend([prefix] + clause for clause in formula.clauses)
        peer_top = max(peer_top, formula.nv)
    assert (top, clauses) == (peer_top, expected)
    assert not any(gc.is_tracked(clause) for clause in clauses[1:])


def counted_encoder(result):
    def encode(*arguments):
        seen.append(arguments)
        if isinstance(result, Exception):
            raise result
        return result
    seen = []
    encode.seen = seen
    return encode


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("result, outcome", [
    # An encoder's counter that wrapped is reported before anything is added.
    (([[1]], -7), -7),
    (ZeroDivisionError("inside the encoder"), ZeroDivisionError),
    (([[1], (2,)], 9), TypeError),
    ([[1]], TypeError),
])
def test_an_encoding_that_fails_leaves_the_collector_as_it_was(enabled, result, outcome):
    import gc
    from brantel.formulas._clauses import append_encodings
    first, second = counted_encoder(([[2, 3]], 8)), counted_encoder(result)
    clauses = []
    was_enabled = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        if outcome == -7:
            assert append_encodings(clauses, [(first, 1, 4), (second, 2, 5)], [1, 2], 3, 1) == -7
            assert clauses == []
        else:
            with pytest.raises(outcome):
                append_encodings(clauses, [(first, 1, 4), (second, 2, 5)], [1, 2], 3, 1)
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was_enabled else gc.disable)()
    # The second call starts from the top the first reported.
    assert first.seen == [([1, 2], 1, 3, 1, 0)] and second.seen == [([1, 2], 2, 8, 1, 0)]


def test_clauses_an_encoder_keeps_are_left_as_they_were():
    from brantel.formulas._clauses import append_encodings
    kept = [[1, 2]]
    clauses = []
    assert append_encodings(clauses, [(counted_encoder((kept, 3)), 1, 4)], [1, 2], 3, 1) == 3
    assert kept == [[1, 2]] and clauses == [[4, 1, 2]]


@pytest.mark.parametrize("arguments, message", [
    (([], [(None, 1)], [1], 1, 1), "needs \\(encode, bound, prefix\\) calls"),
    (([], [(None, 1, 2.0)], [1], 1, 1), "needs \\(encode, bound, prefix\\) calls"),
    (([], [], (1,), 1, 1), "needs two lists, the literals' list and a top of 0 or more"),
    (([], [], [1], -1, 1), "needs two lists, the literals' list and a top of 0 or more"),
])
def test_encoder_calls_of_another_kind_are_refused(arguments, message):
    from brantel.formulas._clauses import append_encodings
    with pytest.raises(TypeError, match=message):
        append_encodings(*arguments)
