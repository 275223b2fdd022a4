"""Running solvers and reading their output."""
from .parsing import ParsingInfo
from .scenario import RunningScenario
