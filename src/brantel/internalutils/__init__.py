"""Utilities of the package: program lookup, value readers, output line
parsing and command-line helpers."""
from .programs import get_program, is_exe
from .values import parse_bool, none_parse_time_units, none_parse_mem_units
from .lineparser import GeneralParser, general_parser
from .cli import ErrorHandlerParser, path_or_err
from .utils import exists
