"""The auxiliary variables that python-sat and PBLib number in signed 32-bit
integers."""

# Past it their counters wrap to negative numbers, which a clause reads as
# the negation of some other variable: the clauses would constrain the
# caller's variables instead of new ones.
LARGEST_VARIABLE = 2 ** 31 - 1


def check_numbered(top: int, library: str) -> int:
    """``top``, the highest variable an encoding of ``library`` reports, when
    it numbered no variable past ``LARGEST_VARIABLE``; OverflowError
    otherwise.

    >>> check_numbered(12, "python-sat")
    12
    >>> check_numbered(-2147483646, "python-sat")
    Traceback (most recent call last):
    ...
    OverflowError: python-sat numbered auxiliary variables past 2147483647, the largest variable it can hold: number \
the constraint's variables lower.
    """
    if top < 0:
        raise OverflowError("{} numbered auxiliary variables past {}, the largest variable it can hold: number the "
                            "constraint's variables lower.".format(library, LARGEST_VARIABLE))
    return top
