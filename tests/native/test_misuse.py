"""Careless or hostile use of the native layer: each case runs in a child
interpreter, which must end with the expected answer or exception, never by
a signal or a fatal stop."""
import os

import pytest

ERROR_OF = """
def error_of(call):
    try:
        return repr(call())
    except Exception as error:
        return f"{type(error).__name__}: {error}"
"""

ILLEGAL = "TypeError: Illegal method call on solver on this state"
LIMIT = "TypeError: Variable 268435456 is beyond the highest this solver can hold (268435455)."

# Under AddressSanitizer the process maps terabytes of shadow memory, so no
# address-space limit can be set.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def in_child(last_outcome, solver_type, setup, last):
    return last_outcome(f"from brantel.solvers.sat import {solver_type}\ns = {solver_type}()\n"
                        + ERROR_OF + setup, f"({last})")


HOSTILE_ITERABLES = """
class Rebuilds:
    # Its conversion frees the item array of the list that holds it, lets
    # another list take that memory, and refills the first list.
    def __init__(self, holder):
        self.holder = holder
    def __index__(self):
        self.holder.clear()
        self.other = [-5, -6, -7]
        self.holder.extend([7, 8, 9])
        return 1

class Hinted:
    def __init__(self, hint):
        self.hint = hint
    def __iter__(self):
        return iter([1, 2])
    def __len__(self):
        return self.hint

class Index:
    def __init__(self, kind):
        self.kind = kind
    def __index__(self):
        raise self.kind("from the caller")
    def __repr__(self):
        return "Index(" + self.kind.__name__ + ")"

class Shown:
    # Refused as a literal; its repr, which the refusal shows, raises.
    def __init__(self, kind):
        self.kind = kind
    def __repr__(self):
        raise self.kind("from the caller")

def failing(kind, first):
    yield first
    raise kind("from the caller")

clause = [0, 0, 0]
clause[0] = Rebuilds(clause)
"""


@pytest.mark.parametrize(
    "last, expected",
    [
        pytest.param("s.add_clause(clause), s.max_var(), s.solve([-1, -8]), s.solve([-1, -8, -9])",
                     "(True, 9, True, False)", id="list rebuilt while an element converts"),
        pytest.param("s.add_clause(Hinted(2 ** 40)), s.solve([-1]), s.model()", "(True, True, [-1, 2])",
                     id="length hint 2**40"),
        pytest.param("s.add_clause(Hinted(2 ** 62)), s.solve([-1]), s.model()", "(True, True, [-1, 2])",
                     id="length hint 2**62"),
        pytest.param("s.add_clause(Hinted(2 ** 64))", "True", id="length hint beyond an index"),
        pytest.param("s.add_clauses(failing(ValueError, [1]))", "ValueError: from the caller",
                     id="clause generator raises"),
        pytest.param("s.add_clauses([[1], failing(KeyboardInterrupt, 2)])", "KeyboardInterrupt: from the caller",
                     id="literal generator of a clause raises"),
        pytest.param("s.add_clause(failing(MemoryError, 1))", "MemoryError: from the caller",
                     id="literal generator raises"),
        pytest.param("s.solve(failing(ValueError, 1))", "ValueError: from the caller", id="assumptions raise"),
        pytest.param("s.add_clause([Index(KeyboardInterrupt)])", "KeyboardInterrupt: from the caller",
                     id="interrupt while an element converts"),
        pytest.param("s.add_clause([Index(ValueError)])", "TypeError: parameter must be an int list. It holds "
                     "Index(ValueError) at position 0, where a literal is a non-zero int that fits in 32 bits.",
                     id="element refused"),
        pytest.param("s.add_clauses([[1], Shown(ValueError)])", "TypeError: parameter must be a int list. Clause 1 "
                     "is an unprintable Shown, of type Shown, where a clause is a list of literals such as [1, -2].",
                     id="refused clause whose repr raises"),
        pytest.param("s.add_clause([Shown(KeyboardInterrupt)])", "KeyboardInterrupt: from the caller",
                     id="interrupt while a refused element is shown"),
        pytest.param("error_of(lambda: s.add_clauses(failing(ValueError, [1]))), s.num_clauses()",
                     "('ValueError: from the caller', 0)", id="nothing added before the error"),
    ],
)
def test_hostile_iterables(last_outcome, last, expected):
    assert in_child(last_outcome, "Cadical", HOSTILE_ITERABLES, last)[-1] == expected


@pytest.mark.parametrize(
    "solver_type, setup, last, expected",
    [
        ("Cadical", "error_of(lambda: s.trace_proof('/nonexistent/d/p'))\n",
         "s.add_clause([1]), s.add_clause([-1]), s.solve()", "(True, True, False)"),
        ("Cadical", "print(error_of(lambda: s.trace_proof('/nonexistent/d/p')))\n",
         "s.trace_proof(PROOF)", "None"),
        ("CryptoMiniSat", "", "s.add_clause([2 ** 28])", LIMIT),
        ("CryptoMiniSat", "", "s.solve([-2 ** 28])", LIMIT),
        ("CryptoMiniSat", "", "s.propagate([2 ** 28])", LIMIT),
    ],
    ids=["trace to an unopenable path", "trace after a failed one", "variable beyond the library",
         "assumption beyond the library", "propagation beyond the library"],
)
def test_what_the_library_cannot_take_is_refused(tmp_path, last_outcome, solver_type, setup, last, expected):
    setup = f"PROOF = {str(tmp_path / 'proof')!r}\n" + setup
    assert in_child(last_outcome, solver_type, setup, last)[-1] == expected


# The second name is one a file system may hand out: its bytes are not UTF-8.
@pytest.mark.parametrize("name", ["proof", os.fsdecode(b"proof-\xe9")])
@pytest.mark.parametrize("spelt", ["{!r}", "__import__('pathlib').Path({!r})"], ids=["text", "path object"])
def test_a_proof_is_complete_once_its_solver_is_freed(tmp_path, last_outcome, name, spelt):
    proof = tmp_path / name
    setup = f"s.trace_proof({spelt.format(str(proof))})\ns.add_clauses([[1, 2], [-1, 2], [1, -2], [-1, -2]])\n"
    assert in_child(last_outcome, "Cadical", setup, "s.solve()")[-1] == "False"
    assert b"a\0" in proof.read_bytes()  # the empty clause, in the binary proof format


def test_both_loads_into_a_solver_report_the_same_refusal(tmp_path, last_outcome):
    path = tmp_path / "wide.cnf"
    path.write_text("p cnf 2 1\n-268435456 1 0\n")
    setup = f"from brantel.formulas.loaders import load_cnf\nPATH = {str(path)!r}\n"
    last = "error_of(lambda: CryptoMiniSat().load_cnf(PATH)), error_of(lambda: load_cnf(PATH, CryptoMiniSat()))"
    assert in_child(last_outcome, "CryptoMiniSat", setup, last)[-1] == repr((LIMIT, LIMIT))


@pytest.mark.skipif(SANITIZED, reason="no address-space limit under AddressSanitizer")
@pytest.mark.parametrize("solver_type, variable",
                         [("Cadical", 2 ** 31 - 1), ("CryptoMiniSat", 2 ** 28 - 1), ("Glucose41", 2 ** 30)])
def test_a_plugin_out_of_memory_raises_memory_error(last_outcome, solver_type, variable):
    """The instance the library ran out of memory in refuses further work
    instead of running on half-updated state."""
    setup = "import resource\nresource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
    last = f"error_of(lambda: s.add_clause([{variable}])), error_of(lambda: s.add_clause([1]))"
    assert in_child(last_outcome, solver_type, setup, last)[-1] == repr(("MemoryError: ", ILLEGAL))


@pytest.mark.parametrize("solver_type", ["Cadical", "CryptoMiniSat", "Glucose41"])
@pytest.mark.parametrize("change", ["s.add_clause([1])", "s.new_var()"])
def test_a_changed_formula_has_no_answer_until_solved_again(last_outcome, solver_type, change):
    setup = f"s.add_clause([1, 2])\nassert s.solve([-1]) is True\n{change}\n"
    last = "error_of(s.model), s.value(2), s.is_full_model(), s.solve([1, 2]), s.model()[:2]"
    assert in_child(last_outcome, solver_type, setup, last)[-1] == repr((ILLEGAL, None, False, True, [1, 2]))
