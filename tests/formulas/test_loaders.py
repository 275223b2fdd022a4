import pytest

from brantel.formulas import QCNF, QCNFException
from brantel.formulas.loaders import load_qcnf


@pytest.fixture
def qdimacs(tmp_path):
    """Writes the given lines to a file and returns its path."""
    def write(*lines):
        path = tmp_path / "formula.qdimacs"
        path.write_text("\n".join(lines) + "\n")
        return str(path)
    return write


def test_levels_and_clauses_are_read(qdimacs):
    formula = load_qcnf(qdimacs("p cnf 3 2", "e 1 2 0", "a 3 0", "1 -3 0", "2 3 0"))
    assert isinstance(formula, QCNF)
    assert formula.quants == [("e", [1, 2]), ("a", [3])]
    assert formula.clauses == [[1, -3], [2, 3]] and formula.free_vars == set()


def test_comments_blank_lines_and_tabs(qdimacs):
    formula = load_qcnf(qdimacs("c hello", "", "c", "p\tcnf  3\t2", "cx", "  1 \t2 0  ", "c end"))
    assert formula.header() == ["hello", "", "", "end"]
    assert formula.clauses == [[1, 2]]


def test_header_counts_play_no_part(qdimacs):
    assert load_qcnf(qdimacs("p cnf 5 1", "1 2 0", "-2 0")).max_var() == 2
    assert load_qcnf(qdimacs("c only comments")).max_var() == 0


@pytest.mark.parametrize("lines, message", [
    (["1 2 0"], "Clause found before preamble"),
    (["P cnf 3 2", "1 0"], "Clause found before preamble"),
    (["p cnf 3 2", "p cnf 3 2"], "Found two headers in QCNF"),
    (["c x", "p cnf 3 2 7"], "Invalid number of elements at line 2"),
    (["p cnf 3 2", "1 -3 0", "e 1 2 0"], "Found quantifier after starting clauses"),
    (["c a", "", "p cnf 3 2", "1 2"], "Expected 0 at the end of line 4"),
    (["p cnf 3 2", "0"], "Empty clause or missing 0 at the end at line 2"),
    (["p cnf 3 2", "e 0"], "Empty clause or missing 0 at the end at line 2"),
    (["p cnf 3 2", "e 1 0", "e 2 0"], "Found two succeeding levels with the same quantifier: e"),
    (["p cnf 3 2", "e 1 0", "a 1 0"], "Found variable 1 already quantified"),
])
def test_refused_files(qdimacs, lines, message):
    with pytest.raises(QCNFException) as error:
        load_qcnf(qdimacs(*lines))
    assert str(error.value) == message


@pytest.mark.parametrize("lines", [["p cnf 3 2x"], ["p cnf 3 2", "1 x1 0"], ["p cnf 3 2", "pp 1 0"]])
def test_non_numbers_fail_the_integer_conversion(qdimacs, lines):
    with pytest.raises(ValueError):
        load_qcnf(qdimacs(*lines))


def test_zero_inside_a_clause_is_left_to_the_formula(qdimacs):
    with pytest.raises(Exception, match="Clause cannot contain variable 0."):
        load_qcnf(qdimacs("p cnf 3 2", "1 0 2 0"))


def test_written_formula_reads_back_equal(tmp_path):
    formula = QCNF()
    formula.add_comment(["first", "second"])
    formula.append_quant_sets([("a", [3, 1]), ("e", [2, 5])])
    formula.add_clauses([[1, -2, 3], [-5, 2], [4, -1]])
    path = str(tmp_path / "written.qdimacs")
    formula.write_dimacs_file(path)
    read = load_qcnf(path)
    assert (read.header(), read.quants, read.clauses, read.max_var(), read.free_vars) == \
        (formula.header(), formula.quants, formula.clauses, formula.max_var(), formula.free_vars)
    assert str(read) == str(formula)


def test_missing_file():
    with pytest.raises(FileNotFoundError):
        load_qcnf("/nonexistent/formula.qdimacs")
