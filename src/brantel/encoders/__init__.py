"""Encoders that turn cardinality and pseudo-Boolean constraints into clauses."""
