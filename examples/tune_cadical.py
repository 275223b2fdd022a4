"""Writes a SMAC scenario folder that tunes three options of the cadical
program on the shipped uniform random 3-SAT instances.

    python examples/tune_cadical.py scen
    scen/wrapper.sh examples/satlib/uf50-01.cnf 0 10 2147483647 42 \
        -_0_0__reduceint 50 -_1_0__elim False -_2_0__phase false
"""

import argparse
import shutil
import sys
from pathlib import Path

from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.tuning import Bool, Categorical, Int
from brantel.tuning.configurators.smac import SMACScenario

INSTANCES = str(Path(__file__).resolve().parent / "satlib" / "uf*.cnf")


class Cadical(SystemBlackBox):
    config = {"reduceint": Int(10, 1000, 300),
              "elim": Bool(True),
              "phase": Categorical("true", "false", default="true")}

    def format_config(self, args):
        # cadical spells its Boolean options true and false
        return list(args) + ["--" + name + "=" + (str(value).lower() if isinstance(value, bool) else str(value))
                             for name, value in self.configured.items()]


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Writes a SMAC scenario folder that tunes three options "
                                                 "of the cadical program on the shipped instances.")
    parser.add_argument("folder", nargs="?", default="scen", help="the scenario folder to write (default: scen)")
    folder = parser.parse_args().folder
    program = shutil.which("cadical")
    if program is None:
        # Without it every evaluation of the scenario would abort.
        sys.exit("tune_cadical.py: error: the cadical program is not on the search path "
                 "(Debian package cadical)")
    solver = Cadical([program, "-q", SystemBlackBox.Instance])
    limits = ExecutionConstraints(RunSolver(), s_cpu_time=10, s_wall_time=20, s_real_memory="2G")
    # The budget of the whole configuration run; SMAC sets none by default.
    scenario = SMACScenario(solver, limits, "runtime", input_data=INSTANCES,
                            runcount_limit=500, wallclock_limit=3600)
    try:
        scenario.generate_scenario(folder)
    except (OSError, ValueError) as error:
        # An existing folder, or a path the configurator cannot take.
        sys.exit("tune_cadical.py: error: " + str(error))
