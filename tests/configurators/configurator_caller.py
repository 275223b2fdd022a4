"""Calls a generated scenario's wrapper the way one configurator does.

    configurator_caller.py smac|gga SCENARIO INSTANCE SEED [-NAME VALUE]...

SMAC runs the "algo" program of scenario.txt from the folder that it was
started in, with the instance, the instance specifics, the cutoff, the run
length and the seed, then the parameters. GGA runs "wrapper_exe wrapper_name"
of settings.txt inside the scenario folder with the instance, the cutoff and
the seed, then the parameters. The cutoff is 10 seconds unless the variable
CUTOFF holds another. The wrapper's output is passed on and its exit status
is this program's own.
"""
import os
import subprocess
import sys
from pathlib import Path


def read_settings(path):
    settings = {}
    # Names in the file are bytes of the file system, UTF-8 or not.
    for line in path.read_text(encoding="utf-8", errors="surrogateescape").splitlines():
        name, _, value = line.partition(" = ")
        settings[name] = value
    return settings


def main(form, scenario, instance, seed, *params):
    scenario = Path(scenario)
    cutoff = os.environ.get("CUTOFF", "10")
    if form == "smac":
        algo = read_settings(scenario / "scenario.txt")["algo"]
        command = [algo, instance, "0", cutoff, "2147483647", seed, *params]
        cwd = None
    else:
        settings = read_settings(scenario / "settings.txt")
        command = [settings["wrapper_exe"], settings["wrapper_name"], instance, cutoff, seed, *params]
        cwd = scenario
    completed = subprocess.run(command, cwd=cwd)
    return completed.returncode


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
