"""The example plug-in builds and loads with the README's own commands."""
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def readme_commands():
    blocks = re.findall(r"```sh\n(.*?)```", (ROOT / "README.md").read_text(), re.S)
    return next(block for block in blocks if "examples/plugin" in block)


def test_readme_commands_build_and_load_the_example_plugin():
    if not (ROOT / ".venv" / "bin" / "python").exists() or shutil.which("cmake") is None:
        pytest.skip("needs the repository's .venv and cmake")
    shutil.rmtree(ROOT / "build" / "example-plugin", ignore_errors=True)
    done = subprocess.run(["bash", "-euc", readme_commands()], cwd=ROOT, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "True [1, 2] False"
    assert "warning" not in done.stdout.lower()
