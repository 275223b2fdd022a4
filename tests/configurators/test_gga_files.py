import pytest

pytest.importorskip("brantel.tuning.configurators.pavrine")

from brantel.tuning import Int, ac, Condition
from brantel.tuning.configurators.gga import GGAScenario


@ac
def solve(instance, depth: Int(1, 10, 4)):
    return depth


def info(kind, domain, default):
    return {"type": kind, "domain": domain, "default": default}


DEFAULT_SETTINGS = [
    "population = 25", "generations = 30", "min_generations = 0", "max_age = 3",
    "eval_group_size = 8", "eval_time_limit = 60", "tuner_rt_limit = 9223372036",
    "tuner_evals_limit = 2147483648", "winners_percentage = 0.1", "mutation_probability = 0.1",
    "sigma_percentage = 1.0", "crossover_operator = gga", "crossover_probability = 0.1",
    "objective = sum", "cost_tolerance = 0.05", "use_elite_group = True",
    "instances_selector = ilinear", "instances_dir = ../../..", "instances_min = 1",
    "instances_max = 0", "instances_gen_max = -2", "seed = 1",
]


def gga(constraints, **arguments):
    arguments.setdefault("input_data", ["/data/a.cnf", "/data/b.cnf"])
    return GGAScenario(solve, constraints, "runtime", 1, 0, 100, data_kwarg="instance", **arguments)


@pytest.fixture
def scen_folder(tmp_path, monkeypatch):
    # a folder three levels below the root, as in /home/u/scen
    monkeypatch.chdir("/")
    folder = tmp_path / "scen"
    folder.mkdir()
    return folder


def settings_of(scenario, folder):
    scenario._generate_scenario_file(folder)
    return (folder / "settings.txt").read_text().splitlines()


def relative_root(folder):
    return "instances_dir = " + "/".join([".."] * len(folder.resolve().parts[1:]))


def test_settings_and_instances_of_the_worked_example(scen_folder, runsolver_constraints):
    scenario = gga(runsolver_constraints(s_wall_time=60))
    expected = [relative_root(scen_folder) if line.startswith("instances_dir") else line
                for line in DEFAULT_SETTINGS]
    expected += ["cost_min = 0", "cost_max = 100", "wrapper_exe = bash", "wrapper_name = wrapper.sh"]
    assert settings_of(scenario, scen_folder) == expected
    scenario._generate_inst_file(scen_folder)
    assert (scen_folder / "instances.txt").read_text() == "1 /data/a.cnf\n1 /data/b.cnf\n"


def test_relative_folder_gives_the_same_instances_dir(scen_folder, runsolver_constraints, monkeypatch):
    scenario = gga(runsolver_constraints(s_wall_time=60))
    absolute = settings_of(scenario, scen_folder)
    monkeypatch.chdir(scen_folder.parent)
    assert settings_of(scenario, scen_folder.relative_to(scen_folder.parent)) == absolute
    assert GGAScenario.get_instances_directory("scen") == "/"
    assert GGAScenario.get_instances_directory("/") == "/"


def test_extra_settings_replace_in_place_or_follow_the_seed(scen_folder, runsolver_constraints):
    scenario = gga(runsolver_constraints(s_wall_time=60), population=50, foo=1,
                   wrapper_name="x", instances_dir="inst", cost_tolerance=1e-05, big=1e16)
    lines = settings_of(scenario, scen_folder)
    assert lines[0] == "population = 50"
    assert lines[14] == "cost_tolerance = 1e-05"
    assert lines[17] == "instances_dir = inst"
    assert lines[21:] == ["seed = 1", "foo = 1", "wrapper_name = wrapper.sh", "big = 1e+16",
                          "cost_min = 0", "cost_max = 100", "wrapper_exe = bash"]


@pytest.mark.parametrize("limits, eval_time_limit, written", [
    ({}, 7, 7),
    ({"s_wall_time": 60}, 7, 7),
    ({"s_wall_time": 60}, None, 60),
    ({"s_wall_time": 60}, 0, 0),
])
def test_evaluation_time_limit(scen_folder, runsolver_constraints, limits, eval_time_limit, written):
    scenario = gga(runsolver_constraints(**limits), eval_time_limit=eval_time_limit)
    assert settings_of(scenario, scen_folder)[5] == "eval_time_limit = " + str(written)


def test_missing_time_limit_is_refused(runsolver_constraints):
    with pytest.raises(ValueError, match="^Expected to find either constraints.s_wall_time or "
                                         "eval_time_limit set$"):
        gga(runsolver_constraints(s_cpu_time=5))


WORKED_CONF = "\n".join([
    '<?xml version="1.0" ?>',
    '<algconf>',
    '\t<node domain="[0, 0]" ignore="true" name="root" type="and">',
    '\t\t<node domain="[0, 10]" name="_0_0__x" prefix="-_0_0__x " type="and"/>',
    '\t\t<node domain="{a,b}" name="_2_0__mode" prefix="-_2_0__mode " type="or">',
    '\t\t\t<node domain="[0.0, 1.5]" name="_1_0__t" or-domain="{b}" prefix="-_1_0__t " type="and"/>',
    '\t\t</node>',
    '\t\t<node domain="{True,False}" name="_3_0__flag" prefix="-_3_0__flag " type="and"/>',
    '\t</node>',
    '\t<seedgenome elite="true">',
    '\t\t<param name="root" value="0"/>',
    '\t\t<param name="_0_0__x" value="3"/>',
    '\t\t<param name="_1_0__t" value="0.5"/>',
    '\t\t<param name="_2_0__mode" value="a"/>',
    '\t\t<param name="_3_0__flag" value="True"/>',
    '\t</seedgenome>',
    '</algconf>',
])


def test_conf_file_of_the_worked_example(tmp_path, writer_with_tables):
    mode = Condition("_1_0__t", "_2_0__mode", "b")
    writer = writer_with_tables(
        GGAScenario,
        {"_0_0__x": info("integer", [0, 10], 3),
         "_1_0__t": info("real", [0, 1.5], 0.5),
         "_2_0__mode": info("categorical", ["a", "b"], "a"),
         "_3_0__flag": info("bool", ["True", "False"], True)},
        {"_1_0__t": mode}, {"_2_0__mode": [mode]}, default_as_elite=True)
    writer._generate_params_file(tmp_path)
    assert (tmp_path / "conf.xml").read_bytes() == WORKED_CONF.encode()


def test_chains_and_placement_order(tmp_path, writer_with_tables):
    # c hangs under b, b under a; c comes first in the table, so it is
    # placed in a later pass, after b's child placed before it.
    b_on_a = Condition("b", "a", "1")
    c_on_b = Condition("c", "b", "x")
    d_on_b = Condition("d", "b", "y")
    writer = writer_with_tables(
        GGAScenario,
        {"c": info("integer", [0, 1], 0), "a": info("categorical", ["0", "1", "0"], "0"),
         "b": info("categorical", ["x", "y"], "x"), "d": info("real", [-1, 1e-05], 0)},
        {"c": c_on_b, "b": b_on_a, "d": d_on_b}, {"a": [b_on_a], "b": [c_on_b, d_on_b]},
        default_as_elite=0)
    writer._generate_params_file(tmp_path)
    lines = (tmp_path / "conf.xml").read_text().split("\n")
    assert lines[3:10] == [
        '\t\t<node domain="{0,1}" name="a" prefix="-a " type="or">',
        '\t\t\t<node domain="{x,y}" name="b" or-domain="{1}" prefix="-b " type="or">',
        '\t\t\t\t<node domain="[-1.0, 1e-05]" name="d" or-domain="{y}" prefix="-d " type="and"/>',
        '\t\t\t\t<node domain="[0, 1]" name="c" or-domain="{x}" prefix="-c " type="and"/>',
        '\t\t\t</node>',
        '\t\t</node>',
        '\t</node>',
    ]
    assert lines[10] == "\t<seedgenome>"
    assert [line.split('"')[1] for line in lines[11:16]] == ["root", "c", "a", "b", "d"]


def test_parent_outside_the_table_is_refused(tmp_path, writer_with_tables):
    writer = writer_with_tables(GGAScenario, {"a": info("integer", [0, 1], 0), "b": info("integer", [0, 1], 0)},
                                {"b": Condition("b", "ghost", "1")})
    with pytest.raises(ValueError, match=r"^Expected to generate parameter nodes. Are Choices recursive\?$"):
        writer._generate_params_file(tmp_path)
    assert not (tmp_path / "conf.xml").exists()


def test_values_the_file_cannot_hold_are_refused(tmp_path, writer_with_tables):
    writer = writer_with_tables(GGAScenario, {"_0_0__m": info("categorical", ["a", "b,c"], "a")})
    with pytest.raises(ValueError, match="_0_0__m"):
        writer._generate_params_file(tmp_path)


def test_whole_gga_folder(tmp_path, runsolver_constraints):
    scenario = gga(runsolver_constraints(s_wall_time=60), input_data=["/x/a.cnf"])
    scenario.generate_scenario(tmp_path / "scen", log=False)
    folder = tmp_path / "scen"
    assert (folder / "instances.txt").read_text() == "1 /x/a.cnf\n"
    assert (folder / "conf.xml").read_text().split("\n")[3] == (
        '\t\t<node domain="[1, 10]" name="_0_0__depth" prefix="-_0_0__depth " type="and"/>')
    assert (folder / "settings.txt").read_text().endswith("wrapper_name = wrapper.sh\n")


def test_attribute_values_are_escaped_and_written_in_utf8(tmp_path, writer_with_tables):
    writer = writer_with_tables(GGAScenario, {"_0_0__m": info("categorical", ["é", 'a&"b"', "<q>"], "é")},
                                default_as_elite=False)
    writer._generate_params_file(tmp_path)
    lines = (tmp_path / "conf.xml").read_bytes().decode("utf-8").split("\n")
    assert lines[3] == '\t\t<node domain="{é,a&amp;&quot;b&quot;,&lt;q&gt;}" name="_0_0__m" prefix="-_0_0__m " type="and"/>'
    assert lines[-3] == '\t\t<param name="_0_0__m" value="é"/>'
