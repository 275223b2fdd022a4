"""Overhead of one configurator evaluation through a scenario's wrapper.

Generates a SMAC scenario over the cadical program, then runs the same
evaluations as SMAC calls them, through wrapper.sh, and as the bare solver
command under runsolver alone, the peer. Each evaluation is a process of its
own; each side keeps the best of several runs per instance. Goals: the
wrapper adds at most 0.15 s per evaluation, and the CPU time it reports is
within 0.02 s of what runsolver reports for the solver alone.

    python bench/wrapper.py [RUNS PER INSTANCE]
"""
import re
import shutil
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
OVERHEAD_GOAL = 0.15
CPU_GOAL = 0.02
RESULT_LINE = re.compile(r"^Result of this algorithm run: \w+, ([^,]+),", re.M)
REPORT_CPU = re.compile(r"^CPU time \(s\): (\S+)", re.M)


class Cadical(SystemBlackBox):
    config = {"reduceint": Int(10, 1000, 300), "elim": Bool(True)}

    def format_config(self, args):
        return list(args) + ["--" + name + "=" + (str(value).lower() if isinstance(value, bool) else str(value))
                             for name, value in self.configured.items()]


def timed(command):
    start = time.perf_counter()
    completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return time.perf_counter() - start, completed.stdout


def best_of(runs, measure):
    """The fastest of `runs` measurements: (wall seconds, reported CPU seconds)."""
    return min(measure() for _ in range(runs))


def main(runs):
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

        def through_wrapper(instance):
            elapsed, output = timed([str(scenario_dir / "wrapper.sh"), instance, "0", "20", "2147483647", "1",
                                     *params])
            return elapsed, float(RESULT_LINE.search(output).group(1))

        def under_runsolver(instance):
            elapsed, _ = timed([constraints.enforcer.path, "-C", "10", "-W", "20", "-w", str(report),
                                cadical, "-q", instance, *options])
            return elapsed, float(REPORT_CPU.search(report.read_text()).group(1))

        wrapped = [best_of(runs, lambda: through_wrapper(instance)) for instance in INSTANCES]
        direct = [best_of(runs, lambda: under_runsolver(instance)) for instance in INSTANCES]

    wrapper_time = sum(wall for wall, _ in wrapped) / len(INSTANCES)
    direct_time = sum(wall for wall, _ in direct) / len(INSTANCES)
    overhead = wrapper_time - direct_time
    cpu_gap = max(abs(w_cpu - d_cpu) for (_, w_cpu), (_, d_cpu) in zip(wrapped, direct))
    print("evaluation through wrapper.sh:   %.3f s (best of %d, mean over %d instances)"
          % (wrapper_time, runs, len(INSTANCES)))
    print("cadical under runsolver alone:   %.3f s" % direct_time)
    print("overhead per evaluation:         %.3f s, ratio wrapper/runsolver %.1f; goal <= %.2f s: %s"
          % (overhead, wrapper_time / direct_time, OVERHEAD_GOAL, "met" if overhead <= OVERHEAD_GOAL else "NOT met"))
    print("reported CPU vs runsolver alone: largest gap %.4f s; goal <= %.2f s: %s"
          % (cpu_gap, CPU_GOAL, "met" if cpu_gap <= CPU_GOAL else "NOT met"))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 5)
