"""The examples in the docstrings of the main public names run as written.

Each module's examples run in a scratch folder, where the files they write
stay."""
import doctest
import importlib

import pytest

MODULES = [
    "brantel.formulas.cnf",
    "brantel.formulas.wcnf",
    "brantel.formulas.qcnf",
    "brantel.formulas.tolvane",
    "brantel.formulas.loaders.wrapper",
    "brantel.modelling.modelling",
    "brantel.encoders.pb.encoder",
    "brantel.miravel.miravel",
    "brantel.running.scenario",
    "brantel.running.runner",
]


@pytest.mark.parametrize("name", MODULES)
def test_docstring_examples_run(name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    module = importlib.import_module(name)
    finder = doctest.DocTestFinder(exclude_empty=True)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    examples = 0
    for test in finder.find(module, name):
        examples += len(test.examples)
        runner.run(test)
    failed, _ = runner.summarize(verbose=False)
    assert examples and not failed
