"""Cardinality and pseudo-Boolean constraints encoded into clauses through
PBLib and the cardinality module of python-sat."""
from .encoder import Encoder

__all__ = ["Encoder"]
