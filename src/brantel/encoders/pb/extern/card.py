"""The cardinality encodings and the incremental totalizer of python-sat."""
from pysat.card import CardEnc, EncType, ITotalizer

__all__ = ["EncType", "CardEnc", "ITotalizer"]
