"""Test plug-ins and subprocess helpers for the native solver binding.

The module loads its plug-ins once per process, at import, so every check
that needs other plug-ins than the installed ones runs in a child process
with its own BRANTEL_SOLVERS.
"""
import importlib.util
import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

HERE = pathlib.Path(__file__).parent
TEST_PLUGINS = ("bare", "legacy", "thrower", "scripted")

PROBE_RUNNER = textwrap.dedent(
    """
    import ast, json, sys
    from brantel.solvers.sat import quellon

    def run(code):
        tree = ast.parse(code)
        last = tree.body.pop() if tree.body and isinstance(tree.body[-1], ast.Expr) else None
        namespace = dict(vars(quellon))
        exec(compile(tree, "<probe>", "exec"), namespace)
        return eval(compile(ast.Expression(last.value), "<probe>", "eval"), namespace) if last else None

    results = {}
    for name, code in json.loads(sys.stdin.read()).items():
        try:
            results[name] = ["ok", repr(run(code))]
        except BaseException as error:
            results[name] = [type(error).__name__, error.args[0] if error.args else ""]
    print(json.dumps(results))
    """
)


def package_folder():
    spec = importlib.util.find_spec("brantel.solvers.sat")
    return pathlib.Path(spec.origin).parent


@pytest.fixture(scope="session")
def interface_include():
    return package_folder() / "include"


def compile_command(source, target, include, shared=True):
    compiler = shutil.which("g++") or pytest.skip("no C++ compiler")
    return [compiler, "-std=c++17", "-fPIC", "-O1", *(["-shared"] if shared else []), f"-I{include}",
            str(source), "-o", str(target)]


def compile_library(source, target, include):
    return subprocess.Popen(compile_command(source, target, include))


@pytest.fixture(scope="session")
def plugin_folders(tmp_path_factory, interface_include):
    """Folder "good" with the four test plug-ins; folder "broken" with one
    library that lacks an export."""
    root = tmp_path_factory.mktemp("plugins")
    good, broken = root / "good", root / "broken"
    good.mkdir()
    broken.mkdir()
    builds = [compile_library(HERE / "plugins" / f"{name}.cpp", good / f"{name}.so", interface_include)
              for name in TEST_PLUGINS]
    builds.append(compile_library(HERE / "plugins" / "no_destroy.cpp", broken / "no_destroy.so", interface_include))
    assert all(build.wait() == 0 for build in builds)
    return {"good": good, "broken": broken}


def run_python(code, solvers=None, timeout=60, stdin=None):
    """Runs `code` in a child interpreter; `solvers` is the BRANTEL_SOLVERS
    value (None leaves it unset)."""
    env = dict(os.environ)
    env.pop("BRANTEL_SOLVERS", None)
    if solvers is not None:
        env["BRANTEL_SOLVERS"] = str(solvers)
    return subprocess.run([sys.executable, "-c", code], env=env, input=stdin, capture_output=True,
                          text=True, timeout=timeout)


def last_outcome(setup, last, solvers=None, timeout=60):
    """Runs `setup` in a child interpreter, then prints what `last` gives: its
    value, or "ExceptionName: message". Answers the child's output lines (the
    libraries may print lines of their own); a child that ends any other way,
    by a signal or a fatal stop, fails the test."""
    done = run_python(
        textwrap.dedent(setup)
        + f"try:\n    print({last})\nexcept BaseException as error:\n    print(type(error).__name__ + ':', error)\n",
        solvers, timeout)
    assert done.returncode == 0, (done.returncode, done.stderr)
    return done.stdout.splitlines()


@pytest.fixture(scope="session", name="last_outcome")
def last_outcome_fixture():
    return last_outcome


@pytest.fixture(scope="session", name="compile_command")
def compile_command_fixture():
    return compile_command


@pytest.fixture(scope="session", name="run_python")
def run_python_fixture():
    return run_python


@pytest.fixture(scope="session")
def probe(plugin_folders):
    """Runs snippets against the test plug-ins in one child process; each
    answers ("ok", repr of its last expression) or (exception type, message)."""

    def run(probes):
        done = run_python(PROBE_RUNNER, plugin_folders["good"], stdin=json.dumps(probes))
        assert done.returncode == 0, done.stderr
        return {name: tuple(result) for name, result in json.loads(done.stdout).items()}

    return run
