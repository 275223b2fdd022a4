"""Encoders that turn cardinality and pseudo-Boolean constraints into clauses."""
from brantel.encoders.incremental import IncrementalEncoder

__all__ = ["IncrementalEncoder"]
