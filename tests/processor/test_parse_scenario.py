import math
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from brantel.running import ParsingInfo, RunningScenario
from brantel.running import processor
from brantel.running.processor import parse_scenario

SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"

SOLVED = "c some comment\ns SATISFIABLE\nv 1 -2 0\n"


def test_real_runs_of_two_solvers_and_two_seeds(sat_run):
    table = parse_scenario(str(sat_run), ParsingInfo.from_template("sat", "auto"))
    assert table.index.names == ["instance", "seed"]
    assert list(table.index) == [(name, seed) for name in ("uf50-01.cnf", "uuf50-01.cnf", "ais6.cnf")
                                 for seed in ("1", "2")]
    block = ["sat", "cpu_time_sat", "wall_time_sat", "model", "cpu_time_model", "wall_time_model"]
    assert list(table.columns) == [(solver, name) for solver in ("cadical", "cms") for name in block]
    for solver in ("cadical", "cms"):
        assert list(table[(solver, "sat")]) == ["SATISFIABLE"] * 2 + ["UNSATISFIABLE"] * 2 + ["SATISFIABLE"] * 2
        assert table[(solver, "wall_time_sat")].dtype == np.float64
        assert (table[(solver, "wall_time_sat")] >= 0).all()
        models = table[(solver, "model")]
        assert all(isinstance(model, list) and len(model) == 50 for model in models.iloc[:2])
        assert models.iloc[2] is None
        assert table[(solver, "cpu_time_model")].iloc[2:4].isna().all()


def test_logs_path_columns_of_real_runs(sat_run):
    table = parse_scenario(str(sat_run), ParsingInfo.from_template("sat"), trim_path="full", add_logs="full")
    first = table.index[0]
    assert first == (str(SATLIB / "uf50-01.cnf"), "1")
    assert table.loc[first, ("cms", "logs_path")] == str(sat_run / "logs" / "output" / "cms" / "uf50-01.cnf_1_0.o")
    trimmed = parse_scenario(str(sat_run), ParsingInfo.from_template("sat"), add_logs=True)
    assert trimmed.iloc[0][("cadical", "logs_path")] == "../cadical/uf50-01.cnf_1_0.o"


@pytest.mark.parametrize("trim_path, add_logs", [
    ("names", False), ("", False), (None, False), (2, False),
    ("common", "name"), ("common", "common"), ("common", "yes"),
])
def test_options_are_checked_before_the_run_is_read(tmp_path, trim_path, add_logs):
    message = "invalid trim_path value" if add_logs is False else "invalid add_logs value"
    with pytest.raises(ValueError, match="^" + message + "$"):
        parse_scenario(str(tmp_path / "no_such_run"), ParsingInfo(), trim_path=trim_path, add_logs=add_logs)


def test_a_solver_folder_the_user_cannot_list_fails_the_table(ordinary_user):
    # Passed over, its solver would be missing from the table without a word.
    for solver in ("a", "b"):
        folder = ordinary_user.folder / "logs" / "output" / solver
        folder.mkdir(parents=True)
        (folder / "x.cnf_1_0.o").write_text(SOLVED)
    RunningScenario(["/d/x.cnf"], "logs").save_to_path(ordinary_user.folder)
    hidden = ordinary_user.folder / "logs" / "output" / "b"
    code = ("import sys\n"
            "from brantel.running import ParsingInfo\n"
            "from brantel.running.processor import parse_scenario\n"
            "info = ParsingInfo()\n"
            "info.add_filter('sat', r'^s (\\w+)')\n"
            "try:\n"
            "    print(parse_scenario(sys.argv[1], info).columns.tolist())\n"
            "except PermissionError as error:\n"
            "    print(error)\n")
    listed = ordinary_user.run(code, ordinary_user.folder)
    assert listed.stdout == "[('a', 'seed'), ('a', 'sat'), ('b', 'seed'), ('b', 'sat')]\n", listed.stderr
    hidden.chmod(0o311)
    done = ordinary_user.run(code, ordinary_user.folder)
    assert done.stdout == "[Errno 13] Permission denied: '{}'\n".format(hidden), done.stderr


def test_a_run_without_output_folder_has_no_logs(tmp_path, status_info):
    RunningScenario(["/d/a.cnf"], "logs").save_to_path(tmp_path)
    with pytest.raises(ValueError, match="^No logs found$"):
        parse_scenario(str(tmp_path), status_info)


def test_only_the_last_two_fields_of_a_log_name_are_read(make_run, status_info):
    tasks = ["/d/w.cnf", "/d/x.cnf", "/d/y.cnf", "/d/inst_a.cnf"]
    run = make_run(tasks, {"s1": {"inst_a_7_3.o": SOLVED, "inst_7_30.o": SOLVED, "inst_7_3.txt": SOLVED}})
    table = parse_scenario(str(run), status_info, trim_path="full")
    assert list(table.index) == ["/d/inst_a.cnf"]
    assert list(table.columns) == ["seed", "sat", "solver"]
    assert table.iloc[0].tolist() == ["7", "SATISFIABLE", "s1"]


def test_logs_are_found_as_a_glob_of_each_task_index_finds_them(tmp_path):
    output = tmp_path / "output"
    names = ["a_1_0.o", "a__0.o", "_1_0.o", "1_0.o", "a_b_c_1_1.o", "a_1_01.o", "a_1_00.o", "a_1_10.o",
             "a_1_12.o", ".hidden_1_2.o", "a_1_0.o.bak", "a_1_\u0663.o", "a_1_0.O", "a_1_x.o"]
    for solver in ("s1", ".s2"):
        (output / solver).mkdir(parents=True)
        for name in names:
            (output / solver / name).write_text(SOLVED)
    (output / "s1" / "d_1_1.o").mkdir()
    (output / "s1" / "sub").mkdir()
    (output / "s1" / "sub" / "a_1_0.o").write_text(SOLVED)
    (output / "x_1_0.o").write_text(SOLVED)
    tasks = ["/d/t%d.cnf" % index for index in range(11)]
    expected = {}
    for task_index, instance in enumerate(tasks):
        for path in sorted(output.glob("*/*_*_" + str(task_index) + ".o")):
            expected.setdefault(instance, []).append((path, path.stem.split("_")[-2], path.parent.name))
    all_logs, solvers, seeds = processor._discover_logs(output, tasks)
    assert all_logs == expected
    assert solvers == {"s1", ".s2"} and seeds == {"1", ""}


def test_seeds_are_texts_so_1_and_01_differ(make_run, status_info):
    run = make_run(["/d/a.cnf"], {"s1": {"a_1_0.o": SOLVED, "a_01_0.o": "s UNSATISFIABLE\n"}})
    table = parse_scenario(str(run), status_info)
    assert sorted(table.index) == [(".", "01"), (".", "1")]
    assert table.loc[(".", "01"), "sat"] == "UNSATISFIABLE"


def test_one_solver_and_one_seed_give_plain_labels_and_columns(make_run):
    info = ParsingInfo.from_template("maxsat", "standard")
    run = make_run(["/d/x1.cnf", "/d/x2.cnf", "/d/x3.cnf"],
                   {"s1": {"x1.cnf_5_0.o": "1.5/2.0\to 7\n2.0/3.0\to 3\n3.0/4.0\ts OPTIMUM FOUND\n",
                           "x2.cnf_5_1.o": "0.1/0.2\tc nothing\n"}},
                   timestamp=True, time_types=["cpu", "wall"])
    table = parse_scenario(str(run), info, time_scale="ms")
    assert table.index.name is None
    assert list(table.index) == ["../x1.cnf", "../x2.cnf"]
    assert list(table.columns) == ["seed", "sat", "cpu_time_sat", "wall_time_sat", "cost", "cpu_time_cost",
                                   "wall_time_cost", "model", "cpu_time_model", "wall_time_model", "solver"]
    first = table.loc["../x1.cnf"]
    assert (first["sat"], first["cpu_time_sat"], first["cost"], first["wall_time_cost"]) == ("OPTIMUM", 3000.0, 3, 3000.0)
    assert list(table["seed"]) == ["5", "5"] and list(table["solver"]) == ["s1", "s1"]
    second = table.loc["../x2.cnf"]
    assert pd.isna(second["sat"]) and math.isnan(second["cpu_time_sat"])


def test_two_solvers_with_one_parsing_info(make_run, status_info):
    run = make_run(["/d/a.cnf", "/d/b.cnf"], {"s1": {"a_1_0.o": SOLVED, "b_1_1.o": SOLVED},
                                              "s2": {"a_1_0.o": "s UNSATISFIABLE\n"}})
    table = parse_scenario(str(run), status_info, trim_path="name")
    assert list(table.index) == ["a.cnf", "b.cnf"]
    assert list(table.columns) == [("s1", "seed"), ("s1", "sat"), ("s2", "seed"), ("s2", "sat")]
    assert table.loc["a.cnf", ("s2", "sat")] == "UNSATISFIABLE"
    assert pd.isna(table.loc["b.cnf", ("s2", "sat")])


def test_without_simplification_seed_and_solver_stay_in_the_index(make_run, status_info):
    run = make_run(["/d/a.cnf"], {"s1": {"a_1_0.o": SOLVED}})
    table = parse_scenario(str(run), status_info, trim_path="full", simplify_index=False)
    assert table.index.names == ["instance", "seed"]
    assert list(table.index) == [("/d/a.cnf", "1")]
    assert list(table.columns) == [("s1", "sat")]


def test_time_columns_follow_the_timestamp_and_history_of_each_filter(make_run):
    info = ParsingInfo()
    info.add_filter("cpu_only", r"^a (\d+)", timestamp="cpu", cast_to=int)
    info.add_filter("all", r"^b (\d+)", timestamp=True, save_history=True, cast_to=int)
    info.add_filter("plain", r"^c (\d+)", cast_to=int)
    run = make_run(["/d/a.cnf"], {"s1": {"a_1_0.o": "1.0/2.0\ta 4\n1.0/2.0\tb 1\n1.5/2.5\tb 2\nc 9\n"}},
                   timestamp=True)
    table = parse_scenario(str(run), info)
    assert list(table.columns) == ["seed", "cpu_only", "cpu_time_cpu_only", "wall_time_cpu_only", "all", "plain",
                                   "solver"]
    row = table.iloc[0]
    assert (row["cpu_only"], row["cpu_time_cpu_only"], row["all"], row["plain"]) == (4, 1.0, [1, 2], 9)
    assert math.isnan(row["wall_time_cpu_only"])


def test_common_labels_are_relative_to_the_character_prefix_of_all_tasks(make_run, status_info):
    run = make_run(["/d/x1.cnf", "/d/x2.cnf", "/d/x3.cnf"], {"s1": {"x1_1_0.o": SOLVED, "x2_1_1.o": SOLVED}})
    assert list(parse_scenario(str(run), status_info).index) == ["../x1.cnf", "../x2.cnf"]
    assert list(parse_scenario(str(run), status_info, trim_path=True).index) == ["../x1.cnf", "../x2.cnf"]
    single = make_run(["/d/x1.cnf"], {"s1": {"x1_1_0.o": SOLVED}})
    assert list(parse_scenario(str(single), status_info).index) == ["."]
    assert list(parse_scenario(str(single), status_info, trim_path=1).index) == ["/d/x1.cnf"]


def test_equal_names_share_a_row_and_the_later_log_wins_with_a_warning(make_run, status_info):
    run = make_run(["/a/i.cnf", "/b/i.cnf"], {"s1": {"i_1_0.o": SOLVED, "i_1_1.o": "s UNSATISFIABLE\n"}})
    with pytest.warns(UserWarning, match="^The instances /a/i.cnf, /b/i.cnf share the label 'i.cnf'"):
        table = parse_scenario(str(run), status_info, trim_path="name")
    assert list(table.index) == ["i.cnf"]
    assert table.loc["i.cnf", "sat"] == "UNSATISFIABLE"


def test_a_parsing_info_per_solver(make_run, status_info):
    run = make_run(["/d/a.cnf"], {"s1": {"a_1_0.o": SOLVED}, "s2": {"a_1_0.o": SOLVED}})
    cost_info = ParsingInfo()
    cost_info.add_filter("cost", r"^o (\d+)", cast_to=int)
    table = parse_scenario(str(run), {"s1": status_info, "s2": status_info, "absent": cost_info})
    assert list(table.columns) == [("s1", "seed"), ("s1", "sat"), ("s2", "seed"), ("s2", "sat"),
                                   ("absent", "seed"), ("absent", "cost")]
    assert table[("absent", "cost")].isna().all()
    with pytest.raises(ValueError, match="^No parsing info found for the solver s2$"):
        parse_scenario(str(run), {"s1": status_info})
    with pytest.raises(TypeError, match="^unexpected instance of <class 'str'> in parsing_info$"):
        parse_scenario(str(run), {"s1": status_info, "s2": status_info, "absent": "sat"})
    with pytest.raises(TypeError, match="^unexpected instance of <class 'str'> in parsing_info$"):
        parse_scenario(str(run), "sat")


def test_a_parsing_info_without_filters(make_run):
    run = make_run(["/d/a.cnf"], {"s1": {"a_1_0.o": SOLVED}})
    with pytest.raises(ValueError, match="^Nothing to parse. Please expand ParsingInfo$"):
        parse_scenario(str(run), ParsingInfo(), simplify_index=False)
    table = parse_scenario(str(run), ParsingInfo())
    assert list(table.columns) == ["seed", "solver"]


def test_values_under_undeclared_names_are_left_out(make_run, status_info, monkeypatch):
    run = make_run(["/d/a.cnf"], {"s1": {"a_1_0.o": SOLVED}})
    monkeypatch.setattr(processor, "general_parser", lambda *args: {"sat": "SAT", "stray": 1})
    table = parse_scenario(str(run), status_info)
    assert list(table.columns) == ["seed", "sat", "solver"]
    assert table.iloc[0]["sat"] == "SAT"


@pytest.mark.parametrize("cut", ["v 1 -2 3 -", "v ", "v 1  -", "v 1 -2 x"])
def test_a_run_killed_while_writing_its_model_leaves_the_table_whole(make_run, cut):
    info = ParsingInfo.from_template("sat", "standard")
    run = make_run(["/d/a.cnf", "/d/b.cnf"], {"s1": {"a_1_0.o": SOLVED, "b_1_1.o": "s SATISFIABLE\n" + cut}})
    table = parse_scenario(str(run), info, trim_path="name")
    assert table.loc["a.cnf", "model"] == [1, -2]
    assert table.loc["b.cnf", "sat"] == "SATISFIABLE" and table.loc["b.cnf", "model"] is None


def test_a_malformed_model_line_names_its_log_and_line(make_run):
    info = ParsingInfo.from_template("sat", "standard")
    run = make_run(["/d/a.cnf"], {"s1": {"a_1_0.o": "s SATISFIABLE\nv 1 x 0\nc after\n"}})
    with pytest.raises(ValueError) as error:
        parse_scenario(str(run), info)
    assert str(error.value).startswith("invalid literal for int() with base 10: 'x' (file ")
    assert str(error.value).endswith("a_1_0.o, line 2)")


def test_a_run_description_cut_short_keeps_the_older_one(tmp_path, run_with_file_size_limit):
    RunningScenario(["/d/a.cnf"], "logs").save_to_path(tmp_path)
    code = ("from brantel.running import RunningScenario\n"
            "try:\n    RunningScenario(['/d/%d.cnf' % i for i in range(2000)], 'logs').save_to_path({!r})\n"
            "except OSError as error:\n    print(error.filename)\n").format(str(tmp_path))
    child = run_with_file_size_limit(code, 4096)
    assert child.stdout.strip().endswith("running.json"), child.stdout + child.stderr
    assert RunningScenario.load_from_path(tmp_path).tasks == ["/d/a.cnf"]
    assert [path.name for path in tmp_path.iterdir()] == ["running.json"]


def test_a_cut_run_description_is_named(tmp_path, status_info):
    RunningScenario(["/d/a.cnf"], "logs").save_to_path(tmp_path)
    stored = tmp_path / "running.json"
    stored.write_text(stored.read_text()[:10])
    with pytest.raises(ValueError, match="^The file " + str(stored) + " is cut short or damaged: "):
        parse_scenario(str(tmp_path), status_info)


def test_logs_stored_in_a_folder_of_their_own_are_read_from_there(tmp_path):
    elsewhere = tmp_path / "elsewhere"
    log = elsewhere / "output" / "cadical" / "a.cnf_1_0.o"
    log.parent.mkdir(parents=True)
    log.write_text(SOLVED)
    RunningScenario(["/d/a.cnf"], elsewhere).save_to_path(tmp_path / "run")
    assert RunningScenario.load_from_path(tmp_path / "run").logs == elsewhere
    table = parse_scenario(str(tmp_path / "run"), ParsingInfo.from_template("sat", None))
    assert list(table["sat"]) == ["SATISFIABLE"]


def test_an_unknown_time_type_is_refused():
    with pytest.raises(ValueError, match="^Unknown time type gpu, expected 'cpu' or 'wall'$"):
        RunningScenario(["/d/a.cnf"], "logs", True, ["cpu", "gpu"])
