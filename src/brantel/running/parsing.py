"""Tag rules that turn the text output of a run into named values."""
from abc import ABC, abstractmethod
from typing import Optional, Type, Union
import re


class CastingTag:
    """The conversion of a matched text: int, float, str or none."""

    def __init__(self, type_):
        if not (type_ is None or type_ == int or type_ == float or type_ == str):
            raise TypeError("unexpected type " + str(type_))
        self.type = type_

    def serialize(self):
        if self.type is None:
            return None
        if self.type == int:
            return "int"
        if self.type == float:
            return "float"
        return "str"

    def numpy_type(self):
        # numpy is loaded only by the results tables: every run of a black
        # box reads its runsolver report through these tags.
        import numpy as np
        if self.type is None:
            return np.dtype("O")
        if self.type == int:
            return np.dtype("int64")
        if self.type == float:
            return np.dtype("float64")
        return np.dtype("O")

    def cast(self, e):
        if self.type is None:
            return e
        return self.type(e)

    @staticmethod
    def deserialize(type):
        if type == "int":
            return CastingTag(int)
        if type == "float":
            return CastingTag(float)
        if type == "str":
            return CastingTag(str)
        return CastingTag(None)


class Tag(ABC):
    """A rule applied to one output line at a time."""

    @abstractmethod
    def serialize(self):
        pass

    @abstractmethod
    def match(self, line):
        pass

    def numpy_type(self):
        import numpy as np
        return np.dtype("O")

    @staticmethod
    def deserialize(d):
        kind = d.get("_special_tag_imp", None)
        if kind is None:
            return StandardTag.deserialize(d)
        if kind == "model_tag":
            return ModelTag.deserialize(d)
        raise ValueError("Unexpected tag " + str(kind))


class StandardTag(Tag):
    """A regular expression whose first group, converted, is the value."""

    def __init__(self, expression, timestamp, save_history, type):
        try:
            compiled = re.compile(expression)
        except Exception as error:
            raise ValueError("Invalid regex") from error
        if compiled.groups < 1:
            raise ValueError("Regex must have at least one group")
        self._expression = expression
        self._compiled = compiled
        self._type = CastingTag(type)
        if timestamp not in (True, False, "cpu", "wall"):
            raise ValueError("Unexpected timestamp " + str(timestamp)
                             + ", expected True, False, 'cpu' or 'wall'")
        self.timestamp = timestamp
        self.save_history = save_history

    def numpy_type(self):
        return self._type.numpy_type()

    def serialize(self):
        return {
            "expression": self._expression,
            "timestamp": self.timestamp,
            "save_history": self.save_history,
            "casting_tag": self._type.serialize(),
        }

    def match(self, line):
        found = self._compiled.search(line)
        if found is None:
            return None
        return self._type.cast(found.group(1))

    @staticmethod
    def deserialize(d):
        tag = StandardTag(d["expression"], d["timestamp"], d["save_history"], None)
        tag._type = CastingTag.deserialize(d["casting_tag"])
        return tag


class ModelTag(Tag):
    """Reads the "v " model lines of a SAT solver into a list of literals."""

    _MODEL_FORMATS = ("standard", "binary", "auto")

    def __init__(self, model_format, timestamp, save_history):
        if model_format not in self._MODEL_FORMATS:
            raise ValueError("Unexpected model_format " + str(model_format))
        self.timestamp = timestamp
        self.save_history = save_history
        self.model_format = model_format
        self.model_carry = None

    @staticmethod
    def _reads_binary(payload):
        # Standard models are integers separated by blanks; a single run of
        # ones and zeros longer than one character can only be a binary model.
        return len(payload) > 1 and set(payload) <= {"0", "1"}

    def _read_standard(self, payload, model):
        for element in payload.split(" "):
            literal = int(element)
            if literal == 0:
                self.model_carry = None
                return model
            model.append(literal)
        self.model_carry = model
        return model

    @staticmethod
    def _read_binary(payload, model):
        for position, character in enumerate(payload, start=1):
            if character == "1":
                model.append(position)
            elif character == "0":
                model.append(-position)
            else:
                break
        return model

    def match(self, line):
        if not line.startswith("v "):
            return None
        payload = line[2:].strip()
        model = [] if self.model_carry is None else self.model_carry
        model_format = self.model_format
        if model_format == "auto":
            model_format = "binary" if self._reads_binary(payload) else "standard"
        if model_format == "binary":
            return self._read_binary(payload, model)
        return self._read_standard(payload, model)

    def serialize(self):
        return {
            "_special_tag_imp": "model_tag",
            "model_format": self.model_format,
            "timestamp": self.timestamp,
            "save_history": self.save_history,
        }

    @staticmethod
    def deserialize(d):
        return ModelTag(d["model_format"], d["timestamp"], d["save_history"])


class ParsingInfo:
    """Creates a blank Parsing Info with no parsing tags.
    """

    _FROM_TEMPLATE_OUTPUT_FORMATS = (None, "sat", "maxsat")
    _FROM_TEMPLATE_MODEL_FORMATS = (None, "standard", "binary", "auto")

    def __init__(self):
        self.tags = {}

    @staticmethod
    def from_template(output_format: str = None, model_format: str = None) -> "ParsingInfo":
        """The usual filters of SAT and MaxSAT solvers.

        :param output_format: None, "sat" (the status line, filter "sat") or
            "maxsat" (the status line and the cost lines, filter "cost").
        :param model_format: None (models are not read), "standard",
            "binary" or "auto" (filter "model").
        """
        if output_format not in ParsingInfo._FROM_TEMPLATE_OUTPUT_FORMATS:
            raise ValueError("Unknown output_format " + str(output_format))
        if model_format not in ParsingInfo._FROM_TEMPLATE_MODEL_FORMATS:
            raise ValueError("Unknown model_format " + str(model_format))
        parsing_info = ParsingInfo()
        if output_format is not None:
            parsing_info.add_filter("sat", r"^s\s+([A-Za-z]+)", timestamp=True)
        if output_format == "maxsat":
            parsing_info.add_filter("cost", r"^o\s+(\d+)", timestamp=True, cast_to=int)
        if model_format is not None:
            parsing_info._add_filter_obj("model", ModelTag(model_format, True, False))
        return parsing_info

    def _add_filter_obj(self, name, tag):
        self.tags[name] = tag

    def add_filter(self, name: str, expression: str, timestamp: bool = False,
                   save_history: bool = False,
                   cast_to: Optional[Union[Type[int], Type[float]]] = None):
        """Adds (or replaces) the regular-expression filter `name`.

        :param name: the key of the parsed value.
        :param expression: a regular expression with at least one group; the
            text of the first group is the value.
        :param timestamp: True, False, "cpu" or "wall": which run times of the
            value are recorded.
        :param save_history: keep every value found instead of the last one.
        :param cast_to: int, float, str or None: the conversion of the value.
        """
        self._add_filter_obj(name, StandardTag(expression, timestamp, save_history, cast_to))

    def serialize(self):
        return {name: tag.serialize() for name, tag in self.tags.items()}

    @staticmethod
    def deserialize(d):
        parsing_info = ParsingInfo()
        for name, tag in d.items():
            parsing_info._add_filter_obj(name, Tag.deserialize(tag))
        return parsing_info

    def copy(self):
        return ParsingInfo.deserialize(self.serialize())

    def merge_with(self, other):
        merged = self.copy()
        for name, tag in other.tags.items():
            merged._add_filter_obj(name, tag)
        return merged
