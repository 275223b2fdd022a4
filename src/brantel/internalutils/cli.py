"""Command-line parsing for the package's console entries."""
from argparse import ArgumentParser, ArgumentTypeError
from pathlib import Path
import sys


class ErrorHandlerParser(ArgumentParser):
    """An argument parser that shows the usage help before a command-line error."""

    def error(self, message):
        self.print_help(sys.stderr)
        self.exit(2, "%s: error: %s\n" % (self.prog, message))


def path_or_err(text) -> Path:
    """Converter of a path argument: the path, which must exist."""
    path = Path(text)
    if not path.exists():
        raise ArgumentTypeError("Path " + str(text) + " does not exist")
    return path
