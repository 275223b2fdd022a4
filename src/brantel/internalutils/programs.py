"""Finding the outside programs that black boxes put on their command lines."""
import os
import shutil


def is_exe(path) -> bool:
    """True when `path` names an existing file that this process may execute."""
    if path is None:
        return False
    path = os.fspath(path)
    return os.path.isfile(path) and os.access(path, os.X_OK)


def get_program(name: str, value=None):
    """Path of the program `name`.

    `value` None or True looks the program up on the search path; a text or
    path is taken as the program's path unchanged.
    """
    if value is None or value is True:
        found = shutil.which(name)
        if found is not None:
            return found
        raise FileNotFoundError("Program " + name + " not found on the search path")
    if isinstance(value, (str, os.PathLike)):
        return value
    raise TypeError("Expected a path, None or True to find program " + name
                    + ", but found " + repr(value))
