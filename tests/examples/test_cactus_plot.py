import importlib.util
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "cactus_plot.py"
SOLVERS = ("Cadical type", "CryptoMiniSat type", "cadical", "minisat")


@pytest.fixture(scope="module")
def example_run(tmp_path_factory):
    """The example run once into a folder of its own, which later runs continue."""
    pytest.importorskip("matplotlib")
    tmp_path = tmp_path_factory.mktemp("cactus")
    done = subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path / "run"), "--out", str(tmp_path / "c.png")],
                          capture_output=True, text=True, timeout=240)
    return tmp_path, done


def test_the_example_runs_an_experiment_scores_it_and_draws_the_plot(example_run):
    tmp_path, done = example_run
    assert done.returncode == 0, done.stderr
    solved = done.stdout.split("Solved runs (averaged over the seeds):")[1].split("\n\n")[0]
    # Every shipped formula is decided by every solver well within the limit.
    assert all(" ".join([solver, "14.0"]) in " ".join(solved.split()) for solver in SOLVERS)
    assert "PAR-2 time by solver:" in done.stdout and "Virtual best solver:" in done.stdout
    assert (tmp_path / "c.png").read_bytes().startswith(b"\x89PNG")
    logs = sorted((tmp_path / "run" / "logs" / "output").rglob("*.o"))
    assert len(logs) == 4 * 14 * 3


@pytest.mark.parametrize("args, status, message", [
    (["--out", "missing/c.png"], 2, "--out: the folder missing does not exist"),
    (["a-file"], 1, "a-file is not a folder"),
    pytest.param(["--out", "c.pnf"], 2, "--out: matplotlib cannot write .pnf files; it writes ",
                 marks=pytest.mark.skipif(importlib.util.find_spec("matplotlib") is None,
                                          reason="the format check asks matplotlib")),
])
def test_command_line_mistakes_end_with_a_message_before_any_run(tmp_path, args, status, message):
    (tmp_path / "a-file").touch()
    done = subprocess.run([sys.executable, str(EXAMPLE), *args], cwd=str(tmp_path),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == status
    assert message in done.stderr and "Traceback" not in done.stderr
    assert sorted(path.name for path in tmp_path.iterdir()) == ["a-file"]


def test_a_plot_name_without_a_suffix_is_written_and_reported_as_png(example_run):
    tmp_path, _ = example_run
    done = subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path / "run"), "--out", str(tmp_path / "plot")],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith("Cactus plot written to " + str(tmp_path / "plot.png") + "\n")
    assert (tmp_path / "plot.png").read_bytes().startswith(b"\x89PNG")


def test_ctrl_c_ends_with_a_line_that_says_how_to_go_on(tmp_path):
    run = tmp_path / "run"
    # SIGINT left at its default, as a terminal delivers it.
    example = subprocess.Popen([sys.executable, str(EXAMPLE), str(run)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    deadline = time.monotonic() + 60
    while not (run / "running.json").exists() and time.monotonic() < deadline:
        time.sleep(0.01)
    example.send_signal(signal.SIGINT)
    _, err = example.communicate(timeout=60)
    assert example.returncode == 130
    assert err == "\nStopped; the same command goes on where it was.\n"


def test_a_plot_the_disk_cannot_hold_ends_with_one_line(example_run, run_with_file_size_limit):
    tmp_path, _ = example_run
    plot = tmp_path / "cut.png"
    code = "import runpy, sys\nsys.argv = {!r}\nrunpy.run_path(sys.argv[0], run_name='__main__')\n".format(
        [str(EXAMPLE), str(tmp_path / "run"), "--out", str(plot)])
    done = run_with_file_size_limit(code, 4096)
    assert done.returncode == 1 and "Virtual best solver:" in done.stdout
    assert done.stderr == ("cactus_plot.py: error: the plot could not be written to " + str(plot)
                           + ": [Errno 27] File too large\n")
    assert not plot.exists()
