"""Whether an encoding can be built in the memory this process has left.

PBLib and python-sat's cardinality encoder end the whole process when an
allocation fails inside them, so their encodings are measured against the
memory left before they are called, and refused with MemoryError instead."""
from typing import Callable, Optional

from brantel.internalutils.memory import memory_left

# What an encoding holds per clause while it is built: the encoder's own
# copy and the Python lists handed over. Building PBLib's networks and
# adders of half a million to six million clauses grew the address space by
# 340 to 360 bytes per clause of their estimates, totalizers by 190 to 210:
# the larger figure is counted, since an encoding let through that does not
# fit brings the whole process down.
BYTES_PER_CLAUSE = 360

# The same for python-sat's cardinality encodings: its sequential counters,
# totalizers and pairwise encodings of half a million to nine million
# clauses, built through the encoder front and the translation of sums,
# grew the address space by 200 to 270 bytes per clause.
PYSAT_BYTES_PER_CLAUSE = 270

# What a solver takes for each clause it is given, with its share of the
# encoding's new variables: Cadical grew by 100 to 165 bytes per clause of
# the MaxSAT search's encodings of two to nine hundred thousand clauses.
# Inside a control group's memory limit the kernel ends a process that goes
# past it instead of failing an allocation: what goes into a solver must
# fit as well.
SOLVER_BYTES_PER_CLAUSE = 170

# PBLib's weighted sorting network holds each comparator as formula nodes
# until the whole network is turned into clauses: the OR output, the AND
# output and the two negated inputs the OR keeps, each a shared node of 64
# bytes with a 48-byte list of its two inputs (the negation of a literal
# has none), whatever part of the network the clauses need in the end.
BYTES_PER_COMPARATOR = 352

# Encodings below this many clauses take a few megabytes at most: reading
# the memory left would cost more than building them.
UNCHECKED_CLAUSES = 4096


def fits_in_memory(clauses: int, bytes_left: Optional[int], bytes_per_clause: int = BYTES_PER_CLAUSE) -> bool:
    """Whether an encoding of about ``clauses`` clauses can be built with
    ``bytes_left`` bytes; an unknown amount never refuses.

    >>> fits_in_memory(10 ** 6, 2 ** 30), fits_in_memory(10 ** 8, 2 ** 30), fits_in_memory(10 ** 8, None)
    (True, False, True)
    """
    return bytes_left is None or clauses * bytes_per_clause <= bytes_left


def check_room(constraint: str, clauses: int, encoding: str, bytes_left: Optional[int],
               bytes_per_clause: int = BYTES_PER_CLAUSE, unit: str = "clauses") -> None:
    """Raises MemoryError, naming the ``constraint``, its ``clauses`` (or
    as many of the ``unit`` the encoding is counted in) and the
    ``encoding``, when they cannot be built with ``bytes_left`` bytes.

    >>> check_room("An at-most-1 constraint over 2 literals", 10 ** 9, "pairwise", 2 ** 30)
    Traceback (most recent call last):
    ...
    MemoryError: An at-most-1 constraint over 2 literals needs about 1000000000 clauses through pairwise, \
about 335.3 GB while it is built; this process can use 1.0 GB more.
    """
    if not fits_in_memory(clauses, bytes_left, bytes_per_clause):
        raise MemoryError(
            "{} needs about {} {} through {}, about {:.1f} GB while it is built; this process can use {:.1f} GB "
            "more.".format(constraint, clauses, unit, encoding, clauses * bytes_per_clause / 2 ** 30,
                           bytes_left / 2 ** 30))


def check_room_now(describe: Callable[[], str], clauses: int, encoding: str, bytes_per_clause: int) -> None:
    """check_room against the memory left now, for encodings of at least
    ``UNCHECKED_CLAUSES`` clauses; ``describe`` names the constraint, and
    is called only to refuse it.

    >>> check_room_now(lambda: "An at-most-1 constraint over 2 literals", 1, "pairwise", PYSAT_BYTES_PER_CLAUSE)
    """
    if clauses >= UNCHECKED_CLAUSES:
        bytes_left = memory_left()
        if not fits_in_memory(clauses, bytes_left, bytes_per_clause):
            check_room(describe(), clauses, encoding, bytes_left, bytes_per_clause)
