"""Overhead of one configurator evaluation through a scenario's wrapper.

Generates a SMAC scenario over the cadical program, then runs the same
evaluations twice: through wrapper.sh, called as SMAC calls it, and as the
bare solver command under the resource limiter. Prints the time per
evaluation of each and the wrapper's overhead.

    python bench/wrapper.py [EVALUATIONS]
"""
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.tuning import Bool, Int
from brantel.tuning.configurators.smac import SMACScenario

SATLIB = Path(__file__).resolve().parent.parent / "examples" / "satlib"
INSTANCES = [str(SATLIB / name) for name in ("uf50-01.cnf", "uuf50-01.cnf", "ais6.cnf")]
CONFIGURATION = {"reduceint": "50", "elim": "false"}


class Cadical(SystemBlackBox):
    config = {"reduceint": Int(10, 1000, 300), "elim": Bool(True)}

    def format_config(self, args):
        return list(args) + ["--" + name + "=" + (str(value).lower() if isinstance(value, bool) else str(value))
                             for name, value in self.configured.items()]


def timed(command, **options):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)
    return time.perf_counter() - start


def main(evaluations):
    cadical = shutil.which("cadical")
    if cadical is None:
        sys.exit("cadical is not installed")
    constraints = ExecutionConstraints(RunSolver(), s_cpu_time=10, s_wall_time=20)
    with tempfile.TemporaryDirectory() as folder:
        scenario_dir = Path(folder, "scen")
        scenario = SMACScenario(Cadical([cadical, "-q", SystemBlackBox.Instance]), constraints, "runtime",
                                input_data=INSTANCES)
        scenario.generate_scenario(scenario_dir, log=False)
        mangled = {flat.split(":SEP:")[-1]: name for name, flat in scenario.reverse_index_lookup.items()}
        params = [word for name, value in CONFIGURATION.items() for word in ("-" + mangled[name], value)]
        options = ["--" + name + "=" + value for name, value in CONFIGURATION.items()]
        report = Path(folder, "report.txt")

        wrapped, direct = [], []
        for run in range(evaluations):
            instance = INSTANCES[run % len(INSTANCES)]
            wrapped.append(timed([str(scenario_dir / "wrapper.sh"), instance, "0", "20", "2147483647", "1",
                                  *params]))
            direct.append(timed([constraints.enforcer.path, "-C", "10", "-W", "20", "-w", str(report),
                                 cadical, "-q", instance, *options]))

    wrapper_time, direct_time = statistics.median(wrapped), statistics.median(direct)
    print("evaluations:                 %d" % evaluations)
    print("through wrapper.sh:          %.3f s per evaluation (median)" % wrapper_time)
    print("solver under the limiter:    %.3f s per evaluation (median)" % direct_time)
    print("wrapper overhead:            %.3f s per evaluation (goal <= 0.3 s)" % (wrapper_time - direct_time))
    print("ratio wrapper / direct:      %.1f" % (wrapper_time / direct_time))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10)
