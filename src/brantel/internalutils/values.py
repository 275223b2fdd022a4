"""Readers of the raw values that users write for settings and limits."""
import math
import re

_TRUE_WORDS = frozenset(("true", "t", "yes", "y", "on", "1"))
_FALSE_WORDS = frozenset(("false", "f", "no", "n", "off", "0"))

_QUANTITY = re.compile(r"^\s*(\d+(?:\.\d*)?|\.\d+)\s*([A-Za-z]*)\s*$")

_SECONDS_PER_UNIT = {"": 1, "s": 1, "m": 60, "h": 3600}
_TIME_FORMS = "a number of seconds, or a number followed by s, m or h, such as '5m'"

# Memory limits are counted in megabytes of 2**20 bytes.
_MEGABYTES_PER_UNIT = {"": 1, "k": 1 / 1024, "kb": 1 / 1024, "kib": 1 / 1024,
                       "m": 1, "mb": 1, "mib": 1,
                       "g": 1024, "gb": 1024, "gib": 1024}
_MEMORY_FORMS = "a number of megabytes, or a number followed by K, M or G, such as '4G'"


def parse_bool(value) -> bool:
    """Truth value of a setting written as a Boolean, 0 or 1, or a word."""
    if isinstance(value, bool):
        return value
    if isinstance(value, int) and value in (0, 1):
        return bool(value)
    if isinstance(value, str):
        word = value.strip().lower()
        if word in _TRUE_WORDS:
            return True
        if word in _FALSE_WORDS:
            return False
    raise ValueError("Cannot read " + repr(value) + " as a Boolean value")


def _plain(number):
    return int(number) if float(number).is_integer() else number


def _parse_quantity(raw, units, kind, forms):
    if isinstance(raw, bool) or not isinstance(raw, (int, float, str)):
        raise TypeError("Unexpected " + kind + " limit " + repr(raw))
    value = raw
    if isinstance(raw, str):
        match = _QUANTITY.match(raw)
        factor = units.get(match.group(2).lower()) if match else None
        value = math.nan if factor is None else float(match.group(1)) * factor
    # An int stays exact at any size: converted to a float, 10**400 would
    # not fit. Four hundred digits read as a float are infinite, no limit a
    # number given as such may be.
    if value < 0 or (isinstance(value, float) and not math.isfinite(value)):
        raise ValueError("Invalid " + kind + " limit " + repr(raw) + ": a limit is " + forms)
    return value if isinstance(value, int) else _plain(value)


def none_parse_time_units(raw):
    """None for None, else the time limit in seconds (units s, m and h)."""
    if raw is None:
        return None
    return _parse_quantity(raw, _SECONDS_PER_UNIT, "time", _TIME_FORMS)


def none_parse_mem_units(raw):
    """None for None, else the memory limit in megabytes (units K, M and G)."""
    if raw is None:
        return None
    return _parse_quantity(raw, _MEGABYTES_PER_UNIT, "memory", _MEMORY_FORMS)
