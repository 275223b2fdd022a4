"""Replays the reader fuzz corpus through the Python entry points, once per file.

The first byte of a corpus file chooses the format (bit 0: weighted); the
rest is the file content.
"""
import re
from pathlib import Path

import pytest

CORPUS = Path(__file__).resolve().parents[2] / "fuzz" / "corpus"
CORPUS_FILES = sorted(CORPUS.iterdir()) if CORPUS.is_dir() else []


def literals_within(clauses, max_var):
    return all(isinstance(lit, int) and 0 < abs(lit) <= max_var for clause in clauses for lit in clause)


@pytest.mark.parametrize("corpus_file", CORPUS_FILES, ids=[path.name for path in CORPUS_FILES])
def test_corpus_file(quellon, tmp_path, corpus_file):
    data = corpus_file.read_bytes()
    if not data:
        return
    path = tmp_path / "input"
    path.write_bytes(data[1:])
    weighted = data[0] & 1
    try:
        formula = (quellon.load_wcnf if weighted else quellon.load_cnf)(str(path))
    except TypeError as error:
        assert str(error).startswith(("Parsing Error. ", "Could not read file: "))
        # It ends with the place, or says after the place what is wrong.
        assert str(error).endswith(")") or re.search(r"\(file [^)]*, line \d+\): ", str(error))
        return
    assert all(isinstance(comment, str) for comment in formula._header)
    if weighted:
        assert literals_within(formula.hard_clauses, formula.max_var())
        assert literals_within([clause for _, clause in formula.soft_clauses], formula.max_var())
        assert all(weight > 0 for weight, _ in formula.soft_clauses)
    else:
        assert literals_within(formula.clauses, formula.max_var())
