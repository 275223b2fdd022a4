"""Utilities of the package: program lookup, value readers, output line
parsing and command-line helpers."""
import importlib

# The module of this package that holds each name. A name is imported when
# it is first asked for: the formulas need only the file helpers of this
# package, and importing the command-line and program helpers with them
# (argparse, pathlib, shutil) took a third of the formulas' import.
_HOMES = {
    "get_program": "programs", "is_exe": "programs",
    "parse_bool": "values", "none_parse_time_units": "values", "none_parse_mem_units": "values",
    "GeneralParser": "lineparser", "general_parser": "lineparser",
    "ErrorHandlerParser": "cli", "path_or_err": "cli",
    "exists": "utils",
}
__all__ = list(_HOMES)


def __getattr__(name):
    home = _HOMES.get(name)
    if home is None:
        raise AttributeError("module " + repr(__name__) + " has no attribute " + repr(name))
    value = getattr(importlib.import_module("." + home, __name__), name)
    globals()[name] = value
    return value
