"""A black box whose class was made in an interactive session: `python -c`
has, like a notebook's kernel, a main module without a file."""
import subprocess
import sys
from pathlib import Path

import pytest

INSTANCE = Path(__file__).resolve().parents[2] / "examples" / "satlib" / "uf50-01.cnf"

PROGRAM = """
import concurrent.futures, multiprocessing, os, sys
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running.runner import run_experiment

class Cadical(SystemBlackBox):
    pass

box = Cadical(["cadical", SystemBlackBox.Instance])
pool = concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context(sys.argv[1]))
try:
    run_experiment({"cadical": box}, [sys.argv[2]], [1], "run", ExecutionConstraints(RunSolver(), s_wall_time=30),
                   executor=pool)
except TypeError as error:
    print("refused:", error)
finally:
    pool.shutdown()
print(sorted(os.listdir("run/logs/output/cadical")) if os.path.isdir("run") else "no folder")
"""


def refusal(method):
    return ("refused: Solver cadical is a Cadical, a class made in this interactive session (a notebook or a "
            "prompt), which the workers of a \"" + method + "\" process pool cannot import: define the class in a "
            "module file and import it from there, or run on a \"fork\" process pool or on the local thread pool "
            "(no executor)")


@pytest.mark.parametrize("method, printed", [
    ("spawn", [refusal("spawn"), "no folder"]),
    ("forkserver", [refusal("forkserver"), "no folder"]),
    # a forked worker has the class already
    ("fork", ["['uf50-01.cnf_1_0.o', 'uf50-01.cnf_1_0.watcher']"]),
])
def test_a_pool_of_new_interpreters_is_refused_before_anything_runs(tmp_path, method, printed):
    done = subprocess.run([sys.executable, "-c", PROGRAM, method, str(INSTANCE)], cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.stdout.splitlines() == printed
    assert "Traceback" not in done.stderr
