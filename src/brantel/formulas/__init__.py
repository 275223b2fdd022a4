"""Formulas in memory: CNF, weighted CNF and quantified CNF."""

from brantel.formulas.cnf import CNF
from brantel.formulas.qcnf import QCNF, QCNFException
from brantel.formulas.wcnf import WCNF

__all__ = ["CNF", "WCNF", "QCNF", "QCNFException"]
