"""Fast loading of DIMACS CNF and WCNF files through the native readers.

The native module is imported by each call, never at import time, so that
importing the loaders loads no solver plug-in.
"""

import os
from typing import Union

from brantel.formulas import CNF, WCNF


def load_cnf(file_path: Union[str, os.PathLike], *args, **kwargs) -> CNF:
    """Load a DIMACS CNF file (plain, gzip, or bzip2 when named ".bz2") into a
    new CNF object and return it. The reading is done natively, which makes
    it the fast way to load big formulas. The path may be a text or any
    path-like object.

    The optional ``solver`` and ``return_complete`` arguments of the native
    reader pass through unchanged: with a solver, the clauses go straight
    into it, and into the returned formula only when ``return_complete`` is
    true.

    Example::

        >>> from brantel.formulas.loaders import load_cnf
        >>> _ = open("example.cnf", "w").write("p cnf 2 2\\n1 -2 0\\n2 0\\n")
        >>> formula = load_cnf("example.cnf")
        >>> formula.clauses
        [[1, -2], [2]]
    """
    from brantel.solvers.sat.quellon import load_cnf as fast_load_cnf

    return fast_load_cnf(file_path, *args, **kwargs)


def load_wcnf(file_path: Union[str, os.PathLike], *args, **kwargs) -> WCNF:
    """Load a DIMACS WCNF file (plain, gzip, or bzip2 when named ".bz2") into a
    new WCNF object and return it. The reading is done natively, which makes
    it the fast way to load big formulas. Weights are exact ints of any
    size; a fraction or an exponent is the float of which it is the exact or
    the shortest text, as the formulas write floats.

    The optional ``solver`` and ``return_complete`` arguments of the native
    reader pass through unchanged: with a solver, the hard clauses go
    straight into it, and into the returned formula only when
    ``return_complete`` is true.

    Example::

        >>> from brantel.formulas.loaders import load_wcnf
        >>> _ = open("example.wcnf", "w").write("p wcnf 2 2 9\\n9 1 2 0\\n3 -1 0\\n")
        >>> formula = load_wcnf("example.wcnf")
        >>> formula.hard_clauses, formula.soft_clauses
        ([[1, 2]], [(3, [-1])])
    """
    from brantel.solvers.sat.quellon import load_wcnf as fast_load_wcnf

    return fast_load_wcnf(file_path, *args, **kwargs)
