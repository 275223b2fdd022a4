"""An experiment whose instance names and run folder are not UTF-8, whose
solvers print bytes of every kind, read back into the results table."""
import os
import shutil
import sys

import pytest

from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running import ParsingInfo
from brantel.running.processor import parse_scenario, verify
from brantel.running.runner import run_experiment

# Prints Latin-1, invalid UTF-8 and NUL bytes in comment lines, its status
# line with a CRLF ending and its model last, without a final line feed.
PROGRAM = (r"import sys; out = sys.stdout.buffer; "
           r"out.write(b'c Universit\xe9 \xff\xfe\nc nul \x00 byte\nc caf\xc3\xa9\n'); "
           r"out.write(b's SATISFIABLE\r\nv 1 -2 3 0'); sys.exit(10)")
FORMULAS = {b"r\xe9sultat.cnf": b"c Universit\xe9\np cnf 3 2\n1 -2 0\n2 3 0\n",
            "r\u00e9sum\u00e9.cnf".encode(): b"p cnf 1 2\n1 0\n-1 0\n"}


@pytest.mark.skipif(shutil.which("cadical") is None, reason="cadical is not installed")
@pytest.mark.parametrize("timestamp", [True, False], ids=["stamped", "plain"])
def test_names_and_output_beyond_utf8_reach_every_cell(tmp_path, timestamp):
    folder = os.path.join(os.fsencode(tmp_path), b"instances \xe9")
    os.mkdir(folder)
    instances = []
    for name, text in FORMULAS.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as formula:
            formula.write(text)
        instances.append(os.fsdecode(path))
    run_folder = os.fsdecode(os.path.join(os.fsencode(tmp_path), b"run \xff"))
    solvers = {"printer": SystemBlackBox([sys.executable, "-c", PROGRAM, SystemBlackBox.Instance]),
               "cadical": SystemBlackBox(["cadical", SystemBlackBox.Instance])}
    run_experiment(solvers, instances, [1], run_folder, ExecutionConstraints(RunSolver(timestamp=timestamp),
                                                                              s_wall_time=30), progress=False)

    table = parse_scenario(run_folder, ParsingInfo.from_template("sat", "standard"), trim_path="full",
                           simplify_index=False)
    runs = table.stack(level=0, future_stack=True).reset_index().rename(columns={"level_2": "solver"})
    runs = verify(runs).set_index(["instance", "solver"])
    satisfiable, unsatisfiable = instances
    assert runs.loc[(satisfiable, "printer"), ["sat", "model", "exit_status", "verified"]].tolist() == [
        "SATISFIABLE", [1, -2, 3], 10, True]
    # The same model does not satisfy the other formula.
    assert runs.loc[(unsatisfiable, "printer"), ["sat", "verified"]].tolist() == ["SATISFIABLE", False]
    assert runs.loc[(satisfiable, "cadical"), ["sat", "exit_status", "verified"]].tolist() == [
        "SATISFIABLE", 10, True]
    assert runs.loc[(unsatisfiable, "cadical"), ["sat", "exit_status"]].tolist() == ["UNSATISFIABLE", 20]
