"""The examples in the docstrings of the main public names run as written,
through pytest's own doctest collection of the installed modules, in a
scratch folder where the files they write stay."""
import subprocess
import sys

MODULES = [
    "brantel.formulas.cnf",
    "brantel.formulas.wcnf",
    "brantel.formulas.qcnf",
    "brantel.formulas.tolvane",
    "brantel.formulas.packing",
    "brantel.formulas.loaders.wrapper",
    "brantel.modelling.modelling",
    "brantel.encoders.pb.encoder",
    "brantel.miravel.miravel",
    "brantel.running.scenario",
    "brantel.running.runner",
    "brantel.running.claims",
    "brantel.blackbox.enforcer",
    "brantel.blackbox.kestrum",
    "brantel.encoders.incremental",
    "brantel.encoders.room",
    "brantel.encoders.sizes",
    "brantel.encoders.pb.extern.card",
    "brantel.running.processor",
    "brantel.running.reports",
    "brantel.solvers.sat",
    "brantel.internalutils.files",
    "brantel.internalutils.kinds",
    "brantel.maxsat.linear",
]


def test_docstring_examples_run(tmp_path):
    done = subprocess.run([sys.executable, "-m", "pytest", "--doctest-modules", "--pyargs", *MODULES,
                           "-v", "-p", "no:cacheprovider", "--rootdir", str(tmp_path), "-o", "addopts="],
                          cwd=str(tmp_path), capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stdout + done.stderr
    # Every module listed has examples: none may be dropped unnoticed. A
    # module's own docstring is reported by the module's name alone.
    assert [module for module in MODULES
            if "::" + module + "." not in done.stdout and "::" + module + " " not in done.stdout] == []
