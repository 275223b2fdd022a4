"""The claim of the worker that does a run on the run's temporary log, so
that each run is done by one worker at a time, whichever call it serves.

A call killed outright (kill -9) can leave workers that go on with its
runs: those of a process pool finish what was queued for them, and those
of a cluster that outlives the call finish what they had begun. A later
call on the folder must neither remove the logs they are writing nor start
their runs a second time, and they must not put a log in place over the
later call's. The claim is a lock on the temporary log, held by the worker
process and by the limiter it starts, which passes it on to the command.
So it goes with the last process of the run, also when the worker is
killed outright: the run is then done again in a new file once the
limiter, left on its own, has ended, and no process of the lost run still
takes a core beside the new one.

On a file system without locks nothing is claimed and every run is taken
as free, as when two calls could not meet.
"""
import contextlib
import fcntl
import os

from brantel.internalutils.files import _still_named


class _Claimed(Exception):
    """Another worker holds the claim."""


def _give_up():
    raise _Claimed()


def _claim(temporary, done, wait):
    """A descriptor that holds the claim on the new, empty file
    `temporary`, or None when `done()` tells the run was finished
    meanwhile. `wait()` is called while another worker holds it and may
    raise to stop waiting."""
    while True:
        if done():
            return None
        try:
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            created = True
        except FileExistsError:
            try:
                descriptor = os.open(temporary, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
            except FileNotFoundError:
                continue
            except OSError:
                # Not a file a worker made (a link under the name): no claim.
                os.unlink(temporary)
                continue
            created = False
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(descriptor)
            wait()
            continue
        except OSError:
            # A file system without locks: the run is taken as free.
            return descriptor
        if not _still_named(temporary, descriptor):
            # Put in place or removed by the worker that held it.
            os.close(descriptor)
            continue
        if not created:
            # Left by a worker that is gone; the limiter it started may
            # still write into it for a moment.
            os.unlink(temporary)
            os.close(descriptor)
            continue
        if done():
            os.unlink(temporary)
            os.close(descriptor)
            return None
        return descriptor


@contextlib.contextmanager
def claimed_run(temporary, done, wait):
    """Holds the claim on the run whose temporary log is `temporary` for
    the block, which gets the claim's descriptor, to be passed on to the
    processes of the run; or gets None, without a claim, when `done()`
    tells that the run was finished meanwhile. The file is new and empty;
    the block either puts it in place or removes it. While another worker
    holds the claim, `wait()` is called between looks at it.

    >>> import os
    >>> with claimed_run("example.o.running", lambda: os.path.exists("example.o"), lambda: None) as claim:
    ...     os.replace("example.o.running", "example.o")
    >>> claim is not None, os.path.exists("example.o")
    (True, True)
    >>> with claimed_run("example.o.running", lambda: os.path.exists("example.o"), lambda: None) as claim:
    ...     pass
    >>> claim, os.path.exists("example.o.running")
    (None, False)
    """
    descriptor = _claim(temporary, done, wait)
    if descriptor is None:
        yield None
        return
    try:
        yield descriptor
    finally:
        os.close(descriptor)


def remove_unclaimed(temporary, companions, wait=None):
    """Removes the run's temporary log `temporary` and the files
    `companions` that go with it, unless a worker holds the run's claim;
    whether it did. With `wait`, which is called while the claim is held
    and may raise to stop waiting, they are removed once it is free.

    >>> open("example.o.running", "w").close()
    >>> remove_unclaimed("example.o.running", []), os.path.exists("example.o.running")
    (True, False)
    """
    try:
        descriptor = _claim(temporary, lambda: False, wait or _give_up)
    except _Claimed:
        return False
    try:
        for companion in companions:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(companion)
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
    finally:
        os.close(descriptor)
    return True
