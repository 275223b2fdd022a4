"""Bytes that are not plain ASCII: a byte order mark before the first line,
and file names that are not valid UTF-8."""
import bz2
import gzip
import os

import pytest

from brantel.formulas.loaders import load_cnf, load_qcnf, load_wcnf

BYTE_ORDER_MARK = b"\xef\xbb\xbf"
BYTE_ORDER_MARK_HINT = "the file starts with a UTF-8 byte order mark"


def _solver_loads(method):
    def load(path):
        sat = pytest.importorskip("brantel.solvers.sat")
        return getattr(sat.Cadical(), method)(path, True)
    return load


READERS = {
    "cnf": (load_cnf, b"c made on Windows\np cnf 2 1\n1 -2 0\n"),
    "wcnf": (load_wcnf, b"p wcnf 2 2 5\n5 1 2 0\n3 -1 0\n"),
    "wcnf without a problem line": (load_wcnf, b"h 1 2 0\n3 -1 0\n"),
    "cnf into a solver": (_solver_loads("load_cnf"), b"p cnf 2 1\n1 -2 0\n"),
    "wcnf into a solver": (_solver_loads("load_wcnf"), b"p wcnf 2 2 5\n5 1 2 0\n3 -1 0\n"),
}
PACKINGS = {"plain": ("", bytes), "gzip": (".gz", gzip.compress), "bzip2": (".bz2", bz2.compress)}


@pytest.mark.parametrize("packing", PACKINGS)
@pytest.mark.parametrize("reader", READERS)
def test_byte_order_mark_is_refused_by_name(tmp_path, reader, packing):
    load, text = READERS[reader]
    suffix, pack = PACKINGS[packing]
    path = tmp_path / ("windows.txt" + suffix)
    path.write_bytes(pack(BYTE_ORDER_MARK + text))
    with pytest.raises(TypeError) as error:
        load(str(path))
    assert str(error.value) == ("Parsing Error. Unexpected character: \\xef (file {}, line 1): {}, which DIMACS "
                                "text does not have".format(path, BYTE_ORDER_MARK_HINT))
    # Without the mark the same text reads.
    path.write_bytes(pack(text))
    load(str(path))


@pytest.mark.parametrize("start, message", [
    (b"\xef p cnf 1 1\n", "Unexpected character: \\xef (file {}, line 1)"),
    (b"\xef\xbb p cnf 1 1\n", "Unexpected character: \\xef (file {}, line 1)"),
    (b"p cnf 1 1\n\xef\xbb\xbf1 0\n", "Unexpected character: \\xef (file {}, line 2)"),
])
def test_bytes_that_are_not_a_whole_leading_mark_fail_where_they_stand(dimacs, start, message):
    path = dimacs(start)
    with pytest.raises(TypeError) as error:
        load_cnf(path)
    assert str(error.value) == "Parsing Error. " + message.format(path)


def test_byte_order_mark_of_a_qdimacs_file_is_refused_by_name(tmp_path):
    path = tmp_path / "windows.qdimacs"
    path.write_bytes(BYTE_ORDER_MARK + b"p cnf 2 1\ne 1 2 0\n1 2 0\n")
    with pytest.raises(Exception, match="Unexpected byte order mark \\(file {}, line 1\\): {}".format(
            path, BYTE_ORDER_MARK_HINT)):
        load_qcnf(str(path))


# Digits of other scripts and underscores pass int() but are no DIMACS
# numbers; the native readers refuse them at their first byte.
@pytest.mark.parametrize("line, token", [
    ("1 \u0662 0", "'\u0662'"),         # ARABIC-INDIC DIGIT TWO
    ("1 \uff12 0", "'\uff12'"),         # FULLWIDTH DIGIT TWO
    ("1_0 2 0", "'1_0'"),
    ("e 1 \u0662 0", "'\u0662'"),
])
def test_qdimacs_numbers_are_ascii_digits(tmp_path, line, token):
    path = tmp_path / "digits.qdimacs"
    prefix = "p cnf 10 1\n" if line.startswith("e") else "p cnf 10 1\ne 1 2 10 0\n"
    path.write_text(prefix + line + "\n", encoding="utf-8")
    line_number = prefix.count("\n") + 1
    with pytest.raises(ValueError, match="invalid literal for int\\(\\) with base 10: {} \\(file {}, line {}\\)"
                       .format(token, path, line_number)):
        load_qcnf(str(path))


def test_qdimacs_blanks_beyond_ascii_still_separate_numbers(tmp_path):
    path = tmp_path / "blanks.qdimacs"
    path.write_bytes("p cnf 2 1\ne 1\u00a02 0\n1\u20032 0\n".encode("utf-8"))
    assert load_qcnf(str(path)).clauses == [[1, 2]]


# A cluster's file names need not be UTF-8: the interpreter hands them out
# with their odd bytes as lone surrogates.
@pytest.fixture
def undecodable_folder(tmp_path):
    folder = os.path.join(os.fsencode(tmp_path), b"r\xe9sultats \xff")
    os.mkdir(folder)
    return folder


@pytest.mark.parametrize("reader", READERS)
def test_file_names_that_are_not_utf8_are_read(undecodable_folder, reader):
    load, text = READERS[reader]
    path = os.path.join(undecodable_folder, b"inst\xe9.txt")
    with open(path, "wb") as file:
        file.write(text)
    assert load(os.fsdecode(path)).max_var() == 2


def test_file_names_that_are_not_utf8_are_read_through_the_module_functions(quellon, undecodable_folder):
    sat = pytest.importorskip("brantel.solvers.sat")
    path = os.path.join(undecodable_folder, b"inst\xe9.cnf")
    with open(path, "wb") as file:
        file.write(b"p cnf 2 2\n1 0\n-1 2 0\n")
    solver = sat.Cadical()
    quellon.load_cnf(os.fsdecode(path), solver)
    assert solver.solve() is True
    assert quellon.load_cnf(os.fsdecode(path)).clauses == [[1], [-1, 2]]
    assert load_qcnf(os.fsdecode(path)).clauses == [[1], [-1, 2]]


def test_messages_name_a_file_that_is_not_utf8(undecodable_folder):
    path = os.path.join(undecodable_folder, b"broken\xe9.cnf")
    with open(path, "wb") as file:
        file.write(b"p cnf 2 1\n1 x 0\n")
    with pytest.raises(TypeError, match="Unexpected character: x \\(file .*broken\ufffd.cnf, line 2\\)"):
        load_cnf(os.fsdecode(path))
    with pytest.raises(TypeError, match="Could not open file: .*missing\ufffd.cnf \\(No such file or directory\\)"):
        load_cnf(os.fsdecode(os.path.join(undecodable_folder, b"missing\xe9.cnf")))
