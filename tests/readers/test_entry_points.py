from pathlib import Path

import pytest


class BytesPath:
    def __fspath__(self):
        return b"f.cnf"


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        ((3,), {}),
        ((b"f.cnf",), {}),
        ((BytesPath(),), {}),
        (("f\0.cnf",), {}),
        (("f.cnf", None, True, 4), {}),
        (("f.cnf",), {"unknown": 1}),
        ((), {"file_path": "f.cnf"}),
    ],
    ids=["no-path", "int-path", "bytes-path", "bytes-path-like", "nul-in-path", "too-many", "unknown-keyword",
         "front-keyword"],
)
@pytest.mark.parametrize("load", ["load_cnf", "load_wcnf"])
def test_argument_errors_have_one_message(quellon, load, args, kwargs):
    with pytest.raises(TypeError) as error:
        getattr(quellon, load)(*args, **kwargs)
    assert str(error.value) == "parameter must be a file path"


@pytest.mark.parametrize("solver", [None, 0, "solver", object()])
@pytest.mark.parametrize("load", ["load_cnf", "load_wcnf"])
def test_solver_must_be_a_solver_object(quellon, dimacs, load, solver):
    with pytest.raises(TypeError) as error:
        getattr(quellon, load)(dimacs("1 0\n"), solver)
    assert str(error.value) == "parameters must be a file path and a pyisat."


def test_keywords_of_the_native_loads(quellon, dimacs):
    formula = quellon.load_wcnf(path=dimacs("2 1 0\n"), return_complete=True)
    assert formula.soft_clauses == [(2, [1])]


@pytest.mark.parametrize(
    "text, value",
    [("42", 42), ("0", 0), ("+5", 5), ("-7", -7), ("2147483647", 2147483647), ("-2147483648", -2147483648)],
)
def test_fast_int(quellon, text, value):
    assert quellon.fast_int(text) == value


@pytest.mark.parametrize(
    "text, byte",
    [("", "end of text"), ("-", "end of text"), ("12a", "character: a"), (" 1", "character: \\x20"),
     ("1 ", "character: \\x20"), ("2147483648", "character: 8"), ("-2147483649", "character: 9"),
     ("1.5", "character: .")],
)
def test_fast_int_refuses_anything_but_a_signed_int32(quellon, text, byte):
    with pytest.raises(TypeError) as error:
        quellon.fast_int(text)
    assert str(error.value) == "Parsing Error. Unexpected " + byte


@pytest.mark.parametrize(
    "text, values",
    [("5 0", [5]), ("0", []), ("1 -2 0 7", [1, -2]), ("\n 3\t+4 -0 junk", [3, 4])],
)
def test_fast_int_list(quellon, text, values):
    assert quellon.fast_int_list(text) == values


@pytest.mark.parametrize("text, byte", [("1 2", "end of text"), ("", "end of text"), ("1 x 0", "character: x")])
def test_fast_int_list_needs_a_closing_zero(quellon, text, byte):
    with pytest.raises(TypeError) as error:
        quellon.fast_int_list(text)
    assert str(error.value) == "Parsing Error. Unexpected " + byte


@pytest.mark.parametrize("convert", ["fast_int", "fast_int_list"])
def test_converters_take_one_text(quellon, convert):
    with pytest.raises(TypeError):
        getattr(quellon, convert)(5)


@pytest.mark.parametrize("wrap", [Path, str], ids=["pathlib", "text"])
def test_path_like_objects_are_paths(quellon, solver_type, dimacs, wrap):
    from brantel.formulas.loaders import load_cnf

    path = wrap(dimacs("1 -2 0\n"))
    assert quellon.load_cnf(path).clauses == [[1, -2]]
    assert load_cnf(path).clauses == [[1, -2]]
    assert quellon.load_wcnf(wrap(dimacs("3 1 0\n"))).soft_clauses == [(3, [1])]
    solver = solver_type()
    assert solver.load_cnf(path, return_complete=True).clauses == [[1, -2]]
    assert solver.load_wcnf(wrap(dimacs("h 1 0\n"))).soft_clauses == []
    assert solver.solve([-1]) is False


@pytest.mark.parametrize("path", [BytesPath(), b"f.cnf", 3], ids=["bytes-path-like", "bytes", "int"])
def test_paths_that_are_not_texts_are_refused_by_the_solver_methods(solver_type, path):
    with pytest.raises(TypeError) as error:
        solver_type().load_cnf(path)
    assert str(error.value) == "parameter must be a file path"
