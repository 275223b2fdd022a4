"""The set-up and test scripts on a project of their own: a tiny package,
so that a run takes seconds, not the build of the whole package."""
import os
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def _project_file(name, backend_requirement, backend):
    """The start of a pyproject.toml: the build backend, the name, the version."""
    return ('[build-system]\nrequires = ["{}"]\nbuild-backend = "{}"\n\n[project]\nname = "{}"\nversion = "0.1"\n'
            .format(backend_requirement, backend, name))


TINY_PROJECT = _project_file("tiny", "setuptools>=70.1", "setuptools.build_meta") + """
[project.optional-dependencies]
test = ["pytest"]
progress = []
plot = []
cluster = []

[tool.setuptools]
py-modules = ["tiny"]
"""

# A dependency that comes as a source archive whose build backend the
# environment does not have, as pypblib and runsolver come.
SOURCE_DEPENDENCY = _project_file("tinysource", "flit_core>=3.4", "flit_core.buildapi") + \
    'description = "A module built from its source archive"\n'


def _tiny_project(folder):
    (folder / "scripts" / "lib").mkdir(parents=True)
    for script in ("setup", "test", "lib/install-package"):
        shutil.copy(ROOT / "scripts" / script, folder / "scripts" / script)
    (folder / "pyproject.toml").write_text(TINY_PROJECT)
    (folder / "tiny.py").write_text("ANSWER = 42\n")


def _installed_answer(folder):
    # Imported from elsewhere, so that only the installed package answers.
    installed = subprocess.run([str(folder / ".venv" / "bin" / "python"), "-c", "import tiny; print(tiny.ANSWER)"],
                               cwd=folder / "scripts", capture_output=True, text=True)
    return installed.stdout


def test_setup_repairs_an_environment_left_without_pip(tmp_path):
    # What a Ctrl-C leaves while the first run is still making .venv: the
    # interpreter is in place, pip is not yet.
    _tiny_project(tmp_path)
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(tmp_path / ".venv")], check=True)
    result = subprocess.run([str(tmp_path / "scripts" / "setup")], cwd=tmp_path,
                            env=dict(os.environ, PYTHON=sys.executable), capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert _installed_answer(tmp_path) == "42\n"


@pytest.mark.skipif(sys.version_info < (3, 10), reason="Python 3.9's venv and pip install through distutils, which "
                    "expands the $HOME in the folder's name, so pip lands outside the environment")
def test_setup_reinstalls_without_network_from_an_awkward_folder(tmp_path):
    # A clone under a name with blanks, a quote, a dollar and a non-ASCII
    # letter, set up by its full path from another folder; the second run,
    # with the package index switched off, still rebuilds from the edited tree.
    project = tmp_path / "My Projects" / "o'brien $HOME é" / "tiny"
    _tiny_project(project)
    setup = [str(project / "scripts" / "setup")]
    env = dict(os.environ, PYTHON=sys.executable)
    first = subprocess.run(setup, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert first.returncode == 0, first.stderr
    (project / "tiny.py").write_text("ANSWER = 43\n")
    second = subprocess.run(setup, cwd=tmp_path, env=dict(env, PIP_NO_INDEX="1"),
                            capture_output=True, text=True, timeout=300)
    assert second.returncode == 0, second.stderr
    assert second.stdout == ""
    assert _installed_answer(project) == "43\n"


def test_setup_builds_a_dependency_that_comes_as_source(tmp_path):
    project = tmp_path / "tiny"
    _tiny_project(project)
    pyproject = project / "pyproject.toml"
    pyproject.write_text(pyproject.read_text().replace('version = "0.1"\n',
                                                       'version = "0.1"\ndependencies = ["tinysource"]\n'))
    source = tmp_path / "tinysource-0.1"
    source.mkdir()
    (source / "pyproject.toml").write_text(SOURCE_DEPENDENCY)
    (source / "tinysource.py").write_text("ANSWER = 41\n")
    archives = tmp_path / "archives"
    archives.mkdir()
    with tarfile.open(str(archives / "tinysource-0.1.tar.gz"), "w:gz") as archive:
        archive.add(str(source), arcname=source.name)
    result = subprocess.run([str(project / "scripts" / "setup")], cwd=project,
                            env=dict(os.environ, PYTHON=sys.executable, PIP_FIND_LINKS=str(archives)),
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert _installed_answer(project) == "42\n"


def test_the_suite_runs_with_the_package_plugins_only(tmp_path):
    # A folder of plug-ins left listed in the caller's environment would
    # stand in for the package's own ones in every test.
    _tiny_project(tmp_path)
    (tmp_path / "tests").mkdir()
    (tmp_path / "tests" / "test_environment.py").write_text(
        "import os\n\n\ndef test_no_listed_plugins():\n    assert 'BRANTEL_SOLVERS' not in os.environ\n")
    result = subprocess.run([str(tmp_path / "scripts" / "test"), "-q", "tests"], cwd=tmp_path,
                            env=dict(os.environ, PYTHON=sys.executable, BRANTEL_SOLVERS=str(tmp_path)),
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "1 passed" in result.stdout


def _machine_missing_every_debian_package(folder, with_sudo):
    """A search path on which no Debian package is installed and the caller
    is not root, which the suite, run as root on a machine that has them all,
    cannot show with the real dpkg-query and id. Its sudo drops the caller's
    environment as the real one does; its apt-get records each call with the
    DEBIAN_FRONTEND it got, and its install fails, so the set-up stops there."""
    tools = folder / "bin"
    tools.mkdir()
    for real in ("bash", "dirname", "grep", "env"):
        (tools / real).symlink_to(shutil.which(real))
    fakes = {
        "dpkg-query": "exit 1",
        "id": "echo 1000",
        "apt-get": 'echo "$* DEBIAN_FRONTEND=${DEBIAN_FRONTEND-}" >> "$(dirname "$0")/apt-get.log"\n'
                   '[ "$1" != install ]',
    }
    if with_sudo:
        fakes["sudo"] = 'exec env -i PATH="$PATH" "$@"'
    for name, body in fakes.items():
        (tools / name).write_text("#!/bin/sh\n" + body + "\n")
        (tools / name).chmod(0o755)
    return dict(os.environ, PATH=str(tools))


def test_setup_without_sudo_says_which_packages_to_install_as_root(tmp_path):
    _tiny_project(tmp_path)
    env = _machine_missing_every_debian_package(tmp_path, with_sudo=False)
    result = subprocess.run([str(tmp_path / "scripts" / "setup")], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert result.stderr.startswith("scripts/setup: the Debian packages g++ cmake make ")
    assert " python3-dev are missing and there is no sudo to install them: run 'apt-get install g++ " in result.stderr
    assert result.stderr.endswith(" python3-dev' as root, then scripts/setup again\n")
    assert result.stderr.count("\n") == 1
    assert not (tmp_path / ".venv").exists()


def test_setup_installs_through_sudo_without_questions(tmp_path):
    _tiny_project(tmp_path)
    env = _machine_missing_every_debian_package(tmp_path, with_sudo=True)
    result = subprocess.run([str(tmp_path / "scripts" / "setup")], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode != 0
    calls = (tmp_path / "bin" / "apt-get.log").read_text().splitlines()
    assert calls[0] == "update -qq DEBIAN_FRONTEND="
    assert calls[1].startswith("install -y -qq g++ cmake make ")
    assert calls[1].endswith(" python3-dev DEBIAN_FRONTEND=noninteractive")


def test_the_requirements_are_read_past_the_comments_inside_their_lists(tmp_path):
    # What pip is asked for is the point, and a real pip would fetch from
    # the package index whatever a misread comment names: the environment's
    # pip records its calls instead.
    _tiny_project(tmp_path)
    pyproject = tmp_path / "pyproject.toml"
    pyproject.write_text(pyproject.read_text().replace('version = "0.1"\n', '''version = "0.1"
dependencies = [
    # Older ones call it "tinysource-old" [and fail]
    "tinysource>=0.1",  # a "note" too
    "tinyother",
]
''').replace('test = ["pytest"]', 'test = [\n    # the "runner"\n    "pytest>=7.0",\n]'))
    venv = tmp_path / ".venv" / "bin"
    venv.mkdir(parents=True)
    (venv / "python").write_text('#!/bin/sh\nif [ "$1 $2" = "-m pip" ]; then echo "$*" >> "$0.log"; exit 0; fi\n'
                                 'exec {} "$@"\n'.format(sys.executable))
    (venv / "python").chmod(0o755)
    result = subprocess.run([str(tmp_path / "scripts" / "lib" / "install-package"), str(tmp_path / ".venv"),
                             sys.executable, "test"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert (venv / "python.log").read_text().splitlines()[1:] == [
        "-m pip install -q setuptools>=70.1 tinysource>=0.1 tinyother pytest>=7.0",
        "-m pip install -q --no-build-isolation .[test]"]
