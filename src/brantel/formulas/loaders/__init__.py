"""Readers of formula files."""

from brantel.formulas.loaders.loaders import load_qcnf
from brantel.formulas.loaders.wrapper import load_cnf, load_wcnf
