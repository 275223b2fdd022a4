import subprocess
import sys

import pytest


def test_cnf_into_a_solver_holds_no_clause_lists(quellon, solver_type, satlib):
    path = str(satlib / "uf50-01.cnf")
    solver = solver_type()
    formula = quellon.load_cnf(path, solver)
    complete = quellon.load_cnf(path)
    assert formula.clauses == []
    assert formula.max_var() == complete.max_var() == 50
    assert formula._header == complete._header
    assert solver.solve() is True
    assert complete.satisfied(solver.model())


def test_every_clause_reaches_the_solver(quellon, solver_type, satlib):
    solver = solver_type()
    formula = quellon.load_cnf(str(satlib / "uuf50-01.cnf"), solver, True)
    assert len(formula.clauses) == formula.num_clauses() > 0
    assert solver.solve() is False


def test_wcnf_gives_the_solver_its_hard_clauses_only(quellon, solver_type, dimacs):
    path = dimacs("c w\np wcnf 2 4 9\n9 1 0\nh -1 2 0\n4 -2 0\n1 -1 0\n")
    solver = solver_type()
    formula = quellon.load_wcnf(path, solver)
    assert formula.hard_clauses == []
    assert formula.soft_clauses == [(4, [-2]), (1, [-1])]
    assert formula._sum_soft_weights == 5
    assert formula._header == ["w"]
    assert solver.solve() is True
    assert solver.solve([-2]) is False


def test_loader_front_passes_solver_and_flag_on(solver_type, dimacs):
    from brantel.formulas.loaders import load_wcnf

    formula = load_wcnf(dimacs("h 1 0\n3 -1 0\n"), solver_type(), return_complete=True)
    assert formula.hard_clauses == [[1]]
    assert formula.soft_clauses == [(3, [-1])]


@pytest.mark.parametrize(
    "method, text, attribute",
    [("load_cnf", "1 0\n-1 2 0\n", "clauses"), ("load_wcnf", "h 1 0\nh -1 2 0\n", "hard_clauses")],
)
def test_solver_methods_load_into_the_object(solver_type, dimacs, method, text, attribute):
    solver = solver_type()
    formula = getattr(solver, method)(dimacs(text), return_complete=True)
    assert getattr(formula, attribute) == [[1], [-1, 2]]
    assert solver.solve([-2]) is False


def test_clauses_given_before_a_parse_error_stay_in_the_solver(quellon, solver_type, dimacs):
    solver = solver_type()
    with pytest.raises(TypeError):
        quellon.load_cnf(dimacs("1 0\n-1 0\nx"), solver)
    assert solver.solve() is False


@pytest.mark.parametrize(
    "text",
    [None, "1 0\n2 x 0\n", "p cnf 1 1\n1 2"],
    ids=["missing-file", "bad-byte", "end-of-file"],
)
def test_both_ways_into_a_solver_fail_alike(quellon, solver_type, dimacs, tmp_path, text):
    path = str(tmp_path / "missing.cnf") if text is None else dimacs(text)
    with pytest.raises(TypeError) as through_module:
        quellon.load_cnf(path, solver_type())
    with pytest.raises(TypeError) as through_method:
        solver_type().load_cnf(path)
    assert str(through_method.value) == str(through_module.value)
    assert path in str(through_module.value)


def test_a_variable_the_library_cannot_hold_fails_alike_both_ways(dimacs):
    # The library's own exception must not end the process, so the loads run in a child.
    sat = pytest.importorskip("brantel.solvers.sat")
    if not hasattr(sat, "CryptoMiniSat"):
        pytest.skip("CryptoMiniSat plug-in not loaded")
    code = (
        "import sys\n"
        "from brantel.solvers.sat import CryptoMiniSat, quellon\n"
        "messages = []\n"
        "for load in (lambda: quellon.load_cnf(sys.argv[1], CryptoMiniSat()),\n"
        "             lambda: CryptoMiniSat().load_cnf(sys.argv[1])):\n"
        "    try:\n        load()\n    except TypeError as error:\n        messages.append(str(error))\n"
        "print(len(messages) == 2 and messages[0] == messages[1])\n"
    )
    result = subprocess.run([sys.executable, "-c", code, dimacs("1 0\n%d 0\n" % 2**28)],
                            capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stdout.strip()) == (0, "True"), result.stderr
