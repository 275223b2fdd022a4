"""How the formula, load and translation benchmarks measure, in one place.

Each run of a side of a comparison happens in a fresh process of its own
(`fresh_side`), so that no object of the other side, or of an earlier case,
is alive to slow it down or to swing the allocator. Inside that process a
timed run ends with a full collection of what the run made (everything older
is frozen out of the collector's walks), so that the collector's work the
caller would pay next is counted.

The two sides of a ratio run in alternation, A B A B ... (`alternated_bests`),
and the best of each side over the rounds is kept: on a shared machine whose
load swings by 2x within minutes, timing all of A and then all of B would
mostly compare the load at two moments.
"""
import gc
import json
import os
import subprocess
import sys
import time

ROUNDS = 3


def print_machine():
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print("machine: %d cores (%d usable), python %s" % (os.cpu_count(), usable, sys.version.split()[0]))


def best_time(action, repeats=1, collect=True, calls=1):
    """The shortest time per call of `repeats` samples, each sample `calls`
    calls of action() in a row and its own collection, unless `collect` is
    false (the collector then stays paused for the sample, as for a floor).

    Each result lives until the next call has returned, as in a caller's
    loop, and the last one through the sample's collection: the collector's
    walks over a result, during the next call and after, are counted, and so
    is the release of every result but the last. Calls of a few microseconds
    are timed many to a sample, so that the clock's resolution and a
    moment's load weigh little.
    """
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        gc.freeze()
        if not collect:
            gc.disable()
        result = None
        try:
            start = time.perf_counter()
            for _ in range(calls):
                result = action()
            if collect:
                gc.collect()
            best = min(best, (time.perf_counter() - start) / calls)
        finally:
            gc.enable()
        del result
        gc.unfreeze()
        gc.collect()
    return best


def calls_per_sample(action, sample_seconds):
    """How many calls of action() take about `sample_seconds`, from one
    timed call (its collection included); at least one."""
    return max(1, int(sample_seconds / max(best_time(action), 1e-7)))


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


def fresh_side(script, *arguments):
    """One run of a side, as a call that starts a fresh interpreter each time."""
    return lambda: side_result(script, *arguments)


def alternated_bests(runs, rounds=ROUNDS):
    """Calls each of `runs` in turn, round after round, and returns for each
    run the smallest value of every figure it reported over the rounds."""
    if rounds < 1:
        raise ValueError("at least one round is needed, got %d" % rounds)
    bests = [None] * len(runs)
    for _ in range(rounds):
        for index, run in enumerate(runs):
            figures = run()
            best = bests[index]
            bests[index] = figures if best is None else {name: min(value, best[name])
                                                         for name, value in figures.items()}
    return bests


def report(**values):
    print(json.dumps(values))


def goal_line(name, measured, limit, unit="x"):
    """One line per goal: what was measured, the goal, and whether it is met."""
    verdict = "met" if measured <= limit else "NOT met"
    print("GOAL %-62s measured %7.3f%s  goal <= %.2f%s  %s" % (name, measured, unit, limit, unit, verdict))
