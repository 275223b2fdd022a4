import pytest

from brantel.tuning import (Int, Bool, Dict, Categorical, Choice, Real, ac, GlobalConfigurableFn, get_params_obj_fn,
                            get_params_target, get_constraints_target, get_fn_provided_args,
                            call_with_injectable)

MISSING_TEXT = ("Detected error while calling configurable function needs.\n"
                "This error happened because the configurable function is missing parameters.\n"
                "This maybe because you forgot to add the function to the list of configurable functions "
                "or you forgot to consider other non configurable parameters.")


def echo(*args, **kwargs):
    return args, kwargs


class TestSignatureInspection:
    def test_tunable_parameters_found_and_defaults_injected(self):
        x_kind, c_kind = Int(0, 10), Bool()

        def fn(a, x: x_kind = 4, t: int = 5, *, c: c_kind = True, **kw: Dict({"k": Int(0, 1, 0)})):
            return a
        parameters, keyword = get_params_obj_fn(fn)
        assert list(parameters) == ["x", "c", "kw"] and keyword == "kw"
        assert parameters["x"] is x_kind and x_kind.default == 4 and c_kind.default is True

    def test_plain_function(self):
        assert get_params_obj_fn(lambda a, b=1: a) == ({}, None)

    @pytest.mark.parametrize("source, message", [
        ("def fn(*rest: Int(0, 1, 0)): pass", "Parameter cannot be defined on a positional only variable or *args"),
        ("def fn(a: Int(0, 1, 0), /): pass", "Parameter cannot be defined on a positional only variable or *args"),
        ("def fn(**kw: Int(0, 1, 0)): pass", "**kw can only be of type Dict"),
    ])
    def test_refused_annotations(self, source, message):
        scope = {"Int": Int}
        exec(source, scope)
        with pytest.raises(TypeError) as error:
            get_params_obj_fn(scope["fn"])
        assert str(error.value) == message

    def test_signature_default_outside_domain(self):
        def fn(x: Int(0, 10) = 11):
            return x
        with pytest.raises(ValueError, match="11 is not in the accepted domain for Int"):
            get_params_obj_fn(fn)

    def test_targets(self):
        class Plain:
            def __init__(self, size: Int(1, 4, 2), name="n"):
                pass

        @ac
        def decorated(d: Dict({"k": Categorical("a", "b", default="b")}), flag: Bool() = False):
            return flag
        assert get_params_target(Plain) == {"size": {"type": "integer", "domain": [1, 4], "default": 2}}
        assert get_params_target(decorated) == {
            "flag": {"type": "bool", "domain": ["True", "False"], "default": False},
            "d": {"k": {"type": "categorical", "domain": ["a", "b"], "default": "b"}}}
        assert get_constraints_target(decorated) == {"flag": {}, "d": {"k": {}}}

    def test_provided_args(self):
        def fn(a, b, *rest, c=1):
            pass
        assert get_fn_provided_args(fn, ()) == []
        assert get_fn_provided_args(fn, (1,)) == ["a"]
        assert get_fn_provided_args(fn, (1, 2, 3, 4)) == ["a", "b", "rest"]


class TestCallWithInjectable:
    def test_precedence(self):
        def fn(x, y=0):
            return x, y
        assert call_with_injectable(fn, {"x": 1}, None) == (1, 0)
        assert call_with_injectable(fn, {"x": 1}, None, x=5) == (5, 0)
        assert call_with_injectable(fn, {"x": 1}, None, 7) == (7, 0)
        assert call_with_injectable(fn, {"x": 1}, None, 7, x=5) == (7, 0)

    def test_keyword_group_spread(self):
        injectable = {"a": 1, "kw": {"b": 2}}
        for _ in range(2):
            assert call_with_injectable(echo, injectable, "kw") == ((), {"b": 2, "a": 1})
        assert injectable == {"a": 1, "kw": {"b": 2}}

    def test_keyword_group_clash_and_missing(self):
        with pytest.raises(TypeError, match="merge_dict_rec expects dictionaries"):
            call_with_injectable(echo, {"a": 1, "kw": {"a": 2}}, "kw")
        with pytest.raises(KeyError):
            call_with_injectable(echo, {"a": 1}, "kw")

    def test_own_parameter_names_do_not_clash(self):
        def fn(fn, injectable, keyword):
            return fn, injectable, keyword
        assert call_with_injectable(fn, {"fn": 1, "injectable": 2}, None, keyword=3) == (1, 2, 3)

    def test_missing_parameter_message(self):
        def needs(a):
            return a
        with pytest.raises(TypeError) as error:
            call_with_injectable(needs, {}, None)
        assert str(error.value) == MISSING_TEXT
        assert isinstance(error.value.__cause__, TypeError)

    def test_other_type_errors_pass_unchanged(self):
        def needs(a):
            return a + 1
        with pytest.raises(TypeError) as error:
            call_with_injectable(needs, {}, None, "text")
        assert error.value.__cause__ is None and "Detected" not in str(error.value)


class TestAc:
    def test_default_then_configured(self):
        @ac
        def f(x: Int(0, 10) = 3):
            return x
        assert f() == 3
        f._global_cnfg_fn.configure_default({"x": 7})
        assert f() == 7 and f(x=1) == 1
        assert f._global_cnfg_fn.get_params() == {"x": {"type": "integer", "domain": [0, 10], "default": 3}}

    def test_wrapper_looks_like_function(self):
        def g(a, x: Int(0, 10) = 3):
            """Documented."""
            return a, x
        wrapped = ac(g)
        assert wrapped.__name__ == "g" and wrapped.__doc__ == "Documented."
        assert wrapped._global_cnfg_fn.get_original_fn() is g
        with pytest.raises(TypeError):
            wrapped._global_cnfg_fn.get_original_fn()(1, 2, 3)

    def test_without_tunable_parameters(self):
        wrapped = ac(echo)
        record = wrapped._global_cnfg_fn
        assert (record._dt, record._injectable, record._keyword) == ({}, {}, None)
        assert wrapped(1, k=2) == ((1,), {"k": 2})

    def test_missing_argument_message(self):
        @ac
        def needs(a, x: Int(0, 10) = 3):
            return a
        with pytest.raises(TypeError) as error:
            needs()
        assert str(error.value) == MISSING_TEXT and error.value.__cause__ is not None

    @pytest.mark.parametrize("kwargs, text", [({}, "<class 'NoneType'>"),
                                              ({"constraints": ()}, "<class 'tuple'>")])
    def test_bad_forms(self, kwargs, text):
        with pytest.raises(TypeError) as error:
            ac(**kwargs)
        assert str(error.value) == "constraints expected to be a list, but found " + text

    def test_constraints_form_copies_list(self):
        given = []
        decorator = ac(constraints=given)
        given.append("late but before decoration")
        wrapped = decorator(echo)
        given.append("after")
        assert wrapped._global_cnfg_fn._constraints == ["late but before decoration"]
        assert wrapped._global_cnfg_fn._constraints is not given

    def test_decoration_errors(self):
        with pytest.raises(ValueError, match="Parameter: Int should have a default value"):
            @ac
            def no_default(x: Int(0, 3)):
                return x
        with pytest.raises(ValueError, match="Parameter: Dict should not have a default value"):
            @ac
            def group_default(d: Dict({"k": Int(0, 3, 1)}) = {"k": 2}):
                return d
        with pytest.raises(KeyError, match="empty"):
            @ac
            def empty_group(empty: Dict({}), x: Int(0, 3) = 1):
                return x

    def test_failed_install_keeps_previous_values(self):
        @ac
        def f(x: Int(0, 10) = 3, y: Bool() = True):
            return x, y
        with pytest.raises(KeyError):
            f._global_cnfg_fn.configure_default({"x": 5})
        assert f() == (3, True)

    def test_keyword_group_reaches_function(self):
        @ac
        def f(a: Int(0, 9) = 1, **kw: Dict({"b": Int(0, 9, 2), "c": Bool(False)})):
            return a, kw
        assert f() == (1, {"b": 2, "c": False})
        assert f() == (1, {"b": 2, "c": False})
        f._global_cnfg_fn.configure_default({"a": 4, "kw": {"b": 7}})
        assert f() == (4, {"b": 7})

    def test_record_type(self):
        @ac
        def f(x: Int(0, 10) = 3):
            return x
        assert type(f._global_cnfg_fn) is GlobalConfigurableFn

    def test_choice_default_from_signature(self):
        @ac
        def f(n: Choice(Int(-7, 8, 3), Real(0.1, 4.8, 1.0)) = Real(0.1, 4.8, 1.0)):
            return n
        assert f() == 1.0
        assert f._global_cnfg_fn.get_params()["n"]["choice"]["default"] == "1"
        f._global_cnfg_fn.configure_default({"n": {"choice": "0", "option0": 5}})
        assert f() == 5
