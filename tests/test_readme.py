"""The README as a road: every Python block runs, in order, as written, and
so does every shell command that does not start a long job (an install, a
build, the test suite, a configurator, a fuzzing or benchmark run).

The blocks run in a scratch folder that mirrors the repository root, so the
files they write stay out of the working tree. A block may use what an
earlier one wrote, so the check of a block first runs, once each, the
blocks above it that have not run: the road holds whatever order the
checks are taken in. Python blocks run each as its
own program, so each must carry its own imports. A transcript ("$ " before
the command, its output below) must show what the command prints, where
"..." stands for any text and a decimal number for any decimal number (a
time)."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)
LONG_JOBS = ("scripts/", "make ", "fuzz/", ".venv/bin/python bench/", "python3 -m venv", "smac ",
             ".venv/bin/python -m pip", "g++", "cmake")


def _blocks():
    text = (ROOT / "README.md").read_text()
    blocks = []
    for match in FENCE.finditer(text):
        kind, body = match.groups()
        line = text.count("\n", 0, match.start()) + 1
        if kind == "python":
            blocks.append(("python", body, line, None))
        elif kind == "sh":
            blocks.append(("sh", body, line, None))
        elif kind == "":
            # A transcript: the commands follow "$ ", the rest is their output.
            commands = [row[2:] for row in body.splitlines() if row.startswith("$ ")]
            output = [row for row in body.splitlines() if not row.startswith("$ ")]
            if commands:
                blocks.append(("sh", "\n".join(commands) + "\n", line, output))
    return blocks


def _shown_as(row):
    """Pattern of one transcript line."""
    pieces = re.split(r"(\.\.\.|\d+\.\d+)", row)
    return "".join(".*" if piece == "..." else r"\d+(\.\d+)?(e-?\d+)?" if re.fullmatch(r"\d+\.\d+", piece)
                   else re.escape(piece) for piece in pieces)


def _matches_transcript(printed, shown):
    rows = printed.splitlines()
    return len(rows) == len(shown) and all(re.fullmatch(_shown_as(want), got) for want, got in zip(shown, rows))


def _commands(script):
    return [row.strip() for row in script.splitlines() if row.strip() and not row.strip().startswith("#")]


def _is_long(script):
    return any(command.startswith(LONG_JOBS) for command in _commands(script))


BLOCKS = _blocks()


@pytest.fixture(scope="module")
def root_copy(tmp_path_factory, mirror_root):
    return mirror_root(tmp_path_factory.mktemp("readme"))


@pytest.fixture(scope="module")
def road(root_copy):
    """run(index) gives the finished process of block `index`, having run
    every block above it that has not run yet, in the README's order; None
    for a block that starts a long job."""
    finished = {}

    def run(index):
        for earlier in range(index + 1):
            if earlier not in finished:
                finished[earlier] = _run_block(root_copy, *BLOCKS[earlier][:3])
        return finished[index]

    return run


def _run_block(root_copy, kind, body, line):
    if kind == "python":
        program = root_copy / "readme_line_{}.py".format(line)
        program.write_text(body)
        command = [sys.executable, program.name]
    elif _is_long(body):
        return None
    else:
        command = ["bash", "-euo", "pipefail", "-c", body]
    return subprocess.run(command, cwd=str(root_copy), capture_output=True, text=True, timeout=240)


def test_the_readme_has_blocks_of_both_kinds():
    kinds = {kind for kind, _, _, _ in BLOCKS}
    assert kinds == {"python", "sh"}


@pytest.mark.parametrize("index", range(len(BLOCKS)), ids=["{}-line-{}".format(kind, line)
                                                            for kind, _, line, _ in BLOCKS])
def test_block_runs_as_written(road, index):
    _, _, line, shown = BLOCKS[index]
    done = road(index)
    if done is None:
        pytest.skip("starts a long job")
    assert done.returncode == 0, "README block at line {} failed:\n{}{}".format(line, done.stdout, done.stderr)
    if shown is not None:
        assert _matches_transcript(done.stdout, shown), "README transcript at line {} shows:\n{}\nbut the command printed:\n{}".format(
            line, "\n".join(shown), done.stdout)


def test_the_tuning_block_saved_as_a_program_gives_a_scenario_that_evaluates(root_copy):
    # A newcomer saves the block and generates from it; every evaluation
    # loads that program again, in the scenario folder.
    block = next(body for kind, body, _, _ in BLOCKS if kind == "python" and "SMACScenario(" in body)
    program = root_copy / "readme_tuning.py"
    program.write_text(block + '\nif __name__ == "__main__":\n    scenario.generate_scenario("readme-scen")\n')
    subprocess.run([sys.executable, program.name], cwd=str(root_copy), check=True, capture_output=True, timeout=120)
    done = subprocess.run(["readme-scen/wrapper.sh", "examples/satlib/uf50-01.cnf", "0", "10", "2147483647", "42",
                           "-_0_0__reduceint", "50", "-_1_0__elim", "False", "-_2_0__phase", "false"],
                          cwd=str(root_copy), capture_output=True, text=True, timeout=120)
    assert "Result of this algorithm run: SUCCESS" in done.stdout, done.stdout + done.stderr
