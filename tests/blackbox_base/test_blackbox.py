import pytest

from brantel.tuning import Int, Bool, Choice, Condition, config_flatten, constraints_flatten


def key_error_text(error):
    return error.value.args[0]


class TestConfiguration:
    def test_get_config_on_class_and_object(self, tunable):
        for target in (tunable, tunable()):
            config = target.get_config()
            assert list(config) == ["alpha", "beta"]
            assert config["alpha"] == {"type": "integer", "domain": [0, 10], "default": 3}
            assert config["beta"] is tunable.config["beta"]

    def test_new_object_starts_from_defaults(self, tunable):
        box = tunable()
        assert box.configured == {"alpha": 3, "beta": "x"}
        assert box.get("alpha") == 3

    def test_name_checks(self, tunable):
        box = tunable()
        for call in (lambda: box.get("zeta"), lambda: box.set("zeta", 1), lambda: tunable.set_default("zeta", 1)):
            with pytest.raises(KeyError) as error:
                call()
            assert key_error_text(error) == "Cannot configure parameter zeta"
        box.set("alpha", 11)
        box.set("zeta", 2, check_domain=False)
        box.set_default("eta", 4, check_domain=False)
        assert box.configured == {"alpha": 11, "beta": "x", "zeta": 2, "eta": 4}

    def test_get_of_unset_name_gives_description(self, tunable):
        box = tunable()
        del box.configured["alpha"]
        assert box.get("alpha") == {"type": "integer", "domain": [0, 10], "default": 3}

    def test_configure_stops_at_first_failure(self, tunable):
        box = tunable()
        with pytest.raises(KeyError):
            box.configure({"alpha": 1, "zeta": 2})
        assert box.configured == {"alpha": 1, "beta": "x"}
        box.configure({})
        tunable.configure_default({})
        assert box.configured == {"alpha": 1, "beta": "x"} and tunable().configured == {"alpha": 3, "beta": "x"}

    @pytest.mark.parametrize("config", ["absent", None])
    def test_without_configuration(self, kestrum, config):
        namespace = {} if config == "absent" else {"config": None}
        Plain = type("Plain", (kestrum.BlackBox,), namespace)
        box = Plain()
        assert box.configured == {}
        for target in (Plain, box):
            with pytest.raises(TypeError) as error:
                target.get_config()
            assert str(error.value) == "Configuration not implemented on " + str(target)
            with pytest.raises(TypeError, match="^Configuration not implemented$"):
                target.get_constraints()
        with pytest.raises(TypeError, match="Configuration not implemented on"):
            box.set("alpha", 1)
        box.set("alpha", 1, check_domain=False)
        assert box.configured == {"alpha": 1}

    def test_base_runs_nothing(self, kestrum):
        box = kestrum.BlackBox()
        assert box.configured == {}
        with pytest.raises(TypeError, match="^Run not implemented$"):
            box.run()


class TestConstraints:
    def test_ready_params_dicts_have_no_conditions(self, tunable):
        for target in (tunable, tunable()):
            assert target.get_constraints() == {"alpha": {}, "beta": {}}

    def test_flattening_a_black_box_with_ready_params_dicts(self, tunable):
        assert list(config_flatten(tunable)) == ["alpha", "beta"]
        assert constraints_flatten(tunable, "0") == []
        assert constraints_flatten(tunable(), "0") == []

    def test_choice_in_config(self, kestrum):
        class Chooser(kestrum.BlackBox):
            config = {"c": Choice(Int(0, 1, 0), Bool(True), default=Int(0, 1, 0))}
        assert Chooser.get_constraints() == {
            "c": {"___self": [Condition("option0", "choice", "0"), Condition("option1", "choice", "1")],
                  "option0": {}, "option1": {}}}
        assert constraints_flatten(Chooser, "1") == [
            ("1:SEP:c:SEP:option0", "1:SEP:c:SEP:choice", "0"),
            ("1:SEP:c:SEP:option1", "1:SEP:c:SEP:choice", "1")]
        with pytest.raises(KeyError, match="default"):
            Chooser()


class TestClassDefaults:
    def test_class_default_reaches_only_later_objects(self, tunable):
        before = tunable()
        tunable.set_default("alpha", 7)
        assert before.configured["alpha"] == 3
        assert tunable().configured == {"alpha": 7, "beta": "x"}

    def test_object_default_changes_only_that_object(self, tunable):
        box, other = tunable(), tunable()
        box.set_default("alpha", 9)
        box.configure_default({"beta": "y"})
        assert box.configured == {"alpha": 9, "beta": "y"}
        assert other.configured == {"alpha": 3, "beta": "x"} and tunable().configured["alpha"] == 3

    def test_defaults_stay_with_their_class(self, kestrum, tunable):
        class Unrelated(kestrum.BlackBox):
            config = {"size": Int(1, 4, 2)}

        class Derived(tunable):
            pass
        tunable.configure_default({"alpha": 8, "beta": "y"})
        assert Unrelated().configured == {"size": 2}
        assert kestrum.BlackBox().configured == {}
        assert Derived().configured == {"alpha": 8, "beta": "y"}
        Derived.set_default("alpha", 1)
        assert Derived().configured["alpha"] == 1 and tunable().configured["alpha"] == 8
        assert kestrum.BlackBox._DEFAULT_CONFIG == {}


class TestBatchesOfNames:
    """Defaults, configure and configure_default set many names at once;
    each name is still checked and set as a call of set or set_default
    would."""

    def test_overridden_set_sees_every_name(self, tunable):
        class Recording(tunable):
            _DEFAULT_CONFIG = {"alpha": 4}

            def set(self, key, value, check_domain=True):
                self.__dict__.setdefault("calls", []).append(key)
                super().set(key, value, check_domain)
        box = Recording()
        box.configure({"beta": "y"})
        assert box.calls == ["alpha", "beta", "alpha", "beta"]
        assert box.configured == {"alpha": 4, "beta": "y"}

    def test_parameters_that_appear_with_a_value_are_accepted(self, kestrum):
        class Unfolding(kestrum.BlackBox):
            config = {"mode": Int(0, 1, 0)}

            def get_config(self):
                params = dict(super().get_config())
                if self.configured.get("mode") == 1:
                    params["depth"] = {"type": "integer", "domain": [1, 9], "default": 1}
                return params
        box = Unfolding()
        box.configure({"mode": 1, "depth": 5})
        assert box.configured == {"mode": 1, "depth": 5}

    def test_class_defaults_stop_at_the_first_unknown_name(self, tunable):
        with pytest.raises(KeyError) as error:
            tunable.configure_default({"alpha": 6, "zeta": 1, "beta": "y"})
        assert key_error_text(error) == "Cannot configure parameter zeta"
        assert tunable._DEFAULT_CONFIG == {"alpha": 6}
        assert tunable().configured == {"alpha": 6, "beta": "x"}


class CountedInt(Int):
    """An Int that counts how often a parameter description is built."""
    built = 0

    def get_params_dict(self):
        CountedInt.built += 1
        return super().get_params_dict()


def _class_table_box(kestrum, names):
    Wide = type("Wide", (kestrum.BlackBox,), {"config": {name: CountedInt(0, 9, 1) for name in names}})
    return Wide()


def _function_table_box(kestrum, names):
    from brantel.tuning import ac
    namespace = {"counted": CountedInt(0, 9, 1)}
    exec("def entry(" + ", ".join(name + ": counted = 1" for name in names) + "):\n    return 0\n", namespace)
    return kestrum.PythonBlackBox(ac(namespace["entry"]))


@pytest.mark.parametrize("make", [_class_table_box, _function_table_box], ids=["class table", "function's table"])
def test_reading_and_setting_each_name_describes_the_table_at_most_once(kestrum, make):
    names = ["p%d" % index for index in range(200)]
    box = make(kestrum, names)
    CountedInt.built = 0
    for name in names:
        box.set(name, 4)
        assert box.get(name) == 4
    box.configure({name: 5 for name in names})
    with pytest.raises(KeyError, match="Cannot configure parameter zeta"):
        box.get("zeta")
    assert CountedInt.built <= len(names)
    assert [box.get(name) for name in names] == [5] * len(names)
