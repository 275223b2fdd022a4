"""Running solvers and reading their output."""
from .parsing import ParsingInfo
