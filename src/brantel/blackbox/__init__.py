"""Black boxes and the enforcement of their execution constraints."""
from .enforcer import ExecutionConstraints, RunSolver
