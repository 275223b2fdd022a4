"""Ctrl-C during a load, and other threads running while a load feeds a solver.

Each load runs in a child interpreter that the test interrupts, so that a
load which ignored the signal would show as a child that never ends.
"""
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

CHILD = r"""
import signal, sys, threading, time
signal.alarm(20)  # a load that never lets go ends the child instead of the test run
from brantel.solvers import sat
from brantel.solvers.sat import quellon

path, target = sys.argv[1], sys.argv[2]
solver = getattr(sat, target)() if target != "none" else None
ticks = []
if solver is not None:
    # Runs only if the load gives up the interpreter lock while it reads.
    def tick():
        while True:
            time.sleep(0.02)
            ticks.append(time.monotonic())
            if len(ticks) == 5:
                solver.interrupt()
                try:
                    solver.add_clause([1])
                except TypeError as error:
                    print(error, flush=True)
    threading.Thread(target=tick, daemon=True).start()
print("loading", flush=True)
try:
    quellon.load_cnf(path) if solver is None else quellon.load_cnf(path, solver)
    print("finished")
except KeyboardInterrupt:
    print("KeyboardInterrupt", len(ticks) >= 5)
"""


def endless_writer(fifo):
    """Feeds clauses into the FIFO until its reader goes away."""
    def feed():
        try:
            with open(fifo, "wb") as out:
                chunk = b"1 -2 3 0\n" * 50_000
                while True:
                    out.write(chunk)
        except (BrokenPipeError, OSError):
            pass

    thread = threading.Thread(target=feed, daemon=True)
    thread.start()
    return thread


def interrupted_child(path, target, signal_after=None):
    """The child's output after "loading", Ctrl-C sent 0.3 s after that line
    or right after the line `signal_after`."""
    child = subprocess.Popen([sys.executable, "-c", CHILD, path, target], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "loading"
        lines = []
        if signal_after is None:
            time.sleep(0.3)
        else:
            while not lines or lines[-1] not in (signal_after, ""):
                lines.append(child.stdout.readline().strip())
        child.send_signal(signal.SIGINT)
        output, _ = child.communicate(timeout=30)
    finally:
        child.kill()
        child.wait()
    return "\n".join(lines + [output.strip()]).strip()


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "input.cnf"
    os.mkfifo(path)
    return str(path)


def test_ctrl_c_stops_a_load_that_would_never_end(quellon, fifo):
    writer = endless_writer(fifo)
    assert interrupted_child(fifo, "none") == "KeyboardInterrupt False"
    writer.join(timeout=10)


def test_ctrl_c_stops_a_load_into_a_solver_while_other_threads_run(quellon, solver_type, fifo):
    writer = endless_writer(fifo)
    busy = "Solver is busy in another thread"
    assert interrupted_child(fifo, solver_type.__name__, busy).splitlines() == [busy, "KeyboardInterrupt True"]
    writer.join(timeout=10)


def test_ctrl_c_while_a_fifo_waits_for_its_writer(quellon, fifo):
    assert interrupted_child(fifo, "none") == "KeyboardInterrupt False"


def test_ctrl_c_between_blocks_of_a_regular_file(quellon, tmp_path):
    # Large enough that the load is still reading when the signal comes.
    path = tmp_path / "big.cnf"
    with open(path, "wb") as out:
        chunk = b"1 -2 3 -4 5 0\n" * 100_000
        for _ in range(120):
            out.write(chunk)
    assert interrupted_child(str(path), "none") == "KeyboardInterrupt False"


@pytest.mark.parametrize("raised, expected", [
    (KeyboardInterrupt, KeyboardInterrupt),
    (MemoryError, MemoryError),
    (ValueError, TypeError),
])
def test_only_the_formula_module_own_failure_becomes_its_type_error(quellon, dimacs, monkeypatch, raised,
                                                                     expected):
    # A Ctrl-C that comes while the reader makes its formula object is no
    # fault of the formula module's.
    import brantel.formulas

    def formula():
        raise raised("while the formula is made")

    monkeypatch.setattr(brantel.formulas, "CNF", formula)
    with pytest.raises(expected) as error:
        quellon.load_cnf(dimacs("1 0\n"))
    if expected is TypeError:
        assert str(error.value) == "ERROR loading the cnf object."
