"""A reader of "params.pcs" that takes each line the way the Java releases of
SMAC do, so that a test can see what they would search:

- a line with "|" is a condition, and its only operator is "in" with the
  values between braces;
- a line with two "[" is a number range, an integer only when an "i" follows
  the default; any word between the name and the range is passed over;
- any other line with braces is a categorical;
- values and defaults are taken as written, quotes included, only trimmed.
"""


class Unreadable(ValueError):
    pass


def _name(line):
    ends = [position for position in (line.find(mark) for mark in " |{[") if position >= 0]
    return line[:min(ends)].strip()


def _between(line, opening, closing, start=0):
    first = line.index(opening, start) + 1
    return line[first:line.index(closing, first)], line.index(closing, first)


def _values(line):
    inside, _ = _between(line, "{", "}")
    return [value.strip() for value in inside.split(",")]


def read_classic_pcs(text):
    """(parameters, conditions): name to (kind, domain, default), and child
    to (parent, values)."""
    parameters, conditions = {}, {}
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if "|" in line:
            child = _name(line)
            rest = line[line.index("|") + 1:].strip()
            parent = _name(rest)
            if " in " not in rest[len(parent):] + " ":
                raise Unreadable("Unknown or missing operator in line: " + line)
            conditions[child] = (parent, _values(line))
        elif line.count("[") >= 2:
            bounds, end = _between(line, "[", "]")
            default, end = _between(line, "[", "]", end)
            modifiers = line[end + 1:].strip()
            if modifiers not in ("", "i", "l", "il", "li"):
                raise Unreadable("Unknown or duplicate modifier(s): " + modifiers)
            low, high = (float(bound) for bound in bounds.split(","))
            kind = "integer" if "i" in modifiers else "real"
            parameters[_name(line)] = (kind, [low, high], float(default))
        elif "{" in line:
            default, _ = _between(line, "[", "]")
            parameters[_name(line)] = ("categorical", _values(line), default.strip())
        else:
            raise Unreadable("Cannot parse the following line:" + line)
    return parameters, conditions
