import random
import threading

import pytest


class ScriptedSolver:
    """A solver whose answers are given in advance.

    Each answer is a model (a list of literals: solve answers True), False,
    None (undecided), or "block": solve waits until ``interrupt`` is called
    and then answers None.
    """

    def __init__(self, answers):
        self.answers = list(answers)
        self.calls = []
        self.interrupted = threading.Event()
        self.current_model = None

    def set(self, key, value):
        self.calls.append(("set", key, value))

    def add_clause(self, clause):
        self.calls.append(("add_clause", list(clause)))

    def add_clauses(self, clauses):
        self.calls.append(("add_clauses", [list(clause) for clause in clauses]))

    def set_decision_var(self, var, value=False):
        self.calls.append(("set_decision_var", var, value))

    def interrupt(self):
        self.interrupted.set()

    def solve(self, assumptions=None):
        self.calls.append(("solve", list(assumptions)))
        answer = self.answers.pop(0)
        if answer == "block":
            self.interrupted.wait(10)
            return None
        if isinstance(answer, list):
            self.current_model = answer
            return True
        return answer

    def model(self):
        return list(self.current_model)

    def called(self, name):
        return [call[1:] for call in self.calls if call[0] == name]


class RecordingEncoder:
    """Stands in for the incremental encoder and records how it is used."""

    instances = []

    def __init__(self, literals, bound, weights, max_var, solver=None):
        self.literals, self.bound, self.weights, self.max_var = literals, bound, weights, max_var
        self.solver = solver
        self.extended = []
        RecordingEncoder.instances.append(self)

    def get_init_clauses(self):
        return self.max_var + 2, [[self.max_var + 1, self.max_var + 2]]

    def extend(self, k):
        self.extended.append(k)
        return self.max_var + 2, [[-(self.max_var + 1)]]


@pytest.fixture
def recording_encoder(monkeypatch):
    from brantel.maxsat import linear

    RecordingEncoder.instances = []
    monkeypatch.setattr(linear, "IncrementalEncoder", RecordingEncoder)
    return RecordingEncoder


def _random_maxsat(rnd, weighted):
    num_vars = rnd.randint(4, 12)
    hard = [[rnd.choice([-1, 1]) * rnd.randint(1, num_vars) for _ in range(3)]
            for _ in range(rnd.randint(0, 2 * num_vars))]
    soft = [(rnd.randint(1, 9) if weighted else 1,
             [rnd.choice([-1, 1]) * rnd.randint(1, num_vars) for _ in range(rnd.randint(1, 2))])
            for _ in range(rnd.randint(1, 3 * num_vars))]
    return hard, soft


def _set_cover(rnd, weighted):
    num_sets = rnd.randint(4, 10)
    hard = [sorted(rnd.sample(range(1, num_sets + 1), rnd.randint(1, 3))) for _ in range(rnd.randint(3, 12))]
    soft = [(rnd.randint(1, 20) if weighted else 1, [-s]) for s in range(1, num_sets + 1)]
    return hard, soft


def _maxcut(rnd, weighted):
    num_nodes = rnd.randint(3, 9)
    pairs = [(u, v) for u in range(1, num_nodes + 1) for v in range(u + 1, num_nodes + 1)]
    soft = []
    for u, v in rnd.sample(pairs, rnd.randint(2, len(pairs))):
        weight = rnd.randint(1, 5) if weighted else 1
        soft += [(weight, [u, v]), (weight, [-u, -v])]
    return [], soft


def _unsat_hard(rnd, weighted):
    hard, soft = _random_maxsat(rnd, weighted)
    var = rnd.randint(1, 4)
    return hard + [[var, 1], [var, -1], [-var, 1], [-var, -1]], soft


GENERATORS = {"random": _random_maxsat, "setcover": _set_cover, "maxcut": _maxcut, "unsat": _unsat_hard}


def generated_instances(count_per_kind, seed=20261221):
    """(name, hard clauses, soft clauses) of small weighted and unweighted instances."""
    rnd = random.Random(seed)
    instances = []
    for kind, generate in GENERATORS.items():
        for weighted in (False, True):
            for index in range(count_per_kind):
                hard, soft = generate(rnd, weighted)
                instances.append(("{}-{}-{}".format(kind, "w" if weighted else "u", index), hard, soft))
    return instances


def write_wcnf(path, hard, soft):
    top = sum(weight for weight, _ in soft) + 1
    num_vars = max([abs(lit) for clause in hard for lit in clause] +
                   [abs(lit) for _, clause in soft for lit in clause] + [0])
    lines = ["p wcnf {} {} {}".format(num_vars, len(hard) + len(soft), top)]
    lines += ["{} {} 0".format(top, " ".join(map(str, clause))) for clause in hard]
    lines += ["{} {} 0".format(weight, " ".join(map(str, clause))) for weight, clause in soft]
    path.write_text("\n".join(lines) + "\n")
    return path


def rc2_optimum(hard, soft):
    from pysat.examples.rc2 import RC2
    from pysat.formula import WCNF as PysatWCNF

    formula = PysatWCNF()
    for clause in hard:
        formula.append(clause)
    for weight, clause in soft:
        formula.append(clause, weight=weight)
    with RC2(formula) as rc2:
        return None if rc2.compute() is None else rc2.cost


def pytest_generate_tests(metafunc):
    if "generated_instance" in metafunc.fixturenames:
        instances = generated_instances(count_per_kind=6)
        metafunc.parametrize("generated_instance", [instance[1:] for instance in instances],
                             ids=[instance[0] for instance in instances])
    if "generated_unit_instance" in metafunc.fixturenames:
        instances = [instance for instance in generated_instances(count_per_kind=6) if "-u-" in instance[0]]
        metafunc.parametrize("generated_unit_instance", [instance[1:] for instance in instances],
                             ids=[instance[0] for instance in instances])


def _faulty_xor_chain(num_gates):
    """A chain of xor gates over inputs that are all true, each gate working
    only while its health variable is true (hard), every health variable
    soft: the observed output has the wrong parity, so one gate is faulty."""
    num_inputs = num_gates + 1
    hard = [[var] for var in range(1, num_inputs + 1)]
    soft, previous, top = [], 1, num_inputs
    for var in range(2, num_inputs + 1):
        out, health = top + 1, top + 2
        top += 2
        hard += [[-health, -out, previous, var], [-health, -out, -previous, -var],
                 [-health, out, -previous, var], [-health, out, previous, -var]]
        soft.append((1, [health]))
        previous = out
    hard.append([-previous] if num_inputs % 2 else [previous])
    return hard, soft


@pytest.fixture(name="faulty_xor_chain")
def faulty_xor_chain_fixture():
    return _faulty_xor_chain


@pytest.fixture
def scripted_solver():
    return ScriptedSolver


@pytest.fixture(name="write_wcnf")
def write_wcnf_fixture():
    return write_wcnf


@pytest.fixture(name="rc2_optimum")
def rc2_optimum_fixture():
    return rc2_optimum


@pytest.fixture(scope="session")
def long_build_wcnf(tmp_path_factory):
    """Sixty thousand weighted soft units under hard pairs that each want one
    of two variables true. The first model comes within a fraction of a
    second; the bound it gives needs PBLib's adder over every soft clause,
    which takes seconds to build straight into the solver, and the search
    after it minutes."""
    rnd = random.Random(3)
    count = 60000
    hard = [[var, var + 1] for var in range(1, count, 2)]
    soft = [(rnd.randint(1, 50), [-var]) for var in range(1, count + 1)]
    return write_wcnf(tmp_path_factory.mktemp("long-build") / "pairs.wcnf", hard, soft)
