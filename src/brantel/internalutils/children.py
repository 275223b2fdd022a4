"""Child processes that do not outlive the thread that started them."""
import ctypes
import os
import signal

# From <linux/prctl.h>.
_PR_SET_PDEATHSIG = 1


def ending_with_starter():
    """A function to run in a new child before its program starts (the
    `preexec_fn` of `subprocess.Popen`) so that the child receives SIGTERM
    when the thread that started it ends, also when the whole process is
    killed outright (kill -9, the out-of-memory killer).

    A limiter that receives SIGTERM ends its command's process tree, so a
    killed driver leaves nothing running on its own. The function is made
    in the parent: the child only calls into the C library.

    >>> import subprocess
    >>> subprocess.run(["true"], preexec_fn=ending_with_starter()).returncode
    0
    """
    prctl = ctypes.CDLL(None, use_errno=True).prctl
    prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    starter = os.getpid()

    def end_with_starter():
        prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
        # A starter killed before the request was made sends nothing.
        if os.getppid() != starter:
            os.kill(os.getpid(), signal.SIGTERM)

    return end_with_starter
