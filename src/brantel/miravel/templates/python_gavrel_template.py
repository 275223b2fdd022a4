#!/usr/bin/env python3
"""Entry script of a scenario folder: runs the scenario stored beside it.

Started as a program it runs the scenario at once, leaving the rest of the
command line to the scenario's own function; imported, it only defines
`main`.
"""
import os
import sys
from pathlib import Path

from brantel.miravel.miravel import MiravelContext, miravel_gavrel, run_to_ctrl_c

# The sub-command with which a configurator's wrapper script evaluates.
WRAPPER_COMMAND = "wrapper-args"


def main():
    scenario_folder = Path(__file__).resolve().parent
    try:
        miravel_gavrel(MiravelContext(os.getcwd(), scenario_folder))
    except Exception:
        if sys.argv[1:2] != [WRAPPER_COMMAND]:
            raise
        # The configurator reads only the result line, which an evaluation
        # that failed this early has not printed yet. The modules it takes
        # are imported here, by the evaluations that fail only.
        import traceback
        from brantel.tuning.configurators.zintook import abort_unloaded_scenario
        abort_unloaded_scenario(scenario_folder, sys.argv[2:], traceback.format_exc().rstrip("\n"))


if __name__ == "__main__":
    run_to_ctrl_c(main)
