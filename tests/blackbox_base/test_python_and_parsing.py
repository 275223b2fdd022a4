import copy

import pytest

from brantel.tuning import Int, ac, config_flatten


def make_target():
    calls = []

    @ac
    def target(x, alpha: Int(0, 10) = 3):
        calls.append({"x": x, "alpha": alpha})
        return x * 100 + alpha
    return target, calls


class TestPythonBlackBox:
    def test_runs_with_configured_values(self, kestrum):
        target, calls = make_target()
        box = kestrum.PythonBlackBox(target)
        assert box.configured == {}
        assert box.run(x=1) == 103
        box.set("alpha", 5)
        assert box.run(x=1) == 105
        assert box.run(x=1, alpha=7) == 107
        assert box.run(2) == 205
        assert calls == [{"x": 1, "alpha": 3}, {"x": 1, "alpha": 5}, {"x": 1, "alpha": 7}, {"x": 2, "alpha": 5}]
        assert box.configured == {"alpha": 5}

    def test_publishes_parameters_of_function(self, kestrum):
        box = kestrum.PythonBlackBox(make_target()[0])
        assert box._lazy_cfg_call is None
        assert box.get_config() == {"alpha": {"type": "integer", "domain": [0, 10], "default": 3}}
        assert box._cfg_call is box._lazy_cfg_call is not None
        assert box.get_constraints() == {"alpha": {}}
        assert box.get("alpha") == {"type": "integer", "domain": [0, 10], "default": 3}
        assert list(config_flatten(box)) == ["alpha"]
        with pytest.raises(TypeError):
            kestrum.PythonBlackBox.get_config()

    def test_function_without_record(self, kestrum):
        box = kestrum.PythonBlackBox(lambda x=0: x + 1)
        assert box.run(x=2) == 3
        for _ in range(2):
            with pytest.raises(ValueError, match="^CfgCall expects a function with the @ac decorator$"):
                box.get_config()
        assert box._lazy_cfg_call is None

    def test_clashing_positional_and_configured_keyword(self, kestrum):
        def plain(alpha):
            return alpha
        box = kestrum.PythonBlackBox(plain)
        box.set("alpha", 1, check_domain=False)
        with pytest.raises(TypeError):
            box.run(2)
        assert box.configured == {"alpha": 1}


class TestParsingBlackBox:
    def test_parses_once_per_run(self, output_box, recording_parser):
        box = output_box(["sat", "cost"])
        box.run("c comment\nsat SATISFIABLE")
        assert recording_parser.parses == 0
        assert box.sat == "SATISFIABLE"
        assert box.sat == "SATISFIABLE" and box.parsed == {"sat": "SATISFIABLE"}
        assert recording_parser.parses == 1
        box.run("sat UNSATISFIABLE\ncost 4")
        assert box.sat == "UNSATISFIABLE" and box.cost == "4"
        assert recording_parser.parses == 2

    def test_missing_value(self, output_box, recording_parser):
        box = output_box(["sat"])
        box.run("sat SATISFIABLE")
        with pytest.raises(AttributeError) as error:
            box.cost
        assert str(error.value) == str(box) + " does not contain cost"
        assert box._parsed == {"sat": "SATISFIABLE"}

    def test_name_with_leading_underscores_only_is_parsed(self, output_box, recording_parser):
        box = output_box(["__hidden"])
        box.run("__hidden yes")
        assert getattr(box, "__hidden") == "yes"

    @pytest.mark.parametrize("name", ["__deepcopy__", "__anything__", "config"])
    def test_special_names_never_parse(self, output_box, recording_parser, name):
        box = output_box(["sat"])
        box.run("sat SATISFIABLE")
        bare = object.__new__(output_box)
        for target in (box, bare):
            with pytest.raises(AttributeError) as error:
                getattr(target, name)
            assert error.value.args == ()
        assert recording_parser.parses == 0 and box.info_requests == 0

    def test_copy_does_not_parse(self, output_box, recording_parser):
        box = output_box(["sat"])
        box.run("sat SATISFIABLE")
        assert copy.deepcopy(box).output == "sat SATISFIABLE"
        assert recording_parser.parses == 0

    def test_output_refused_before_run(self, output_box, recording_parser):
        box = output_box(["sat"])
        for _ in range(2):
            with pytest.raises(ValueError, match="Run Blackbox before checking for output"):
                box.parsed
        assert box._parsed is None

    def test_without_parsing_info(self, output_box, recording_parser):
        box = output_box(None)
        box.run("sat SATISFIABLE")
        assert box.parsed is None and box.parsed is None
        assert box.info_requests == 2
        with pytest.raises(AttributeError, match="does not contain sat"):
            box.sat
        assert recording_parser.parses == 0

    def test_abstract(self, kestrum):
        with pytest.raises(TypeError):
            kestrum.ParsingBlackBox()

    def test_with_real_line_parser(self, output_box):
        running = pytest.importorskip("brantel.running")
        pytest.importorskip("brantel.internalutils")
        box = output_box(running.ParsingInfo.from_template(output_format="sat"))
        box.run("c a comment\ns SATISFIABLE\n")
        assert box.sat == "SATISFIABLE"
        box.run("s UNSATISFIABLE")
        assert box.sat == "UNSATISFIABLE"
