import numpy as np
import pytest

from brantel.running.parsing import CastingTag, ModelTag, StandardTag, Tag


@pytest.mark.parametrize("type_, serial, dtype, raw, value", [
    (int, "int", np.dtype("int64"), " 42 ", 42),
    (float, "float", np.dtype("float64"), "1.25", 1.25),
    (str, "str", np.dtype("O"), "abc", "abc"),
    (None, None, np.dtype("O"), ["kept", "as is"], ["kept", "as is"]),
])
def test_casting_tag_kinds(type_, serial, dtype, raw, value):
    tag = CastingTag(type_)
    assert tag.serialize() == serial
    assert tag.numpy_type() == dtype
    assert tag.cast(raw) == value
    assert CastingTag.deserialize(serial).type is type_


def test_casting_tag_refuses_subclasses_and_reads_unknown_names_as_no_conversion():
    with pytest.raises(TypeError, match=r"^unexpected type <class 'bool'>$"):
        CastingTag(bool)
    for name in ("bytes", None):
        assert CastingTag.deserialize(name).serialize() is None


def test_standard_tag_search_and_conversion():
    cost = StandardTag(r"^o\s+(\d+)", True, False, int)
    assert cost.match("o 13") == 13
    assert cost.match("c o 13") is None
    assert cost.match("o -5") is None
    assert StandardTag(r"s\s+([A-Za-z]+)", False, False, None).match("xs OK") == "OK"
    assert StandardTag(r"(a)|(b)", False, False, str).match("b") == "None"
    with pytest.raises(ValueError):
        StandardTag(r"o (\S+)", False, False, int).match("o 1.5")


@pytest.mark.parametrize("expression, timestamp, type_, error, message", [
    ("abc", False, None, ValueError, "Regex must have at least one group"),
    ("(", False, None, ValueError, "Invalid regex"),
    (12, False, None, ValueError, "Invalid regex"),
    ("(a{99999999999})", False, None, ValueError, "Invalid regex"),
    ("(a)", False, bool, TypeError, "unexpected type <class 'bool'>"),
    ("(a)", "both", None, ValueError, "Unexpected timestamp both, expected True, False, 'cpu' or 'wall'"),
    # The expression is checked before the type, and the type before the timestamp.
    ("abc", "both", bool, ValueError, "Regex must have at least one group"),
    ("(a)", "both", bool, TypeError, "unexpected type <class 'bool'>"),
])
def test_standard_tag_construction_errors(expression, timestamp, type_, error, message):
    with pytest.raises(error) as raised:
        StandardTag(expression, timestamp, False, type_)
    assert str(raised.value) == message


@pytest.mark.parametrize("timestamp", [True, False, "cpu", "wall", 1, 0])
def test_standard_tag_accepts_timestamps_as_given(timestamp):
    assert StandardTag("(a)", timestamp, False, None).timestamp is timestamp


def test_standard_tag_round_trip_revalidates():
    tag = StandardTag(r"^c\s+(\d+\.\d+)", "cpu", True, float)
    d = tag.serialize()
    assert d == {"expression": r"^c\s+(\d+\.\d+)", "timestamp": "cpu",
                 "save_history": True, "casting_tag": "float"}
    assert list(d) == ["expression", "timestamp", "save_history", "casting_tag"]
    back = Tag.deserialize(d)
    assert isinstance(back, StandardTag) and back.serialize() == d
    assert back.match("c 2.5") == 2.5
    with pytest.raises(ValueError, match="Invalid regex"):
        Tag.deserialize(dict(d, expression="("))
    with pytest.raises(KeyError):
        Tag.deserialize({"expression": "(a)", "timestamp": False, "save_history": False})


def test_standard_model_spread_over_lines_is_one_list():
    tag = ModelTag("standard", False, False)
    first = tag.match("v 1 -2 3")
    assert first == [1, -2, 3] and tag.model_carry is first
    assert tag.match("c a comment") is None
    last = tag.match("v -4 0")
    assert last is first and last == [1, -2, 3, -4]
    assert tag.model_carry is None
    assert tag.match("v 1 2 0 5") == [1, 2] and tag.model_carry is None


@pytest.mark.parametrize("line", ["V 1 0", " v 1 0", "v\t1 0", "vv 1 0", ""])
def test_only_lines_starting_with_v_blank_are_model_lines(line):
    assert ModelTag("standard", False, False).match(line) is None


def test_standard_model_bad_element_keeps_earlier_literals_and_state():
    tag = ModelTag("standard", False, False)
    with pytest.raises(ValueError):
        tag.match("v 1  2")
    assert tag.model_carry is None
    opened = tag.match("v 5")
    with pytest.raises(ValueError):
        tag.match("v 6 x 7")
    assert tag.model_carry is opened and opened == [5, 6]
    with pytest.raises(ValueError):
        ModelTag("standard", False, False).match("v ")


def test_binary_models():
    tag = ModelTag("binary", False, False)
    first = tag.match("v 1010")
    assert first == [1, -2, 3, -4]
    second = tag.match("v 10x1")
    assert second == [1, -2] and second is not first
    assert tag.model_carry is None


def test_binary_line_extends_an_open_standard_model():
    tag = ModelTag("auto", False, False)
    opened = tag.match("v 1 2")
    assert tag.match("v 011") is opened
    assert opened == [1, 2, -1, 2, 3] and tag.model_carry is opened


@pytest.mark.parametrize("line, model, left_open", [
    ("v 1 -2 3 0", [1, -2, 3], False),
    ("v 12 -13", [12, -13], True),
    ("v 0110", [-1, 2, 3, -4], False),
    ("v 1", [1], True),
    ("v 0", [], False),
])
def test_auto_format_choice(line, model, left_open):
    tag = ModelTag("auto", True, False)
    assert tag.match(line) == model
    assert (tag.model_carry is not None) == left_open


def test_model_tag_format_error_and_round_trip_is_idle():
    with pytest.raises(ValueError, match=r"^Unexpected model_format other$"):
        ModelTag("other", False, False)
    tag = ModelTag("binary", "wall", True)
    tag.model_format = "standard"
    tag.match("v 1 2")
    d = tag.serialize()
    assert d == {"_special_tag_imp": "model_tag", "model_format": "standard",
                 "timestamp": "wall", "save_history": True}
    back = Tag.deserialize(d)
    assert isinstance(back, ModelTag) and back.model_carry is None
    assert back.numpy_type() == np.dtype("O")


def test_tag_dispatch_errors():
    with pytest.raises(ValueError, match=r"^Unexpected tag x$"):
        Tag.deserialize({"_special_tag_imp": "x"})
    with pytest.raises(TypeError):
        Tag()

    class Incomplete(Tag):
        def match(self, line):
            return None

    with pytest.raises(TypeError):
        Incomplete()
