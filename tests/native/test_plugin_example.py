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


def test_readme_commands_build_and_load_the_example_plugin(tmp_path):
    if not (ROOT / ".venv" / "bin" / "python").exists() or shutil.which("cmake") is None:
        pytest.skip("needs the repository's .venv and cmake")
    for entry in ROOT.iterdir():
        if entry.name not in (".git", "build"):
            (tmp_path / entry.name).symlink_to(entry)
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", readme_commands()], cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1] == "True [1, 2] False"
    assert "warning" not in done.stdout.lower()
