"""What the checks of user arguments say of a value that is not of the kind
they take, and how they test a list that may be a numpy array."""
from collections.abc import Sized


def type_name(value) -> str:
    """The name of the value's type, with its module where the type is
    neither built in nor ours.

    >>> import numpy
    >>> type_name(3), type_name(numpy.int64(3))
    ('int', 'numpy.int64')
    """
    kind = type(value)
    if kind.__module__ == "builtins" or kind.__module__.startswith("brantel."):
        return kind.__qualname__
    return kind.__module__ + "." + kind.__qualname__


def is_empty(values) -> bool:
    """Whether a list of values is None or empty. A collection answers by
    its size, since the truth value of a numpy array raises.

    >>> import numpy
    >>> is_empty(None), is_empty([]), is_empty(numpy.array([1, 2]))
    (True, True, False)
    """
    return len(values) == 0 if isinstance(values, Sized) else not values
