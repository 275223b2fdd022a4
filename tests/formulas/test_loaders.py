import bz2
import gzip
import lzma
import os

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
    (["1 2 0"], "Clause found before preamble (file {}, line 1)"),
    (["P cnf 3 2", "1 0"], "Clause found before preamble (file {}, line 1)"),
    (["p cnf 3 2", "c", "p cnf 3 2"], "Found two headers in QCNF (file {}, line 3)"),
    (["c x", "p cnf 3 2 7"], "Invalid number of elements at line 2"),
    (["p cnf 3 2", "1 -3 0", "e 1 2 0"], "Found quantifier after starting clauses (file {}, line 3)"),
    (["c a", "", "p cnf 3 2", "1 2"], "Expected 0 at the end of line 4"),
    (["p cnf 3 2", "0"], "Empty clause or missing 0 at the end at line 2"),
    (["p cnf 3 2", "e"], "Empty clause or missing 0 at the end at line 2"),
    (["p cnf 3 2", "e 0"], "Empty clause or missing 0 at the end at line 2 (an empty quantifier block)"),
    (["p cnf 3 2", "e 1 0", "e 2 0"], "Found two succeeding levels with the same quantifier: e (file {}, line 3)"),
    (["p cnf 3 2", "e 1 0", "a 1 0"], "Found variable 1 already quantified (file {}, line 3)"),
    (["p cnf 3 2", "e 1 -2 0"], "Expected positive positively quantified variables (file {}, line 2)"),
])
def test_refused_files_say_where(qdimacs, lines, message):
    path = qdimacs(*lines)
    with pytest.raises(QCNFException) as error:
        load_qcnf(path)
    assert str(error.value) == message.format(path)


@pytest.mark.parametrize("lines, line", [(["p cnf 3 2x"], 1), (["p cnf 3 2", "1 x1 0"], 2),
                                         (["p cnf 3 2", "c", "pp 1 0"], 3)])
def test_non_numbers_fail_the_integer_conversion_at_their_line(qdimacs, lines, line):
    path = qdimacs(*lines)
    with pytest.raises(ValueError) as error:
        load_qcnf(path)
    assert str(error.value).startswith("invalid literal for int() with base 10: ")
    assert str(error.value).endswith("(file %s, line %d)" % (path, line))


def test_zero_inside_a_clause_is_left_to_the_formula(qdimacs):
    # Two clauses on one line, as a CNF writer may put them.
    path = qdimacs("p cnf 3 2", "1 0 2 0")
    with pytest.raises(Exception) as error:
        load_qcnf(path)
    assert str(error.value) == "Clause cannot contain variable 0. (file %s, line 2)" % path


QDIMACS = b"c QBF stand-in\r\np cnf 4 3\r\na 1 2 0\r\ne 3 0\r\n1 3 0\r\n-2 -3 4 0\r\n2 0\r\n"


@pytest.mark.parametrize("pack, name, says", [
    (gzip.compress, "f.qdimacs.gz", "the file is gzip-compressed"),
    (gzip.compress, "f.qdimacs", "the file is gzip-compressed"),
    (bz2.compress, "f.qdimacs.bz2", "the file is bzip2-compressed"),
    (lzma.compress, "f.qdimacs.xz", "the file is xz-compressed"),
    (lambda data: lzma.compress(data, format=lzma.FORMAT_ALONE), "f.qdimacs.lzma", "the file seems lzma-compressed"),
], ids=["gzip", "gzip-under-a-plain-name", "bzip2", "xz", "lzma"])
def test_packed_files_are_refused_saying_how_they_are_packed(tmp_path, pack, name, says):
    # QBF collections ship packed files; read as text they would fail to
    # decode without a word of where or why.
    path = tmp_path / name
    path.write_bytes(pack(QDIMACS))
    with pytest.raises(QCNFException) as error:
        load_qcnf(path)
    assert str(error.value) == "Could not read file: %s (%s; QDIMACS files are read as plain text)" % (path, says)


@pytest.mark.parametrize("as_path", [str, os.fsencode, lambda path: path], ids=["text", "bytes", "path"])
def test_any_kind_of_path_is_read(tmp_path, as_path):
    path = tmp_path / "f.qdimacs"
    path.write_bytes(QDIMACS)
    formula = load_qcnf(as_path(path))
    assert formula.header() == ["QBF stand-in"] and formula.quants == [("a", [1, 2]), ("e", [3])]
    assert formula.clauses == [[1, 3], [-2, -3, 4], [2]] and formula.free_vars == {4}


def test_comment_in_another_encoding_does_not_stop_the_load(tmp_path):
    path = tmp_path / "latin1.qdimacs"
    path.write_bytes(b"c Jos\xe9\np cnf 2 1\ne 1 2 0\n1 2 0\n")
    formula = load_qcnf(path)
    assert formula.header() == ["Jos\ufffd"] and formula.clauses == [[1, 2]]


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
