"""Readers of formula files."""

from brantel.formulas.loaders.loaders import load_qcnf
