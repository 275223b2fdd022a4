import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest

CALLER = Path(__file__).with_name("configurator_caller.py")
CLASSIC_PCS = Path(__file__).with_name("classic_pcs.py")


@pytest.fixture
def runsolver_constraints():
    from brantel.blackbox import ExecutionConstraints, RunSolver

    def make(**limits):
        return ExecutionConstraints(RunSolver(), **limits)
    return make


def _writer_with_tables(cls, parameters, constraint_by_child=None, constraint_by_param=None, **attributes):
    """A scenario writer of `cls` whose parameter table and condition tree
    are the given ones, so that a file can be checked against a table that
    no configurable has to be built for."""
    writer = cls.__new__(cls)
    writer._generate_params_to_config = lambda: parameters
    writer._generate_constraints_tree = lambda: (constraint_by_param or {}, constraint_by_child or {})
    writer.__dict__.update(attributes)
    return writer


def _call_as_configurator(form, scenario, instance, seed, params=(), cwd=None):
    """Evaluate one configuration through the generated wrapper the way the
    configurator `form` ("smac" or "gga") calls it."""
    command = [sys.executable, str(CALLER), form, str(scenario), str(instance), str(seed)]
    command += [str(word) for word in params]
    return subprocess.run(command, capture_output=True, text=True, cwd=cwd, timeout=120)


@pytest.fixture
def writer_with_tables():
    return _writer_with_tables


@pytest.fixture
def call_as_configurator():
    return _call_as_configurator


@pytest.fixture(scope="session")
def read_classic_pcs():
    spec = importlib.util.spec_from_file_location("classic_pcs", CLASSIC_PCS)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.read_classic_pcs
