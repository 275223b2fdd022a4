import inspect
from signal import Signals

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver
from brantel.blackbox.enforcer import DockerEnforcer, Enforcer, ULimit

LIMITS = ["h_wall_time", "h_cpu_time", "h_virtual_memory", "h_real_memory",
          "s_wall_time", "s_cpu_time", "s_virtual_memory", "s_real_memory"]


def test_no_limits_with_docker():
    enforcer = DockerEnforcer()
    constraints = ExecutionConstraints(enforcer)
    for name in LIMITS:
        assert getattr(constraints, name) is None
        assert getattr(constraints, "_" + name) is None
    assert constraints.enforcer is enforcer


def test_limits_are_kept_as_passed_and_parsed():
    constraints = ExecutionConstraints(enforcer=DockerEnforcer(), h_wall_time="2m", h_real_memory="1G")
    assert constraints._h_wall_time == "2m" and constraints.h_wall_time == 120
    assert constraints._h_real_memory == "1G" and constraints.h_real_memory == 1024


@pytest.mark.parametrize("enforcer_class, limits, message", [
    (DockerEnforcer, {"s_wall_time": 60}, "Satex does not support constraint s_wall_time"),
    (DockerEnforcer, {"s_wall_time": 60, "h_cpu_time": 5}, "Satex does not support constraint h_cpu_time"),
    (DockerEnforcer, {"s_real_memory": 10, "s_cpu_time": 5}, "Satex does not support constraint s_cpu_time"),
    (RunSolver, {"h_wall_time": 60, "h_cpu_time": 5}, "RunSolver does not support constraint h_cpu_time"),
    (RunSolver, {"h_wall_time": 60, "h_virtual_memory": 5}, "RunSolver does not support constraint h_virtual_memory"),
    (RunSolver, {"h_wall_time": 60}, "RunSolver does not support constraint h_wall_time"),
])
def test_enforcers_name_the_first_unsupported_limit(enforcer_class, limits, message, runsolver):
    enforcer = enforcer_class(path=runsolver) if enforcer_class is RunSolver else enforcer_class()
    with pytest.raises(TypeError) as raised:
        ExecutionConstraints(enforcer, **limits)
    assert str(raised.value) == message


def test_runsolver_takes_all_soft_limits(runsolver):
    constraints = ExecutionConstraints(RunSolver(path=runsolver), s_wall_time=1, s_cpu_time="2s",
                                       s_virtual_memory="512K", s_real_memory=3)
    assert (constraints.s_wall_time, constraints.s_cpu_time,
            constraints.s_virtual_memory, constraints.s_real_memory) == (1, 2, 0.5, 3)


def test_enforcer_is_mandatory():
    with pytest.raises(ValueError, match="^Enforcer is currently mandatory as part of ExecutionConstraints$"):
        ExecutionConstraints(None, s_wall_time=3)
    with pytest.raises(TypeError):
        ExecutionConstraints()


@pytest.mark.parametrize("enforcer", [RunSolver, DockerEnforcer])
def test_an_enforcer_type_in_place_of_an_enforcer_is_named(enforcer):
    with pytest.raises(TypeError, match=r"^The enforcer is an enforcer object such as RunSolver\(\), found the type "
                                        + enforcer.__name__ + " itself$"):
        ExecutionConstraints(enforcer, s_wall_time=3)


def test_a_bad_limit_stops_before_the_enforcer_is_asked():
    class Recording(DockerEnforcer):
        asked = False

        def assert_support(self, constraints):
            Recording.asked = True

    with pytest.raises(ValueError):
        ExecutionConstraints(Recording(), h_wall_time="soon")
    assert not Recording.asked


def test_docker_enforcer_runs_nothing_itself():
    enforcer = DockerEnforcer()
    constraints = ExecutionConstraints(enforcer)
    for call in (lambda: enforcer.format([], constraints), lambda: enforcer.parse_exit(0),
                 enforcer.get_watcher_file, enforcer.delete_watcher_file):
        with pytest.raises(NotImplementedError) as raised:
            call()
        assert str(raised.value) == ""


def test_abstract_enforcers():
    for abstract in (Enforcer, ULimit):
        with pytest.raises(TypeError):
            abstract()

    class Complete(Enforcer):
        def assert_support(self, constraints):
            pass

        def format(self, args, constraints):
            return args

        def parse_exit(self, exit_code):
            return exit_code, {}

        def get_watcher_file(self):
            pass

        def delete_watcher_file(self):
            pass

    assert ExecutionConstraints(Complete(), h_cpu_time=1).enforcer.format(["a"], None) == ["a"]


def test_constructor_annotations():
    annotations = inspect.signature(ExecutionConstraints.__init__).parameters
    assert annotations["enforcer"].annotation == "Enforcer"
    assert [annotations[name].annotation for name in LIMITS] == [int, int, str, str] * 2


def test_runsolver_signal_must_be_a_signal(fake_program):
    # The stand-in accepts every option, --signal included.
    assert RunSolver(path=fake_program(), signal=Signals.SIGINT).signal is Signals.SIGINT
    with pytest.raises(ValueError, match="^signal parameter should be a signal value or None$"):
        RunSolver(path=fake_program(), signal=15)


def test_signal_needs_a_runsolver_that_offers_the_option(runsolver):
    with pytest.raises(ValueError, match="offers no option to choose the signal"):
        RunSolver(path=runsolver, signal=Signals.SIGINT)
