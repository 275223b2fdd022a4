import bz2
import gzip
import random

import pytest

SEVEN_CLAUSES = "p cnf 100 3\n1 2 0\n-3 4 0\n5 0\n-1 -5 0\n2 3 4 0\n-4 0\n1 -2 3 -4 5 0\n"


@pytest.mark.parametrize(
    "text, clauses, max_var",
    [
        ("1 -2 0\n2 3 0\n", [[1, -2], [2, 3]], 3),
        (SEVEN_CLAUSES, [[1, 2], [-3, 4], [5], [-1, -5], [2, 3, 4], [-4], [1, -2, 3, -4, 5]], 5),
        ("1 2 0 3 -4 0\n", [[1, 2], [3, -4]], 4),
        ("1 2\n3 0\n", [[1, 2, 3]], 3),
        ("\n\n  1\n\n -2\t0\r\n\n", [[1, -2]], 2),
        ("0\n", [[]], 0),
        ("-0 +7 00 +0\n", [[], [7], []], 7),
        ("1 0\np cnf 9 9\n2 0\np cnf 1 1\n", [[1], [2]], 2),
        ("2147483647 -2147483647 0\n", [[2147483647, -2147483647]], 2147483647),
        ("", [], 0),
    ],
    ids=["plain", "counts-ignored", "two-per-line", "across-lines", "blanks", "empty-clause",
         "zero-forms", "repeated-problem-line", "int32-bounds", "empty-file"],
)
def test_clauses_and_highest_variable(quellon, dimacs, text, clauses, max_var):
    formula = quellon.load_cnf(dimacs(text))
    assert formula.clauses == clauses
    assert formula.max_var() == max_var


@pytest.mark.parametrize(
    "text, message",
    [
        ("p\tcnf 1 1\n1 0\n", "\t"),
        ("p  cnf 1 1\n", " "),
        ("p wcnf 1 1 2\n", "w"),
        ("1 2", "\\xff"),
        ("1 2 -", "\\xff"),
        ("1 x 0\n", "x"),
        ("1 0\n\xff 2 0\n".encode("latin-1"), "\\xff"),
        (b"1 \x00 0\n", "\\x00"),
        ("1 - 2 0\n", " "),
        ("2147483648 0\n", "8"),
        ("-2147483648 0\n", "8"),
        ("99999999999999999999 0\n", "9"),
        ("p cnf 1\n", "\\xff"),
    ],
    ids=["tab-in-problem-line", "double-space", "wcnf-problem-line", "missing-zero", "sign-at-end",
         "letter", "byte-ff", "nul", "lone-sign", "above-int32", "below-int32", "huge", "short-problem-line"],
)
def test_malformed_text_is_a_type_error_naming_the_byte(quellon, dimacs, text, message):
    with pytest.raises(TypeError) as error:
        quellon.load_cnf(dimacs(text))
    assert str(error.value) == "Parsing Error. Unexpected character: " + message


class TestComments:
    def test_stored_without_the_c_and_one_blank(self, quellon, dimacs):
        text = "c hello\nc\nc  two blanks\nc\ttab\nchello\n1 0 c after a clause\nc last"
        formula = quellon.load_cnf(dimacs(text))
        assert formula._header == ["hello", "", " two blanks", "tab", "hello", "after a clause", "last"]
        assert formula.clauses == [[1]]

    def test_long_line_keeps_its_first_255_bytes(self, quellon, dimacs):
        formula = quellon.load_cnf(dimacs("c " + "x" * 298 + "\n1 0\n"))
        assert formula._header == ["x" * 253]
        assert formula.clauses == [[1]]

    def test_cut_falls_before_a_character_that_does_not_fit(self, quellon, dimacs):
        # The 255-byte cut falls inside the second byte of a two-byte letter.
        formula = quellon.load_cnf(dimacs("c " + "a" * 252 + "é" * 10 + "\n1 0\n"))
        assert formula._header == ["a" * 252]

    def test_bytes_that_are_not_utf8_are_replaced(self, quellon, dimacs):
        formula = quellon.load_cnf(dimacs("c caf\xe9 cr\xe8me\n1 0\n".encode("latin-1")))
        assert formula._header == ["caf\ufffd cr\ufffdme"]

    def test_written_formula_keeps_its_comment_lines(self, quellon, dimacs):
        formula = quellon.load_cnf(dimacs("c hello\nc\n1 0\n"))
        assert str(formula).splitlines()[:2] == ["c hello", "c "]


def random_cnf_text(clause_count, seed=7):
    rng = random.Random(seed)
    lines = ["c generated", "p cnf 3000 %d" % clause_count]
    for _ in range(clause_count):
        width = rng.randint(1, 6)
        lines.append(" ".join(str(rng.choice((-1, 1)) * rng.randint(1, 3000)) for _ in range(width)) + " 0")
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="module")
def large_text():
    """Several 512 KiB blocks, so that tokens straddle block ends."""
    text = random_cnf_text(200_000)
    assert len(text) > 4 * 0x80000
    return text


@pytest.fixture(scope="module")
def large_encoded(large_text):
    data = large_text.encode()
    return {"f.cnf": data, "f.cnf.gz": gzip.compress(data, 1), "f.cnf.bz2": bz2.compress(data, 1)}


def expected_clauses(text):
    return [[int(lit) for lit in line.split()[:-1]] for line in text.splitlines()[2:]]


def test_large_file_in_every_encoding_loads_exactly(quellon, dimacs, large_text, large_encoded):
    expected = expected_clauses(large_text)
    for name, data in large_encoded.items():
        formula = quellon.load_cnf(dimacs(data, name))
        assert formula.clauses == expected, name
        assert formula._header == ["generated"]
        assert formula.max_var() == max(abs(lit) for clause in expected for lit in clause)


def test_concatenated_bzip2_streams_are_all_read(quellon, dimacs):
    data = bz2.compress(b"1 2 0\n3 ") + bz2.compress(b"4 0\n") + b"junk after the last stream"
    assert quellon.load_cnf(dimacs(data, "f.cnf.bz2")).clauses == [[1, 2], [3, 4]]


@pytest.mark.parametrize("name", ["f.cnf", "f.cnf.gz", "f.cnf.BZ2", "f.bz2.cnf"])
def test_only_the_exact_bz2_ending_selects_bzip2(quellon, dimacs, name):
    # Plain text under any other name reads through zlib, which passes it through.
    assert quellon.load_cnf(dimacs("1 -2 0\n", name)).clauses == [[1, -2]]


def test_gzip_content_is_found_by_content_not_name(quellon, dimacs):
    assert quellon.load_cnf(dimacs(gzip.compress(b"3 0\n"), "f.cnf")).clauses == [[3]]


@pytest.mark.parametrize(
    "name, damage, reason",
    [
        ("f.cnf.gz", lambda encoded: encoded["f.cnf.gz"][:-40_000], "unexpected end of file"),
        ("f.cnf.bz2", lambda encoded: encoded["f.cnf.bz2"][:-40_000], "unexpected end of file"),
        ("f.cnf.bz2", lambda encoded: encoded["f.cnf"], "not bzip2 data"),
        ("f.cnf.bz2", lambda encoded: b"", "unexpected end of file"),
    ],
    ids=["truncated-gzip", "truncated-bzip2", "plain-text-named-bz2", "empty-bz2"],
)
def test_damaged_archive_is_an_error_naming_the_file(quellon, dimacs, large_encoded, name, damage, reason):
    path = dimacs(damage(large_encoded), name)
    with pytest.raises(TypeError) as error:
        quellon.load_cnf(path)
    assert str(error.value) == "Could not read file: %s (%s)" % (path, reason)


def test_unreadable_file_is_an_error(quellon, tmp_path):
    with pytest.raises(TypeError, match="^Could not read file: .*Is a directory"):
        quellon.load_cnf(str(tmp_path))


def test_missing_file(quellon):
    with pytest.raises(TypeError) as error:
        quellon.load_cnf("no/such/dir/f.cnf")
    assert str(error.value) == "Could not open file: no/such/dir/f.cnf"
