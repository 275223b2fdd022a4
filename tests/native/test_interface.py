"""The plug-in interface headers as installed with the package."""
import pathlib
import subprocess

HERE = pathlib.Path(__file__).parent

OPERATIONS = [
    "newVar", "addClause", "getMaxVar", "getNumClauses", "setConflictsBudget", "setPropagationBudget",
    "solve", "propagate", "core", "getModel", "solveLimit", "setIncremental", "getPolarity",
    "unsetVarPolarity", "setVarPolarity", "traceProof", "interrupt", "clearInterrupt", "getValue",
    "setDecisionVariable", "isFullModel", "getNumConflicts", "getLearntClauses", "getTrail", "getUnits",
    "solveHardLimited", "setStaticHeuristic", "enableStaticHeuristic", "getActivities", "clone",
    "unsatState",
]


def test_interface_declarations(tmp_path, interface_include, compile_command):
    program = tmp_path / "interface_check"
    subprocess.run(compile_command(HERE / "cpp" / "interface_check.cpp", program, interface_include, shared=False),
                   check=True)
    lines = subprocess.run([str(program)], capture_output=True, text=True, check=True).stdout.splitlines()

    defaults = ["getVersion: 5"] + [f"{name}: Not implemented exception: {name}" for name in OPERATIONS]
    defaults += [f"set {kind}: Not implemented exception: set" for kind in ("int", "double", "bool", "text")]
    defaults += ["get: Not implemented exception: get"]
    assert lines[: len(defaults)] == defaults
    assert lines[len(defaults):] == [
        "fresh: 8 1",
        f"unsigned long: 3 {1 << 40}",
        "text: 6 seed",
        "ints: 0 8 5",
        "floats: 1 1.5",
        "bool copy: b 2 0 1 1",
        "Unexpected Python API Error",
        "Unexpected Python API Error: detail",
        "Parsing Error",
        "Parsing Error. Unexpected character: x",
        "Could not open file: a.cnf",
        "Key seed not found in parameters list.",
        "Illegal method call on solver on this state",
    ]
