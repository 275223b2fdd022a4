from pathlib import Path

import pytest

kestrum = pytest.importorskip("brantel.blackbox.kestrum")
enforcer = pytest.importorskip("brantel.blackbox.enforcer")

from brantel.blackbox.kestrum import BlackBoxArgument, SystemBlackBox  # noqa: E402

I, S, W, C, M = (SystemBlackBox.Instance, SystemBlackBox.Seed, SystemBlackBox.WallTime,
                 SystemBlackBox.CPUTime, SystemBlackBox.Memory)


class AnyLimits(enforcer.Enforcer):
    """Accepts every limit, so that soft and hard ones can meet."""

    def assert_support(self, constraints):
        pass

    def format(self, args, constraints):
        return args

    def parse_exit(self, exit_code):
        return exit_code, {}

    def get_watcher_file(self):
        return None

    def delete_watcher_file(self):
        pass


def limits(**given):
    return enforcer.ExecutionConstraints(AnyLimits(), **given)


def test_tokens_in_substitution_order():
    assert SystemBlackBox.SUBS_ARGS == [
        "__BLACKBOX_SUBS_INSTANCE__", "__BLACKBOX_SUBS_SEED__", "__BLACKBOX_SUBS_WALLTIME__",
        "__BLACKBOX_SUBS_CPUTIME__", "__BLACKBOX_SUBS_MEMORY__"]
    for name in ("Instance", "Seed", "WallTime", "CPUTime", "Memory"):
        assert getattr(SystemBlackBox, name) == BlackBoxArgument[name].value


@pytest.mark.parametrize("words, instance, seed, constraints, expected", [
    (["--file=" + I], "a.cnf", None, None, ["--file=a.cnf"]),
    ([I + ":" + I, S + "-" + I], "x", 7, None, ["x:x", "7-x"]),
    # the instance text is rewritten by the seed token tried after it
    ([I], "run" + S, None, None, ["run1"]),
    (["--seed=" + S], "x", 0, None, ["--seed=0"]),
    (["-t", W], "x", None, limits(h_wall_time=10, s_wall_time=5), ["-t", "5"]),
    (["-t", W], "x", None, limits(h_wall_time=10), ["-t", "10"]),
    ([C + "/" + M], "x", None, limits(h_cpu_time=20, s_real_memory="1G"), ["20/1024"]),
    ([Path("/opt/solver"), "plain"], "x", None, None, ["/opt/solver", "plain"]),
])
def test_substitution(words, instance, seed, constraints, expected):
    box = SystemBlackBox(["prog"] + words)
    result = box._substitute_args(instance, seed, constraints)
    assert result == ["prog"] + expected
    assert box.arguments == ["prog"] + words


@pytest.mark.parametrize("words, constraints, missing", [
    ([M], None, "memory"),
    (["--limits=" + W + "," + M], None, "wall_time"),
    ([C], limits(s_wall_time=3), "cpu_time"),
    ([M], limits(h_virtual_memory="1G"), "memory"),
])
def test_missing_limit(words, constraints, missing):
    box = SystemBlackBox(["prog"] + words)
    with pytest.raises(ValueError, match="^Failed to substitute " + missing + "$"):
        box._substitute_args("x", None, constraints)


class Tunable(SystemBlackBox):
    config = {
        "alpha": {"type": "integer", "domain": [0, 10], "default": 3},
        "flag": {"type": "bool", "domain": ["True", "False"], "default": True},
        "ratio": {"type": "real", "domain": [0.0, 1.0], "default": 0.5},
    }


def test_format_config_appends_one_option_per_configured_value():
    box = Tunable(["prog"])
    assert box.format_config(["prog", "x"]) == ["prog", "x", "--alpha=3", "--flag=True",
                                                 "--ratio=0.5"]
    plain = SystemBlackBox(["prog"])
    args = ["prog", "x"]
    formatted = plain.format_config(args)
    assert formatted == args and formatted is not args


def test_verify_args():
    box = SystemBlackBox(["prog"])
    box._verify_args(("prog", Path("/tmp/x")))
    with pytest.raises(ValueError) as error:
        box._verify_args("prog")
    assert str(error.value) == "Expected args to be a list or a tuple but got <<class 'str'>>"
    with pytest.raises(ValueError) as error:
        box._verify_args(["prog", 3, None])
    assert str(error.value) == (
        "Got argument of type <class 'int'> which not a string or a Path object as argument "
        "to BlackBox.\nThe error value is 3. Current list of values: ['prog', 3, None]")


def test_non_text_word_reaches_the_verification():
    box = SystemBlackBox(["prog", 5])
    assert box._substitute_args("x", None, None) == ["prog", 5]


def test_unbuffer_setting(monkeypatch):
    box = SystemBlackBox(["prog"], unbuffer=3)
    assert box.unbuffer == 3
    with pytest.raises(ValueError, match="^Unbuffer value should be a path string or bool$"):
        box.unbuffer = 3.5
    assert box.unbuffer == 3
    asked = []
    monkeypatch.setattr(kestrum, "get_program",
                        lambda name, value: asked.append((name, value)) or "/opt/unbuffer")
    assert box._build_args("") == []
    assert box._build_args(False) == []
    assert box._build_args(True) == ["/opt/unbuffer"]
    box.unbuffer = "/usr/local/bin/unbuffer"
    assert box._build_args(box.unbuffer) == ["/opt/unbuffer"]
    assert asked == [("unbuffer", True), ("unbuffer", "/usr/local/bin/unbuffer")]


def test_construction():
    words = ["prog", I]
    box = SystemBlackBox(words)
    words.append("later")
    assert box.arguments == ["prog", I]
    assert (box.completed, box.completed_enforcer, box.constraints) == (None, None, None)
    with pytest.raises(TypeError) as error:
        SystemBlackBox(["prog"], constraints={"s_wall_time": 3})
    assert str(error.value) == ("Expected constraints to be an instance of ExecutionConstraints"
                                " (or None), but found <class 'dict'>")
    with pytest.raises(AttributeError):
        SystemBlackBox(("prog", I))


@pytest.mark.parametrize("arguments, found", [
    ("cadical x.cnf", r"'cadical x\.cnf'; shlex\.split\(\) makes such a list of a command text"),
    (("prog", I), r"\('prog', '__BLACKBOX_SUBS_INSTANCE__'\)"),
    (None, "None"),
])
def test_a_command_line_that_is_no_list_is_named(arguments, found):
    with pytest.raises(AttributeError, match=r"^'\w+' object has no attribute 'copy': the command line is a list of "
                                             r"words, such as \['cadical', SystemBlackBox\.Instance\], found "
                                             + found + "$"):
        SystemBlackBox(arguments)


@pytest.mark.parametrize("result", ["returncode", "stdout", "stderr"])
def test_results_need_a_finished_run(result):
    with pytest.raises(ValueError, match="^Run Blackbox before checking for output$"):
        getattr(SystemBlackBox(["prog"]), result)
