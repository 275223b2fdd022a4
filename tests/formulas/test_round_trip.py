"""Seeded random formulas written in DIMACS and read back: clauses, weights,
quantifier levels, free variables and comments come back as they were. The
readers take the variable count from the literals, not from the problem line,
so a formula whose count stands above every literal comes back with its
highest literal's variable as max_var."""
import random

import pytest

from brantel.formulas import CNF, QCNF, WCNF
from brantel.formulas.loaders import load_cnf, load_qcnf, load_wcnf

FORMULAS = 300
COMMENTS = ["", "x", "c", "p cnf 1 1", "0", "two  blanks", "é ü"]


def highest(clauses):
    return max([0] + [abs(lit) for clause in clauses for lit in clause])


def random_clause(rng, count, empty=False):
    if empty and rng.random() < 0.08:
        return []
    clause = [rng.choice([1, -1]) * rng.randint(1, count) for _ in range(rng.randint(1, 5))]
    if rng.random() < 0.1:
        clause.append(clause[0])
    if rng.random() < 0.1:
        clause.append(-clause[0])
    return clause


def seeded_formulas(kind):
    """Per seed: its generator, an empty formula with comments, and how many
    variables its clauses may use."""
    for seed in range(FORMULAS):
        rng = random.Random(seed)
        formula = kind()
        for _ in range(rng.choice([0, 0, 1, 3])):
            formula.add_comment(rng.choice(COMMENTS))
        yield seed, rng, formula, rng.randint(1, 12)


def raise_minimum(rng, formula, count):
    if rng.random() < 0.4:
        formula.set_minimum_vars(count + rng.randint(0, 5))


def test_cnf_comes_back(tmp_path):
    path = str(tmp_path / "f.cnf")
    for seed, rng, formula, count in seeded_formulas(CNF):
        formula.add_clauses([random_clause(rng, count) for _ in range(rng.randint(0, 8))])
        raise_minimum(rng, formula, count)
        formula.write_dimacs_file(path)
        back = load_cnf(path)
        assert (back.clauses, back.header(), back.max_var()) == (
            formula.clauses, formula.header(), highest(formula.clauses)), seed


@pytest.mark.parametrize("form", ["classic", "simplified"])
def test_wcnf_comes_back(tmp_path, form):
    path = str(tmp_path / "f.wcnf")
    for seed, rng, formula, count in seeded_formulas(WCNF):
        for _ in range(rng.randint(0, 8)):
            clause = random_clause(rng, count)
            if rng.random() < 0.5:
                formula.add_clause(clause)
            else:
                formula.add_clause(clause, weight=rng.choice([1, 2, 3, 7, 100, 2.5, 0.5]))
        raise_minimum(rng, formula, count)
        formula.write_dimacs_file(path, form)
        back = load_wcnf(path)
        assert back.hard_clauses == formula.hard_clauses, seed
        assert [(type(w), w, c) for w, c in back.soft_clauses] == [(type(w), w, c) for w, c in formula.soft_clauses]
        assert (back.header(), back.sum_soft_weights(), back.top_weight()) == (
            formula.header(), formula.sum_soft_weights(), formula.top_weight()), seed
        assert back.max_var() == highest(formula.hard_clauses + [c for _, c in formula.soft_clauses])


def test_qcnf_comes_back(tmp_path):
    path = str(tmp_path / "f.qcnf")
    for seed, rng, formula, count in seeded_formulas(QCNF):
        variables = rng.sample(range(1, count + 1), count)
        quantifier, start = rng.choice("ae"), 0
        while start < count and rng.random() < 0.8:
            width = rng.randint(1, 3)
            formula.append_quant_set(quantifier, variables[start:start + width])
            quantifier, start = "a" if quantifier == "e" else "e", start + width
        formula.add_clauses([random_clause(rng, count) for _ in range(rng.randint(0, 8))])
        raise_minimum(rng, formula, count)
        formula.write_dimacs_file(path)
        back = load_qcnf(path)
        top = highest(formula.clauses + [level for _, level in formula.get_quant_levels()])
        assert (back.clauses, back.get_quant_levels(), back.header(), back.max_var()) == (
            formula.clauses, formula.get_quant_levels(), formula.header(), top), seed
        assert back.free_vars == {var for var in formula.free_vars if var <= top}, seed


def test_files_as_other_tools_write_them_survive_a_rewrite(tmp_path):
    """Empty clauses, comments between clauses, a problem line above every
    literal or none, a missing last line feed, weights of every kind."""
    first_path, second_path = tmp_path / "first", tmp_path / "second"
    for seed in range(FORMULAS):
        rng = random.Random(seed)
        count = rng.randint(1, 12)
        kind = rng.choice(["cnf", "classic", "simplified"])
        clauses = [random_clause(rng, count, empty=True) for _ in range(rng.randint(0, 8))]
        lines = [rng.choice(["c", "c x", "c  two  blanks", "c p cnf 9 9"]) for _ in range(rng.choice([0, 1, 2]))]
        if kind == "cnf" and rng.random() < 0.7:
            lines.append(f"p cnf {count + rng.randint(0, 3)} {len(clauses)}")
        if kind == "classic":
            lines.append(f"p wcnf {count + rng.randint(0, 3)} {len(clauses)} 1000")
        hard = {"cnf": [], "classic": ["1000"], "simplified": ["h"]}[kind]
        for clause in clauses:
            weight = [] if kind == "cnf" else [rng.choice(hard + ["1", "3", "2.5"])]
            lines.append(" ".join(weight + [str(lit) for lit in clause + [0]]))
            if rng.random() < 0.15:
                lines.append("c between")
        first_path.write_text("\n".join(lines) + ("\n" if rng.random() < 0.8 else ""))
        load = load_cnf if kind == "cnf" else load_wcnf
        first = load(str(first_path))
        if kind == "cnf":
            first.write_dimacs_file(str(second_path))
        else:
            first.write_dimacs_file(str(second_path), rng.choice(["classic", "simplified"]))
        second = load(str(second_path))
        parts = ["clauses"] if kind == "cnf" else ["hard_clauses", "soft_clauses"]
        assert [getattr(second, part) for part in parts] == [getattr(first, part) for part in parts], seed
        assert (second.max_var(), second.header()) == (first.max_var(), first.header()), seed
