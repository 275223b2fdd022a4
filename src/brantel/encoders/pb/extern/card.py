"""The cardinality encodings and the incremental totalizer of python-sat."""
import threading
from contextlib import contextmanager

from pysat.card import CardEnc, EncType, ITotalizer, UnsupportedBound

from brantel.encoders.numbering import check_numbered
from brantel.encoders.room import PYSAT_BYTES_PER_CLAUSE, check_room_now
from brantel.encoders.sizes import pysat_itotalizer_size
from brantel.formulas._clauses import append_encoded_clauses, append_encodings

try:
    # python-sat installs its native cardinality encoder as a module of its
    # own; neither it nor the interrupt check is public, so a release that
    # moves them leaves CardEnc itself to do the work.
    import pycard
    from pysat._utils import MainThread
except ImportError:
    pycard = None

__all__ = ["EncType", "CardEnc", "ITotalizer", "UnsupportedBound"]

# Encodings in several threads share the one switch: the last to leave puts
# python-sat's own check back.
_switch_lock = threading.Lock()
_encodings_running = 0
_own_check = None


@contextmanager
def ctrl_c_left_to_interpreter():
    """Runs python-sat encodings with no SIGINT handler of their own.

    In the main thread they take SIGINT with a handler that jumps out of the
    encoding wherever it stands, often inside the allocator: the heap is
    left corrupt (the process later aborts with "malloc assertion failure"),
    and their handler stays installed, so every later Ctrl-C of the process
    is lost. Told that they run in another thread, they install none, and
    Ctrl-C takes effect through the interpreter's handler once the encoding
    has returned.

    >>> with ctrl_c_left_to_interpreter():
    ...     CardEnc.atmost(lits=[1, 2], bound=1, encoding=EncType.pairwise).clauses
    [[-1, -2]]
    """
    global _encodings_running, _own_check
    if pycard is None:
        yield
        return
    with _switch_lock:
        if _encodings_running == 0:
            _own_check = MainThread.__dict__["check"]
            MainThread.check = staticmethod(lambda: False)
        _encodings_running += 1
    try:
        yield
    finally:
        with _switch_lock:
            _encodings_running -= 1
            if _encodings_running == 0:
                MainThread.check = _own_check


def new_itotalizer(literals, bound, top_id, constraint):
    """python-sat's ITotalizer over ``literals`` for ``bound``, numbering
    above ``top_id``, once its clauses are known to fit in the memory left
    (MemoryError naming ``constraint`` otherwise: python-sat would end the
    process), and built with no SIGINT handler of its own.

    >>> new_itotalizer([1, 2, 3], 1, 3, "An at-most-1 constraint").rhs
    [6, 7]
    """
    check_room_now(lambda: "{} over {} literals".format(constraint, len(literals)),
                   pysat_itotalizer_size(len(literals), bound), "python-sat's incremental totalizer",
                   PYSAT_BYTES_PER_CLAUSE)
    with ctrl_c_left_to_interpreter():
        totalizer = ITotalizer(literals, bound, top_id)
    try:
        check_numbered(totalizer.cnf.nv, "python-sat's incremental totalizer")
    except OverflowError:
        totalizer.delete()
        raise
    return totalizer


def append_checked(clauses, lits, bounds, prefixes, top_id, encoding):
    """The clauses of CardEnc.atleast (when at_least) or CardEnc.atmost for
    each (at_least, bound) of `bounds` in turn, each numbering its new
    variables above those of the one before, appended to `clauses` with that
    bound's prefix of `prefixes` in front of each; returns the highest
    variable of all. For a non-empty list of non-zero ints, none of whose
    variables is above top_id, and bounds and an encoding CardEnc accepts
    for them: the same clauses from the same native encoder, without the
    passes CardEnc makes over the literals to check and bound them, without
    its formula objects, and with the collector paused while they are made.

    >>> clauses = []
    >>> append_checked(clauses, [1, 2, 3], [(False, 2), (True, 3)], [-4, 4], 4, EncType.pairwise)
    4
    >>> clauses
    [[-4, -1, -2, -3], [4, 1], [4, 2], [4, 3]]
    """
    if pycard is None:
        top_id, encoded = _encode_through_cardenc(lits, bounds, top_id, encoding)
        for prefix, bound_clauses in zip(prefixes, encoded):
            append_encoded_clauses(clauses, prefix, bound_clauses)
        return top_id
    # No SIGINT handler of the encoder's own (see ctrl_c_left_to_interpreter):
    # the calls are made with its interrupt flag off.
    calls = [(pycard.encode_atleast if at_least else pycard.encode_atmost, bound, prefix)
             for (at_least, bound), prefix in zip(bounds, prefixes)]
    return check_numbered(append_encodings(clauses, calls, lits, top_id, encoding), "python-sat's cardinality encoder")


def _encode_through_cardenc(lits, bounds, top_id, encoding):
    encoded = []
    for at_least, bound in bounds:
        encode = CardEnc.atleast if at_least else CardEnc.atmost
        formula = encode(lits=lits, bound=bound, top_id=top_id, encoding=encoding)
        top_id = max(top_id, check_numbered(formula.nv, "python-sat's cardinality encoder"))
        encoded.append(formula.clauses)
    return top_id, encoded
