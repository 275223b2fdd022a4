"""Files the package writes and reads back later: they appear under their
name only once they are written whole, and one that does not read back
says which file it is.

A disk that fills up, a file-size limit or a kill in the middle of a write
would otherwise leave a shorter file behind, and a later run would read it
as a complete, smaller one."""
import errno
import json
import os
import resource
import secrets
import stat
from contextlib import contextmanager

_TEMPORARY_TAIL = ".part"


@contextmanager
def written_whole(path, mode: str = "w", **open_arguments):
    """Opens a file for writing that takes the name `path` when the block
    ends without an error; until then it has a hidden temporary name in the
    same folder, which goes away on an error. A file already at `path` keeps
    its content until then, and the new one gets its permissions. A pipe or
    a device (standard output, /dev/null) is written in place.

    An error of the file system that names no file is raised again, of the
    same kind, with `path` as its file name.

    >>> from brantel.internalutils.files import written_whole
    >>> with written_whole("example.txt") as file:
    ...     _ = file.write("all or nothing\\n")
    >>> open("example.txt").read()
    'all or nothing\\n'
    """
    try:
        target = os.path.realpath(os.fsdecode(path))
        try:
            existing = os.stat(target)
        except FileNotFoundError:
            existing = None
        if existing is not None and not stat.S_ISREG(existing.st_mode):
            with open(path, mode, **open_arguments) as file:
                yield file
            return
        temporary, descriptor = _create_beside(target)
        try:
            if existing is not None:
                os.fchmod(descriptor, stat.S_IMODE(existing.st_mode))
            with open(descriptor, mode, **open_arguments) as file:
                yield file
            os.replace(temporary, target)
        except BaseException:
            _remove(temporary)
            raise
    except OSError as error:
        if error.filename is not None or error.errno is None:
            raise
        raise OSError(error.errno, error.strerror, os.fspath(path)) from error


def _create_beside(target):
    folder, name = os.path.split(target)
    while True:
        temporary = os.path.join(folder, "." + name + "." + secrets.token_hex(4) + _TEMPORARY_TAIL)
        try:
            # The mode open() would give a new file, the umask applied.
            return temporary, os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
        except OSError as error:
            # The folder refused the file: say so of the name asked for.
            raise OSError(error.errno, error.strerror, target) from error


def _remove(temporary):
    try:
        os.unlink(temporary)
    except FileNotFoundError:
        pass


class CutShort(OSError):
    """A file that a program wrote may have lost its end."""


def check_not_cut_short(file, path, what: str):
    """Raises CutShort, an OSError with `path` as its file name, when the
    file that another program has just written through `file` may have
    lost its end: such a program mostly goes on as if nothing happened
    when its writes meet a full disk, a quota or the file-size limit.
    `what` names the file in the message. A pipe or a device has no end
    to lose and passes.

    >>> import os
    >>> from brantel.internalutils.files import check_not_cut_short
    >>> with open("example.log", "w") as log:
    ...     _ = os.write(log.fileno(), b"all of it\\n")
    ...     check_not_cut_short(log, "example.log", "log")
    """
    descriptor = file.fileno()
    status = os.fstat(descriptor)
    if not stat.S_ISREG(status.st_mode):
        return
    size = status.st_size
    size_limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    if size_limit != resource.RLIM_INFINITY and size >= size_limit:
        raise CutShort(errno.EFBIG, "The " + what + " reached the file-size limit of " + str(size_limit)
                       + " bytes and may be cut short", os.fspath(path))
    # One more block, asked of the file system as the program's next write
    # would have asked: it answers for the reserve of the owner and for
    # quotas, which its free-block count does not show.
    try:
        os.posix_fallocate(descriptor, size, os.fstatvfs(descriptor).f_bsize)
    except OSError as error:
        if error.errno in (errno.ENOSPC, errno.EDQUOT):
            raise CutShort(error.errno, "No room was left for the " + what + ", which may be cut short ("
                           + os.strerror(error.errno) + ")", os.fspath(path)) from None
        # Any other answer tells nothing of the run: the file within a block
        # of the file-size limit (checked above), or a file system that
        # cannot set room aside.
    finally:
        os.ftruncate(descriptor, size)


def load_json(path):
    """Reads the JSON file `path`. A file that does not parse (cut short,
    empty) raises the reader's JSONDecodeError with the file named first.

    >>> from brantel.internalutils.files import load_json
    >>> _ = open("example.json", "w").write('{"tasks": [')
    >>> load_json("example.json")  # doctest: +ELLIPSIS
    Traceback (most recent call last):
    ...
    json.decoder.JSONDecodeError: The file example.json is cut short or damaged: Expecting value: ...
    """
    with open(path, "r") as file:
        text = file.read()
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        raise json.JSONDecodeError(damaged_file_message(path, error.msg), error.doc, error.pos) from None


def damaged_file_message(path, reason):
    """The message of an error met while reading a file back.

    >>> from brantel.internalutils.files import damaged_file_message
    >>> damaged_file_message("s/miravel.pkl", "Ran out of input")
    'The file s/miravel.pkl is cut short or damaged: Ran out of input'
    """
    return "The file {} is cut short or damaged: {}".format(os.fspath(path), reason)
