"""SAT solver types.

Every solver plug-in that the native module ``quellon`` loaded at import is
exported here under its own name: the package ships ``Cadical``,
``CryptoMiniSat`` and ``Glucose41``. Plug-ins come from the folders listed
in ``BRANTEL_SOLVERS`` (separated by ':') and then from the package's own
``plugins`` folder.

>>> from brantel.solvers.sat import Glucose41
>>> solver = Glucose41()
>>> solver.add_clauses([[1, 2], [-1]])
>>> solver.solve(), solver.model()
(True, [-1, 2])
"""
from brantel.solvers.sat import quellon
from brantel.solvers.sat.utils.loaders import _verify


def _loaded_solver_types():
    return {
        name: value
        for name, value in vars(quellon).items()
        if isinstance(value, type) and issubclass(value, quellon.PyiSAT) and value is not quellon.PyiSAT
    }


_SOLVER_TYPES = _loaded_solver_types()
globals().update(_SOLVER_TYPES)

__all__ = sorted(_SOLVER_TYPES)
