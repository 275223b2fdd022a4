"""Ctrl-C during python-sat's encodings, in a child process: its own SIGINT
handler jumped out of the encoding (often out of the allocator, leaving the
heap corrupt) and stayed installed, so every later Ctrl-C was lost."""
import subprocess
import sys
import textwrap

import pytest

CTRL_C_DURING_ENCODING = textwrap.dedent(
    """
    import os, signal, subprocess, sys
    from brantel.encoders.pb import Encoder

    seen = []
    signal.signal(signal.SIGINT, lambda number, frame: seen.append(number))
    killer = subprocess.Popen(["sh", "-c", "sleep 0.2; kill -INT %d" % os.getpid()])
    try:
        outcome = len(eval(sys.argv[1])[1])
    except Exception as error:
        outcome = repr(error)
    killer.wait()
    os.kill(os.getpid(), signal.SIGINT)
    print(outcome, len(seen))
    """
)


@pytest.mark.parametrize("encoding, clauses", [
    ("Encoder.at_most_k(list(range(1, 1501)), 500, encoding='seqcounter')", 1000500),
    ("Encoder.range_k1_k2(list(range(1, 1501)), 500, 2, encoding='seqcounter')", 1004996),
    ("(lambda clauses: (Encoder._append_unit_bounds(clauses, list(range(1, 1501)), [(False, 500)], [1501], 1501), "
     "clauses))([])", 1000500),
    ("Encoder.init_inc_at_most_k(list(range(1, 2001)), 700, encoding='totalizer')", 1176005),
])
def test_ctrl_c_during_an_encoding_reaches_the_programs_handler(encoding, clauses):
    done = subprocess.run([sys.executable, "-c", CTRL_C_DURING_ENCODING, encoding], capture_output=True, text=True,
                          timeout=60)
    # The encoding ran to its end; the handler then saw that Ctrl-C, and
    # the next one too.
    assert (done.returncode, done.stdout, done.stderr) == (0, "{} 2\n".format(clauses), "")


def test_overlapping_encodings_put_python_sats_own_check_back_last():
    from pysat._utils import MainThread

    from brantel.encoders.pb.extern.card import ctrl_c_left_to_interpreter
    own_check = MainThread.__dict__["check"]
    first, second = ctrl_c_left_to_interpreter(), ctrl_c_left_to_interpreter()
    # As two threads do when the first to start is the first to end.
    first.__enter__()
    second.__enter__()
    first.__exit__(None, None, None)
    assert MainThread.check() is False
    second.__exit__(None, None, None)
    assert MainThread.__dict__["check"] is own_check
