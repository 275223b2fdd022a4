"""The QDIMACS reader."""

import re
from typing import List

from brantel.formulas import QCNF, QCNFException


def load_qcnf(file_path: str) -> QCNF:
    """Loads a QCNF DIMACS file into a QCNF object and returns it.

    :param file_path: path of a qcnf file in DIMACS format
    :return: the QCNF read
    """
    qcnf = QCNF()
    head_pattern = re.compile(r"^p(\s|\t)+cnf(\s|\t)+\d+(\s|\t)+\d+")
    max_var = None
    with open(file_path) as file:
        for lnum, line in enumerate(file, start=1):
            line = line.strip()
            if not line:
                continue
            if line.startswith("c"):
                qcnf.add_comment(line[2:])
            elif head_pattern.match(line):
                if max_var is not None:
                    raise QCNFException("Found two headers in QCNF")
                parts = line.split()
                if len(parts) != 4:
                    raise QCNFException("Invalid number of elements at line " + str(lnum))
                # The counts only mark the header as read; both must still be numbers.
                max_var, _ = int(parts[2]), int(parts[3])
            elif max_var is None:
                raise QCNFException("Clause found before preamble")
            else:
                parts = line.split()
                token = parts[0]
                if token in QCNF.QUANTIFIERS:
                    if qcnf.num_clauses() > 0:
                        raise QCNFException("Found quantifier after starting clauses")
                    values = [int(part) for part in parts[1:]]
                    _clean_zero(values, lnum)
                    qcnf.append_quant_set(token, values)
                else:
                    values = [int(part) for part in parts]
                    _clean_zero(values, lnum)
                    qcnf.add_clause(values)
    return qcnf


def _clean_zero(values: List[int], lnum: int) -> None:
    if len(values) <= 1:
        raise QCNFException("Empty clause or missing 0 at the end at line " + str(lnum))
    if values[-1] != 0:
        raise QCNFException("Expected 0 at the end of line " + str(lnum))
    del values[-1]
