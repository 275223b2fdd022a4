"""SAT solver types.

Every solver plug-in that the native module ``quellon`` loaded at import is
exported here under its own name, such as ``Cadical`` and ``CryptoMiniSat``.
Plug-ins come from the folders listed in ``BRANTEL_SOLVERS`` (separated by
':') or, when that variable is not set, from the package's own ``plugins``
folder.

``Glucose41`` is the loaded plug-in of that name when one is present. When
none is, ``Glucose41`` is the ``CryptoMiniSat`` type: it offers every
operation that the MaxSAT and preprocessing modules use, ``propagate``
included.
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
if "Glucose41" not in _SOLVER_TYPES and "CryptoMiniSat" in _SOLVER_TYPES:
    Glucose41 = _SOLVER_TYPES["CryptoMiniSat"]

__all__ = sorted(set(_SOLVER_TYPES) | ({"Glucose41"} if "Glucose41" in globals() else set()))
