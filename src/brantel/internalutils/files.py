"""Files the package writes and reads back later: they appear under their
name only once they are written whole, and one that does not read back
says which file it is.

A disk that fills up, a file-size limit or a kill in the middle of a write
would otherwise leave a shorter file behind, and a later run would read it
as a complete, smaller one."""
import errno
import fcntl
import hashlib
import json
import os
import re
import resource
import stat
from contextlib import contextmanager

_TEMPORARY_TAIL = ".part"
# The token of the temporary name that a write of a file tries first; the
# others are random.
_FIRST_TOKEN = "00000000"
_COMMON_NAME_LIMIT = 255
# As many links as the system follows in one path.
_MOST_LINKS = 40


@contextmanager
def written_whole(path, mode: str = "w", **open_arguments):
    """Opens a file for writing that takes the name `path` when the block
    ends without an error; until then it has a hidden temporary name in the
    same folder, which goes away on an error. A file already at `path` keeps
    its content until then, and the new one gets its permissions and owner;
    one that this user may not write is refused, as open() refuses it, and
    one in a folder that takes no new file, or one of another user's that
    this user cannot give back, is written in place, as open() writes it.
    A pipe or a device (standard output, /dev/null) is written in place. The
    temporary file that a write of the same file left when it was killed
    outright is taken over.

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
        created = _replacement_for(path, target)
        if created is None:
            with open(path, _in_place_mode(path, mode), **open_arguments) as file:
                yield file
            return
        temporary, descriptor = created
        try:
            with open(os.dup(descriptor), mode, **open_arguments) as file:
                yield file
            os.replace(temporary, target)
        except BaseException:
            _remove(temporary)
            raise
        finally:
            # The lock goes with the last descriptor, once the temporary
            # name is gone: an unlocked temporary is taken for abandoned.
            os.close(descriptor)
    except OSError as error:
        if error.filename is not None or error.errno is None:
            raise
        raise OSError(error.errno, error.strerror, os.fspath(path)) from error


def _replacement_for(path, target):
    """The temporary file, with its locked descriptor, that takes the name
    `target` (where `path` leads) once written, given the permissions and
    owner of the file it replaces; or None where the file is written in
    place, as open() writes it."""
    try:
        existing = os.stat(target)
    except FileNotFoundError:
        existing = None
    if existing is not None and not stat.S_ISREG(existing.st_mode) or _names_a_descriptor(path):
        return None
    if existing is not None:
        # Refused where open() refuses it: a file that its owner
        # protected from writing must not be replaced under its name.
        os.close(os.open(path, os.O_WRONLY | os.O_CLOEXEC))
    try:
        temporary, descriptor = _create_beside(target)
    except PermissionError:
        if existing is None:
            raise
        # A folder that takes no new file, and in it a file that this
        # user may write (a shared one).
        return None
    if existing is None:
        return temporary, descriptor
    try:
        if not _given_owner_of(descriptor, existing):
            # Another user's file, which this user may write but not give
            # back: replacing it would take it from its owner.
            _remove(temporary)
            os.close(descriptor)
            return None
        # After the owner, whose change clears the set-user-ID bit.
        os.fchmod(descriptor, stat.S_IMODE(existing.st_mode))
    except BaseException:
        _remove(temporary)
        os.close(descriptor)
        raise
    return temporary, descriptor


def _given_owner_of(descriptor, existing):
    """Whether the new file open at `descriptor` has, or could be given, the
    owner and group of the file `existing` that it replaces."""
    made = os.fstat(descriptor)
    if (made.st_uid, made.st_gid) == (existing.st_uid, existing.st_gid):
        return True
    try:
        os.fchown(descriptor, existing.st_uid, existing.st_gid)
        return True
    except OSError:
        # Not this user's to give, or a file system without owners.
        return False


def _names_a_descriptor(path):
    """Whether `path` leads, by way of links, to a file that a process has
    open (/dev/stdout, /dev/fd/1): its link names no file that a temporary
    could replace, a pipe not even one that exists."""
    path = os.path.abspath(os.fsdecode(path))
    for _ in range(_MOST_LINKS):
        if re.fullmatch(r"/proc/\d+(/task/\d+)?/fd", os.path.realpath(os.path.dirname(path))):
            return True
        if not os.path.islink(path):
            return False
        path = os.path.normpath(os.path.join(os.path.dirname(path), os.readlink(path)))
    return False


def _in_place_mode(path, mode):
    """`mode` for open() of the file that `path` leads to, written in place;
    a pipe, a socket or a terminal cannot be read back, and open() refuses
    it the reading that "+" adds."""
    if "+" not in mode or _seekable(path):
        return mode
    return mode.replace("+", "")


def _seekable(path):
    kind = os.stat(path).st_mode
    if stat.S_ISREG(kind) or stat.S_ISBLK(kind):
        return True
    if not stat.S_ISCHR(kind):
        return False
    # Only a device is opened to try it: a pipe would take the closed
    # trial for its writer leaving.
    descriptor = os.open(path, os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        os.lseek(descriptor, 0, os.SEEK_CUR)
        return True
    except OSError:
        return False
    finally:
        os.close(descriptor)


def _create_beside(target):
    """A new temporary file for `target` in its folder, and its descriptor,
    which holds a lock on it. The name tried first is always the same, so
    that a write killed outright (kill -9, the out-of-memory killer) leaves
    that name behind and the next write takes it over once no one holds its
    lock; while another write of the file holds it, a random name."""
    folder, name = os.path.split(target)
    stem = shortened_to_fit(folder, name, len("." + "." + _FIRST_TOKEN + _TEMPORARY_TAIL))

    def temporary_name(token):
        return os.path.join(folder, "." + stem + "." + token + _TEMPORARY_TAIL)

    try:
        first = temporary_name(_FIRST_TOKEN)
        created = _create_locked(first)
        if created is None and _remove_abandoned(first):
            created = _create_locked(first)
        if created is not None and not _still_named(*created):
            # Taken for abandoned between its creation and its lock.
            os.close(created[1])
            created = None
        while created is None:
            created = _create_locked(temporary_name(os.urandom(4).hex()))
        return created
    except OSError as error:
        # The folder refused the file: say so of the name asked for.
        raise OSError(error.errno, error.strerror, target) from error


def shortened_to_fit(folder, name, added):
    """The part of a temporary file's name in `folder` that stands for
    `name`: the name itself, or where `added` more bytes would take the
    temporary past the longest name the folder takes, as much of it as
    fits and a digest of the whole. A file whose own name fits can so
    always be written by way of a temporary, which the same name always
    gets.

    >>> from brantel.internalutils.files import shortened_to_fit
    >>> shortened_to_fit(".", "instance.cnf", 9)
    'instance.cnf'
    >>> len(shortened_to_fit(".", "n" * 250 + ".cnf", 9).encode())
    246
    """
    longest = name_limit(folder)
    if len(os.fsencode(name)) + added <= longest:
        return name
    digest = "~" + hashlib.sha256(os.fsencode(name)).hexdigest()[:16]
    kept = name
    # A folder whose limit leaves no room even for the digest (the short
    # names of old file systems) gets the digest alone, which its file
    # system then refuses with the name of the file asked for.
    while kept and len(os.fsencode(kept + digest)) + added > longest:
        kept = kept[:-1]
    return kept + digest


def name_limit(folder):
    """The longest file name, in bytes, that `folder` takes.

    >>> from brantel.internalutils.files import name_limit
    >>> name_limit(".")
    255
    """
    try:
        return os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        # The common limit; a folder that cannot tell fails the write anyway.
        return _COMMON_NAME_LIMIT


def _create_locked(temporary):
    """The name and a locked descriptor of a new file `temporary`, or None
    when the name is taken."""
    try:
        # The mode open() would give a new file, the umask applied.
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    except FileExistsError:
        return None
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX)
    except OSError:
        # A file system without locks: its temporaries are never taken
        # for abandoned either.
        pass
    return temporary, descriptor


def _remove_abandoned(temporary):
    """Removes the file `temporary` when it is a regular file of this user
    that no one holds a lock on; whether it did."""
    try:
        descriptor = os.open(temporary, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode) or status.st_uid != os.geteuid():
            return False
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        if not _still_named(temporary, descriptor):
            return False
        os.unlink(temporary)
        return True
    except OSError:
        # Held by a write going on, or a file system that cannot tell.
        return False
    finally:
        os.close(descriptor)


def _still_named(path, descriptor):
    """Whether `path` still names the file open at `descriptor`."""
    status = os.fstat(descriptor)
    try:
        now = os.stat(path, follow_symlinks=False)
    except FileNotFoundError:
        return False
    return (now.st_dev, now.st_ino) == (status.st_dev, status.st_ino)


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
    `what` names the file in the message, and `path` may be None for a
    file without a name of its own. A pipe or a device has no end to lose
    and passes.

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
                       + " bytes and may be cut short", _name_of(path))
    # One more block, asked of the file system as the program's next write
    # would have asked: it answers for the reserve of the owner and for
    # quotas, which its free-block count does not show.
    try:
        os.posix_fallocate(descriptor, size, os.fstatvfs(descriptor).f_bsize)
    except OSError as error:
        if error.errno in (errno.ENOSPC, errno.EDQUOT):
            raise CutShort(error.errno, "No room was left for the " + what + ", which may be cut short ("
                           + os.strerror(error.errno) + ")", _name_of(path)) from None
        # Any other answer tells nothing of the run: the file within a block
        # of the file-size limit (checked above), or a file system that
        # cannot set room aside.
    finally:
        os.ftruncate(descriptor, size)


def _name_of(path):
    return None if path is None else os.fspath(path)


def check_file_not_cut_short(path, named_as, what: str):
    """check_not_cut_short of the file that another program wrote at `path`,
    a file of this user's, which it names `named_as`; a file that cannot be
    opened (never made, a path through a file) passes, for its reader to
    say why.

    >>> from brantel.internalutils.files import check_file_not_cut_short
    >>> _ = open("example.txt", "w").write("all of it\\n")
    >>> check_file_not_cut_short("example.txt", "example.txt", "report")
    """
    try:
        # Opened for writing, as the check sets room aside; nothing is written.
        file = open(path, "r+b")
    except OSError:
        return
    with file:
        check_not_cut_short(file, named_as, what)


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
