"""The files the formulas write, as other solvers read them: each answer
must be the one brantel's own solvers, or a brute force, give."""
import bz2
import gzip
import itertools
import os
import shutil
import subprocess

import pytest

from brantel.formulas import CNF, QCNF, WCNF
from brantel.formulas.loaders import load_cnf, load_qcnf, load_wcnf

SAT4J_JARS = "/usr/share/java"
SATISFIABLE, UNSATISFIABLE = 10, 20


def program(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip(name + " is not installed (Debian package " + {"cryptominisat5": "cryptominisat"}.get(name, name)
                    + ")")
    return path


def sat4j(module):
    jar = os.path.join(SAT4J_JARS, "org.ow2.sat4j." + module + ".jar")
    if not os.path.exists(jar) or shutil.which("java") is None:
        pytest.skip("sat4j is not installed (Debian package sat4j)")
    return ["java", "-jar", jar]


def answer(command, path):
    """The exit status of a solver run on the file, with what it said when it
    is neither of the two answers."""
    completed = subprocess.run(command + [str(path)], capture_output=True, text=True, timeout=120)
    assert completed.returncode in (SATISFIABLE, UNSATISFIABLE), completed.stdout[-2000:] + completed.stderr
    return completed.returncode


SAT_SOLVERS = {
    "cadical": lambda: [program("cadical"), "-q"],
    "minisat": lambda: [program("minisat"), "-verb=0"],
    "picosat": lambda: [program("picosat")],
    "cryptominisat5": lambda: [program("cryptominisat5"), "--verb", "0"],
    "sat4j": lambda: sat4j("core"),
}


def cnf(clauses, minimum_vars=0, comments=()):
    formula = CNF()
    for comment in comments:
        formula.add_comment(comment)
    formula.add_clauses(clauses)
    formula.set_minimum_vars(minimum_vars)
    return formula


def with_empty_clause(formula):
    # No adding operation takes an empty clause; a loaded file may hold one.
    formula.clauses.append([])
    return formula


CNF_CASES = {
    "empty formula": (cnf([]), SATISFIABLE),
    "only an empty clause": (with_empty_clause(cnf([])), UNSATISFIABLE),
    "an empty clause among others": (with_empty_clause(cnf([[1, 2]])), UNSATISFIABLE),
    "variables and no clause": (cnf([], minimum_vars=5), SATISFIABLE),
    "more variables than used": (cnf([[1, -2], [2]], minimum_vars=10), SATISFIABLE),
    "comments of every kind": (cnf([[1, -2], [2], [-1]], comments=[
        "", "two\nlines", "carriage\rreturn", "%", "p cnf 1 1", "tab\there", "vt\x0bff\x0c", "ünï\u2028x"]),
        UNSATISFIABLE),
}


@pytest.mark.parametrize("solver", SAT_SOLVERS)
@pytest.mark.parametrize("case", CNF_CASES)
def test_cnf_files_get_the_answer_of_our_solver(tmp_path, case, solver):
    from brantel.solvers.sat import Cadical

    formula, expected = CNF_CASES[case]
    own = Cadical()
    own.add_clauses(formula.clauses)
    assert own.solve() is (expected == SATISFIABLE)
    formula.write_dimacs_file(str(tmp_path / "f.cnf"))

    assert answer(SAT_SOLVERS[solver](), tmp_path / "f.cnf") == expected


@pytest.mark.parametrize("suffix, opened", [(".gz", gzip.open), (".bz2", bz2.open)])
@pytest.mark.parametrize("solver", ["picosat", "sat4j", "cadical"])
def test_cnf_files_named_packed_are_packed(tmp_path, suffix, opened, solver):
    # picosat and sat4j unpack by the name alone, as the bzip2 reader here does.
    formula = cnf([[1, -2], [2], [-1, 3]], comments=["ünï"])
    path = tmp_path / ("f.cnf" + suffix)
    formula.write_dimacs_file(str(path))

    with opened(path, "rt", encoding="utf-8") as file:
        assert file.read() == str(formula) + "\n"
    back = load_cnf(str(path))
    assert (back.clauses, back.header()) == (formula.clauses, formula.header())
    assert answer(SAT_SOLVERS[solver](), path) == SATISFIABLE


def brute_force_optimum(formula):
    """The least cost of a model of the hard clauses, None when there is none."""
    variables = formula.max_var()
    costs = [formula.cost(model) for model in (
        [var if value else -var for var, value in zip(range(1, variables + 1), values)]
        for values in itertools.product([False, True], repeat=variables))
        if formula.feasible(model)]
    return min(costs) if costs else None


def wcnf(hard, soft):
    formula = WCNF()
    for weight, clause in [(WCNF.INF_WEIGHT, clause) for clause in hard] + soft:
        formula.add_clause(clause, weight)
    return formula


WCNF_CASES = {
    "hard and soft": wcnf([[1, 2], [-1, 2]], [(3, [-2]), (2, [1])]),
    "hard only": wcnf([[1, 2], [-1, 2]], []),
    "hard only, unsatisfiable": wcnf([[1], [-1]], []),
    "soft only": wcnf([], [(1, [1]), (1, [-1])]),
    "nothing": wcnf([], []),
    "weights past 2^31 and 2^32": wcnf([[1, 2]], [(2 ** 31 + 5, [-1]), (2 ** 32 + 7, [-2]), (1, [3])]),
    # The top weight, one above the sum, is 2^63 - 1: the largest that
    # 64-bit readers take.
    "weights up to 2^62": wcnf([[1, 2]], [(2 ** 62 - 1, [-1]), (2 ** 62 - 1, [-2])]),
}


def rc2_optimum(path):
    from pysat.examples.rc2 import RC2
    from pysat.formula import WCNF as PysatWCNF

    with RC2(PysatWCNF(from_file=str(path))) as rc2:
        return None if rc2.compute() is None else rc2.cost


def sat4j_optimum(path):
    completed = subprocess.run(sat4j("maxsat") + [str(path)], capture_output=True, text=True, timeout=120)
    lines = completed.stdout.splitlines()
    if "s UNSATISFIABLE" in lines:
        return None
    assert "s OPTIMUM FOUND" in lines, completed.stdout[-2000:] + completed.stderr
    return [int(line[2:]) for line in lines if line.startswith("o ")][-1]


def own_optimum(path):
    from brantel.maxsat.linear import LinearMaxSat
    from brantel.solvers.sat import Cadical

    return LinearMaxSat(load_wcnf(str(path)), Cadical(), verbose=False).solve()


@pytest.mark.parametrize("form, solve", [
    ("classic", rc2_optimum), ("simplified", rc2_optimum), ("classic", sat4j_optimum),
    ("classic", own_optimum), ("simplified", own_optimum)])
@pytest.mark.parametrize("case", WCNF_CASES)
def test_wcnf_files_get_the_brute_force_optimum(tmp_path, capsys, case, form, solve):
    formula = WCNF_CASES[case]
    path = tmp_path / "f.wcnf"
    formula.write_dimacs_file(str(path), form)

    assert solve(path) == brute_force_optimum(formula)


@pytest.mark.parametrize("suffix, opened", [(".gz", gzip.open), (".bz2", bz2.open)])
@pytest.mark.parametrize("form", ["classic", "simplified"])
def test_wcnf_files_named_packed_are_packed(tmp_path, suffix, opened, form):
    # python-sat's reader unpacks by the name alone.
    formula = WCNF_CASES["hard and soft"]
    path = tmp_path / ("f.wcnf" + suffix)
    formula.write_dimacs_file(str(path), form)

    with opened(path, "rt", encoding="utf-8") as file:
        assert file.read().splitlines()[-2:] == ["3 -2 0", "2 1 0"]
    back = load_wcnf(str(path))
    assert (back.hard_clauses, back.soft_clauses) == (formula.hard_clauses, formula.soft_clauses)
    assert rc2_optimum(path) == brute_force_optimum(formula) == 3


def brute_force_truth(formula):
    """Whether the QBF holds, its free variables existential in front."""
    bound = [var for _, level in formula.quants for var in level]
    free = sorted({abs(lit) for clause in formula.clauses for lit in clause} - set(bound))
    prefix = [("e", var) for var in free] + [(quantifier, var) for quantifier, level in formula.quants
                                             for var in dict.fromkeys(level)]

    def holds(position, model):
        if position == len(prefix):
            return all(any(model[abs(lit)] == (lit > 0) for lit in clause) for clause in formula.clauses)
        quantifier, var = prefix[position]
        branches = (holds(position + 1, {**model, var: value}) for value in (False, True))
        return any(branches) if quantifier == "e" else all(branches)

    return holds(0, {})


def qcnf(levels, clauses, minimum_vars=0):
    formula = QCNF()
    formula.append_quant_sets(levels)
    formula.add_clauses(clauses)
    formula.set_minimum_vars(minimum_vars)
    return formula


QCNF_CASES = {
    "for all, then exists": qcnf([("a", [1]), ("e", [2, 3])], [[1, 2], [-1, 3], [-2, -3]]),
    "false": qcnf([("a", [1]), ("e", [2])], [[1, 2], [-1, 2], [-2, 1]]),
    "innermost for all": qcnf([("e", [1]), ("a", [2])], [[1, 2], [1, -2]]),
    "free variable": qcnf([("a", [1])], [[1, 2], [-1, 2]]),
    "free variable deciding": qcnf([("a", [1])], [[1, 2], [-1, -2]]),
    "no levels": qcnf([], [[1, 2], [-1]]),
    "nothing": qcnf([], []),
    "more variables than used": qcnf([("e", [1, 2])], [[1, 2]], minimum_vars=7),
    "a variable twice in a level": qcnf([("a", [1, 1]), ("e", [2, 3])], [[1, 2], [-1, 3]]),
    "twice, deciding": qcnf([("e", [2, 2]), ("a", [1, 3, 1])], [[1, 2], [-1, 3]]),
}


@pytest.mark.parametrize("case", QCNF_CASES)
def test_qdimacs_files_get_the_brute_force_truth(tmp_path, case):
    formula = QCNF_CASES[case]
    path = tmp_path / "f.qdimacs"
    formula.write_dimacs_file(str(path))
    expected = SATISFIABLE if brute_force_truth(formula) else UNSATISFIABLE

    assert answer([program("depqbf")], path) == expected
    assert brute_force_truth(load_qcnf(str(path))) == (expected == SATISFIABLE)


def test_qdimacs_files_stay_plain_whatever_their_name(tmp_path):
    # Neither the QDIMACS loader nor depqbf unpacks a file.
    formula = QCNF_CASES["for all, then exists"]
    path = tmp_path / "f.qdimacs.gz"
    formula.write_dimacs_file(str(path))

    assert path.read_text() == str(formula) + "\n"
    assert load_qcnf(str(path)).quants == formula.quants
    assert answer([program("depqbf")], path) == SATISFIABLE
