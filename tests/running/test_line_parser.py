import pytest

from brantel.internalutils import GeneralParser, general_parser
from brantel.running import ParsingInfo


def feed(parser, lines):
    for line in lines:
        parser.process_line(line)
    return parser.parsed


@pytest.fixture
def solver_info():
    info = ParsingInfo.from_template("maxsat", "standard")
    info.add_filter("bounds", r"^c bound (\d+)", save_history=True, cast_to=int)
    return info


def test_last_value_history_and_unmatched_filters(solver_info):
    solver_info.add_filter("never", r"^never (\d+)")
    parsed = feed(GeneralParser(solver_info, None), [
        "c bound 9", "o 20", "c bound 7", "o 13", "s OPTIMUM FOUND",
        "v 1 -2", "c between", "v 3 0",
    ])
    assert parsed == {"sat": "OPTIMUM", "cost": 13, "model": [1, -2, 3],
                      "bounds": [9, 7], "never": None}


def test_every_output_starts_with_idle_model_tags(solver_info):
    # An output cut short in the middle of a model must not leak that model
    # into the next output, nor change the parsing info it was read with.
    feed(GeneralParser(solver_info, None), ["v 1 2 3"])
    assert solver_info.tags["model"].model_carry is None
    parsed = feed(GeneralParser(solver_info), ["v 4 0"])
    assert parsed["model"] == [4]


def test_time_stamped_lines(tmp_path):
    info = ParsingInfo.from_template("maxsat", None)
    info.add_filter("wall_only", r"^c w (\d+)", timestamp="wall", cast_to=int)
    info.add_filter("untimed", r"^c u (\d+)", cast_to=int)
    log = tmp_path / "run.o"
    log.write_text("0.00/0.01\tc start\n"
                   "0.50/0.60\to 20\n"
                   "1.25/1.50\to 13\n"
                   "2.00/2.50\tc w 4\n"
                   "c u 3\n"
                   "2.00/3.00\ts OPTIMUM FOUND\n")
    parsed = general_parser(log, info, True, ["cpu", "wall"], "ms")
    assert parsed["cost"] == 13
    assert parsed["cpu_time_cost"] == 1250.0 and parsed["wall_time_cost"] == 1500.0
    assert parsed["sat"] == "OPTIMUM" and parsed["cpu_time_sat"] == 2000.0
    assert parsed["wall_only"] == 4 and parsed["wall_time_wall_only"] == 2500.0
    assert "cpu_time_wall_only" not in parsed
    assert parsed["untimed"] == 3 and "cpu_time_untimed" not in parsed

    plain = general_parser(log, info, None, None, None)
    assert set(plain) == {"sat", "cost", "wall_only", "untimed"}
    assert plain["sat"] is None  # the stamp hides the line start from "^s"


def test_values_without_a_stamp_have_no_time():
    info = ParsingInfo.from_template("maxsat", None)
    parsed = feed(GeneralParser(info, True, ["cpu"]), ["0.10/0.20\to 5", "o 4"])
    assert parsed["cost"] == 4 and parsed["cpu_time_cost"] is None


@pytest.mark.parametrize("time_types, time_scale, message", [
    (["gpu"], "s", "Unknown time type gpu"),
    (["cpu"], "h", "Unknown time scale h"),
])
def test_bad_time_settings(time_types, time_scale, message):
    with pytest.raises(ValueError, match=message):
        GeneralParser(ParsingInfo(), True, time_types, time_scale)


def test_unreadable_output_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        general_parser(tmp_path / "missing", ParsingInfo(), None, None, None)
