import random
from collections import OrderedDict

import pytest

from brantel.tuning import (Int, Real, Bool, Categorical, Dict, Choice, Condition, NAMESPACE_SEPARATOR,
                            config_flatten, constraints_flatten, config_str_to_dict, merge_dict_rec,
                            get_params_as_obj)
from brantel.tuning.basis import _config_flatten, _constraints_flatten, _check_if_terminal, _merged_config_str_to_dict


def worked_example(n: Int(0, 9, 4),
                   algo: Choice(Int(0, 5, 1), Dict({"p": Real(0.0, 1.0, 0.5), "q": Categorical("x", "y", default="x")}),
                                default=Int(0, 5, 1))):
    return n, algo


def nested_choices(c: Choice(Int(0, 3, 0),
                             Choice(Bool(True), Int(1, 2, 1), default=Bool(True)),
                             default=Int(0, 3, 0))):
    return c


class TestFlattening:
    def test_separator(self):
        assert NAMESPACE_SEPARATOR == ":SEP:"

    def test_worked_example_names(self):
        flat = config_flatten(worked_example)
        assert list(flat) == ["n", "algo:SEP:choice", "algo:SEP:option0",
                              "algo:SEP:option1:SEP:p", "algo:SEP:option1:SEP:q"]
        assert flat["algo:SEP:choice"] == {"type": "categorical", "domain": ["0", "1"], "default": "0"}

    def test_worked_example_conditions(self):
        assert constraints_flatten(worked_example, "0") == [
            ("0:SEP:algo:SEP:option0", "0:SEP:algo:SEP:choice", "0"),
            ("0:SEP:algo:SEP:option1:SEP:p", "0:SEP:algo:SEP:choice", "1"),
            ("0:SEP:algo:SEP:option1:SEP:q", "0:SEP:algo:SEP:choice", "1")]

    def test_conditions_name_flat_leaves(self):
        flat = config_flatten(nested_choices)
        for condition in constraints_flatten(nested_choices, "3"):
            assert isinstance(condition, Condition)
            assert condition.child[len("3:SEP:"):] in flat
            assert condition.param[len("3:SEP:"):] in flat

    def test_choice_inside_choice(self):
        conditions = constraints_flatten(nested_choices, "")
        inner = ":SEP:c:SEP:option1"
        assert conditions == [
            (":SEP:c:SEP:option0", ":SEP:c:SEP:choice", "0"),
            (inner + ":SEP:choice", ":SEP:c:SEP:choice", "1"),
            (inner + ":SEP:option0", ":SEP:c:SEP:choice", "1"),
            (inner + ":SEP:option1", ":SEP:c:SEP:choice", "1"),
            (inner + ":SEP:option0", inner + ":SEP:choice", "0"),
            (inner + ":SEP:option1", inner + ":SEP:choice", "1")]

    def test_target_without_parameters(self):
        def plain(a, b=2):
            return a
        assert config_flatten(plain) == {} and constraints_flatten(plain, "0") == []

    def test_empty_group_option_gets_no_condition(self):
        def fn(c: Choice(Int(0, 1, 0), Dict({}), default=Int(0, 1, 0))):
            return c
        assert list(config_flatten(fn)) == ["c:SEP:choice", "c:SEP:option0"]
        assert constraints_flatten(fn, "0") == [("0:SEP:c:SEP:option0", "0:SEP:c:SEP:choice", "0")]

    def test_group_order_is_insertion_order(self):
        def fn(d: Dict({"z": Int(0, 1, 0), "a": Int(0, 1, 1)})):
            return d
        assert list(config_flatten(fn)) == ["d:SEP:z", "d:SEP:a"]

    def test_workers(self):
        leaf = {"type": "integer", "domain": [0, 1], "default": None}
        assert _config_flatten(leaf, []) == {"": leaf}
        assert _constraints_flatten({}, None, ["0"]) == []
        assert _constraints_flatten({"___self": [("nobody", "choice", "0")], "a": {}},
                                    {"a": leaf}, ["0"]) == []
        with pytest.raises(ValueError) as error:
            _constraints_flatten({"a": {}, "b": {}}, {"a": leaf}, ["0", "g"])
        assert str(error.value) == ("Got namespace constraint for b, but it was not available in the "
                                    "parameters. Stack: ['0', 'g']")

    @pytest.mark.parametrize("candidate, expected", [
        ({"type": "integer", "domain": [0, 1], "default": None}, True),
        ({"type": "integer", "domain": (0, 1), "default": 0}, True),
        ({"type": 1, "domain": [0, 1], "default": 0}, False),
        ({"type": "integer", "domain": "01", "default": 0}, False),
        ({"type": "integer", "domain": [0, 1]}, False),
        ({"type": "integer", "domain": [0, 1], "default": 0, "extra": 1}, False),
    ])
    def test_leaf_test(self, candidate, expected):
        assert _check_if_terminal(candidate) is expected


class TestConfigStrToDict:
    def test_worked_example_order(self):
        nested = config_str_to_dict({"n": 3, "algo:SEP:choice": "1", "algo:SEP:option0": 0,
                                     "algo:SEP:option1:SEP:p": 0.5, "algo:SEP:option1:SEP:q": "x"})
        assert nested == {"n": 3, "algo": {"option1": {"q": "x", "p": 0.5}, "option0": 0, "choice": "1"}}
        assert list(nested["algo"]) == ["option1", "option0", "choice"]
        assert list(nested["algo"]["option1"]) == ["q", "p"]

    @pytest.mark.parametrize("flat, nested", [
        ({}, {}),
        ({"b": 1, "a": 2}, {"b": 1, "a": 2}),
        ({"a:SEP:": 1}, {"a": {"": 1}}),
        ({":SEP:a": 1}, {"": {"a": 1}}),
        ({"a:SEP:b:SEP:c": 1}, {"a": {"b": {"c": 1}}}),
        (OrderedDict([("a", 1)]), {"a": 1}),
    ])
    def test_nesting(self, flat, nested):
        result = config_str_to_dict(flat)
        assert result == nested and type(result) is dict

    def test_plain_group_value_is_merged_not_changed(self):
        given = {"b": 1}
        assert config_str_to_dict({"a": given, "a:SEP:c": 2}) == {"a": {"c": 2, "b": 1}}
        assert given == {"b": 1}

    @pytest.mark.parametrize("flat, error, message", [
        ([("a", 1)], TypeError, "^Argument config should be a dict$"),
        ({"a:SEP:b": 1, "a": 2}, ValueError, "^Unexpected nested configuration$"),
        ({"a": 1, "a:SEP:b": 2}, TypeError, "merge_dict_rec expects dictionaries"),
    ])
    def test_errors(self, flat, error, message):
        with pytest.raises(error, match=message):
            config_str_to_dict(flat)

    def test_defaults_round_trip(self):
        defaults = {name: leaf["default"] for name, leaf in config_flatten(worked_example).items()}
        nested = config_str_to_dict(defaults)
        assert nested["n"] == 4
        assert nested["algo"] == {"option1": {"q": "x", "p": 0.5}, "option0": 1, "choice": "0"}


    def test_same_groups_and_errors_as_merging_name_by_name(self):
        # Names of one to four parts over few words, so that groups are
        # shared and names clash with groups at every depth.
        rng = random.Random(3)
        words = ["a", "b", ""]
        for _ in range(2000):
            flat = {}
            for _ in range(rng.randint(0, 7)):
                name = ":SEP:".join(rng.choice(words) for _ in range(rng.randint(1, 4)))
                flat[name] = rng.choice([1, "x", None, 2.5, True])
            try:
                expected = _merged_config_str_to_dict(flat)
            except (TypeError, ValueError) as error:
                with pytest.raises(type(error)) as raised:
                    config_str_to_dict(flat)
                assert str(raised.value) == str(error)
                continue
            assert _ordered(config_str_to_dict(flat)) == _ordered(expected)


def _ordered(nested):
    """The nesting with the order of every group."""
    if not isinstance(nested, dict):
        return nested
    return [(name, _ordered(value)) for name, value in nested.items()]

class TestMerge:
    def test_merge(self):
        assert merge_dict_rec({}, {}) == {}
        a = {"x": {"p": 1}}
        merged = merge_dict_rec(a, {"x": {"q": 2}, "y": 3})
        assert merged == {"x": {"p": 1, "q": 2}, "y": 3}
        assert a == {"x": {"p": 1}}

    def test_clash_of_non_dicts(self):
        with pytest.raises(TypeError) as error:
            merge_dict_rec({"x": 1}, {"x": 2})
        assert str(error.value) == "merge_dict_rec expects dictionaries, but found (<class 'int'>, <class 'int'>)"


class TestParamsAsObj:
    def test_native_record(self):
        record = {"params": {"a": {"type": "integer", "domain": [0, 5], "default": 1},
                             "b": {"type": "integer", "domain": [1, 9], "default": 9}},
                  "ignored": 5}
        assert get_params_as_obj(record) == {"a": Int(0, 5, 1), "b": Int(1, 9, 9)}

    def test_choice_group_is_rebuilt(self):
        first, second = Int(0, 4, 2), Bool(False)
        described = Choice(first, second, default=Bool(False))
        rebuilt = get_params_as_obj({"c": described.get_params()})["c"]
        assert rebuilt == described and rebuilt.default == second

    def test_params_key_only_unwraps_first_group(self):
        choice_params = Choice(Int(0, 1, 0), default=Int(0, 1, 0)).get_params()
        scalar = {"type": "bool", "domain": ["True", "False"], "default": True}
        rebuilt = get_params_as_obj({"x": scalar, "params": choice_params})
        assert rebuilt == {"x": Bool(True), "params": Choice(Int(0, 1, 0))}

    def test_parameter_object_kept(self):
        param = Real(0, 1, 0.5)
        assert get_params_as_obj({"r": param})["r"] is param

    def test_unknown_type(self):
        with pytest.raises(KeyError, match="ordinal"):
            get_params_as_obj({"o": {"type": "ordinal", "domain": ["a"], "default": "a"}})
