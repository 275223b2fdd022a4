import json

import pytest

from brantel.running import ParsingInfo
from brantel.running.parsing import ModelTag, StandardTag

MAXSAT_STANDARD = {
    "sat": {"expression": r"^s\s+([A-Za-z]+)", "timestamp": True,
            "save_history": False, "casting_tag": None},
    "cost": {"expression": r"^o\s+(\d+)", "timestamp": True,
             "save_history": False, "casting_tag": "int"},
    "model": {"_special_tag_imp": "model_tag", "model_format": "standard",
              "timestamp": True, "save_history": False},
}


def test_maxsat_template_serializes_to_its_dictionary():
    d = ParsingInfo.from_template("maxsat", "standard").serialize()
    assert d == MAXSAT_STANDARD
    assert list(d) == ["sat", "cost", "model"]
    assert json.loads(json.dumps(d)) == d


@pytest.mark.parametrize("output_format, model_format, names", [
    (None, None, []),
    ("sat", None, ["sat"]),
    (None, "auto", ["model"]),
    ("maxsat", "binary", ["sat", "cost", "model"]),
])
def test_template_filters(output_format, model_format, names):
    assert list(ParsingInfo.from_template(output_format, model_format).tags) == names


@pytest.mark.parametrize("output_format, model_format, message", [
    ("smt", None, "Unknown output_format smt"),
    ("sat", "hex", "Unknown model_format hex"),
    ("smt", "hex", "Unknown output_format smt"),
])
def test_template_errors(output_format, model_format, message):
    with pytest.raises(ValueError) as raised:
        ParsingInfo.from_template(output_format, model_format)
    assert str(raised.value) == message


def test_template_values_from_solver_lines():
    tags = ParsingInfo.from_template("maxsat", "standard").tags
    assert tags["sat"].match("s OPTIMUM FOUND") == "OPTIMUM"
    assert tags["sat"].match("s SATISFIABLE") == "SATISFIABLE"
    assert tags["cost"].match("o 13") == 13


def test_add_filter_replaces_in_place_and_failures_store_nothing():
    info = ParsingInfo()
    info.add_filter("a", r"a=(\d+)", cast_to=int)
    info.add_filter("b", r"b=(\w+)", cast_to=str)
    info.add_filter("a", r"A=(\d+)", timestamp="cpu")
    assert list(info.serialize()) == ["a", "b"]
    assert info.serialize()["a"]["expression"] == r"A=(\d+)"
    before = info.serialize()
    with pytest.raises(ValueError, match="Regex must have at least one group"):
        info.add_filter("c", "abc")
    with pytest.raises(TypeError, match=r"unexpected type <class 'bool'>"):
        info.add_filter("c", "(c)", cast_to=bool)
    assert info.serialize() == before


def test_deserialize_round_trip_and_errors():
    info = ParsingInfo.deserialize(MAXSAT_STANDARD)
    assert info.serialize() == MAXSAT_STANDARD
    assert isinstance(info.tags["model"], ModelTag)
    lenient = ParsingInfo.deserialize({"x": {"expression": "(x)", "timestamp": False,
                                             "save_history": False, "casting_tag": "complex",
                                             "ignored": 1}})
    assert lenient.serialize()["x"]["casting_tag"] is None
    with pytest.raises(KeyError):
        ParsingInfo.deserialize({"x": {"expression": "(x)", "timestamp": False, "save_history": False}})
    with pytest.raises(ValueError, match="Unexpected model_format hex"):
        ParsingInfo.deserialize({"m": {"_special_tag_imp": "model_tag", "model_format": "hex",
                                       "timestamp": True, "save_history": False}})


def test_copy_is_idle_while_merge_shares_the_other_tags():
    info = ParsingInfo.from_template("sat", "standard")
    info.tags["model"].match("v 1 2")
    copied = info.copy()
    assert copied.tags["model"] is not info.tags["model"]
    assert copied.tags["model"].model_carry is None
    copied.add_filter("extra", "(e)")
    assert "extra" not in info.tags

    mine = ParsingInfo.from_template("sat", None)
    mine.add_filter("own", "(o)")
    merged = mine.merge_with(info)
    assert list(merged.tags) == ["sat", "own", "model"]
    assert merged.tags["sat"] is info.tags["sat"]
    assert mine.tags["sat"] is not info.tags["sat"]
    assert merged.tags["own"] is not mine.tags["own"]
    assert merged.tags["model"].model_carry == [1, 2]
    with pytest.raises(AttributeError):
        mine.merge_with({})


def test_any_tag_object_can_be_added():
    info = ParsingInfo()
    tag = StandardTag("(x)", False, False, None)
    info._add_filter_obj("x", tag)
    assert info.tags["x"] is tag
