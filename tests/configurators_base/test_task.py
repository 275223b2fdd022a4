import glob
import re
from pathlib import Path

import pytest

from brantel.blackbox import ExecutionConstraints
from brantel.blackbox.enforcer import DockerEnforcer


def test_task_without_input_data_runs_on_one_filler_instance(make_task, tuned_fn, tuning_execution):
    task = make_task()
    assert task.template_name == "smac"
    assert task.input_data == ["filler"]
    assert task.input_type is str and task.input_type_name == "str"
    assert task.runnables == {0: task.gavrel}
    assert task.scenario_gavrel is tuning_execution
    assert task.run_obj == "runtime" and task.quality_regex is None and task.cost_max == 100

    instances = task._get_instances()
    assert instances == ["filler"]
    instances.append("more")
    assert task._get_instances() == ["filler"] and task._get_instances() is not task._get_instances()


@pytest.mark.parametrize("instances, type_name", [(["missing.cnf", "rel/b.cnf"], "str"), ([3, 4], "int"),
                                                  ([0.5], "float")])
def test_instance_list_is_copied_and_typed(make_task, instances, type_name):
    given = list(instances)
    task = make_task(input_data=given, data_kwarg="path")
    given.append(given[0])
    assert task.input_data == instances
    assert task.input_type_name == type_name


@pytest.mark.parametrize("cost", [0, 2147483647.0, True])
def test_numbers_are_accepted_as_maximum_cost(make_task, cost):
    assert make_task(cost_max=cost).cost_max == cost


def test_quality_objective_keeps_its_pattern(make_task):
    task = make_task(run_obj="quality", quality_regex=r"o (\d+)")
    assert task.run_obj == "quality" and task.quality_regex == r"o (\d+)"


def _docker_constraints():
    return ExecutionConstraints(DockerEnforcer())


INPUT_MESSAGE = "Either specify both input_data and data_kwarg or set them both to None"


# Several arguments are wrong at once in some rows: the first check in the
# constructor's order must be the one reported.
@pytest.mark.parametrize("overrides, error, message", [
    (dict(data_kwarg="path"), ValueError, INPUT_MESSAGE),
    (dict(input_data=["a.cnf"]), ValueError, INPUT_MESSAGE),
    (dict(input_data=("a.cnf",), data_kwarg="path"), ValueError,
     "Expected Input Data to be None, or a list or a string"),
    (dict(input_data=[], data_kwarg="path"), ValueError, "No input data was provided"),
    (dict(input_data=[1, 2.5], data_kwarg="path"), ValueError, "Mismatch types between input data elements"),
    (dict(input_data=[True, False], data_kwarg="path"), TypeError,
     "Input data is expected to be an string, an int, or a float (found bool)"),
    (dict(input_data=[Path("a.cnf")], data_kwarg="path"), TypeError,
     "Input data is expected to be an string, an int, or a float (found PosixPath; give paths as text, "
     "such as str(path))"),
    (dict(run_obj="Runtime"), ValueError,
     "Unsupported value for 'run_obj': 'Runtime'. Supported values are 'runtime' or 'quality'"),
    (dict(run_obj="Runtime", cost_max=None), ValueError,
     "Unsupported value for 'run_obj': 'Runtime'. Supported values are 'runtime' or 'quality'"),
    (dict(run_obj="quality"), ValueError, "Expected quality regex match if optimizing for quality"),
    (dict(cost_max=None), ValueError, "Expected the (maximum cost / cost for crash) to be a number"),
    (dict(cost_max="5"), ValueError, "Expected the (maximum cost / cost for crash) to be a number"),
    (dict(constraints=_docker_constraints()), ValueError, "Enforcer must be Runsolver in a tuning scenario."),
    (dict(constraints=_docker_constraints(), run_obj="Runtime"), ValueError,
     "Unsupported value for 'run_obj': 'Runtime'. Supported values are 'runtime' or 'quality'"),
    (dict(constraints=_docker_constraints(), input_data=[]), ValueError, INPUT_MESSAGE),
])
def test_task_is_refused_with_the_first_error(make_task, overrides, error, message):
    with pytest.raises(error) as raised:
        make_task(**overrides)
    assert str(raised.value) == message


def test_enforcer_is_read_before_the_constraints_type_is_checked(make_task):
    with pytest.raises(AttributeError):
        make_task(constraints=None)


def test_entry_point_without_parameters_has_nothing_to_configure(make_task):
    def plain(x=1):
        return x
    with pytest.raises(ValueError, match=r"^Nothing to configure\. Did you add configurable parameters "
                                         r"to your configurables\?$"):
        make_task(gavrel=plain)


@pytest.fixture
def data_tree(tmp_path):
    """data/ with instances at three depths, a hidden folder, a folder that
    looks like an instance, two links to one file and a broken link."""
    data = tmp_path / "data"
    (data / "sub" / "deeper").mkdir(parents=True)
    (data / ".hidden").mkdir()
    (data / "folder.cnf").mkdir()
    for name in ("a.cnf", "sub/b.cnf", "sub/deeper/c.cnf", "notes.txt", ".hidden/h.cnf"):
        (data / name).write_text("p cnf 0 0\n")
    (data / "link1.cnf").symlink_to(data / "a.cnf")
    (data / "sub" / "link2.cnf").symlink_to(data / "a.cnf")
    (data / "broken.cnf").symlink_to(data / "gone.cnf")
    return data


def test_pattern_expands_to_resolved_regular_files_at_any_depth(make_task, data_tree, monkeypatch):
    monkeypatch.chdir(data_tree.parent)
    task = make_task(input_data="data/**/*.cnf", data_kwarg="path")
    a = str((data_tree / "a.cnf").resolve())
    # data/a.cnf, data/link1.cnf, data/sub/b.cnf, data/sub/deeper/c.cnf, data/sub/link2.cnf
    assert task.input_data == [a, a, str((data_tree / "sub/b.cnf").resolve()),
                               str((data_tree / "sub/deeper/c.cnf").resolve()), a]
    assert task.input_type_name == "str"


def test_pattern_matches_come_sorted_whatever_the_folder_lists_first(make_task, unsorted_folder):
    folder = unsorted_folder(["u1.cnf", "u2.cnf", "u3.cnf", "u10.cnf"])
    task = make_task(input_data=str(folder / "*.cnf"), data_kwarg="path")
    assert task.input_data == [str(folder.resolve() / name) for name in ("u1.cnf", "u10.cnf", "u2.cnf", "u3.cnf")]


def test_pattern_without_wildcards_names_one_file(make_task, data_tree):
    task = make_task(input_data=str(data_tree / "sub" / "b.cnf"), data_kwarg="path")
    assert task.input_data == [str((data_tree / "sub" / "b.cnf").resolve())]


@pytest.mark.parametrize("pattern", ["data/*.cnf/", "data/folder.*", "data/nothing*.cnf", "data/broken.cnf"])
def test_pattern_without_regular_files_is_refused(make_task, data_tree, monkeypatch, pattern):
    monkeypatch.chdir(data_tree.parent)
    with pytest.raises(ValueError) as refused:
        make_task(input_data=pattern, data_kwarg="path")
    # The pattern and the folder it was read from tell a script started from
    # the wrong folder apart from a mistyped pattern.
    assert str(refused.value) == ("Input data glob does not match any files. Check if input data parameter is "
                                  "correct: the pattern " + repr(pattern) + ", taken from the folder "
                                  + str(data_tree.parent) + ", matches no regular file")


def test_absolute_pattern_without_files_is_named_alone(make_task, data_tree):
    pattern = str(data_tree / "nothing*.cnf")
    with pytest.raises(ValueError, match="^Input data glob does not match any files. Check if input data "
                                         "parameter is correct: the pattern " + re.escape(repr(pattern))
                                         + " matches no regular file$"):
        make_task(input_data=pattern, data_kwarg="path")


@pytest.mark.parametrize("folder_name", ["SAT Comp [2023]", "[x]*"])
def test_a_folder_whose_brackets_the_pattern_reads_is_named_with_the_way_out(make_task, tmp_path, folder_name):
    folder = tmp_path / folder_name
    folder.mkdir()
    (folder / "a.cnf").write_text("p cnf 1 1\n1 0\n")
    with pytest.raises(ValueError, match=re.escape(
            "; the folder " + repr(str(folder)) + " exists, but the pattern reads its brackets as a set of "
            "characters: write it as glob.escape(folder) + '/*.cnf'")):
        make_task(input_data=str(folder / "*.cnf"), data_kwarg="path")
    task = make_task(input_data=glob.escape(str(folder)) + "/*.cnf", data_kwarg="path")
    assert task.input_data == [str(folder / "a.cnf")]
