import subprocess
import sys

import pytest

from brantel.formulas import CNF, WCNF
from brantel.formulas.loaders import load_cnf, load_wcnf


def test_importing_the_loaders_loads_no_native_module():
    code = "import sys, brantel.formulas.loaders; print('brantel.solvers.sat.quellon' in sys.modules)"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "False"


def test_front_returns_what_the_native_load_returns(quellon, dimacs):
    cnf_path = dimacs("c x\n1 -2 0\n")
    formula = load_cnf(file_path=cnf_path)
    assert isinstance(formula, CNF)
    assert (formula.clauses, formula._header) == (quellon.load_cnf(cnf_path).clauses, ["x"])
    weighted = load_wcnf(dimacs("2 1 0\nh 2 0\n"))
    assert isinstance(weighted, WCNF)
    assert (weighted.hard_clauses, weighted.soft_clauses) == ([[2]], [(2, [1])])


@pytest.mark.parametrize("load", [load_cnf, load_wcnf])
def test_native_keyword_is_not_the_front_keyword(load):
    with pytest.raises(TypeError, match="file_path"):
        load(path="f.cnf")


def test_native_errors_pass_through_unchanged(quellon):
    with pytest.raises(TypeError, match=r"^Could not open file: missing.wcnf \(No such file or directory\)$"):
        load_wcnf("missing.wcnf")
