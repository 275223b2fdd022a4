"""Small helpers shared by the utility front."""
import shutil


def exists(name) -> bool:
    """True when the program search path resolves `name` to a program."""
    return shutil.which(str(name)) is not None
