"""Standard output of the package's command lines once its reader has gone
(piped into head, a configurator that ended) or it could not be written."""
import os
import select
import sys


def discard_standard_output():
    """Sends what is still to be written to standard output nowhere: the
    interpreter's last flush at exit would meet the lost output again and
    complain of it.

    >>> import subprocess, sys
    >>> code = "from brantel.internalutils.output import discard_standard_output as d; print('x'); d()"
    >>> subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE).stdout
    b''
    """
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, sys.stdout.fileno())
    finally:
        os.close(devnull)


def reader_gone():
    """Whether standard output is a pipe or a socket whose reader has gone.

    >>> reader_gone()
    False
    """
    if sys.stdout is None:
        return False
    try:
        poller = select.poll()
        poller.register(sys.stdout.fileno(), select.POLLOUT)
        # A pipe tells it by an error, a socket by a hang-up.
        return any(events & (select.POLLERR | select.POLLHUP) for _, events in poller.poll(0))
    except (OSError, ValueError):
        return False
