"""Methods of the solver types: forwarding, argument checks, answer conversion."""
import pytest

from brantel.solvers.sat import Cadical, CryptoMiniSat, Glucose41

RANGE = ("TypeError", "Expected variable in range [1, numVars]")
INT_LIST = ("TypeError", "parameter must be an int list.")
LITERAL = ", where a literal is a non-zero int that fits in 32 bits."
MSG_PROPAGATE = ("parameters can be list of integers [assumptions], a boolean "
                 "[wether or not to remove assumptions from propagated literals]")
OLDER = ("TypeError", "This solver does not support this method (implemented interface is older)")


@pytest.mark.parametrize("solver_type", [Cadical, CryptoMiniSat])
def test_solving_under_assumptions(solver_type):
    solver = solver_type()
    solver.add_clauses([[1, 2], [-1, 2], [1, -2]])
    assert solver.solve() is True and solver.solve([]) is True
    assert solver.model() == [1, 2]
    assert solver.solve([-2]) is False and solver.solve(assumptions=[-2]) is False
    assert solver.core() == [-2]
    assert (solver.max_var(), solver.num_clauses(), solver.unsat_state()) == (2, 3, False)
    solver.add_clause([-1, -2])
    assert solver.solve() is False and solver.unsat_state() is True


def test_clone_is_independent():
    original = Cadical()
    original.add_clause([1, 2])
    copy = original.clone()
    copy.add_clause([-1])
    assert type(copy) is Cadical
    assert copy.solve() is True and copy.model() == [-1, 2]
    assert original.solve([-2]) is True and original.model() == [1, -2]


def test_cryptominisat_propagates_and_counts_conflicts():
    solver = CryptoMiniSat()
    solver.add_clauses([[-1, 2], [-2, 3], [-4, -3]])
    assert solver.propagate([1]) == (True, [2, 3, -4])
    assert solver.propagate([1, 4]) == (False, [])
    assert isinstance(solver.num_conflicts(), int)


def bad(call):
    try:
        call()
    except TypeError as error:
        return str(error)
    return "accepted"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.add_clause(None), "parameter must be an int list."),
        (lambda s: s.add_clause([1, 0]), "parameter must be an int list. It holds 0 at position 1" + LITERAL),
        (lambda s: s.add_clause([2 ** 31]), "parameter must be an int list. It holds 2147483648 at position 0"
                                            + LITERAL),
        (lambda s: s.add_clause([-2 ** 31]), "parameter must be an int list. It holds -2147483648 at position 0"
                                             + LITERAL),
        (lambda s: s.add_clause(x for x in [1, "ab"]), "parameter must be an int list. It holds 'ab' at position 1"
                                                       + LITERAL),
        (lambda s: s.add_clause([list(range(100))]), "parameter must be an int list. It holds [0, 1, 2, 3, 4, 5, 6, "
                                                      "7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1... at position 0"
                                                      + LITERAL),
        # 'é' is two bytes in UTF-8: after the quote, the cut at 60 bytes
        # falls inside the 30th.
        (lambda s: s.add_clause(["é" * 40]), "parameter must be an int list. It holds '" + "é" * 29
                                              + "... at position 0" + LITERAL),
        (lambda s: s.add_clauses(), "parameter must be a list of integers list."),
        (lambda s: s.add_clauses(5), "parameter must be iterable"),
        (lambda s: s.add_clauses([[1], ["ab"]]), "parameter must be a int list. Clause 1 holds 'ab' at position 0"
                                                 + LITERAL),
        (lambda s: s.add_clauses([[1], [0]]), "parameter must be a int list. Clause 1 holds 0 at position 0"
                                              + LITERAL),
        (lambda s: s.add_clauses([1, 2]), "parameter must be a int list. Clause 0 is 1, of type int, where a clause "
                                          "is a list of literals such as [1, -2]."),
        (lambda s: s.solve(None), "parameter must be an int list."),
        (lambda s: s.solve(assumptions=None), "parameter must be an int list."),
        (lambda s: s.solve_limited([0]), "parameter must be an int list. It holds 0 at position 0" + LITERAL),
        (lambda s: s.solve_hard_limited(["ab"]), "parameter must be an int list. It holds 'ab' at position 0"
                                                 + LITERAL),
        (lambda s: s.propagate(None), "parameters can be list of integers [assumptions], a boolean "
                                      "[wether or not to remove assumptions from propagated literals]"),
        (lambda s: s.solve([1], [2]), "parameter must be an int list."),
        (lambda s: s.solve_limited(budget=1), "parameter must be an int list."),
        (lambda s: s.propagate([1], True, 3), MSG_PROPAGATE),
        (lambda s: s.propagate(remove=True), MSG_PROPAGATE),
        (lambda s: s.value(0), "Expected variable in range [1, numVars]"),
        (lambda s: s.value(-1), "Expected variable in range [1, numVars]"),
        (lambda s: s.value(4), "Expected variable in range [1, numVars]"),
        (lambda s: s.get_polarity(), "parameter must be an integer."),
        (lambda s: s.unset_polarity(2 ** 40), "parameter must be an integer."),
        (lambda s: s.get_trail("x"), "parameter must be an integer."),
        (lambda s: s.set_conf_budget("x"), "parameter must be an int."),
        (lambda s: s.set_prop_budget(2 ** 64), "parameter must be an int."),
        (lambda s: s.set_polarity(1), "parameters must be an integer and a boolean value."),
        (lambda s: s.trace_proof(3), "parameter must be file name."),
        (lambda s: s.set_decision_var(), "parameter must be an integer and optionally a boolean value."),
        (lambda s: s.set_static_heuristic(), "parameter must be a list of integers."),
        (lambda s: s.set_static_heuristic(5), "parameter must be iterable"),
        (lambda s: s.set_static_heuristic([0]), "Expected variable in range [1, numVars]"),
        (lambda s: s.set_static_heuristic([-4]), "Expected variable in range [1, numVars]"),
        (lambda s: s.enable_static_heuristic("x"), "parameter must be a boolean value."),
        (lambda s: s.load_cnf(), "parameter must be a file path"),
        (lambda s: s.load_wcnf("a.wcnf", unknown=1), "parameter must be a file path"),
    ],
)
def test_argument_messages(call, message):
    solver = Cadical()
    solver.add_clause([1, 2, 3])
    assert bad(lambda: call(solver)) == message


def test_positional_methods_refuse_keywords():
    assert bad(lambda: Cadical().get_polarity(var=1)).endswith("get_polarity() takes no keyword arguments")


def test_literal_lists_accept_any_iterable():
    solver = Cadical()
    solver.add_clauses(([lit, lit + 1] for lit in (1, 3)))
    solver.add_clause(lit for lit in (-1, -3))
    assert solver.solve(lit for lit in (1,)) is True
    model = solver.model()
    assert (model[0], model[2]) == (1, -3)



def numpy_array(literals):
    numpy = pytest.importorskip("numpy")
    return numpy.array(literals, dtype=numpy.int32)


def numpy_ints(literals):
    numpy = pytest.importorskip("numpy")
    return [numpy.int64(literal) for literal in literals]


def generator(literals):
    return (literal for literal in literals)


LITERAL_FORMS = [list, tuple, generator, numpy_array, numpy_ints]


@pytest.mark.parametrize("solver_type", [Cadical, Glucose41])
@pytest.mark.parametrize("form", LITERAL_FORMS)
def test_every_form_of_a_literal_list_gives_the_same_answers(solver_type, form):
    solver = solver_type()
    answers = [solver.add_clause(form([1, 2, 3])), solver.add_clause(form([-1, -2])), solver.add_clause(form([True])),
               solver.solve(form([1, 3])), solver.model(), solver.solve(form([2])), sorted(solver.core())]
    assert answers == [True, True, True, True, [1, -2, 3], False, [2]]


@pytest.mark.parametrize("form", [list, tuple, generator])
@pytest.mark.parametrize("literals", [[1, 0], [False], [2 ** 100], [-2 ** 31], [1, 1.5], [1, "2"], [None]],
                         ids=["zero", "False", "huge", "INT_MIN", "float", "text", "None"])
def test_refused_literals_give_one_message_whatever_the_form(form, literals):
    solver = Glucose41()
    # The refused literal is the last one of each list.
    where = " It holds {!r} at position {}".format(literals[-1], len(literals) - 1) + LITERAL
    for call in (solver.add_clause, solver.solve, solver.propagate):
        expected = (MSG_PROPAGATE + "." if call == solver.propagate else INT_LIST[1]) + where
        assert bad(lambda: call(form(literals))) == expected
    assert (solver.num_clauses(), solver.max_var()) == (0, 0)

# Marks a new object cancelled, as an abandoned Ctrl-C call leaves it: the
# flag follows the object header, the instance pointer, the busy mark (padded
# to a pointer's width) and the second instance pointer.
CANCEL = (
    "s = {}(); import ctypes\n"
    "ctypes.c_bool.from_address(id(s) + object.__basicsize__ + 3 * ctypes.sizeof(ctypes.c_void_p)).value = True\n"
)

SCRIPTED = {
    "add_clause answers the plug-in's bool": ("s = Scripted(); (s.add_clause([1]), s.add_clause([1, 2]))",
                                              ("ok", "(True, False)")),
    "literals beyond max_var reach the plug-in": ("s = Scripted(); s.add_clause([50, -60]); s.get('log')",
                                                  ("ok", "'clause 50 -60;'")),
    "add_clauses adds in order": ("s = Scripted(); s.add_clauses([[1], [-2, 3]]); s.get('log')",
                                  ("ok", "'clause 1;clause -2 3;'")),
    "three solve methods map E_STATE": (
        "s = Scripted(); (s.solve(), s.solve_limited([1]), s.solve_hard_limited(assumptions=[-2]), s.get('log'))",
        ("ok", "(None, True, False, 'solve;limited 1;hard -2;')")),
    "value and polarity": ("s = Scripted(); (s.value(1), s.value(2), s.value(3), s.get_polarity(5))",
                           ("ok", "(True, False, None, None)")),
    "value beyond max_var": ("Scripted().value(6)", RANGE),
    "decision defaults to false": ("s = Scripted(); s.set_decision_var(3); s.set_decision_var(4, 1); s.get('log')",
                                   ("ok", "'decision 3 0;decision 4 1;'")),
    "polarity by truth value": ("s = Scripted(); s.set_polarity(2, []); s.set_polarity(5, 'x'); s.get('log')",
                                ("ok", "'polarity 2 0;polarity 5 1;'")),
    "static heuristic": (
        "s = Scripted(); s.set_static_heuristic([-5, 2]); s.set_static_heuristic([]); "
        "s.enable_static_heuristic(); s.enable_static_heuristic(False); s.get('log')",
        ("ok", "'heuristic -5 2;heuristic;static 1;static 0;'")),
    "static heuristic range": ("Scripted().set_static_heuristic([1, 6])", RANGE),
    "propagate removes assumptions": ("Scripted().propagate([1, -2])", ("ok", "(False, [3, 2])")),
    "propagate keeps them on request": ("Scripted().propagate(assumptions=[1, -2], remove_assumptions=False)",
                                        ("ok", "(False, [1, 3, -2, 2, 1])")),
    "propagate without assumptions": ("Scripted().propagate()", ("ok", "(False, [1, 3, -2, 2, 1])")),
    "large counts": ("s = Scripted(); (s.num_conflicts(), s.num_clauses(), s.max_var(), s.new_var())",
                     ("ok", f"({2 ** 31 + 5}, 4000000000, 5, 6)")),
    "vectors": ("s = Scripted(); (s.model(), s.learnt_clauses(), s.get_activities(), s.get_trail(-7))",
                ("ok", "([1, -2, 3], [[1, 2], [], [-3]], [0.5, 2.0], [-7])")),
    "budgets": ("s = Scripted(); s.set_conf_budget(2 ** 40); s.set_conf_budget(-1); s.get('log')",
                ("ok", "'conflicts 1099511627776;conflicts -1;'")),
    "clone": ("s = Scripted(); s.add_clause([1]); c = s.clone(); "
              "(type(c) is Scripted, c.get('log'), s.get('log'), c.unsat_state())",
              ("ok", "(True, 'cloned;', 'clause 1;', True)")),
    "default bodies": ("Bare().new_var()", ("NotImplementedError", "Not implemented exception: newVar")),
    "default solve": ("Bare().solve([1])", ("NotImplementedError", "Not implemented exception: solve")),
    "default propagate": ("Bare().propagate([1])", ("NotImplementedError", "Not implemented exception: propagate")),
    "default interrupt": ("Bare().interrupt()", ("NotImplementedError", "Not implemented exception: interrupt")),
    "range check asks the plug-in": ("Bare().value(1)", ("NotImplementedError", "Not implemented exception: getMaxVar")),
    "version 5 by default": ("Bare().clone()", ("NotImplementedError", "Not implemented exception: clone")),
    "clone gate": ("Legacy().clone()", OLDER),
    "trail gate": ("Legacy().get_trail(0)", OLDER),
    "unsat_state gate": ("Legacy().unsat_state()", OLDER),
    "interface exceptions of methods are TypeError": (
        "Thrower().add_clause([1])", ("TypeError", "Key clause not found in parameters list.")),
    "methods refuse a cancelled object": (CANCEL.format("Scripted") + "s.model()",
                                           ("TypeError", "Interrupted solver cannot be called again")),
    "version gate comes before the cancelled test": (CANCEL.format("Legacy") + "s.clone()", OLDER),
}


@pytest.fixture(scope="module")
def scripted_results(probe):
    return probe({name: code for name, (code, _) in SCRIPTED.items()})


@pytest.mark.parametrize("name", SCRIPTED)
def test_forwarding_to_test_plugins(scripted_results, name):
    assert scripted_results[name] == SCRIPTED[name][1]


def test_non_interface_exception_is_a_fatal_stop(plugin_folders, run_python):
    done = run_python("from brantel.solvers.sat import quellon\nquellon.Thrower().solve()\nprint('survived')",
                      solvers=plugin_folders["good"])
    assert done.returncode == 255
    assert done.stderr == "Unexpected Unrecoverable error on Brantel solver: Thrower\n"
    assert done.stdout == ""


ILLEGAL = "TypeError: Illegal method call on solver on this state"


@pytest.mark.parametrize(
    "solver_type, code, expected",
    [
        ("Cadical", "s.trace_proof(PROOF); s.trace_proof(PROOF)", ILLEGAL),
        ("CryptoMiniSat", "s.add_clause([1, 2]); s.propagate([3])", "(True, [])"),
        ("CryptoMiniSat", "s.new_var(); s.new_var(); s.propagate([2, -2])", "(False, [])"),
        ("CryptoMiniSat", "s.set('threads', 2); s.add_clause([-1, 2]); s.propagate([1])", ILLEGAL),
        ("CryptoMiniSat", "s.set('threads', 2); s.add_clause([-1, 2]); s.solve(); s.propagate([1])", "(True, [2])"),
        ("CryptoMiniSat", "s.set('threads', 2); s.set('threads', 2)", ILLEGAL),
        ("CryptoMiniSat", "s.add_clause([]); s.set('threads', 2)", ILLEGAL),
    ],
)
def test_library_misuse_is_refused_without_ending_the_process(tmp_path, last_outcome, solver_type, code, expected):
    *steps, last = code.split("; ")
    setup = (f"from brantel.solvers.sat import {solver_type}\nPROOF = {str(tmp_path / 'proof')!r}\n"
             f"s = {solver_type}()\n" + "".join(f"{step}\n" for step in steps))
    assert expected in last_outcome(setup, last)
