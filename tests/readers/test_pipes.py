"""Loads from a FIFO, whose reads a signal can cut short.

The FIFO is fed by a child process in two halves with a pause between them,
so that the load waits for its input in the middle of the content. The
signal test loads in a child interpreter too: its timer must not reach the
test run.
"""
import bz2
import gzip
import os
import subprocess
import sys

import pytest

TEXT = b"p cnf 3 2\n1 -2 0\n2 3 0\n"

WRITER = """
import sys, time
data = open(sys.argv[2], "rb").read()
with open(sys.argv[1], "wb") as out:
    out.write(data[:len(data) // 2])
    out.flush()
    time.sleep(0.2)
    out.write(data[len(data) // 2:])
"""

TIMED_LOAD = """
import signal, sys
from brantel.solvers.sat import quellon
ticks = []
def tick(*_):
    ticks.append(1)
    if sys.argv[2] == "raises" and len(ticks) == 20:
        raise KeyboardInterrupt("from the handler")
signal.signal(signal.SIGALRM, tick)
signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
try:
    print(quellon.load_cnf(sys.argv[1]).clauses, len(ticks) > 0)
except KeyboardInterrupt as error:
    print(error, len(ticks))
signal.setitimer(signal.ITIMER_REAL, 0)
"""


@pytest.fixture
def fed_fifo(tmp_path):
    """A FIFO that a child process feeds with the given bytes."""
    writers = []

    def feed(data, suffix=".cnf"):
        fifo = tmp_path / f"input{len(writers)}{suffix}"
        os.mkfifo(fifo)
        source = tmp_path / f"data{len(writers)}"
        source.write_bytes(data)
        writers.append(subprocess.Popen([sys.executable, "-c", WRITER, str(fifo), str(source)],
                                        stderr=subprocess.DEVNULL))
        return str(fifo)

    yield feed
    for writer in writers:
        writer.kill()
        writer.wait()


def outcome(quellon, path):
    try:
        return quellon.load_cnf(path).clauses
    except TypeError as error:
        return str(error).replace(path, "PATH")


LARGE_TEXT = b"".join(b"%d -%d 0\n" % (i, i + 1) for i in range(1, 100_000))


def bz2_with_bad_checksum(text):
    """A bzip2 stream whose closing checksum (the last whole bytes before the padding) no longer matches."""
    packed = bytearray(bz2.compress(text))
    packed[-2] ^= 0xFF
    return bytes(packed)


@pytest.mark.parametrize("suffix, data", [
    (".cnf", TEXT),
    (".cnf", gzip.compress(TEXT)),
    (".cnf", gzip.compress(TEXT[:12]) + gzip.compress(TEXT[12:]) + b"bytes after the last member"),
    (".cnf", gzip.compress(TEXT)[:-6]),
    (".cnf", b"\x1f\x8b"),
    (".cnf", b""),
    (".cnf", gzip.compress(LARGE_TEXT)),
    # The member's closing checksum no longer matches.
    (".cnf", gzip.compress(TEXT)[:-8] + b"\0\0\0\0" + gzip.compress(TEXT)[-4:]),
    (".bz2", bz2.compress(TEXT)),
    (".bz2", bz2.compress(TEXT[:12]) + bz2.compress(TEXT[12:]) + b"bytes after the last stream"),
    # What follows the last stream starts like another one, then is cut short.
    (".bz2", bz2.compress(TEXT) + b"B"),
    (".bz2", bz2.compress(TEXT)[:-6]),
    (".bz2", b"BZh9"),
    (".bz2", TEXT),
    (".bz2", b""),
    (".bz2", bz2.compress(LARGE_TEXT)),
    (".bz2", bz2.compress(LARGE_TEXT)[:-1000]),
    (".bz2", bz2_with_bad_checksum(TEXT)),
], ids=["plain", "gzip", "gzip-members-then-other-bytes", "truncated-gzip", "gzip-magic-alone", "empty", "large",
        "bad-gzip-checksum", "bz2", "bz2-streams-then-other-bytes", "bz2-then-a-stream-start", "truncated-bz2",
        "bz2-magic-alone", "bz2-name-plain-text", "bz2-empty", "large-bz2", "large-bz2-truncated",
        "bad-bz2-checksum"])
def test_a_fifo_reads_as_the_same_bytes_in_a_file_do(quellon, tmp_path, fed_fifo, suffix, data):
    (tmp_path / f"f{suffix}").write_bytes(data)
    assert outcome(quellon, fed_fifo(data, suffix)) == outcome(quellon, str(tmp_path / f"f{suffix}"))


@pytest.mark.parametrize("packed, suffix", [(bytes, ".cnf"), (gzip.compress, ".cnf"), (bz2.compress, ".bz2")],
                         ids=["plain", "gzip", "bz2"])
@pytest.mark.parametrize("handler, printed", [
    # One that returns lets the load go on to its end.
    ("returns", "[[1, -2], [2, 3]] True"),
    # One that raises ends it with its exception.
    ("raises", "from the handler 20"),
])
def test_a_signal_handled_while_a_fifo_waits_ends_the_load_only_when_its_handler_raises(quellon, fed_fifo, packed,
                                                                                        suffix, handler, printed):
    path = fed_fifo(packed(TEXT), suffix)
    done = subprocess.run([sys.executable, "-c", TIMED_LOAD, path, handler], capture_output=True, text=True,
                          timeout=60)
    assert (done.stdout.strip(), done.stderr) == (printed, "")
