import pytest

from brantel.tuning import Int, Bool, Dict, ac, CfgCall, CfgCls, CfgObj, config_flatten


@ac
def f(x: Int(0, 10) = 3, y: Bool() = True):
    """Runs f."""
    return x, y


@ac
def g(x: Int(0, 10) = 3, y: Bool() = True):
    return x, y


@ac
def spread(a: Int(0, 9) = 1, **kw: Dict({"b": Int(0, 9, 2)})):
    return a, kw


class TestCfgCall:
    def test_requires_decorated_function(self):
        with pytest.raises(ValueError, match=r"^CfgCall expects a function with the @ac decorator$"):
            CfgCall(f._global_cnfg_fn.get_original_fn())

    def test_describes_function(self):
        call = CfgCall(f)
        expected = {"x": {"type": "integer", "domain": [0, 10], "default": 3},
                    "y": {"type": "bool", "domain": ["True", "False"], "default": True}}
        assert call.get_params_dict() == expected and call.get_params() == expected
        assert list(call.get_params_dict()) == ["x", "y"]
        assert call.get_constraints() == {"x": {}, "y": {}}

    @pytest.mark.parametrize("item, expected", [
        ({}, True), ({"x": 4}, True), ({"x": 4, "y": False}, True), ({"x": 11}, False),
        ({"y": 1}, False), ({"z": 1}, False), ([("x", 4)], False), (5, False)])
    def test_in_domain(self, item, expected):
        assert CfgCall(f).in_domain(item) is expected

    def test_equality_by_identity_of_target(self):
        assert CfgCall(f) == CfgCall(f)
        assert CfgCall(f) != CfgCall(g)
        assert CfgCall(f) != f
        with pytest.raises(TypeError):
            hash(CfgCall(f))

    def test_configured_callable(self):
        configured = CfgCall(f).instantiate({"x": 4})
        assert configured() == (4, True)
        assert configured() == (4, True)
        assert configured(x=6) == (6, True)
        assert configured(7) == (7, True)
        assert configured.__name__ == "f" and configured.__doc__ == "Runs f."
        assert configured._global_cnfg_fn is f._global_cnfg_fn

    def test_unconfigured_member_follows_record_of_function(self):
        @ac
        def h(x: Int(0, 10) = 3, y: Int(0, 10) = 1):
            return x, y
        configured = CfgCall(h).instantiate({"x": 4})
        h._global_cnfg_fn.configure_default({"x": 9, "y": 8})
        assert configured() == (4, 8)

    def test_instantiate_unknown_member(self):
        with pytest.raises(KeyError, match="z"):
            CfgCall(f).instantiate({"z": 1})

    def test_keyword_group(self):
        call = CfgCall(spread)
        assert call.keyword == "kw" and list(call.dt_params.dt) == ["a", "kw"]
        assert call.instantiate({"a": 5, "kw": {"b": 3}})() == (5, {"b": 3})
        unconfigured = call.instantiate({"a": 5})
        with pytest.raises(KeyError):
            unconfigured()

    def test_two_parameters_over_one_function_are_independent(self):
        @ac
        def outer(p: CfgCall(f), q: CfgCall(f)):
            return p(), q()
        assert list(config_flatten(outer)) == ["p:SEP:x", "p:SEP:y", "q:SEP:x", "q:SEP:y"]
        outer._global_cnfg_fn.configure_default({"p": {"x": 1}, "q": {"x": 2}})
        assert outer() == ((1, True), (2, True))

    def test_annotation_object_is_not_callable(self):
        with pytest.raises(TypeError) as error:
            CfgCall(f)(1, 2)
        assert str(error.value) == ("CfgCall object type hint is not really callable. "
                                    "You probably forgot a configurable decorator.")

    def test_signature_default_refused(self):
        with pytest.raises(ValueError, match="^Parameter: CfgCall should not have a default value$"):
            @ac
            def outer(p: CfgCall(f) = {"x": 1}):
                return p


class TestCfgClsAndCfgObj:
    def test_describes_class(self, recorder):
        assert CfgCls(recorder).get_params_dict() == recorder.get_config()
        assert CfgObj(recorder).get_constraints() == {"a": {}, "mode": {}}

    def test_factory_sets_configured_values_after_construction(self, recorder):
        factory = CfgCls(recorder).instantiate({"a": 1})
        first, second = factory(), factory(k=2)
        assert first is not second
        assert first.calls == [("a", 1)] and first.kwargs == {}
        assert second.kwargs == {"k": 2} and second.calls == [("a", 1)]
        assert factory.__name__ == recorder.__name__
        assert CfgCls(recorder).instantiate({})().calls == []

    def test_configured_object(self, recorder):
        parameter = CfgObj(recorder)
        first = parameter.instantiate({"a": 1})
        assert isinstance(first, recorder) and first.args == () and first.calls == [("a", 1)]
        assert parameter.instantiate({"a": 1}) is not first

    def test_equality(self, recorder):
        cls_param, obj_param = CfgCls(recorder), CfgObj(recorder)
        assert cls_param.__eq__(obj_param) is True
        assert obj_param.__eq__(cls_param) is False
        assert cls_param != obj_param and obj_param != cls_param
        assert CfgObj(recorder) == CfgObj(recorder)

    def test_published_default_none_fails_only_when_described(self):
        class NoDefault:
            @classmethod
            def get_config(cls):
                return {"n": {"type": "integer", "domain": [0, 3], "default": None}}
        parameter = CfgCls(NoDefault)
        with pytest.raises(ValueError, match="^Parameter: Int should have a default value$"):
            parameter.get_params_dict()

    def test_class_without_get_config(self):
        with pytest.raises(AttributeError):
            CfgCls(object)

    @pytest.mark.parametrize("kind", [CfgCls, CfgObj])
    def test_annotation_object_is_not_callable(self, kind, recorder):
        with pytest.raises(TypeError) as error:
            kind(recorder)()
        assert str(error.value) == (kind.__name__ + " object type hint is not really callable. "
                                    "You probably forgot a configurable decorator.")

    def test_in_function_annotation(self, recorder):
        @ac
        def make(factory: CfgCls(recorder), solver: CfgObj(recorder)):
            return factory(seed=1), solver
        built, shared = make()
        assert built.kwargs == {"seed": 1} and sorted(built.calls) == [("a", 2), ("mode", "fast")]
        assert make()[1] is shared


class TestNativeSolverType:
    @pytest.fixture
    def cadical(self):
        sat = pytest.importorskip("brantel.solvers.sat")
        if not hasattr(sat, "Cadical"):
            pytest.skip("Cadical plug-in not loaded")
        return sat.Cadical

    def test_factory_over_solver_type(self, cadical):
        config = cadical.get_config()["params"]
        parameter = CfgCls(cadical)
        assert list(parameter.get_params_dict()) == list(config)
        name, leaf = next((n, l) for n, l in config.items()
                          if l["type"] == "integer" and l["domain"][0] != l["default"])
        value = leaf["domain"][0]
        # The configured value is set after construction, so it beats a constructor keyword.
        solver = parameter.instantiate({name: value})(**{name: leaf["default"]})
        assert isinstance(solver, cadical) and solver.get(name) == value
        solver.add_clause([1, 2])
        assert solver.solve() is True

    def test_configured_solver_object(self, cadical):
        name = next(iter(cadical.get_config()["params"]))
        low = cadical.get_config()["params"][name]["domain"][0]
        solver = CfgObj(cadical).instantiate({name: low})
        assert isinstance(solver, cadical) and solver.get(name) == low
