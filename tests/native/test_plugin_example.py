"""The example plug-in builds and loads with the README's own commands, run
in a scratch folder that mirrors the repository root, so that the build
stays out of the working tree."""
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def readme_commands():
    blocks = re.findall(r"^```sh\n(.*?)^```$", (ROOT / "README.md").read_text(), re.M | re.S)
    return next(block for block in blocks if "examples/plugin" in block)


def test_readme_commands_build_and_load_the_example_plugin(tmp_path, mirror_root):
    if shutil.which("cmake") is None:
        pytest.skip("needs cmake")
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", readme_commands()], cwd=mirror_root(tmp_path),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1] == "True [1, 2] False"
    assert "warning" not in done.stdout.lower()
