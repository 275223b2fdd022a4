import bz2
import gzip
import lzma
import os
import random
import subprocess
import sys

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
        ("p\tcnf 3 2\n1 0\n", [[1]], 1),
        ("p  cnf  3\t2 \r\n1 0\r\n", [[1]], 1),
        ("p cnf 3 2", [], 0),
        ("2147483647 -2147483647 0\n", [[2147483647, -2147483647]], 2147483647),
        ("", [], 0),
    ],
    ids=["plain", "counts-ignored", "two-per-line", "across-lines", "blanks", "empty-clause",
         "zero-forms", "repeated-problem-line", "tab-in-problem-line", "blanks-in-problem-line",
         "problem-line-at-end", "int32-bounds", "empty-file"],
)
def test_clauses_and_highest_variable(quellon, dimacs, text, clauses, max_var):
    formula = quellon.load_cnf(dimacs(text))
    assert formula.clauses == clauses
    assert formula.max_var() == max_var


@pytest.mark.parametrize(
    "text, message, line",
    [
        ("1 2", "Unexpected end of file", 1),
        ("1 0\n2\n", "Unexpected end of file", 3),
        ("1 0\n\n1 x 0\n", "Unexpected character: x", 3),
        ("1 0\ne2 0\n", "Unexpected character: e", 2),
        ("1 0\n\xff 2 0\n".encode("latin-1"), "Unexpected character: \\xff", 2),
        (b"1 \x00 0\n", "Unexpected character: \\x00", 1),
        (b"1 \x7f 0\n", "Unexpected character: \\x7f", 1),
        ("1 - 2 0\n", "Unexpected character: \\x20", 1),
        ("2147483648 0\n", "Unexpected character: 8", 1),
        ("-2147483648 0\n", "Unexpected character: 8", 1),
        ("99999999999999999999 0\n", "Unexpected character: 9", 1),
        ("p cnf 2\n1 0\n", "Unexpected character: \\x0a", 1),
        ("p cnf\n1 0\n", "Unexpected character: \\x0a", 1),
        ("p\ncnf 1 1\n", "Unexpected character: \\x0a", 1),
        ("c x\np cnf 1", "Unexpected end of file", 2),
        ("pcnf 1 1\n", "Unexpected character: c", 1),
        ("p cnf1 1\n", "Unexpected character: 1", 1),
        ("p cnf 1 1 1 0\n", "Unexpected character: 1", 1),
        ("p cnf 1 1 c x\n", "Unexpected character: c", 1),
        ("p wcnf 1 1 2\n", "Unexpected character: w", 1),
    ],
    ids=["missing-zero", "sign-at-end", "letter", "letter-e-then-digit", "byte-ff", "nul", "del", "lone-sign",
         "above-int32", "below-int32", "huge", "one-count", "no-count", "format-on-next-line", "short-problem-line-at-end",
         "no-blank-after-p", "no-blank-after-format", "clause-on-problem-line", "comment-on-problem-line",
         "wcnf-problem-line"],
)
def test_malformed_text_says_what_and_where(quellon, dimacs, text, message, line):
    path = dimacs(text)
    with pytest.raises(TypeError) as error:
        quellon.load_cnf(path)
    expected = "Parsing Error. %s (file %s, line %d)" % (message, path, line)
    assert str(error.value).startswith(expected)


def test_wcnf_problem_line_says_a_cnf_was_expected(quellon, dimacs):
    path = dimacs("c w\np wcnf 1 1 2\n2 1 0\n")
    with pytest.raises(TypeError) as error:
        quellon.load_cnf(path)
    assert str(error.value) == (
        "Parsing Error. Unexpected character: w (file %s, line 2): a CNF file was expected, not a WCNF file" % path
    )


@pytest.mark.parametrize("prefix", ["e 1 2 0", "a\t3 0", "e\r"])
def test_qdimacs_file_says_its_quantifier_lines_are_read_elsewhere(quellon, dimacs, solver_type, prefix):
    path = dimacs("c QBF\np cnf 3 1\n%s\n1 -3 0\n" % prefix, "f.qdimacs")
    for load in (quellon.load_cnf, solver_type().load_cnf):
        with pytest.raises(TypeError) as error:
            load(path)
        assert str(error.value) == ("Parsing Error. Unexpected character: %s (file %s, line 3): a QDIMACS quantifier "
                                    "line, which load_qcnf reads" % (prefix[0], path))


def test_line_numbers_count_across_blocks(quellon, dimacs):
    # The 512 KiB block boundary falls well before the faulty line.
    text = "1 -2 0\n" * 200_000 + "3 y 0\n"
    with pytest.raises(TypeError, match=r"y \(file .*, line 200001\)$"):
        quellon.load_cnf(dimacs(gzip.compress(text.encode(), 1), "f.cnf.gz"))


BLOCK = 0x80000
# Signs, leading zeros, literals of seven and more digits, the int32 limit, a
# negative zero, blanks other than spaces.
BLOCK_END_TAIL = "-1234567 +89 0000012 0\n12345678 -2147483647 0\n-0\n\t7\r\n0\n"
BLOCK_END_CLAUSES = [[-1234567, 89, 12], [12345678, -2147483647], [], [7]]


def unit_clauses_filling(length):
    """Clauses [1], then line feeds, exactly `length` bytes."""
    return "1 0\n" * (length // 4) + "\n" * (length % 4)


def test_clauses_read_the_same_wherever_a_block_ends(quellon, dimacs):
    for shift in range(len(BLOCK_END_TAIL) + 1):
        head = unit_clauses_filling(BLOCK - shift)
        formula = quellon.load_cnf(dimacs(head + BLOCK_END_TAIL))
        assert formula.clauses[len(head) // 4:] == BLOCK_END_CLAUSES, shift
        assert formula.max_var() == 2147483647


@pytest.mark.parametrize(
    "tail, message, why",
    [("12 345x 0\n", "Unexpected character: x", ""),
     ("7 2147483648 0\n", "Unexpected character: 8", ": a literal's magnitude must not exceed 2147483647"),
     ("5 -\n3 0\n", "Unexpected character: \\x0a", ""),
     ("9 1", "Unexpected end of file", ": the last clause has no terminating 0")],
)
def test_error_wherever_a_block_ends_names_its_byte_and_line(quellon, dimacs, tail, message, why):
    for shift in range(len(tail) + 1):
        head = unit_clauses_filling(BLOCK - shift)
        path = dimacs(head + tail)
        with pytest.raises(TypeError) as error:
            quellon.load_cnf(path)
        line = head.count("\n") + 1
        assert str(error.value) == "Parsing Error. %s (file %s, line %d)%s" % (message, path, line, why), shift


@pytest.mark.parametrize("eol", ["\n", "\r\n", "\r"], ids=["lf", "crlf", "cr"])
def test_line_numbers_count_each_line_end_once_wherever_a_block_ends(quellon, dimacs, eol):
    unit = "c\x20" + eol + "1 0" + eol
    count = BLOCK // len(unit) + 1
    for shift in range(len(unit)):
        path = dimacs(" " * shift + unit * count + "7 x 0" + eol)
        with pytest.raises(TypeError) as error:
            quellon.load_cnf(path)
        assert str(error.value) == "Parsing Error. Unexpected character: x (file %s, line %d)" % (path, 2 * count + 1)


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

    def test_carriage_return_of_crlf_lines_is_dropped(self, quellon, dimacs):
        formula = quellon.load_cnf(dimacs("c one\r\nc\r\nc two\r\r\n1 0\r\nc last\r"))
        assert formula._header == ["one", "", "two", "last"]
        assert formula.clauses == [[1]]

    def test_lone_carriage_returns_end_lines_as_line_feeds_do(self, quellon, dimacs):
        # Old files end their lines with CR alone: the first comment must not
        # take in the whole file.
        formula = quellon.load_cnf(dimacs("c old\rc style\rp cnf 3 2 \r1 -2 0\r3 0\r"))
        assert (formula._header, formula.clauses) == (["old", "style"], [[1, -2], [3]])
        formula = quellon.load_wcnf(dimacs("c w\rp wcnf 2 2 9\r9 1 0\r3 -2 0\r"))
        assert (formula._header, formula.hard_clauses, formula.soft_clauses) == (["w"], [[1]], [(3, [-2])])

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


def test_a_formula_over_many_variables_loads_exactly(quellon, dimacs):
    # 600,000 variables: the table of shared literal ints outgrows 8 MiB,
    # past which it takes its memory in huge pages.
    clauses = [[3 * i + 1, -(3 * i + 2), 3 * i + 3] for i in range(200_000)]
    text = "p cnf 600000 200000\n" + "".join("%d %d %d 0\n" % tuple(clause) for clause in clauses)
    assert quellon.load_cnf(dimacs(text)).clauses == clauses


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
    "packed, name, says",
    [
        (lzma.compress, "f.cnf.xz", "the file is xz-compressed; plain, gzip and bzip2 files are read"),
        # Competition instances ship in both xz forms; the older one has no
        # magic number, only the leading bytes its tools write.
        (lambda data: lzma.compress(data, format=lzma.FORMAT_ALONE), "f.cnf.lzma",
         "the file seems lzma-compressed; plain, gzip and bzip2 files are read"),
        (lambda data: b"\x28\xb5\x2f\xfd" + data, "f.cnf.zst",
         "the file is zstd-compressed; plain, gzip and bzip2 files are read"),
        (lambda data: b"\x04\x22\x4d\x18" + data, "f.cnf.lz4",
         "the file is lz4-compressed; plain, gzip and bzip2 files are read"),
        (lambda data: b"7z\xbc\xaf\x27\x1c" + data, "f.cnf.7z",
         "the file is a 7z archive; plain, gzip and bzip2 files are read"),
        (bz2.compress, "f.cnf", "the file is bzip2-compressed, which is read under a name ending in .bz2"),
    ],
    ids=["xz", "lzma", "zstd", "lz4", "7z", "bzip2-without-its-ending"],
)
def test_a_packing_the_readers_do_not_unpack_is_named(quellon, dimacs, packed, name, says):
    path = dimacs(packed(b"p cnf 1 1\n1 0\n"), name)
    with pytest.raises(TypeError) as error:
        quellon.load_cnf(path)
    assert str(error.value).startswith("Parsing Error. Unexpected character: ")
    assert str(error.value).endswith("(file %s, line 1): %s" % (path, says))


def test_a_first_line_error_of_a_bzip2_file_names_only_its_byte(quellon, dimacs):
    path = dimacs(bz2.compress(b"x 1 0\n"), "f.cnf.bz2")
    with pytest.raises(TypeError) as error:
        quellon.load_cnf(path)
    assert str(error.value) == "Parsing Error. Unexpected character: x (file %s, line 1)" % path


@pytest.mark.parametrize(
    "name, damage, reason",
    [
        ("f.cnf.gz", lambda encoded: encoded["f.cnf.gz"][:-40_000], "unexpected end of file"),
        ("f.cnf.bz2", lambda encoded: encoded["f.cnf.bz2"][:-40_000], "unexpected end of file"),
        ("f.cnf.bz2", lambda encoded: encoded["f.cnf"], "not bzip2 data"),
        ("f.cnf.bz2", lambda encoded: b"", "unexpected end of file"),
        # The stream's closing checksum, in its last bytes, no longer matches.
        ("f.cnf.bz2", lambda encoded: encoded["f.cnf.bz2"][:-3] + bytes([encoded["f.cnf.bz2"][-3] ^ 1])
         + encoded["f.cnf.bz2"][-2:], "damaged bzip2 data"),
    ],
    ids=["truncated-gzip", "truncated-bzip2", "plain-text-named-bz2", "empty-bz2", "bad-bzip2-checksum"],
)
def test_damaged_archive_is_an_error_naming_the_file(quellon, dimacs, large_encoded, name, damage, reason):
    path = dimacs(damage(large_encoded), name)
    with pytest.raises(TypeError) as error:
        quellon.load_cnf(path)
    assert str(error.value) == "Could not read file: %s (%s)" % (path, reason)


@pytest.mark.parametrize("name", ["dir", "dir.bz2"])
def test_directory_does_not_open(quellon, tmp_path, name):
    (tmp_path / name).mkdir()
    with pytest.raises(TypeError) as error:
        quellon.load_cnf(str(tmp_path / name))
    assert str(error.value) == "Could not open file: %s (Is a directory)" % (tmp_path / name)


@pytest.mark.parametrize("name", ["no/such/dir/f.cnf", "missing.cnf.bz2"])
def test_missing_file(quellon, name):
    with pytest.raises(TypeError) as error:
        quellon.load_cnf(name)
    assert str(error.value) == "Could not open file: %s (No such file or directory)" % name


def test_file_without_read_permission(ordinary_user):
    path = ordinary_user.folder / "f.cnf"
    path.write_text("p cnf 1 1\n1 0\n")
    code = "import sys\nfrom brantel.solvers.sat import quellon\ntry:\n    print(quellon.load_cnf(sys.argv[1]).clauses)\nexcept TypeError as error:\n    print(error)\n"
    # The same user reads the file while its mode lets it.
    readable = ordinary_user.run(code, path)
    assert readable.stdout == "[[1]]\n", readable.stderr
    path.chmod(0o200)
    result = ordinary_user.run(code, path)
    assert result.stdout.strip() == "Could not open file: %s (Permission denied)" % path, result.stderr
