"""The QDIMACS reader."""

import io
import os
import re
from typing import IO, List, Union

from brantel.formulas import QCNF, QCNFException
from brantel.formulas.tolvane import CNFException

# Packings that a QDIMACS file may come in, by their leading bytes. The file
# is read as plain text, so a packed one is refused by name.
_PACKINGS = (
    (b"\x1f\x8b", "the file is gzip-compressed"),
    (b"BZh", "the file is bzip2-compressed"),
    (b"\xfd7zXZ\x00", "the file is xz-compressed"),
    # The lzma format has no magic number: these are the properties and
    # dictionary sizes its tools write by default.
    (b"\x5d\x00\x00", "the file seems lzma-compressed"),
    (b"\x28\xb5\x2f\xfd", "the file is zstd-compressed"),
    (b"\x04\x22\x4d\x18", "the file is lz4-compressed"),
    (b"PK\x03\x04", "the file is a zip archive"),
    (b"7z\xbc\xaf\x27\x1c", "the file is a 7z archive"),
)
_LONGEST_MAGIC = max(len(magic) for magic, _ in _PACKINGS)
_BYTE_ORDER_MARK = b"\xef\xbb\xbf"
# int() also takes the digits of other scripts and underscores between
# digits; a literal or a count is written in ASCII digits.
_DIMACS_INTEGER = re.compile(r"[+-]?[0-9]+")
# What a line's own content can make the formula's operations or the integer
# conversion raise; the message gets the place.
_LINE_ERRORS = (QCNFException, CNFException, ValueError, MemoryError)


def load_qcnf(file_path: Union[str, os.PathLike]) -> QCNF:
    """Loads a QCNF DIMACS file into a QCNF object and returns it.

    The file is plain text; a packed one is refused, saying how it is
    packed. Errors name the file and the line.

    >>> from brantel.formulas.loaders import load_qcnf
    >>> _ = open("example.qdimacs", "w").write("p cnf 3 2\\na 1 0\\ne 2 3 0\\n1 2 0\\n-1 3 0\\n")
    >>> formula = load_qcnf("example.qdimacs")
    >>> formula.quants, formula.clauses
    ([('a', [1]), ('e', [2, 3])], [[1, 2], [-1, 3]])

    :param file_path: path of a qcnf file in DIMACS format
    :return: the QCNF read
    """
    qcnf = QCNF()
    head_pattern = re.compile(r"^p(\s|\t)+cnf(\s|\t)+\d+(\s|\t)+\d+")
    max_var = None
    # Texts and bytes alike, for the messages.
    path = os.fsdecode(file_path)
    with _open_text(path) as file:
        for lnum, line in enumerate(file, start=1):
            line = line.strip()
            if not line:
                continue
            if line.startswith("c"):
                qcnf.add_comment(line[2:])
            elif head_pattern.match(line):
                if max_var is not None:
                    raise QCNFException("Found two headers in QCNF" + _place(path, lnum))
                parts = line.split()
                if len(parts) != 4:
                    raise QCNFException("Invalid number of elements at line " + str(lnum))
                # The counts only mark the header as read; both must still be numbers.
                max_var, _ = _at(path, lnum, _integers, parts[2:])
            elif max_var is None:
                raise QCNFException("Clause found before preamble" + _place(path, lnum))
            else:
                parts = line.split()
                token = parts[0]
                if token in QCNF.QUANTIFIERS:
                    if qcnf.num_clauses() > 0:
                        raise QCNFException("Found quantifier after starting clauses" + _place(path, lnum))
                    values = _at(path, lnum, _integers, parts[1:])
                    if values == [0]:
                        raise QCNFException("Empty clause or missing 0 at the end at line {} (an empty quantifier "
                                            "block)".format(lnum))
                    _clean_zero(values, lnum)
                    _at(path, lnum, qcnf.append_quant_set, token, values)
                else:
                    values = _at(path, lnum, _integers, parts)
                    _clean_zero(values, lnum)
                    _at(path, lnum, qcnf.add_clause, values)
    return qcnf


def _open_text(path: str) -> IO[str]:
    # The text is read as UTF-8 whatever the locale, as the CNF and WCNF
    # readers read it. A comment in another encoding costs its odd
    # characters only; such bytes anywhere else fail the integer conversion.
    binary = open(path, "rb")
    try:
        head = binary.peek(_LONGEST_MAGIC)[:_LONGEST_MAGIC]
        for magic, packing in _PACKINGS:
            if head.startswith(magic):
                raise QCNFException("Could not read file: {} ({}; QDIMACS files are read as plain text)".format(
                    path, packing))
        if head.startswith(_BYTE_ORDER_MARK):
            raise QCNFException("Unexpected byte order mark" + _place(path, 1)
                                + ": the file starts with a UTF-8 byte order mark, which DIMACS text does not have")
        return io.TextIOWrapper(binary, encoding="utf-8", errors="replace")
    except BaseException:
        binary.close()
        raise


def _integers(parts: List[str]) -> List[int]:
    joined = "".join(parts)
    if not joined.isascii() or "_" in joined:
        for part in parts:
            if not _DIMACS_INTEGER.fullmatch(part):
                raise ValueError("invalid literal for int() with base 10: " + repr(part))
    return [int(part) for part in parts]


def _at(path: str, lnum: int, operation, *args):
    try:
        return operation(*args)
    except _LINE_ERRORS as error:
        raise _located(error, path, lnum) from error


def _place(path: str, lnum: int) -> str:
    return " (file {}, line {})".format(path, lnum)


def _located(error: Exception, path: str, lnum: int) -> Exception:
    return type(error)(str(error) + _place(path, lnum))


def _clean_zero(values: List[int], lnum: int) -> None:
    if len(values) <= 1:
        raise QCNFException("Empty clause or missing 0 at the end at line " + str(lnum))
    if values[-1] != 0:
        raise QCNFException("Expected 0 at the end of line " + str(lnum))
    del values[-1]
