"""The cardinality encodings and the incremental totalizer of python-sat."""
# python-sat installs its native cardinality encoder as a module of its own.
import pycard
from pysat._utils import MainThread
from pysat.card import CardEnc, EncType, ITotalizer

__all__ = ["EncType", "CardEnc", "ITotalizer"]


def encode_checked(lits, bounds, top_id, encoding):
    """The clauses of CardEnc.atleast (when at_least) or CardEnc.atmost for
    each (at_least, bound) of `bounds` in turn, each numbering its new
    variables above those of the one before, and the highest variable of
    all. For a non-empty list of non-zero ints, none of whose variables is
    above top_id, and bounds and an encoding CardEnc accepts for them: the
    same clauses from the same native encoder, without the passes CardEnc
    makes over the literals to check and bound them, and without its
    formula objects.

    >>> encode_checked([1, 2, 3], [(False, 2), (True, 3)], 3, EncType.pairwise)
    (3, [[[-1, -2, -3]], [[1], [2], [3]]])
    """
    interrupt = int(MainThread.check())
    encoded = []
    for at_least, bound in bounds:
        encode = pycard.encode_atleast if at_least else pycard.encode_atmost
        result = encode(lits, bound, top_id, encoding, interrupt)
        clauses = []
        if result:
            clauses, top = result
            # The top reported for a bound that needs no new variable may be
            # below the caller's.
            top_id = top if top > top_id else top_id
        encoded.append(clauses)
    return top_id, encoded
