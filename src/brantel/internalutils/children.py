"""Child processes that do not outlive the thread that started them, and
the ending of those that a killed limiter left behind."""
import ctypes
import os
import signal
import time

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


# A command that SIGTERM did not end within this time gets SIGKILL, as
# runsolver itself does by default.
_GRACE_SECONDS = 2.0
_POLL_SECONDS = 0.05
_KILLED_WAIT_SECONDS = 5.0


class ProcessStatus:
    """The fields of /proc/<pid>/stat that tell which run a process is of."""

    def __init__(self, pid, text):
        # The command name, in parentheses, may hold spaces and parentheses.
        fields = text[text.rindex(")") + 2:].split()
        self.pid = pid
        self.state = fields[0]
        self.parent = int(fields[1])
        self.group = int(fields[2])
        self.session = int(fields[3])
        # Clock ticks after boot.
        self.started = int(fields[19])


def process_status(pid):
    """The status of process `pid`, or None when there is none.

    >>> process_status(os.getpid()).pid == os.getpid()
    True
    """
    try:
        with open("/proc/" + str(pid) + "/stat", "r", encoding="utf-8", errors="replace") as stat:
            return ProcessStatus(pid, stat.read())
    except (FileNotFoundError, ProcessLookupError):
        return None


def ended_by_signal(process):
    """Waits for the `subprocess.Popen` `process` to end and tells whether a
    signal ended it. The process is left uncollected when it can be: until
    then its pid, which may number its session or process group, is given
    to no other process.

    >>> import subprocess
    >>> ended_by_signal(subprocess.Popen(["sh", "-c", "kill -9 $$"]))
    True
    """
    try:
        ended = os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
    except ChildProcessError:
        # Collected meanwhile by another thread's wait.
        return process.wait() < 0
    return ended.si_code in (os.CLD_KILLED, os.CLD_DUMPED)


def _all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def _signal_if(pid, belongs, choose):
    """Sends the signal `choose` picks to `pid` if it is a live process
    that `belongs`; returns its status then, else None."""
    # The descriptor holds on to the process it was opened for: once the
    # status read through its pid matches, the signal reaches that process
    # and no other that took its pid meanwhile.
    try:
        descriptor = os.pidfd_open(pid)
    except ProcessLookupError:
        return None
    try:
        status = process_status(pid)
        # A zombie has ended already; only its parent's wait removes it.
        if status is None or status.state == "Z" or not belongs(status):
            return None
        signum = choose(status)
        if signum is not None:
            signal.pidfd_send_signal(descriptor, signum)
        return status
    except (ProcessLookupError, PermissionError):
        # Ended meanwhile, or a program of another user that the run started.
        return None
    finally:
        os.close(descriptor)


def end_processes(belongs, grace=_GRACE_SECONDS):
    """Ends every process whose `ProcessStatus` `belongs`: SIGTERM, then
    SIGKILL to those still there after `grace` seconds. Returns the pids
    that were signalled.

    It ends what a limiter killed outright left running: the processes of
    its session or of its command's process group, which no one else ends.

    >>> import subprocess
    >>> sleeper = subprocess.Popen(["sleep", "60"], start_new_session=True)
    >>> end_processes(lambda status: status.session == sleeper.pid) == [sleeper.pid]
    True
    >>> sleeper.wait()
    -15
    """
    terminated = set()
    deadline = time.monotonic() + grace

    def choose(status):
        if time.monotonic() >= deadline:
            return signal.SIGKILL
        # Once only: a second SIGTERM could cut short how a command ends
        # on the first.
        if (status.pid, status.started) in terminated:
            return None
        terminated.add((status.pid, status.started))
        return signal.SIGTERM

    signalled = []
    # A process stuck in the kernel may outlast even SIGKILL for a while;
    # it is then left.
    while time.monotonic() < deadline + _KILLED_WAIT_SECONDS:
        # Looked for afresh each time: a process may start others until it ends.
        found = [status for status in (_signal_if(pid, belongs, choose) for pid in _all_pids())
                 if status is not None]
        if not found:
            break
        signalled.extend(status.pid for status in found if status.pid not in signalled)
        time.sleep(_POLL_SECONDS)
    return signalled
