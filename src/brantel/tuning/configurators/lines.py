"""The lines printed for a configurator, which reads them from the standard
output whatever its encoding."""
import sys


def print_line(text):
    """Prints one line for the configurator, which reads the result line
    whatever came before it. A character that the output's encoding cannot
    hold (an ASCII locale, a file name that is not UTF-8) must not cost that
    line: such a line goes out in UTF-8, with the bytes of a file name that
    is not UTF-8 as they came."""
    stream = sys.stdout
    try:
        stream.write(text + "\n")
    except UnicodeEncodeError:
        stream.flush()
        stream.buffer.write(_utf8_line(text + "\n"))
    stream.flush()


def _utf8_line(text):
    try:
        return text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        # A lone surrogate that stands for no byte.
        return text.encode("utf-8", "backslashreplace")
