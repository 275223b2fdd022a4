"""The plug-ins checked against brute force under incremental use.

Seeded random sessions over at most 16 variables mix every operation the
solvers offer; each answer is checked against the truth table of the clauses
added so far, and each query against what the solver's state allows."""
import pathlib
import random
import threading

import pytest

from brantel.solvers.sat import Cadical, CryptoMiniSat, Glucose41

ILLEGAL = "Illegal method call on solver on this state"
RANGE = "Expected variable in range [1, numVars]"
SOLVER_TYPES = [Cadical, CryptoMiniSat, Glucose41]
SESSIONS_PER_SOLVER = 250
UF50 = pathlib.Path(__file__).parents[2] / "examples" / "satlib" / "uf50-01.cnf"


class TruthTable:
    """Sets of assignments to the variables 1..n, held as the bits of an int:
    bit a stands for the assignment in which variable v is true exactly when
    bit v-1 of a is set."""

    def __init__(self, n):
        size = 1 << n
        self.every = (1 << size) - 1
        self.true_of = [0]
        for var in range(1, n + 1):
            block = 1 << (var - 1)
            mask, length = ((1 << block) - 1) << block, 2 * block
            while length < size:
                mask, length = mask | mask << length, 2 * length
            self.true_of.append(mask)

    def literal(self, lit):
        mask = self.true_of[abs(lit)]
        return mask if lit > 0 else self.every ^ mask

    def clause(self, clause):
        mask = 0
        for lit in clause:
            mask |= self.literal(lit)
        return mask

    def all_of(self, literals):
        mask = self.every
        for lit in literals:
            mask &= self.literal(lit)
        return mask


TABLES = {n: TruthTable(n) for n in range(7, 17)}

# Each session starts from the defaults or from a few of these, drawn.
PARAMETERS = {
    Cadical: lambda rng: {"seed": rng.randint(0, 99), "elim": rng.randint(0, 1), "phase": rng.randint(0, 1),
                          "chrono": rng.randint(0, 2), "restartint": rng.randint(1, 50),
                          "stabilize": rng.randint(0, 1), "vivify": rng.randint(0, 1)},
    CryptoMiniSat: lambda rng: {"seed": rng.randint(0, 99), "threads": rng.randint(1, 3)},
    Glucose41: lambda rng: {"seed": rng.randint(0, 99), "ccmin_mode": rng.randint(0, 2),
                            "phase_saving": rng.randint(0, 2), "K": rng.random(), "R": 1 + 4 * rng.random(),
                            "random_var_freq": rng.random(), "rnd_init_act": rng.random() < 0.5},
}


def outcome(call, *args):
    try:
        return "ok", call(*args)
    except (TypeError, NotImplementedError) as error:
        return type(error).__name__, str(error)


class Session:
    """One solver driven by seeded random operations, beside the clauses it
    was given; `last` is the answer of the last search, or "changed" once a
    clause or variable came after it."""

    def __init__(self, seed, solver_type, tmp_path):
        self.rng = random.Random(seed)
        self.n = self.rng.randint(5, 14)
        self.table = TABLES[self.n + 2]
        drawn = PARAMETERS[solver_type](self.rng) if self.rng.random() < 0.5 else {}
        self.parameters = {name: value for name, value in drawn.items() if self.rng.random() < 0.5}
        self.solver = solver_type(**self.parameters)
        self.tmp_path = tmp_path
        self.clauses, self.formula = [], self.table.every
        self.max_var = self.num_clauses = self.conflicts = 0
        self.last, self.assumed, self.model = "fresh", [], None
        self.interrupted = self.budgeted = False
        self.trace = [f"seed {seed}, {solver_type.__name__}({self.parameters})"]

    def check(self, condition, what):
        assert condition, f"{what}\n  " + "\n  ".join(self.trace)

    def note(self, *what):
        self.trace.append(" ".join(map(repr, what)))

    def remember(self, clause):
        self.clauses.append(clause)
        self.formula &= self.table.clause(clause)
        self.max_var = max([self.max_var, *map(abs, clause)])
        self.num_clauses += 1
        self.last = "changed"

    def literal(self, highest):
        var = self.rng.randint(1, highest)
        return var if self.rng.random() < 0.5 else -var

    def random_clause(self):
        draw = self.rng.random()
        if draw < 0.01:
            return []
        clause = [self.literal(self.n) for _ in range(1 if draw < 0.12 else self.rng.randint(2, 4))]
        draw = self.rng.random()
        if draw < 0.1:
            clause.append(clause[0])
        elif draw < 0.17:
            clause.append(-clause[0])
        return clause

    def random_assumptions(self):
        """Repeated, contradictory, and beyond every variable seen."""
        assumed = [self.literal(self.n + 2 if self.rng.random() < 0.15 else self.n)
                   for _ in range(self.rng.choice([0, 0, 1, 2, 3, 4, 6]))]
        if assumed and self.rng.random() < 0.1:
            assumed.append(assumed[0])
        if assumed and self.rng.random() < 0.08:
            assumed.append(-assumed[0])
        return assumed

    def grow(self, literals):
        """Literals beyond the highest variable create variables, which ends
        the last answer as new_var does."""
        highest = max(map(abs, literals), default=0)
        if highest > self.max_var:
            self.max_var, self.last = highest, "changed"

    def check_model(self, model, assumed):
        self.check(model == [var if var in model else -var for var in range(1, self.max_var + 1)],
                   f"model {model} is not one literal per variable up to {self.max_var}")
        index = sum(1 << (lit - 1) for lit in model if lit > 0)
        self.check(self.formula >> index & 1, f"model {model} falsifies a clause of {self.clauses}")
        self.check(set(assumed) <= set(model), f"model {model} breaks the assumptions {assumed}")

    def add(self):
        if self.rng.random() < 0.5:
            clauses = [self.random_clause()]
            answer = outcome(self.solver.add_clause, clauses[0])
        else:
            clauses = [self.random_clause() for _ in range(self.rng.randint(0, 5))]
            answer = outcome(self.solver.add_clauses, clauses)
        self.note("add", clauses, answer)
        self.check(answer[0] == "ok", "adding clauses raised")
        for clause in clauses:
            self.remember(clause)

    def solve(self, method):
        assumed = self.random_assumptions()
        args = [] if not assumed and self.rng.random() < 0.3 else [assumed]
        answer = outcome(getattr(self.solver, method), *args)
        self.note(method, assumed, answer)
        self.check(answer[0] == "ok", f"{method} raised")
        self.grow(assumed)
        satisfiable = bool(self.formula & self.table.all_of(assumed))
        if answer[1] is None:
            self.check(self.interrupted or (self.budgeted and method != "solve"),
                       "undecided without an interrupt or a budget")
        else:
            self.check(answer[1] == satisfiable, f"{method} answered {answer[1]}, brute force {satisfiable}")
        self.last, self.assumed = answer[1], assumed
        if answer[1]:
            self.model = self.solver.model()
            self.check_model(self.model, assumed)

    def query_model(self):
        answer = outcome(self.solver.model)
        self.note("model", answer)
        if self.last is True:
            self.check(answer[0] == "ok", "model refused after SAT")
            self.check_model(answer[1], self.assumed)
        else:
            self.check(answer == ("TypeError", ILLEGAL), f"model answered in state {self.last}")

    def query_core(self):
        answer = outcome(self.solver.core)
        self.note("core", answer)
        if self.last is False:
            core = answer[1]
            self.check(answer[0] == "ok" and set(core) <= set(self.assumed), "core not within the assumptions")
            self.check(not self.formula & self.table.all_of(core), f"core {core} is satisfiable")
        else:
            self.check(answer == ("TypeError", ILLEGAL), f"core answered in state {self.last}")

    def query_value(self):
        var = self.rng.randint(0, self.max_var + 1)
        answer = outcome(self.solver.value, var)
        self.note("value", var, answer)
        if not 1 <= var <= self.max_var:
            expected = ("TypeError", RANGE)
        else:
            expected = ("ok", var in self.model if self.last is True else None)
        self.check(answer == expected, f"value({var}) in state {self.last}")
        self.check(self.solver.is_full_model() == (self.last is True), f"is_full_model in state {self.last}")

    def query_counts(self):
        self.check(self.solver.max_var() == self.max_var, "max_var")
        self.check(self.solver.num_clauses() == self.num_clauses, "num_clauses")
        unsat = self.solver.unsat_state()
        self.check(not (unsat and self.formula), "unsat_state on a satisfiable formula")
        self.check(unsat or not (self.last is False and not self.assumed),
                   "unsat_state after UNSAT without assumptions")
        counted = outcome(self.solver.num_conflicts)
        if counted[0] == "ok":
            self.check(counted[1] >= self.conflicts, "num_conflicts went down")
            self.conflicts = counted[1]

    def new_var(self):
        if self.max_var < self.n + 2:
            self.max_var += 1
            self.last = "changed"
            self.check(self.solver.new_var() == self.max_var, "new_var")

    def polarity(self):
        if self.max_var == 0:
            return
        var, wanted = self.rng.randint(1, self.max_var), self.rng.choice([True, False, None])
        answer = (outcome(self.solver.unset_polarity, var) if wanted is None
                  else outcome(self.solver.set_polarity, var, wanted))
        self.note("polarity", var, wanted, answer)
        if answer[0] != "NotImplementedError":
            self.check(self.solver.get_polarity(var) == wanted, "get_polarity")

    def interrupt(self):
        self.interrupted = not self.interrupted
        (self.solver.interrupt if self.interrupted else self.solver.clear_interrupt)()
        self.note("interrupt", self.interrupted)

    def budget(self):
        budget = self.rng.choice([0, 1, 5, 50, 10 ** 6])
        method = self.rng.choice(["set_conf_budget", "set_prop_budget"])
        answer = outcome(getattr(self.solver, method), budget)
        self.note(method, budget, answer)
        self.budgeted = self.budgeted or answer[0] == "ok"

    def propagate(self):
        assumed = self.random_assumptions()
        answer = outcome(self.solver.propagate, assumed)
        self.note("propagate", assumed, answer)
        if answer[0] == "NotImplementedError":
            return
        if self.parameters.get("threads", 1) > 1 and answer == ("TypeError", ILLEGAL):
            # The library holds clauses and variables back until a search.
            return
        self.grow(assumed)
        consistent, implied = answer[1]
        under = self.formula & self.table.all_of(assumed)
        self.check(consistent or not under, "propagate found a conflict on a satisfiable formula")
        if consistent:
            self.check(all(not under & ~self.table.literal(lit) and lit not in assumed for lit in implied),
                       f"propagate({assumed}) implied {implied}")

    def learnt(self):
        answer = outcome(self.solver.learnt_clauses)
        if answer[0] == "NotImplementedError":
            return
        self.check(all(not self.formula & ~self.table.clause(clause) for clause in answer[1]),
                   f"a learnt clause of {answer[1]} does not follow from the clauses")
        self.check(all(not self.formula & ~self.table.literal(lit) for lit in self.solver.get_trail(0)),
                   "a trail literal does not follow from the clauses")
        self.check(len(self.solver.get_activities()) == self.max_var, "one activity per variable")

    def clone(self):
        answer = outcome(self.solver.clone)
        if answer[0] == "NotImplementedError":
            return
        original, self.solver = self.solver, answer[1]
        self.note("clone")
        self.check((self.solver.max_var(), self.solver.num_clauses()) == (self.max_var, self.num_clauses),
                   "the clone's counts")
        if not self.interrupted:
            self.check(original.solve() == bool(self.formula), "the original after cloning")
        self.last, self.conflicts = "changed", 0

    def load(self, most=6):
        """Clauses read straight from a DIMACS file with comments between
        them and a problem line, when there is one, above every literal."""
        clauses = [self.random_clause() for _ in range(self.rng.randint(0, most))]
        weighted = self.rng.random() < 0.3
        path = self.tmp_path / ("loaded.wcnf" if weighted else "loaded.cnf")
        lines = ["c a comment"]
        if self.rng.random() < 0.5:
            lines.append(f"p wcnf {self.n + 3} {len(clauses) + 1} 1000" if weighted
                         else f"p cnf {self.n + 3} {len(clauses)}")
        for clause in clauses:
            lines += [("h " if weighted else "") + " ".join(map(str, clause + [0])), "c between"]
        if weighted:
            lines.append("3 1 2 0")
        path.write_text("\n".join(lines) + "\n")
        (self.solver.load_wcnf if weighted else self.solver.load_cnf)(str(path))
        self.note("load", path.read_text())
        for clause in clauses:
            self.remember(clause)

    def run(self):
        if self.rng.random() < 0.3:
            self.load(3 * self.n)
        weighted_steps = [
            (self.add, 10), (lambda: self.solve("solve"), 8), (lambda: self.solve("solve_limited"), 2),
            (lambda: self.solve("solve_hard_limited"), 1), (self.query_model, 3), (self.query_core, 3),
            (self.query_value, 3), (self.query_counts, 3), (self.new_var, 1), (self.polarity, 2),
            (self.interrupt, 1), (self.budget, 1), (self.propagate, 2), (self.learnt, 1), (self.clone, 1),
            (self.load, 1)]
        steps = [step for step, weight in weighted_steps for _ in range(weight)]
        for _ in range(self.rng.randint(5, 60)):
            self.rng.choice(steps)()
        self.query_counts()


@pytest.mark.parametrize("solver_type", SOLVER_TYPES)
def test_random_sessions_agree_with_brute_force(solver_type, tmp_path):
    for seed in range(SESSIONS_PER_SOLVER):
        Session(seed, solver_type, tmp_path).run()


@pytest.mark.parametrize("solver_type", [Cadical, Glucose41])
def test_clone_of_a_clone_keeps_the_clauses_added_in_between(solver_type):
    first = solver_type()
    first.add_clause([7])
    second = first.clone()
    second.add_clause([1, -7])
    third = second.clone()
    assert third.solve() is True
    assert {1, 7} <= set(third.model())


GLUCOSE_CLONE_AFTER_SEARCH = """
from brantel.solvers.sat import Glucose41
s = Glucose41()
s.add_clauses([[-1, -6], [-5, 1, -2, -5], [3, 6, -5, -4], [6, -2], [-5, 3, 2, -3], [5, -2], [-4, -4, -3, -3],
               [-3, 6, -1, -1], [1, -1, -3, -6], [5, -4, 5, -1], [3, -5, -2], [5, 4], [4, 3, 3], [1, 3, -1], [1, 4],
               [-4, 5, 5]])
s.propagate([1, -4, -3, -1])
s.solve([5])
clone = s.clone()
s.solve()
clone.add_clauses([[4, 5, -1, -3]])
print(clone.solve([5, -4, -2, 2, -1]), clone.solve([2]), clone.solve())
"""


def test_glucose_clone_learns_sound_clauses_after_the_original_searched(run_python):
    # The clone's minimisation cut a learnt clause short, down to one
    # literal, and the next search crashed on it.
    done = run_python(GLUCOSE_CLONE_AFTER_SEARCH)
    assert (done.returncode, done.stdout) == (0, "False False True\n"), done.stderr


NEW_VARIABLES = {"propagate": lambda s: s.propagate([16]), "new_var": lambda s: s.new_var()}


@pytest.mark.parametrize("solver_type", SOLVER_TYPES)
@pytest.mark.parametrize("create", NEW_VARIABLES.values(), ids=NEW_VARIABLES)
def test_variables_created_after_a_search_end_its_model(solver_type, create):
    s = solver_type()
    s.add_clause([1, 2])
    assert s.solve([-1]) is True
    if outcome(create, s)[0] == "NotImplementedError":
        pytest.skip(f"{solver_type.__name__} has no propagate")
    assert outcome(s.model) == ("TypeError", ILLEGAL)
    assert s.value(1) is None and not s.is_full_model()


@pytest.mark.parametrize("solver_type", [Cadical, Glucose41])
def test_clone_keeps_a_pending_interrupt(solver_type):
    s = solver_type()
    s.load_cnf(str(UF50))
    s.interrupt()
    clone = s.clone()
    assert clone.solve() is None
    clone.clear_interrupt()
    assert clone.solve() is True
    assert s.solve() is None


def test_refused_propagate_leaves_the_solver_as_it_was():
    s = CryptoMiniSat(threads=2)
    s.add_clause([1, 2])
    assert s.solve([-1]) is True
    assert outcome(s.propagate, [5]) == ("TypeError", ILLEGAL)
    assert (s.max_var(), s.model()) == (2, [-1, 2])


def test_plugins_agree_on_larger_formulas_under_interrupts():
    """Random 3-SAT near the threshold, too large for brute force, added in
    batches: the plug-ins' answers agree, every model satisfies, every core
    is refuted by the others, and an interrupt from a timer thread may only
    turn an answer into None."""
    for seed in range(40):
        rng = random.Random(seed)
        count = rng.randint(30, 90)
        clauses = [[rng.choice([1, -1]) * var for var in rng.sample(range(1, count + 1), 3)]
                   for _ in range(int(count * rng.uniform(3.8, 4.6)))]
        solvers, added = [solver_type() for solver_type in SOLVER_TYPES], []
        while len(added) < len(clauses):
            batch = clauses[len(added):len(added) + rng.randint(1, len(clauses) // 3)]
            added += batch
            assumed = [rng.choice([1, -1]) * rng.randint(1, count + 3) for _ in range(rng.randint(0, 10))]
            for solver in solvers:
                solver.add_clauses(batch)
            answers = []
            for solver in solvers:
                timer = threading.Timer(rng.choice([0, 0.001, 0.01]), solver.interrupt) if rng.random() < 0.3 else None
                if timer:
                    timer.start()
                answer = solver.solve(assumed)
                if timer:
                    timer.join()
                    solver.clear_interrupt()
                assert answer is not None or timer, (seed, type(solver).__name__)
                if answer:
                    model = set(solver.model())
                    assert all(model & set(clause) for clause in added) and set(assumed) <= model
                elif answer is False:
                    core = solver.core()
                    assert set(core) <= set(assumed)
                    assert not any(other.solve(core) for other in solvers if other is not solver), (seed, core)
                answers.append(answer)
            assert len({answer for answer in answers if answer is not None}) <= 1, (seed, answers)
