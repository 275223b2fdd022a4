"""Applying the filters of a parsing info to the lines of one output.

Under a time-stamping enforcer every output line starts with a stamp
"CPU/WALL<TAB>" (seconds, CPU time of the whole process tree first); the
stamp is taken off before the filters see the line and gives the run time of
the values found on it.
"""
import re

_STAMP = re.compile(r"^(\d+(?:\.\d*)?)/(\d+(?:\.\d*)?)\t")
_TIME_TYPES = ("cpu", "wall")
_SCALES = {"s": 1, "ms": 1000}


def seconds_in(time_scale):
    """How many of the unit `time_scale` ("s", "ms"; None for "s") make a
    second.

    >>> seconds_in("ms")
    1000
    """
    if time_scale is None:
        time_scale = "s"
    if time_scale not in _SCALES:
        raise ValueError("Unknown time scale " + str(time_scale) + ", expected 's' or 'ms'")
    return _SCALES[time_scale]


def without_stamp(line):
    """The line as the program wrote it, without the stamp a time-stamping
    enforcer put before it."""
    stamp = _STAMP.match(line)
    return line if stamp is None else line[stamp.end():]


def _fresh_tag(tag):
    # A model left open by an output cut short mid-model must not run into
    # the next output, so every output starts with idle model tags.
    from brantel.running.parsing import ModelTag
    if isinstance(tag, ModelTag):
        return ModelTag(tag.model_format, tag.timestamp, tag.save_history)
    return tag


def _records_time(tag, time_type):
    return tag.timestamp in (True, time_type)


class GeneralParser:
    """The line parser of one output.

    `timestamp` true says that the lines carry time stamps; `time_types`
    ("cpu", "wall") names the run times kept for the values of time-stamped
    filters, in the unit `time_scale` ("s" or "ms"). Once every line went
    through `process_line`, `parsed` maps each filter name to its value
    (None when nothing matched; a list of all values for a filter with
    history) and each kept run time to "<type>_time_<filter name>".
    """

    def __init__(self, parsing_info, timestamp=None, time_types=None, time_scale="s"):
        self.tags = {name: _fresh_tag(tag) for name, tag in parsing_info.tags.items()}
        self.timestamp = timestamp
        self.time_types = tuple(time_types) if time_types else ()
        for time_type in self.time_types:
            if time_type not in _TIME_TYPES:
                raise ValueError("Unknown time type " + str(time_type)
                                 + ", expected 'cpu' or 'wall'")
        self._scale = seconds_in(time_scale)
        self.parsed = {}
        for name, tag in self.tags.items():
            self.parsed[name] = None
            for time_type in self._timed_types(tag):
                self.parsed[time_type + "_time_" + name] = None

    def _timed_types(self, tag):
        if not tag.timestamp or tag.save_history:
            return ()
        return [t for t in self.time_types if _records_time(tag, t)]

    def _split_stamp(self, line):
        if self.timestamp:
            stamp = _STAMP.match(line)
            if stamp is not None:
                times = {"cpu": float(stamp.group(1)) * self._scale,
                         "wall": float(stamp.group(2)) * self._scale}
                return line[stamp.end():], times
        return line, None

    def process_line(self, line):
        line, times = self._split_stamp(line)
        for name, tag in self.tags.items():
            value = tag.match(line)
            if value is None:
                continue
            if tag.save_history:
                history = self.parsed[name]
                if history is None:
                    self.parsed[name] = history = []
                history.append(value)
                continue
            self.parsed[name] = value
            for time_type in self._timed_types(tag):
                self.parsed[time_type + "_time_" + name] = None if times is None else times[time_type]


def general_parser(path, parsing_info, timestamp=None, time_types=None, time_scale="s"):
    """Parses the file at `path` line by line; see `GeneralParser`."""
    parser = GeneralParser(parsing_info, timestamp, time_types, time_scale)
    with open(path, "r", encoding="utf-8", errors="replace") as output:
        for number, line in enumerate(output, start=1):
            try:
                parser.process_line(line.rstrip("\n"))
            except ValueError as error:
                # A last line without its line feed is what a program killed
                # while writing leaves: it is cut, not malformed, and the
                # values read before it stand.
                if not line.endswith("\n"):
                    break
                raise ValueError("{} (file {}, line {})".format(error, path, number)) from error
    return parser.parsed
