import pytest

from brantel.blackbox import BlackBox
from brantel.tuning import Int
from brantel.tuning.configurators.pavrine import Pavrine


class Empty(BlackBox):
    config = {}


class Lookalikes(BlackBox):
    config = {"a-b": Int(0, 1, default=0), "a_b": Int(0, 1, default=0)}


class Many(BlackBox):
    config = {"p" + str(n): Int(0, 1, default=0) for n in range(11)}


def test_worked_example(make_task, modes_cls):
    task = make_task(global_cfg=[modes_cls])
    assert task.reverse_index_lookup == {
        "_0_0__alpha": "0:SEP:alpha",
        "_1_0__beta": "0:SEP:beta",
        "_2_1__mode": "1:SEP:mode",
        "_3_1__sub__x_y": "1:SEP:sub:SEP:x-y",
    }
    assert list(task.generated_dict_params) == list(task.reverse_index_lookup.values())
    assert task.generated_dict_params["1:SEP:sub:SEP:x-y"] == {"type": "integer", "domain": [1, 5], "default": 2}
    assert task._get_mangle_name() == {flat: mangled for mangled, flat in task.reverse_index_lookup.items()}


def test_entry_point_without_parameters_shifts_positions_not_indexes(make_task, modes_cls):
    def plain(x=1):
        return x
    task = make_task(gavrel=plain, global_cfg=[modes_cls])
    assert task.reverse_index_lookup == {"_0_1__mode": "1:SEP:mode", "_1_1__sub__x_y": "1:SEP:sub:SEP:x-y"}


def test_configurable_without_parameters_keeps_its_index(make_task, modes_cls):
    task = make_task(global_cfg=[Empty, modes_cls])
    assert list(task.reverse_index_lookup)[2:] == ["_2_2__mode", "_3_2__sub__x_y"]


def test_positions_keep_names_apart_that_are_made_alike(make_task):
    task = make_task(global_cfg=[Lookalikes, Many])
    names = list(task.reverse_index_lookup)
    assert names[2:4] == ["_2_1__a_b", "_3_1__a_b"]
    # Table order is position order, not text order.
    assert names[4:] == ["_" + str(n + 4) + "_2__p" + str(n) for n in range(11)]
    assert names[-1] == "_14_2__p10"


@pytest.mark.parametrize("flat, safe", [
    ("", ""),
    ("0:SEP:alpha", "0__alpha"),
    ("1:SEP:sub:SEP:x-y", "1__sub__x_y"),
    ("2:SEP:a.b c_d", "2__a_b_c_d"),
    ("3:SEP:caf\u00e9\u00b2", "3__caf__"),
    ("SEP:SEP", "SEP_SEP"),
])
def test_safe_python_id(flat, safe):
    assert Pavrine._safe_python_id(flat) == safe


def test_params_to_config_hands_on_the_table_own_infos(make_task, modes_cls):
    task = make_task(global_cfg=[modes_cls])
    params = task._generate_params_to_config()
    assert list(params) == list(task.reverse_index_lookup)
    assert all(info is task.generated_dict_params[task.reverse_index_lookup[mangled]]
               for mangled, info in params.items())

    params.pop("_0_0__alpha")
    task._get_mangle_name().clear()
    assert len(task._generate_params_to_config()) == 4 and len(task.reverse_index_lookup) == 4

    params["_2_1__mode"]["default"] = "b"
    assert task.generated_dict_params["1:SEP:mode"]["default"] == "b"
