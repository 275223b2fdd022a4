"""The QDIMACS reader."""

import bz2
import gzip
import io
import lzma
import os
import re
from contextlib import ExitStack
from typing import IO, Iterator, List, Tuple, Union

from brantel.formulas import QCNF, QCNFException
from brantel.formulas.tolvane import CNFException

_GZIP_MAGIC = b"\x1f\x8b"
# Packings that a file read as text may hold, by their leading bytes, with
# what reads them.
_PACKINGS = (
    (b"\xfd7zXZ\x00", "the file is xz-compressed, which is read under a name ending in .xz"),
    (b"\x5d\x00\x00", "the file seems lzma-compressed, which is read under a name ending in .lzma"),
    (b"BZh", "the file is bzip2-compressed, which is read under a name ending in .bz2"),
    (b"\x28\xb5\x2f\xfd", "the file is zstd-compressed; plain, gzip, bzip2, xz and lzma files are read"),
    (b"PK\x03\x04", "the file is a zip archive; plain, gzip, bzip2, xz and lzma files are read"),
)
# What a line's own content can make the formula's operations or the integer
# conversion raise; the message gets the place.
_LINE_ERRORS = (QCNFException, CNFException, ValueError, MemoryError)
# What a damaged or truncated archive raises while it is read.
_READ_ERRORS = (EOFError, OSError, lzma.LZMAError)


def load_qcnf(file_path: Union[str, os.PathLike]) -> QCNF:
    """Loads a QCNF DIMACS file into a QCNF object and returns it.

    The file may be plain, gzip-compressed, or bzip2, xz or lzma-compressed
    under the ".bz2", ".xz" or ".lzma" ending, as the CNF readers take them.
    Errors name the file and the line.

    >>> import gzip
    >>> from brantel.formulas.loaders import load_qcnf
    >>> with gzip.open("example.qdimacs.gz", "wt") as file:
    ...     _ = file.write("p cnf 3 2\\na 1 0\\ne 2 3 0\\n1 2 0\\n-1 3 0\\n")
    >>> formula = load_qcnf("example.qdimacs.gz")
    >>> formula.quants, formula.clauses
    ([('a', [1]), ('e', [2, 3])], [[1, 2], [-1, 3]])

    :param file_path: path of a qcnf file in DIMACS format
    :return: the QCNF read
    """
    qcnf = QCNF()
    head_pattern = re.compile(r"^p(\s|\t)+cnf(\s|\t)+\d+(\s|\t)+\d+")
    max_var = None
    # Texts and bytes alike, for the endings and the messages.
    path = os.fsdecode(file_path)
    with ExitStack() as stack:
        for lnum, line in _numbered_lines(_open_text(path, stack), path):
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
                raise QCNFException("Clause found before preamble" + _place(path, lnum) + _packing_hint(path, lnum))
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


def _open_text(path: str, stack: ExitStack) -> IO[str]:
    # Packed files are chosen as the native readers choose them: bzip2, xz
    # and lzma by the ending, gzip by its leading bytes under any name. A
    # comment in another encoding than the interpreter's costs its odd
    # characters only; such bytes anywhere else fail the integer conversion.
    if path.endswith(".bz2"):
        binary = stack.enter_context(bz2.open(path))
    elif path.endswith((".xz", ".lzma")):
        binary = stack.enter_context(lzma.open(path))
    else:
        binary = stack.enter_context(open(path, "rb"))
        if binary.peek(len(_GZIP_MAGIC))[:len(_GZIP_MAGIC)] == _GZIP_MAGIC:
            binary = stack.enter_context(gzip.GzipFile(fileobj=binary))
    return stack.enter_context(io.TextIOWrapper(binary, errors="replace"))


def _packing_hint(path: str, lnum: int) -> str:
    # Packed bytes read as text fail on their first line, before any header.
    if lnum != 1 or path.endswith((".bz2", ".xz", ".lzma")):
        return ""
    with open(path, "rb") as file:
        head = file.read(6)
    return next((": " + hint for magic, hint in _PACKINGS if head.startswith(magic)), "")


def _numbered_lines(file: IO[str], path: str) -> Iterator[Tuple[int, str]]:
    lnum = 0
    lines = iter(file)
    while True:
        try:
            line = next(lines)
        except StopIteration:
            return
        except _READ_ERRORS as error:
            raise _located(error, path, lnum + 1) from error
        lnum += 1
        yield lnum, line


def _integers(parts: List[str]) -> List[int]:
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
