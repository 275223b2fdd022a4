import os
import re
from pathlib import Path

import pytest

pytest.importorskip("brantel.tuning.configurators.pavrine")

from brantel.blackbox import SystemBlackBox
from brantel.tuning import Int, Real, Categorical, Bool, Choice, Dict, ac, Condition
from brantel.tuning.configurators.smac import SMACScenario


@ac
def solve(instance, depth: Int(1, 10, 4), alpha: Real(0.0, 1.0, 0.5)):
    return depth


PATH_LINES = "algo = scen/wrapper.sh\nparamfile = scen/params.pcs\ninstance_file = scen/instances.txt\n"


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_generated_folder_holds_the_smac_files(in_tmp, runsolver_constraints, capsys):
    constraints = runsolver_constraints(s_wall_time=300, s_real_memory=2048)
    scenario = SMACScenario(solve, constraints, "runtime", data_kwarg="instance",
                            input_data=["i1.cnf", "dir/i2.cnf"])
    scenario.generate_scenario("scen/")

    assert capsys.readouterr().out == "[INFO] Successfully created scenario on scen with 2 instances\n"
    assert (in_tmp / "scen/scenario.txt").read_text() == PATH_LINES + (
        "run_obj = runtime\ncutoff_time = 300\n")
    assert (in_tmp / "scen/instances.txt").read_text() == "i1.cnf\ndir/i2.cnf\n"
    assert (in_tmp / "scen/params.pcs").read_text() == (
        "_0_0__depth [1,10] [4]i\n_1_0__alpha [0.0,1.0] [0.5]\n")

    with pytest.raises(ValueError, match="^Directory or File " + str((in_tmp / "scen").resolve())
                       + " already exists$"):
        scenario.generate_scenario("scen")


# Only option names that the Java releases of SMAC read too (they refuse a
# file with any other): the cutoff under the name both read, the memory limit
# (runsolver's to hold, SMAC3 reads it only for functions it runs itself) and
# SMAC3's default cost for a crash not at all.
@pytest.mark.parametrize("limits, extra, options", [
    ({}, {"cutoff": 30, "memory_limit": 4096}, "cutoff_time = 30\nrun_obj = quality\n"),
    ({"s_real_memory": "1G"}, {"cutoff": 30}, "cutoff_time = 30\nrun_obj = quality\n"),
    ({"s_wall_time": 60}, {"cutoff_time": 30}, "cutoff_time = 30\nrun_obj = quality\n"),
    ({"s_wall_time": 60}, {"wallclock_limit": 3600, "cost_for_crash_unused": True},
     "wallclock_limit = 3600\ncost_for_crash_unused = True\nrun_obj = quality\ncutoff_time = 60\n"),
])
def test_scenario_options(in_tmp, runsolver_constraints, limits, extra, options):
    scenario = SMACScenario(solve, runsolver_constraints(**limits), "quality",
                            quality_regex=r"o (\d+)", **extra)
    (in_tmp / "scen").mkdir()
    scenario._generate_scenario_file(Path("scen"))
    assert (in_tmp / "scen/scenario.txt").read_text() == PATH_LINES + options


def test_missing_cutoff_is_refused(runsolver_constraints):
    with pytest.raises(ValueError, match="^Expected to find either constraints.s_wall_time or cutoff "
                                         "attribute set$"):
        SMACScenario(solve, runsolver_constraints(s_cpu_time=5), "runtime")


class Solver(SystemBlackBox):
    config = {"reduceint": Int(10, 1000, 300)}


def _seeded(*words):
    return Solver(["cadical", *words, SystemBlackBox.Instance])


RANDOMISED = "deterministic = false\n"


# Left deterministic, SMAC passes one fixed seed (-1 from the Java releases),
# which a solver's seed option refuses; a program that never sees the seed
# keeps the file as it was, and a caller's own option stands.
@pytest.mark.parametrize("entry, keywords, extra, last", [
    (solve, {"seed_kwarg": "seed"}, {}, RANDOMISED),
    (solve, {}, {}, "cutoff_time = 5\n"),
    (_seeded("--seed=" + SystemBlackBox.Seed), {}, {}, RANDOMISED),
    (_seeded(Path("seeds") / SystemBlackBox.Seed), {}, {}, RANDOMISED),
    (_seeded("--seed=1"), {}, {}, "cutoff_time = 5\n"),
    (Solver, {}, {}, RANDOMISED),
    (solve, {"seed_kwarg": "seed"}, {"deterministic": True}, "cutoff_time = 5\n"),
    (_seeded(SystemBlackBox.Seed), {}, {"algo-deterministic": 1}, "cutoff_time = 5\n"),
])
def test_a_program_that_takes_the_seed_is_declared_randomised(tmp_path, runsolver_constraints,
                                                              entry, keywords, extra, last):
    if entry is solve:
        keywords = {"data_kwarg": "instance", **keywords}
    scenario = SMACScenario(entry, runsolver_constraints(s_wall_time=5), "runtime",
                            input_data=["i1.cnf"], **keywords, **extra)
    scenario._generate_scenario_file(tmp_path)
    lines = (tmp_path / "scenario.txt").read_text().splitlines(keepends=True)
    assert lines[-1] == last
    assert lines.count(RANDOMISED) == (last == RANDOMISED)
    assert [key + " = " + str(value) + "\n" for key, value in extra.items()] == lines[3:3 + len(extra)]
    assert scenario.scenario_kwargs == {**extra, "run_obj": "runtime", "cost_for_crash": float(2 ** 31 - 1),
                                        "cutoff": 5}


def test_a_cost_for_crash_of_its_own_is_written_as_given(tmp_path, runsolver_constraints):
    # SMAC3 puts it in place of the quality of a crashed run; the Java
    # releases read the cost from the wrapper's result line instead.
    scenario = SMACScenario(solve, runsolver_constraints(s_wall_time=5), "runtime", cost_for_crash=100)
    assert scenario.cost_max == 100
    scenario._generate_scenario_file(tmp_path)
    assert "cost_for_crash = 100\n" in (tmp_path / "scenario.txt").read_text()


def info(kind, domain, default):
    return {"type": kind, "domain": domain, "default": default}


def test_parameter_file_of_the_worked_example(tmp_path, writer_with_tables):
    writer = writer_with_tables(
        SMACScenario,
        {"_0_0__depth": info("integer", [1, 10], 4),
         "_1_0__alpha": info("real", [0.0, 1.0], 0.5),
         "_2_0__mode": info("categorical", ["0", "1"], "0"),
         "_3_0__restart": info("bool", ["True", "False"], True)},
        {"_0_0__depth": Condition("_0_0__depth", "_2_0__mode", "0")})
    writer._generate_params_file(tmp_path)
    assert (tmp_path / "params.pcs").read_text() == (
        "_0_0__depth [1,10] [4]i\n"
        "_1_0__alpha [0.0,1.0] [0.5]\n"
        "_2_0__mode {0,1} [0]\n"
        "_3_0__restart {True,False} [True]\n"
        "_0_0__depth | _2_0__mode in {0}\n")


@pytest.mark.parametrize("parameter, line", [
    (info("ordinal", ["lo", "hi"], "lo"), "p {lo,hi} [lo]"),
    (info("strange", [1, 2], 1), "p [1,2] [1]"),
    (info("real", [0, 1], 0), "p [0,1] [0]"),
    (info("integer", [5], 5), "p [5] [5]i"),
    (info("categorical", [], "a"), "p {} [a]"),
    (info("integer", [1, 2], None), "p [1,2] [None]i"),
    (info("categorical", ["a"], None), "p {a} [None]"),
])
def test_parameter_lines(tmp_path, writer_with_tables, parameter, line):
    writer_with_tables(SMACScenario, {"p": parameter},
                       {"p": Condition("p", "q", 3)})._generate_params_file(tmp_path)
    assert (tmp_path / "params.pcs").read_text() == line + "\np | q in {3}\n"


# Past the file's own syntax: what SMAC's reader cannot read (non-ASCII,
# "=", "|", "#") or reads as another value (it drops double quotes).
@pytest.mark.parametrize("value", ["a,b", "it's", "{x", "y}", "two words", "tab\there",
                                   "fünf", "a=b", "a|b", 'a"b', "#x"])
def test_values_the_file_cannot_hold_are_refused(tmp_path, writer_with_tables, value):
    writer = writer_with_tables(SMACScenario, {"_0_0__ok": info("integer", [1, 2], 1),
                                               "_1_0__mode": info("categorical", ["plain", value], "plain")})
    with pytest.raises(ValueError, match="_1_0__mode") as refused:
        writer._generate_params_file(tmp_path)
    assert repr(value) in str(refused.value)
    assert not (tmp_path / "params.pcs").exists()


@ac
def pick(mode: Categorical("fast", "very slow", default="fast"), flag: Bool(True)):
    return mode


@ac
def pick_accented(mode: Categorical("fast", "lent", "très", default="fast")):
    return mode


@pytest.mark.parametrize("entry, value", [(pick, "'very slow'"), (pick_accented, "'très'")])
def test_refusal_also_happens_from_a_real_configurable(tmp_path, runsolver_constraints, entry, value):
    scenario = SMACScenario(entry, runsolver_constraints(s_wall_time=5), "runtime")
    with pytest.raises(ValueError, match=value):
        scenario.generate_scenario(tmp_path / "scen", log=False)
    # Refused before the first file, so nothing is left to stop the next try.
    assert not (tmp_path / "scen").exists()


@pytest.mark.parametrize("folder, options, character", [
    ("runs#1", {}, "#"), ("a=b", {}, "="), ("o'brien", {}, "'"), ('say"x', {}, '"'), ("back\\slash", {}, "\\"),
    ("scen", {"output_dir": "runs#1"}, "#"), ("scen", {"output_dir": "a=b"}, "="),
    ("scen", {"output_dir": "two\nlines"}, "\n"),
])
def test_what_smacs_scenario_reader_cannot_read_is_refused(in_tmp, runsolver_constraints, folder, options, character):
    scenario = SMACScenario(solve, runsolver_constraints(s_wall_time=5), "runtime", data_kwarg="instance",
                            input_data=["i1.cnf"], **options)
    with pytest.raises(ValueError, match="SMAC's scenario file cannot hold") as error:
        scenario.generate_scenario(folder, log=False)
    assert "holds " + repr(character) in str(error.value)
    assert list(in_tmp.iterdir()) == []


FIRST_POLICY = Dict({"restartint": Int(1, 1000, 2)})


@ac
def every_kind(instance, reduceint: Int(10, 1000, 10), target: Real(1e-05, 1e+20, 1e+20), elim: Bool(False),
               only: Categorical("off", default="off"),
               policy: Choice(FIRST_POLICY, Dict({"margin": Int(0, 100, 10), "stabilize": Bool(True)}),
                              Categorical("none", default="none")) = FIRST_POLICY):
    return reduceint


def test_the_java_reader_sees_the_intended_space(tmp_path, runsolver_constraints, read_classic_pcs):
    scenario = SMACScenario(every_kind, runsolver_constraints(s_wall_time=5), "runtime",
                            data_kwarg="instance", input_data=["a.cnf"])
    scenario.generate_scenario(tmp_path / "scen", log=False)
    parameters, conditions = read_classic_pcs((tmp_path / "scen/params.pcs").read_text())

    intended = {}
    for name, entry in scenario._generate_params_to_config().items():
        if entry["type"] in ("integer", "real"):
            intended[name] = (entry["type"], [float(bound) for bound in entry["domain"]], float(entry["default"]))
        else:
            intended[name] = ("categorical", list(entry["domain"]), str(entry["default"]))
    assert parameters == intended
    assert intended["_0_0__reduceint"] == ("integer", [10.0, 1000.0], 10.0)
    assert intended["_2_0__elim"] == ("categorical", ["True", "False"], "False")
    assert conditions == {child: (parent, [value]) for child, parent, value
                          in scenario._generate_constraints_tree()[1].values()}
    assert len(conditions) == 4


@pytest.mark.parametrize("instance, character", [("dir/a,b.cnf", ","), ('q"uote.cnf', '"'), ("back\\slash.cnf", "\\")])
def test_instances_that_the_java_instance_reader_cuts_are_refused(in_tmp, runsolver_constraints, instance, character):
    scenario = SMACScenario(solve, runsolver_constraints(s_wall_time=5), "runtime", data_kwarg="instance",
                            input_data=["o'brien;$x.cnf", instance])
    with pytest.raises(ValueError, match="SMAC's instance file cannot hold") as error:
        scenario.generate_scenario("scen", log=False)
    assert str(error.value).startswith("The instance " + repr(instance) + " holds " + repr(character))
    assert list(in_tmp.iterdir()) == []


def test_a_scenario_folder_named_with_a_dollar_is_refused(in_tmp, runsolver_constraints):
    scenario = SMACScenario(solve, runsolver_constraints(s_wall_time=5), "runtime", data_kwarg="instance",
                            input_data=["i1.cnf"])
    with pytest.raises(ValueError, match=r"^The name of the scenario folder 'a\$b' holds '\$', which SMAC's run "
                                         r"names cannot hold"):
        scenario.generate_scenario("runs/a$b", log=False)
    # Only the folder's own name goes into the run's name.
    scenario.generate_scenario("x$y/scen", log=False)
    assert (in_tmp / "x$y/scen/scenario.txt").is_file()


NOT_UTF8 = os.fsdecode(b"r\xe9sum\xe9")


@pytest.mark.parametrize("folder, options, instance, what", [
    ("scen", {}, NOT_UTF8 + ".cnf", "instance " + repr(NOT_UTF8 + ".cnf")),
    (NOT_UTF8, {}, "i1.cnf", "scenario folder " + repr(NOT_UTF8)),
    ("scen", {"output_dir": NOT_UTF8}, "i1.cnf", "value of the scenario option output_dir " + repr(NOT_UTF8)),
])
def test_names_that_are_not_utf8_are_refused(in_tmp, runsolver_constraints, folder, options, instance, what):
    # SMAC3 stops on the first such byte of its files with a UnicodeDecodeError.
    scenario = SMACScenario(solve, runsolver_constraints(s_wall_time=5), "runtime", data_kwarg="instance",
                            input_data=["r\u00e9sum\u00e9.cnf", instance], **options)
    with pytest.raises(ValueError, match="^The " + re.escape(what) + " is not UTF-8 text, which SMAC's "
                                         "(instance|scenario) file cannot hold: SMAC reads its files as UTF-8$"):
        scenario.generate_scenario(folder, log=False)
    assert list(in_tmp.iterdir()) == []
