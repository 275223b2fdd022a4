"""Experiment scenarios stored in folders on disk."""
from .miravel import Miravel
