"""A user's tuning script, as the tuning road tests run it.

    tuning_script.py cadical|cadical-class|task smac|gga runtime|quality FOLDER [CPU LIMIT]

"cadical" tunes the Debian cadical program on a few shipped instances, as
an object, and "cadical-class" the same as a class that runs it by default;
"task" tunes a Python function whose mode decides how the run ends.
"""
import shutil
import sys
import time
from pathlib import Path

from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.tuning import Bool, Categorical, Int, ac
from brantel.tuning.configurators.gga import GGAScenario
from brantel.tuning.configurators.smac import SMACScenario

SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"
INSTANCES = [str(SATLIB / name) for name in ("uf50-01.cnf", "uuf50-01.cnf", "ais6.cnf")]


class Cadical(SystemBlackBox):
    config = {"reduceint": Int(10, 1000, 300),
              "elim": Bool(True),
              "phase": Categorical("true", "false", default="true")}

    def format_config(self, args):
        # cadical writes its Boolean options in lower case
        return list(args) + ["--" + name + "=" + (str(value).lower() if isinstance(value, bool) else str(value))
                             for name, value in self.configured.items()]


class DefaultCadical(Cadical):
    def __init__(self):
        super().__init__([shutil.which("cadical"), "-q", SystemBlackBox.Instance])


@ac
def task(instance, seed, mode: Categorical("print", "spin", "fail", "quiet", "hog", default="print"),
         level: Int(0, 9, 3)):
    if mode == "print":
        print("o 10\no 7\nx o 3")
    elif mode == "spin":
        while True:
            pass
    elif mode == "fail":
        raise RuntimeError("failed on " + instance)
    elif mode == "hog":
        block = b"x" * (600 << 20)
        time.sleep(10)
    return level * seed


def build(kind, form, run_obj, cpu_limit=1):
    if kind == "cadical":
        entry = Cadical([shutil.which("cadical"), "-q", SystemBlackBox.Instance])
        keywords = {"input_data": INSTANCES}
    elif kind == "cadical-class":
        entry = DefaultCadical
        keywords = {"input_data": INSTANCES}
    else:
        entry = task
        keywords = {"data_kwarg": "instance", "seed_kwarg": "seed", "input_data": ["a", "b"]}
    constraints = ExecutionConstraints(RunSolver(), s_cpu_time=float(cpu_limit), s_wall_time=10,
                                       s_real_memory="300M")
    if form == "smac":
        return SMACScenario(entry, constraints, run_obj, quality_regex=r"o (\d+)", **keywords)
    return GGAScenario(entry, constraints, run_obj, 1, 0, 100, quality_regex=r"o (\d+)", **keywords)


if __name__ == "__main__":
    build(*sys.argv[1:4], *sys.argv[5:]).generate_scenario(sys.argv[4])
