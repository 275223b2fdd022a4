"""Black boxes and the enforcement of their execution constraints."""
from .enforcer import ExecutionConstraints, RunSolver
from .kestrum import (
    BlackBoxRedirection, BlackBoxArgument, ClassOrInstanceMethod, BlackBox, PythonBlackBox,
    ParsingBlackBox, DisableConstraints, SystemBlackBox, SatexArgsInfo, SatexArgsInfoNoPattern,
    SatexArgsRun, SatexArgsRunTimeout, SatexBlackBox,
)
