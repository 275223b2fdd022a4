"""Loading DIMACS files straight into a solver object."""
import pytest

from brantel.solvers.sat import Cadical


def load_or_skip(load, path, **options):
    try:
        return load(str(path), **options)
    except NotImplementedError as error:
        pytest.skip(f"fast readers not available: {error}")


def test_load_cnf_feeds_the_solver(tmp_path):
    path = tmp_path / "small.cnf"
    path.write_text("c two clauses\np cnf 3 2\n1 -2 0\n2 3 0\n")
    solver = Cadical()
    formula = load_or_skip(solver.load_cnf, path)
    assert formula.max_var() == 3
    assert solver.num_clauses() == 2
    assert solver.solve([-1, -3]) is False and solver.solve([-1]) is True


def test_load_wcnf_gives_the_solver_the_hard_clauses_only(tmp_path):
    path = tmp_path / "small.wcnf"
    path.write_text("p wcnf 2 3 10\n10 1 2 0\n3 -1 0\n4 -2 0\n")
    solver = Cadical()
    formula = load_or_skip(solver.load_wcnf, path, return_complete=True)
    assert formula.hard_clauses == [[1, 2]]
    assert solver.num_clauses() == 1
    assert solver.solve([-1, -2]) is False


def test_missing_file_is_a_type_error():
    with pytest.raises((TypeError, NotImplementedError)) as raised:
        Cadical().load_cnf("/no/such/file.cnf")
    if raised.type is NotImplementedError:
        pytest.skip("fast readers not available")
    assert str(raised.value) == "Could not open file: /no/such/file.cnf (No such file or directory)"
