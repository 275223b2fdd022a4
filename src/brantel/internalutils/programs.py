"""Finding the outside programs that black boxes put on their command lines."""
import os
import shutil
import sysconfig
from pathlib import Path

# The package ships its own resource limiter; a runsolver found on the search
# path still wins, so that a site's own installation is the one used.
_BUNDLED_PROGRAMS = {"runsolver": Path("blackbox", "bin", "runsolver")}


def is_exe(path) -> bool:
    """True when `path` names an existing file that this process may execute."""
    if path is None:
        return False
    path = os.fspath(path)
    return os.path.isfile(path) and os.access(path, os.X_OK)


def _bundled_program(name):
    relative = _BUNDLED_PROGRAMS.get(name)
    if relative is None:
        return None
    # Beside the sources for a regular install; under the platform library
    # folder when the sources are used in place and the binary was installed.
    roots = [Path(__file__).resolve().parent.parent,
             Path(sysconfig.get_path("platlib"), "brantel")]
    for root in roots:
        candidate = root / relative
        if is_exe(candidate):
            return candidate
    return None


def get_program(name: str, value=None):
    """Path of the program `name`.

    `value` None or True looks the program up on the search path (and then
    among the programs bundled with the package); a text or path is taken as
    the program's path unchanged.
    """
    if value is None or value is True:
        found = shutil.which(name)
        if found is not None:
            return found
        bundled = _bundled_program(name)
        if bundled is not None:
            return str(bundled)
        raise FileNotFoundError("Program " + name + " not found on the search path")
    if isinstance(value, (str, os.PathLike)):
        return value
    raise TypeError("Expected a path, None or True to find program " + name
                    + ", but found " + repr(value))
