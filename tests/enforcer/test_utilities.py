import argparse
from pathlib import Path

import pytest

from brantel.internalutils import (ErrorHandlerParser, get_program, is_exe, none_parse_mem_units,
                                   none_parse_time_units, parse_bool, path_or_err)
from brantel.internalutils.utils import exists


@pytest.mark.parametrize("raw, seconds", [
    (None, None), (30, 30), (2.5, 2.5), ("45", 45), ("10s", 10), ("1.5m", 90),
    ("2h", 7200), (" 3 M ", 180), ("0.25s", 0.25),
])
def test_time_units(raw, seconds):
    assert none_parse_time_units(raw) == seconds


@pytest.mark.parametrize("raw, megabytes", [
    (None, None), (512, 512), ("100", 100), ("512K", 0.5), ("2048KiB", 2), ("200M", 200),
    ("1G", 1024), ("1.5gb", 1536),
])
def test_memory_units(raw, megabytes):
    assert none_parse_mem_units(raw) == megabytes


@pytest.mark.parametrize("parser", [none_parse_time_units, none_parse_mem_units])
@pytest.mark.parametrize("raw, error", [
    ("soon", ValueError), ("10x", ValueError), ("", ValueError), (-1, ValueError),
    ("-5", ValueError), (float("inf"), ValueError), (True, TypeError), ([1], TypeError),
    (float("nan"), ValueError), ("9" * 400, ValueError),
])
def test_bad_limits(parser, raw, error):
    with pytest.raises(error):
        parser(raw)


@pytest.mark.parametrize("parser, raw, message", [
    (none_parse_time_units, "5min", "Invalid time limit '5min': a limit is a number of seconds, "
                                    "or a number followed by s, m or h, such as '5m'"),
    (none_parse_mem_units, -1, "Invalid memory limit -1: a limit is a number of megabytes, "
                               "or a number followed by K, M or G, such as '4G'"),
])
def test_a_bad_limit_says_which_forms_are_read(parser, raw, message):
    with pytest.raises(ValueError) as raised:
        parser(raw)
    assert str(raised.value) == message


@pytest.mark.parametrize("parser", [none_parse_time_units, none_parse_mem_units])
def test_huge_int_limits_stay_exact(parser):
    assert parser(10 ** 400) == 10 ** 400


def test_whole_numbers_stay_integers_on_command_lines():
    assert str(none_parse_time_units("1m")) == "60"
    assert str(none_parse_mem_units(300.0)) == "300"


@pytest.mark.parametrize("value, truth", [
    ("True", True), ("False", False), (True, True), (False, False), ("yes", True),
    ("0", False), (1, True), (0, False), (" TRUE ", True),
])
def test_parse_bool(value, truth):
    assert parse_bool(value) is truth


@pytest.mark.parametrize("value", ["maybe", 2, None, 1.0])
def test_parse_bool_refuses_other_values(value):
    with pytest.raises(ValueError):
        parse_bool(value)


def test_is_exe_and_exists(fake_program, tmp_path):
    program = fake_program("tool")
    assert is_exe(program) and is_exe(str(program))
    plain = tmp_path / "data.txt"
    plain.write_text("x")
    assert not is_exe(plain)
    assert not is_exe(tmp_path)
    assert not is_exe(tmp_path / "missing")
    assert exists("sh")
    assert not exists("surely-no-such-program-here")


def test_get_program(fake_program, monkeypatch):
    program = fake_program("unbuffer")
    assert get_program("unbuffer", "/opt/unbuffer") == "/opt/unbuffer"
    assert get_program("unbuffer", program) == program
    monkeypatch.setenv("PATH", str(program.parent))
    assert get_program("unbuffer", True) == str(program)
    assert get_program("unbuffer", None) == str(program)
    monkeypatch.setenv("PATH", "/nonexistent")
    with pytest.raises(FileNotFoundError, match="unbuffer"):
        get_program("unbuffer", None)
    with pytest.raises(TypeError):
        get_program("unbuffer", 3)


def test_command_line_helpers(tmp_path, capsys):
    parser = ErrorHandlerParser(description="Test CLI")
    parser.add_argument("scenario_path", type=path_or_err, help="Path to the scenario")
    arguments, unknown = parser.parse_known_args([str(tmp_path), "--extra"])
    assert Path(arguments.scenario_path) == tmp_path and unknown == ["--extra"]
    with pytest.raises(SystemExit) as stopped:
        parser.parse_known_args([str(tmp_path / "missing")])
    assert stopped.value.code == 2
    error = capsys.readouterr().err
    assert "usage:" in error and "does not exist" in error
    with pytest.raises(argparse.ArgumentTypeError):
        path_or_err(str(tmp_path / "missing"))
