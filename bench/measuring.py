"""How the formula, load and translation benchmarks measure, in one place.

Each side of a comparison runs in a fresh process of its own (`side_result`),
so that no object of the other side, or of an earlier case, is alive to slow
it down or to swing the allocator. Inside that process a timed run ends with
a full collection of what the run made (everything older is frozen out of the
collector's walks), so that the collector's work the caller would pay next is
counted; the best of three runs is kept, each run's result freed first.
"""
import gc
import json
import os
import subprocess
import sys
import time

REPEATS = 3


def print_machine():
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print("machine: %d cores (%d usable), python %s" % (os.cpu_count(), usable, sys.version.split()[0]))


def best_time(action, repeats=REPEATS, collect=True):
    """The shortest of `repeats` runs of action(), each run's own collection
    included unless `collect` is false (the collector then stays paused for
    the run, as for a floor)."""
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        gc.freeze()
        if not collect:
            gc.disable()
        try:
            start = time.perf_counter()
            result = action()
            if collect:
                gc.collect()
            best = min(best, time.perf_counter() - start)
        finally:
            gc.enable()
        del result
        gc.unfreeze()
        gc.collect()
    return best


def peak_kib_of(action):
    """The rise of this process's peak resident memory during action()."""
    before = _high_water_kib()
    result = action()
    after = _high_water_kib()
    del result
    return after - before


def _high_water_kib():
    # Not getrusage: on Linux its peak carries over from the parent across exec.
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM in /proc/self/status")


def side_result(script, *arguments):
    """Runs `script --side ARGUMENTS...` in a fresh interpreter and returns the
    values the side printed with `report`."""
    command = [sys.executable, script, "--side", *map(str, arguments)]
    completed = subprocess.run(command, capture_output=True, text=True)
    if completed.returncode != 0:
        raise RuntimeError("side %s failed:\n%s" % (" ".join(map(str, arguments)), completed.stderr))
    return json.loads(completed.stdout.splitlines()[-1])


def report(**values):
    print(json.dumps(values))


def goal_line(name, measured, limit, unit="x"):
    """One line per goal: what was measured, the goal, and whether it is met."""
    verdict = "met" if measured <= limit else "NOT met"
    print("GOAL %-62s measured %7.3f%s  goal <= %.2f%s  %s" % (name, measured, unit, limit, unit, verdict))
