import importlib
import sys
import types
from pathlib import Path

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.tuning import ac, Int, Real, Categorical, Dict
from brantel.tuning.configurators import pavrine

GAVREL_MODULE = "brantel.tuning.configurators.gavrel"

# Prepended to the user scripts that the tests run in child processes, so
# that they build configurators whether or not the tuning entry is installed.
STAND_IN_SOURCE = '''
import sys, types
try:
    import brantel.tuning.configurators.gavrel
except ImportError:
    stand_in = types.ModuleType("brantel.tuning.configurators.gavrel")
    def tuning_execution(configurator, context):
        pass
    tuning_execution.__module__ = stand_in.__name__
    stand_in.tuning_execution = tuning_execution
    sys.modules[stand_in.__name__] = stand_in
'''


def _stand_in_gavrel():
    module = types.ModuleType(GAVREL_MODULE)

    def tuning_execution(configurator, context):
        raise AssertionError("the tuning entry is handed on, never called here")
    tuning_execution.__module__ = GAVREL_MODULE
    tuning_execution.__qualname__ = "tuning_execution"
    module.tuning_execution = tuning_execution
    return module


@pytest.fixture(autouse=True)
def tuning_execution(monkeypatch):
    """The tuning entry that configurators store; a stand-in while the real
    module is not there."""
    try:
        module = importlib.import_module(GAVREL_MODULE)
    except ImportError:
        module = _stand_in_gavrel()
        monkeypatch.setitem(sys.modules, GAVREL_MODULE, module)
    return module.tuning_execution


class Task(pavrine.Pavrine):
    """A back-end whose writers record the order of their calls and what the
    folder held when each ran."""

    def __init__(self, *args, **kwargs):
        self.calls = []
        super().__init__(*args, **kwargs)

    def _note(self, name, out_dir):
        self.calls.append((name, out_dir, sorted(p.name for p in Path(out_dir).iterdir())))

    def _generate_inst_file(self, out_dir):
        self._note("inst", out_dir)

    def _generate_params_file(self, out_dir):
        self._note("params", out_dir)

    def _generate_scenario_file(self, out_dir):
        self._note("scenario", out_dir)


@pytest.fixture
def constraints():
    return ExecutionConstraints(RunSolver(path="/bin/true"), s_wall_time=10)


@ac
def tuned(alpha: Int(0, 10) = 3, beta: Real(0.0, 1.0) = 0.5):
    return alpha, beta


def untuned(x=1):
    return x


class Modes(SystemBlackBox):
    config = {"mode": Categorical("a", "b", default="a"), "sub": Dict({"x-y": Int(1, 5, default=2)})}

    def __init__(self):
        super().__init__(["/bin/echo", SystemBlackBox.Instance])


@pytest.fixture
def make_task(constraints):
    """Builds a task from acceptable arguments, any of them replaced."""
    def make(**overrides):
        arguments = dict(template_name="smac", gavrel=tuned, global_cfg=[], constraints=constraints,
                         run_obj="runtime", data_kwarg=None, seed_kwarg=None, quality_regex=None,
                         input_data=None, cost_max=100)
        arguments.update(overrides)
        return Task(**arguments)
    return make


@pytest.fixture
def task_class():
    return Task


@pytest.fixture
def tuned_fn():
    return tuned


@pytest.fixture
def modes_cls():
    return Modes


@pytest.fixture
def stand_in_source():
    return STAND_IN_SOURCE
