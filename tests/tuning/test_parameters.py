import pytest

from brantel.tuning import Int, Real, Bool, Categorical, Dict, Choice, Condition
from brantel.tuning.basis import _PARAMS_TO_OBJ


class TestScalarKinds:
    def test_published_params_dicts(self):
        assert Int(0, 10, 3).get_params() == {"type": "integer", "domain": [0, 10], "default": 3}
        assert Real(0.1, 4.8, 1.0).get_params() == {"type": "real", "domain": [0.1, 4.8], "default": 1.0}
        assert Bool(False).get_params() == {"type": "bool", "domain": ["True", "False"], "default": False}
        assert Categorical("b", "a", "a", default="a").get_params() == {
            "type": "categorical", "domain": ["b", "a", "a"], "default": "a"}
        assert list(Int(0, 1, 0).get_params()) == ["type", "domain", "default"]

    def test_missing_default_refused_only_by_get_params(self):
        with pytest.raises(ValueError, match="^Parameter: Int should have a default value$"):
            Int(0, 10).get_params()
        assert Int(0, 10).get_params_dict() == {"type": "integer", "domain": [0, 10], "default": None}

    @pytest.mark.parametrize("make, message", [
        (lambda: Int(0, 10, 11), "Default parameter value: 11 is not in the accepted domain for Int"),
        (lambda: Int(10, 0, 5), "Default parameter value: 5 is not in the accepted domain for Int"),
        (lambda: Real(0, 1, 2.5), "Default parameter value: 2.5 is not in the accepted domain for Real"),
        (lambda: Bool(1), "Default parameter value: 1 is not in the accepted domain for Bool"),
        (lambda: Categorical("a", "b", default="c"),
         "Default parameter value: c is not in the accepted domain for Categorical"),
        (lambda: Categorical(), "Categoricals are not allowed without options"),
        (lambda: Categorical("a", 1), "Categorical can only have strings as options"),
    ])
    def test_constructor_errors(self, make, message):
        with pytest.raises(ValueError) as error:
            make()
        assert str(error.value) == message

    @pytest.mark.parametrize("param, item, expected", [
        (Int(0, 10), 0, True), (Int(0, 10), 10, True), (Int(0, 10), 11, False),
        (Int(0, 10), 5.0, False), (Int(0, 10), True, True), (Int(0.5, 10.5), 1, True),
        (Real(0, 10), 5, True), (Real(0, 10), 5.5, True), (Real(0, 10), "5", False),
        (Bool(), 1, False), (Bool(), False, True),
        (Categorical("a", "b"), "b", True), (Categorical("a", "b"), "c", False),
    ])
    def test_in_domain(self, param, item, expected):
        assert param.in_domain(item) is expected

    def test_equality_by_value_and_unhashable(self):
        assert Int(0, 10, 3) == Int(0, 10, 3)
        assert Int(0, 10, 3) != Int(0, 10, 4)
        assert Int(0, 10) != Real(0, 10)
        assert Categorical("a", "b", default="a") == Categorical("b", "a", "a", default="a")
        assert Bool(True) != True  # noqa: E712
        with pytest.raises(TypeError):
            hash(Int(0, 1))

    def test_published_domain_is_a_copy(self):
        param = Categorical("a", "b", default="a")
        param.get_params_dict()["domain"].append("z")
        bounded = Int(0, 10, 1)
        bounded.get_params_dict()["domain"][0] = 99
        assert param.options == ["a", "b"] and bounded.start == 0

    def test_inject(self):
        param = Int(0, 10, 2)
        param.inject(7)
        param.inject(7)
        assert param.default == 7
        with pytest.raises(ValueError, match="not in the accepted domain for Int"):
            param.inject(11)
        assert param.default == 7
        with pytest.raises(ValueError, match="^Default Parameter value can never be None$"):
            param.inject(None)

    def test_inject_twice_into_kind_without_default(self):
        group = Dict({"x": Int(0, 3, 1)})
        group.inject({"x": 2})
        assert group.default == {"x": 2}
        with pytest.raises(ValueError, match="^Parameter: Dict should not have a default value$"):
            group.inject({"x": 2})

    @pytest.mark.parametrize("param", [
        Int(-3, 3, 0), Real(0.5, 2.5, 1.5), Bool(True), Categorical("x", "y", default="y")])
    def test_rebuild_from_own_params_dict(self, param):
        params = param.get_params()
        assert _PARAMS_TO_OBJ[params["type"]].from_params_dict(params) == param

    def test_bool_rebuild_ignores_native_domain(self):
        assert Bool.from_params_dict({"type": "bool", "domain": [False, True], "default": True}) == Bool(True)

    def test_leaf_constraints_are_fresh_empty_dicts(self):
        param = Int(0, 1, 0)
        first = param.get_constraints()
        assert first == {} and first is not param.get_constraints()


@pytest.fixture
def size_group():
    return Dict({"height": Int(3, 10, 7), "width": Int(1, 8, 6)})


class TestDict:
    @pytest.mark.parametrize("dt, kind, message", [
        (5, TypeError, "Dict argument is expected to be a dict"),
        ([("a", Int(0, 1, 0))], TypeError, "Dict argument is expected to be a dict"),
        ({1: Int(0, 1, 0)}, ValueError, "Key in Dict is expected to be a string"),
        ({"a": 5, 1: Int(0, 1, 0)}, ValueError,
         "Value in Dict is expected to be a Configurable Parameter\nFailed on key: a"),
    ])
    def test_constructor_errors(self, dt, kind, message):
        with pytest.raises(kind) as error:
            Dict(dt)
        assert str(error.value) == message

    def test_bad_member_is_printed(self, capsys):
        with pytest.raises(ValueError):
            Dict({"a": 5})
        assert capsys.readouterr().out == "5\n"

    def test_describes_members(self, size_group):
        assert size_group.get_params() == {
            "height": {"type": "integer", "domain": [3, 10], "default": 7},
            "width": {"type": "integer", "domain": [1, 8], "default": 6}}
        assert size_group.get_constraints() == {"height": {}, "width": {}}

    def test_instantiate_keeps_only_configured_members(self, size_group):
        assert size_group.instantiate({"height": 5}) == {"height": 5}
        with pytest.raises(KeyError, match="depth"):
            size_group.instantiate({"depth": 1})

    @pytest.mark.parametrize("item, expected", [
        ({}, True), ({"height": 5}, True), ({"height": 11}, False), ({"depth": 1}, False), ([], False)])
    def test_in_domain(self, size_group, item, expected):
        assert size_group.in_domain(item) is expected

    def test_members_are_copied(self):
        member = Int(0, 10, 3)
        group = Dict({"x": member})
        member.default = 4
        assert group.get_params() == {"x": {"type": "integer", "domain": [0, 10], "default": 3}}
        assert group.dt["x"] is not member

    @pytest.mark.parametrize("word", ["type", "choice"])
    def test_reserved_member_names_refused_when_instantiated(self, word):
        group = Dict({word: Int(0, 3, 1)})
        assert group.get_params() == {word: {"type": "integer", "domain": [0, 3], "default": 1}}
        assert group.instantiate({}) == {}
        with pytest.raises(ValueError) as error:
            group.instantiate({word: 2})
        assert str(error.value) == "Word " + word + " is reserved. Give your parameter a new name"

    def test_nested_group(self):
        outer = Dict({"inner": Dict({"x": Int(0, 5, 2)})})
        assert outer.get_params() == {"inner": {"x": {"type": "integer", "domain": [0, 5], "default": 2}}}
        assert outer.instantiate({"inner": {"x": 3}}) == {"inner": {"x": 3}}

    def test_member_without_default(self):
        group = Dict({"x": Int(0, 5)})
        with pytest.raises(ValueError, match="Parameter: Int should have a default value"):
            group.get_params_dict()
        assert group.get_constraints() == {"x": {}}

    def test_equality(self):
        assert Dict({"a": Int(0, 1, 0), "b": Bool(True)}) == Dict({"b": Bool(True), "a": Int(0, 1, 0)})
        assert Dict({"a": Int(0, 1, 0)}) != Dict({"a": Int(0, 1, 1)})
        assert Dict({}) != {}

    def test_fixed_value(self):
        group = Dict({"x": Int(0, 3, 1)})
        group.dt["k"] = 42
        assert group.instantiate({}) == {"k": 42}
        with pytest.raises(ValueError, match="^Provided instation value for a non parameterizable key$"):
            group.instantiate({"k": 1})
        assert list(group.get_params_dict()) == ["x"] and list(group.get_constraints()) == ["x"]
        assert group.in_domain({"k": 7})


@pytest.fixture
def options():
    return Int(-7, 8, 3), Real(0.1, 4.8, 1.0)


class TestChoice:
    def test_params_dict_follows_default_option(self, options):
        first, second = options
        choice = Choice(first, second, default=Int(-7, 8, 3))
        assert choice.get_params() == {
            "choice": {"type": "categorical", "domain": ["0", "1"], "default": "0"},
            "option0": {"type": "integer", "domain": [-7, 8], "default": 3},
            "option1": {"type": "real", "domain": [0.1, 4.8], "default": 1.0}}
        assert choice.categorical.default == "0"
        assert Choice(first, second, default=second).get_params()["choice"]["default"] == "1"

    def test_first_equal_option_wins(self):
        assert Choice(Int(0, 1, 0), Int(0, 1, 0), default=Int(0, 1, 0)).get_params()["choice"]["default"] == "0"

    def test_constraints(self, options):
        assert Choice(*options).get_constraints() == {
            "___self": [Condition("option0", "choice", "0"), Condition("option1", "choice", "1")],
            "option0": {}, "option1": {}}

    @pytest.mark.parametrize("cfg, expected", [
        ({"choice": "1", "option1": 2.5}, 2.5),
        ({"choice": 0, "option0": 5, "option1": 2.5}, 5),
        ({"choice": "1"}, {}),
    ])
    def test_instantiate(self, options, cfg, expected):
        assert Choice(*options).instantiate(cfg) == expected

    @pytest.mark.parametrize("cfg, error", [({"choice": "2"}, IndexError), ({}, KeyError)])
    def test_instantiate_errors(self, options, cfg, error):
        with pytest.raises(error):
            Choice(*options).instantiate(cfg)

    def test_domain_is_the_options(self, options):
        choice = Choice(*options)
        assert choice.in_domain(Int(-7, 8, 3))
        assert not choice.in_domain(Int(-7, 8, 4))
        assert not choice.in_domain(3)
        with pytest.raises(ValueError, match="is not in the accepted domain for Choice"):
            Choice(*options, default=Int(-7, 8, 4))

    def test_construction_errors(self, options):
        with pytest.raises(ValueError, match="^Parameter: Choice should have a default value$"):
            Choice(*options).get_params()
        with pytest.raises(ValueError, match="^Categoricals are not allowed without options$"):
            Choice()
        with pytest.raises(TypeError, match="^Expected Choices to be Parameters$"):
            Choice(options[0], 5)

    def test_group_option_and_many_options(self):
        assert Choice(Int(0, 1, 0), Dict({"x": Int(0, 9, 1)})).instantiate(
            {"choice": "1", "option1": {"x": 4}}) == {"x": 4}
        many = Choice(*[Int(0, 20, i) for i in range(12)], default=Int(0, 20, 11))
        params = many.get_params()
        assert list(params)[-1] == "option11" and params["choice"]["domain"][-2:] == ["10", "11"]
        assert params["choice"]["default"] == "11"

    def test_equality_ignores_default(self, options):
        first, second = options
        assert Choice(first, second, default=first) == Choice(first, second)
        assert Choice(first, second) != Choice(second, first)

    def test_from_params_dict(self, options):
        first, second = options
        params = {"choice": Categorical("0", "1", default="1"), "option0": first, "option1": second}
        rebuilt = Choice.from_params_dict(params)
        assert rebuilt == Choice(first, second) and rebuilt.default is second
        assert "choice" not in params
        with pytest.raises(KeyError):
            Choice.from_params_dict({"choice": Categorical("0", default="0"), "option0": first, "extra": second})
