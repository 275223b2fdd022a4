import pathlib
import subprocess
import sys

import pytest

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "set-cover.wcnf"


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "brantel.maxsat.linear", *map(str, arguments)],
                          capture_output=True, text=True, timeout=60)




def test_shipped_example_prints_the_search_then_the_optimal_model():
    done = run(EXAMPLE)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "c Not deciding over [] vars"
    costs = [int(line[2:]) for line in lines if line.startswith("o ")]
    assert costs == sorted(set(costs), reverse=True) and costs[-1] == 11
    assert lines[-2:] == ["s OPTIMUM FOUND", "[-1, 2, 3, -4, 5]"]


@pytest.mark.parametrize("hard, soft, expected_tail", [
    ([[1], [-1]], [(1, [2])], ["s UNSATISFIABLE", "[]"]),
    # No soft clause: the first model is optimal and covers every variable of the file.
    ([[1, 2], [-1], [3, -3], [5]], [], ["o 0", "s OPTIMUM FOUND", "[-1, 2, -3, -4, 5]"]),
])
def test_end_states(tmp_path, write_wcnf, hard, soft, expected_tail):
    done = run(write_wcnf(tmp_path / "f.wcnf", hard, soft))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "c Not deciding over [] vars"
    assert lines[-len(expected_tail):] == expected_tail


def test_printed_model_holds_only_the_files_variables(tmp_path, write_wcnf):
    path = write_wcnf(tmp_path / "f.wcnf", [[1, 2, 3]], [(1, [-1, -2]), (1, [-2, -3]), (2, [-1, -3]), (1, [1])])
    model = eval(run(path).stdout.splitlines()[-1])
    assert [abs(literal) for literal in model] == [1, 2, 3]


@pytest.mark.parametrize("assumptions, expected_model", [
    ([], "[1, -2, -3]"),
    (["--assumptions"], "[1, -2, -3]"),
    (["--assumptions", 2, -1], "[-1, 2, -3]"),
])
def test_assumptions_reach_every_solver_call(tmp_path, write_wcnf, assumptions, expected_model):
    path = write_wcnf(tmp_path / "f.wcnf", [[1, 2]], [(3, [1]), (1, [-2]), (1, [-3])])
    done = run(path, *assumptions)
    assert done.stdout.splitlines()[-2:] == ["s OPTIMUM FOUND", expected_model]


def test_zero_timeouts_set_no_limit(tmp_path, write_wcnf):
    path = write_wcnf(tmp_path / "f.wcnf", [[1, 2]], [(3, [-1]), (1, [-2])])
    done = run(path, "--timeout", 0, "--intermediate_timeout", 0)
    assert done.stdout.splitlines()[-2:] == ["s OPTIMUM FOUND", "[-1, 2]"]


@pytest.mark.parametrize("arguments, message", [
    ([], "the following arguments are required: formula"),
    ([EXAMPLE, "--timeout", "1.5"], "argument --timeout: invalid int value: '1.5'"),
    ([EXAMPLE, "--intermediate_timeout", "x"], "argument --intermediate_timeout: invalid int value: 'x'"),
    ([EXAMPLE, "--assumptions", "1", "2.0"], "argument --assumptions: invalid int value: '2.0'"),
])
def test_invalid_command_lines_end_with_the_usage(arguments, message):
    done = run(*arguments)
    assert done.returncode == 2
    assert done.stderr.startswith("usage: ")
    assert message in done.stderr
    assert done.stdout == ""


def test_unreadable_file_ends_with_the_readers_error(tmp_path):
    done = run(tmp_path / "missing.wcnf")
    assert done.returncode == 1
    assert "TypeError" in done.stderr
    assert done.stdout == ""


def test_help_shows_the_options():
    done = run("--help")
    assert done.returncode == 0
    for text in ["WCNF formula", "Overall timeout (default: unlimited)",
                 "Timeout between suboptimal solutions (default: unlimited)", "List of assumptions"]:
        assert text in " ".join(done.stdout.split())
