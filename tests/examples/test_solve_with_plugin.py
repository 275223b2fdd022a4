import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
FORMULA = str(EXAMPLES / "satlib" / "uuf50-01.cnf")
SHIPPED = " (the loaded types are Cadical, CryptoMiniSat, Glucose41)"


def _solve(*args):
    return subprocess.run([sys.executable, str(EXAMPLES / "solve_with_plugin.py"), *args],
                          capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("solver_type", ["Cadical", "CryptoMiniSat"])
def test_a_native_solver_prints_the_status_line(solver_type):
    done = _solve(solver_type, "4", FORMULA)
    assert (done.returncode, done.stdout) == (0, "s UNSATISFIABLE\n")


@pytest.mark.parametrize("args, message", [
    (["Cadical", "1"], "usage: python examples/solve_with_plugin.py Cadical SEED FILE"),
    (["NoSuchType", "1", FORMULA], "unknown solver type NoSuchType" + SHIPPED),
    (["_verify", "1", FORMULA], "unknown solver type _verify" + SHIPPED),
    (["Cadical", "one", FORMULA], "the seed must be a whole number, not one"),
    (["Cadical", "2000000001", FORMULA], "Cadical takes a seed in [0, 2000000000], not 2000000001"),
    (["Glucose41", "99999999999", FORMULA], "Glucose41 takes a seed in [0, 2147483647], not 99999999999"),
    (["Cadical", "1", "missing.cnf"], "Could not open file: missing.cnf (No such file or directory)"),
])
def test_command_line_mistakes_end_with_a_message(args, message):
    done = _solve(*args)
    assert (done.returncode, done.stderr.strip()) == (1, message)
