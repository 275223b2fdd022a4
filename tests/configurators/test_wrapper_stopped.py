"""A configurator that gives up on an evaluation stops its wrapper: SIGTERM,
then SIGKILL after its grace time, to the wrapper alone or to its process
group. Real runsolver, real wrapper, a solver script that says when it runs."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from brantel.internalutils.children import process_status

SCENARIO = """
import sys
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.tuning import Int
from brantel.tuning.configurators.smac import SMACScenario


class Anytime(SystemBlackBox):
    config = {"level": Int(1, 9, 3)}


if __name__ == "__main__":
    program, instance, folder = sys.argv[1:]
    SMACScenario(Anytime([program, SystemBlackBox.Instance]), ExecutionConstraints(RunSolver(delay=1), s_wall_time=60),
                 "quality", quality_regex=r"o (\\d+)", input_data=[instance]).generate_scenario(folder, log=False)
"""

# "polite" prints its best answer so far when told to stop, as anytime
# solvers do; "stubborn" and its child ignore SIGTERM, so only SIGKILL ends them.
SOLVER = """\
    #!/bin/bash
    if [ "$MODE" = stubborn ]; then
        trap '' TERM
        sleep 30 &
        echo $$ $! >> {pids}
        wait
    else
        trap 'echo "o 7"; exit 0' TERM
        echo $$ >> {pids}
        while :; do sleep 0.05; done
    fi
    """


@pytest.fixture(scope="module")
def scenario(tmp_path_factory):
    folder = tmp_path_factory.mktemp("stopped")
    solver = folder / "solver.sh"
    solver.write_text(textwrap.dedent(SOLVER).format(pids=folder / "pids"))
    solver.chmod(0o755)
    instance = folder / "instance.cnf"
    instance.write_text("p cnf 1 1\n1 0\n")
    generator = folder / "generate.py"
    generator.write_text(SCENARIO)
    subprocess.run([sys.executable, str(generator), str(solver), str(instance), str(folder / "scenario")],
                   check=True, cwd=folder)
    return folder


def _alive(pid):
    status = process_status(pid)
    return status is not None and status.state != "Z"


def _signal(wrapper, whom, signum):
    if whom == "group":
        os.killpg(wrapper.pid, signum)
    else:
        wrapper.send_signal(signum)


@pytest.mark.parametrize("mode, whom, signals, status", [
    ("polite", "alone", [signal.SIGTERM], 128 + signal.SIGTERM),
    ("polite", "group", [signal.SIGTERM], 128 + signal.SIGTERM),
    ("stubborn", "group", [signal.SIGTERM, signal.SIGKILL], -signal.SIGKILL),
    ("stubborn", "alone", [signal.SIGTERM, signal.SIGKILL], -signal.SIGKILL),
    ("polite", "alone", [signal.SIGKILL], -signal.SIGKILL),
])
def test_a_stopped_wrapper_gives_no_result_and_leaves_no_process_of_the_run(scenario, mode, whom, signals, status):
    pids = scenario / "pids"
    pids.unlink(missing_ok=True)
    before = sorted(os.listdir(scenario / "scenario"))
    wrapper = subprocess.Popen([str(scenario / "scenario" / "wrapper.sh"), str(scenario / "instance.cnf"), "0", "10",
                                "2147483647", "1", "-_0_0__level", "3"], env={**os.environ, "MODE": mode},
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while (not pids.exists() or not pids.read_text().endswith("\n")) and time.monotonic() < deadline:
            time.sleep(0.05)
        for signum in signals:
            _signal(wrapper, whom, signum)
            # The configurator's grace time.
            time.sleep(0.3)
        output, errors = wrapper.communicate(timeout=30)
    finally:
        if wrapper.poll() is None:
            wrapper.kill()
    run = [int(pid) for pid in pids.read_text().split()]
    deadline = time.monotonic() + 10
    while any(map(_alive, run)) and time.monotonic() < deadline:
        time.sleep(0.05)
    left = [pid for pid in run if _alive(pid)]
    for pid in left:
        os.kill(pid, signal.SIGKILL)

    assert left == []
    assert wrapper.returncode == status
    # Neither the answer printed when told to stop nor a crash is a result of the configuration.
    assert "Result of this algorithm run" not in output
    if status > 0:
        assert errors == "The wrapper received SIGTERM and stopped the run: this evaluation has no result\n"
    assert sorted(os.listdir(scenario / "scenario")) == before
