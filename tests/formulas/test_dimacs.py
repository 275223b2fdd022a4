import io
import sys

import pytest

from brantel.formulas import CNF, QCNF, WCNF


def cnf_example():
    formula = CNF()
    formula.add_comment("tiny example")
    formula.add_clauses([[1, -2], [2, 3], [-1]])
    return formula


def wcnf_example(weight=1):
    formula = WCNF()
    formula.add_comment("w")
    formula.add_clause([1, 2])
    formula.add_clause([-1], weight)
    formula.add_clause([-2], 2)
    return formula


def qcnf_example():
    formula = QCNF()
    formula.append_quant_sets([("e", [1, 2]), ("a", [3])])
    formula.add_clauses([[1, -3], [2, 3, 4]])
    return formula


def qcnf_with_a_variable_twice():
    formula = QCNF()
    formula.append_quant_sets([("a", [3, 1, 3]), ("e", [2])])
    formula.add_clause([1, 2, 3])
    return formula


def written(formula, **kwargs):
    stream = io.StringIO()
    formula.write_dimacs(stream, **kwargs)
    return stream.getvalue()


@pytest.mark.parametrize("formula, kwargs, text", [
    (cnf_example(), {}, "c tiny example\np cnf 3 3\n1 -2 0\n2 3 0\n-1 0\n"),
    (wcnf_example(), {}, "c w\np wcnf 2 3 4\n4 1 2 0\n1 -1 0\n2 -2 0\n"),
    (wcnf_example(), {"format": "simplified"}, "c w\nh 1 2 0\n1 -1 0\n2 -2 0\n"),
    (wcnf_example(1.5), {}, "c w\np wcnf 2 3 4\n4 1 2 0\n1.5 -1 0\n2 -2 0\n"),
    (qcnf_example(), {}, "p cnf 4 2\ne 1 2 0\na 3 0\n1 -3 0\n2 3 4 0\n"),
    (qcnf_with_a_variable_twice(), {}, "p cnf 3 1\na 3 1 0\ne 2 0\n1 2 3 0\n"),
    (CNF(), {}, "p cnf 0 0\n"),
    (WCNF(), {}, "p wcnf 0 0 1\n"),
    (WCNF(), {"format": "simplified"}, "\n"),
])
def test_written_text(formula, kwargs, text):
    assert written(formula, **kwargs) == text


@pytest.mark.parametrize("formula", [cnf_example(), wcnf_example(), qcnf_example(), CNF()])
def test_str_and_repr_lack_only_the_final_line_feed(formula):
    assert str(formula) == repr(formula) == written(formula)[:-1]


def test_two_writes_on_one_stream_follow_each_other():
    stream = io.StringIO()
    formula = cnf_example()
    formula.write_dimacs(stream)
    formula.write_dimacs(stream)
    assert stream.getvalue() == written(formula) * 2


@pytest.mark.parametrize("weight, text", [(1e-05, "1e-05"), (1e16, "1e+16"), (0.0001, "0.0001"), (2.0, "2.0")])
def test_real_weights_in_shortest_form(weight, text):
    formula = WCNF()
    formula.add_clause([1], weight)
    assert written(formula, format="simplified") == text + " 1 0\n"


def test_hard_clauses_without_soft_ones_carry_weight_one():
    formula = WCNF()
    formula.add_clauses([[1], [-1, 2]])
    assert written(formula) == "p wcnf 2 2 1\n1 1 0\n1 -1 2 0\n"


def test_empty_clauses_filled_in_directly():
    formula = CNF()
    formula.clauses = [[]]
    weighted = WCNF()
    weighted.hard_clauses, weighted.soft_clauses = [[]], [(2, [])]
    assert str(formula) == "p cnf 0 1\n 0"
    assert str(weighted) == "p wcnf 0 2 1\n1  0\n2  0"


@pytest.mark.parametrize("formula", [cnf_example(), wcnf_example(), qcnf_example()])
def test_multiline_comment_writes_only_comment_lines(formula):
    formula._header = ["", "one\ntwo\r\nthree\rfour"]
    lines = str(formula).split("\n")
    assert lines[:5] == ["c ", "c one", "c two", "c three", "c four"]
    assert not any(line.startswith("c") for line in lines[5:])


@pytest.mark.parametrize("fmt", ["foo", None])
def test_unknown_wcnf_format_writes_nothing(tmp_path, fmt):
    stream = io.StringIO()
    message = "Unexpected format for write_dimacs {}.Expected options are: ['classic', 'simplified']".format(fmt)
    with pytest.raises(ValueError) as error:
        wcnf_example().write_dimacs(stream, format=fmt)
    assert str(error.value) == message and stream.getvalue() == ""
    path = tmp_path / "out.wcnf"
    with pytest.raises(ValueError):
        wcnf_example().write_dimacs_file(str(path), fmt)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("formula", [cnf_example(), qcnf_example()])
def test_extra_writer_argument_is_refused(tmp_path, formula):
    stream = io.StringIO()
    with pytest.raises(TypeError):
        formula.write_dimacs(stream, "classic")
    assert stream.getvalue() == ""
    path = tmp_path / "out.cnf"
    path.write_text("p cnf 1 1\n1 0\n")
    with pytest.raises(TypeError):
        formula.write_dimacs_file(str(path), extra=1)
    assert path.read_text() == "p cnf 1 1\n1 0\n" and list(tmp_path.iterdir()) == [path]


@pytest.mark.parametrize("formula, kwargs", [(cnf_example(), {}), (qcnf_example(), {}),
                                             (wcnf_example(2.5), {"format": "simplified"})])
def test_file_holds_what_the_stream_gets(tmp_path, formula, kwargs):
    path = tmp_path / "out.txt"
    path.write_text("old content that must go away\n" * 3)
    formula.write_dimacs_file(str(path), *kwargs.values())
    assert path.read_text() == written(formula, **kwargs)


def test_large_formula_is_written_whole(tmp_path):
    formula = CNF()
    formula.add_clauses([[i, -(i + 1)] for i in range(1, 10001)])
    path = tmp_path / "big.cnf"
    formula.write_dimacs_file(str(path))
    lines = path.read_text().split("\n")
    assert lines[0] == "p cnf 10001 10000" and lines[-1] == ""
    assert lines[1:-1] == ["{} {} 0".format(i, -(i + 1)) for i in range(1, 10001)]


@pytest.mark.parametrize("formula", [cnf_example(), wcnf_example(), qcnf_example()])
@pytest.mark.parametrize("arguments", [(), (None,)])
def test_default_stream_is_the_current_standard_output(monkeypatch, formula, arguments):
    # A notebook's capture or a redirection replaces sys.stdout after the
    # formulas were imported, maybe inside a capture that has ended since.
    replacement = io.StringIO()
    monkeypatch.setattr(sys, "stdout", replacement)
    formula.write_dimacs(*arguments)
    assert replacement.getvalue() == str(formula) + "\n"


def test_true_and_false_are_written_as_the_numbers_they_count_as(tmp_path):
    from brantel.formulas.loaders import load_cnf, load_qcnf, load_wcnf
    cnf = CNF()
    cnf.add_clauses([[True, 2], [-2, False + 3]])
    wcnf = WCNF()
    wcnf.add_clause([True])
    wcnf.add_clause([2], weight=True)
    qcnf = QCNF()
    qcnf.append_quant_set("a", [True])
    qcnf.add_clause([1, -2])
    for formula, load, name in [(cnf, load_cnf, "f.cnf"), (wcnf, load_wcnf, "f.wcnf"), (qcnf, load_qcnf, "f.qcnf")]:
        path = tmp_path / name
        formula.write_dimacs_file(str(path))
        assert "True" not in path.read_text() and "False" not in path.read_text()
        assert str(load(str(path))) == str(formula)
    assert load_wcnf(str(tmp_path / "f.wcnf")).soft_clauses == [(1, [2])]


@pytest.mark.parametrize("build, write", [
    ("f = CNF(); f.add_clauses([[i, -(i + 1)] for i in range(1, 5000)])", "f.write_dimacs_file(path)"),
    ("f = WCNF(); [f.add_clause([i, -(i + 1)], i) for i in range(1, 5000)]", "f.write_dimacs_file(path)"),
    ("f = WCNF(); [f.add_clause([i, -(i + 1)], i) for i in range(1, 5000)]",
     "f.write_dimacs_file(path, 'simplified')"),
    ("f = QCNF(); f.append_quant_set('a', [1]); f.add_clauses([[i, -(i + 1)] for i in range(1, 5000)])",
     "f.write_dimacs_file(path)"),
], ids=["cnf", "wcnf", "wcnf-simplified", "qcnf"])
def test_short_write_raises_and_keeps_the_older_file(tmp_path, run_with_file_size_limit, build, write):
    # A cut at a clause boundary would read back as a smaller valid formula.
    path = tmp_path / "formula.txt"
    path.write_text("p cnf 1 1\n1 0\n")
    code = ("import errno\nfrom brantel.formulas import CNF, WCNF, QCNF\npath = {!r}\n{}\n"
            "try:\n    {}\nexcept OSError as error:\n"
            "    print(error.errno == errno.EFBIG, error.filename == path, str(error))\n").format(
                str(path), build, write)
    child = run_with_file_size_limit(code, 4096)
    assert child.stdout.split()[:2] == ["True", "True"], child.stdout + child.stderr
    assert "formula.txt" in child.stdout
    assert path.read_text() == "p cnf 1 1\n1 0\n" and list(tmp_path.iterdir()) == [path]
