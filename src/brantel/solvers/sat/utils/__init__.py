"""Helpers around the solver types."""
from brantel.solvers.sat.utils.loaders import _verify
