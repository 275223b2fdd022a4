"""Start-up cost: importing each public module and starting each command
line. (The time that a scenario's wrapper adds to one configurator
evaluation is measured by bench/wrapper.py.)

Every measurement is a whole process of its own, timed from its start to its
exit; the two sides of a comparison alternate, A B A B ..., and each keeps
its best over the rounds:
  - a module's import, `python -c "import M"`, against `python -c pass`, the
    interpreter's own start-up; the results tables' module against
    `python -c "import pandas"`, the library its tables are made of;
  - the MaxSAT and the scenario command lines asked for their help, against
    `python -c pass`.

Goals, in milliseconds added to the peer: each import and command line at
most its limit below. The limits are bounds against regressions, a quarter
or so above what a shared 15-core machine gave: the modelling layer and the
configuration space import all they use when they load (the table printer,
the parser, signature inspection), so those set the floor of everything
built on them. The machine's speed swings by 2x within minutes: a limit
missed by a few milliseconds is worth a second run.

    python bench/startup.py [--rounds N]
"""
import argparse
import subprocess
import sys
import time
from pathlib import Path

from measuring import alternated_bests, goal_line, print_machine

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
    "brantel.modelling": (240, PASS),
    "brantel.maxsat.linear": (70, PASS),
    "brantel.preprocessing.preprocessors": (55, PASS),
    "brantel.internalutils": (10, PASS),
    "brantel.tuning": (45, PASS),
    "brantel.running": (55, PASS),
    "brantel.running.processor": (60, PANDAS),
    "brantel.blackbox": (130, PASS),
    "brantel.miravel": (130, PASS),
    "brantel.tuning.configurators.smac": (130, PASS),
    "brantel.tuning.configurators.gga": (130, PASS),
}
FRONT_GOALS_MS = {
    "python -m brantel.maxsat.linear --help": (90, (PYTHON, "-m", "brantel.maxsat.linear", "--help")),
    "brantel-scenario --help": (130, (str(Path(PYTHON).with_name("brantel-scenario")), "--help")),
}


def seconds_of(command):
    """The wall time of one whole process of `command`."""
    start = time.perf_counter()
    completed = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if completed.returncode != 0:
        raise RuntimeError("%s failed:\n%s" % (" ".join(command), completed.stderr.decode(errors="replace")))
    return seconds


def added_ms(command, peer, rounds):
    best, peer_best = alternated_bests([lambda: {"seconds": seconds_of(command)},
                                        lambda: {"seconds": seconds_of(peer)}], rounds)
    return 1000 * (best["seconds"] - peer_best["seconds"])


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


if __name__ == "__main__":
    main()
