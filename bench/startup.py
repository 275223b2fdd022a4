"""Start-up cost: importing each public module, starting each command line,
and the time that a scenario's generated wrapper adds to one configurator
evaluation.

Every measurement is a whole process of its own, timed from its start to its
exit; the two sides of a comparison alternate, A B A B ..., and each keeps
its best over the rounds:
  - a module's import, `python -c "import M"`, against `python -c pass`, the
    interpreter's own start-up; the results tables' module against
    `python -c "import pandas"`, the library its tables are made of;
  - the MaxSAT and the scenario command lines asked for their help, against
    `python -c pass`;
  - one evaluation as SMAC calls a scenario's wrapper.sh (a scenario over the
    cadical program under runsolver), against the same runsolver + cadical
    command run directly.

Goals, in milliseconds added to the peer: each import and command line at
most its limit below (the limits sit a little above what a quiet moment of a
shared 15-core machine gave after the start-up work, and below what it gave
before: the modelling layer took about 160, the scenario command 90, the
utilities 30), and one evaluation through the wrapper at most
WRAPPER_GOAL_MS. The machine's speed swings by 2x within minutes: a limit
missed by a few milliseconds is worth a second run.

    python bench/startup.py [--rounds N]
"""
import argparse
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from measuring import alternated_bests, goal_line, print_machine
from wrapper import INSTANCES, RESULT_LINE, cadical_scenario

ROUNDS = 15
PYTHON = sys.executable
PASS = (PYTHON, "-c", "pass")
PANDAS = (PYTHON, "-c", "import pandas")

# Added milliseconds of each public module's import, and the peer it is
# measured against.
IMPORT_GOALS_MS = {
    "brantel": (5, PASS),
    "brantel.formulas": (35, PASS),
    "brantel.formulas.loaders": (35, PASS),
    "brantel.solvers.sat": (30, PASS),
    "brantel.encoders": (60, PASS),
    "brantel.modelling": (80, PASS),
    "brantel.maxsat.linear": (70, PASS),
    "brantel.preprocessing.preprocessors": (55, PASS),
    "brantel.internalutils": (10, PASS),
    "brantel.tuning": (35, PASS),
    "brantel.running": (55, PASS),
    "brantel.running.processor": (60, PANDAS),
    "brantel.blackbox": (70, PASS),
    "brantel.miravel": (80, PASS),
    "brantel.tuning.configurators.smac": (90, PASS),
    "brantel.tuning.configurators.gga": (90, PASS),
}
FRONT_GOALS_MS = {
    "python -m brantel.maxsat.linear --help": (90, (PYTHON, "-m", "brantel.maxsat.linear", "--help")),
    "brantel-scenario --help": (80, (str(Path(PYTHON).with_name("brantel-scenario")), "--help")),
}
WRAPPER_GOAL_MS = 120


def seconds_of(command, check):
    """The wall time of one whole process of `command`."""
    start = time.perf_counter()
    completed = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if check and completed.returncode != 0:
        raise RuntimeError("%s failed:\n%s" % (" ".join(command), completed.stderr.decode(errors="replace")))
    return seconds


def added_ms(command, peer, rounds, check=True):
    best, peer_best = alternated_bests([lambda: {"seconds": seconds_of(command, check)},
                                        lambda: {"seconds": seconds_of(peer, check)}], rounds)
    return 1000 * (best["seconds"] - peer_best["seconds"])


def wrapper_added_ms(folder, rounds):
    """The added time of one evaluation through the wrapper, the mean over
    the instances of each one's best."""
    scenario_dir = Path(folder, "scenario")
    cadical, constraints, params, options = cadical_scenario(scenario_dir)
    report = str(Path(folder, "report.txt"))
    added = []
    for instance in INSTANCES:
        evaluation = [str(scenario_dir / "wrapper.sh"), instance, "0", "20", "2147483647", "1", *params]
        direct = [constraints.enforcer.path, "-C", "10", "-W", "20", "-w", report, cadical, "-q", instance, *options]
        check = subprocess.run(evaluation, stdout=subprocess.PIPE, text=True)
        if RESULT_LINE.search(check.stdout) is None:
            raise RuntimeError("the wrapper printed no result line:\n" + check.stdout)
        # A solver's own statuses (10, 20) are no failure here.
        added.append(added_ms(evaluation, direct, rounds, check=False))
    return sum(added) / len(added)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    rounds = parser.parse_args().rounds
    print_machine()
    for module, (goal, peer) in IMPORT_GOALS_MS.items():
        peer_name = "python -c pass" if peer is PASS else "import pandas"
        goal_line("import %s (vs %s)" % (module, peer_name),
                  added_ms((PYTHON, "-c", "import " + module), peer, rounds), goal, "ms")
    for name, (goal, command) in FRONT_GOALS_MS.items():
        goal_line(name + " (vs python -c pass)", added_ms(command, PASS, rounds), goal, "ms")
    with tempfile.TemporaryDirectory() as folder:
        goal_line("wrapper.sh evaluation (vs runsolver + cadical)", wrapper_added_ms(folder, rounds),
                  WRAPPER_GOAL_MS, "ms")


if __name__ == "__main__":
    main()
