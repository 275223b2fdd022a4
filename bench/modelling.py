"""Build and evaluate a Boolean tree of about 10^5 nodes with the modelling
layer and with python-sat's formula module, and print the time ratios
(brantel time / pysat time: below 1 means brantel is faster).

The tree is balanced: 40000 literal leaves over 1000 variables, about half
of them negated, joined pairwise by conjunctions and disjunctions on
alternating levels (about 40000 Bool, 20000 Not and 40000 And / Or nodes).

    python bench/modelling.py
"""
import random
import time

import pysat.formula as peer

from brantel.modelling import Bool

LEAVES = 40000
VARIABLES = 1000
REPEATS = 2


def random_literals(seed=1):
    rng = random.Random(seed)
    return [rng.randint(1, VARIABLES) * rng.choice((1, -1)) for _ in range(LEAVES)]


def random_model(seed=2):
    rng = random.Random(seed)
    return [v * rng.choice((1, -1)) for v in range(1, VARIABLES + 1)]


def balanced(level, conjunction, disjunction):
    use_conjunction = True
    while len(level) > 1:
        join = conjunction if use_conjunction else disjunction
        paired = [join(level[i], level[i + 1]) for i in range(0, len(level) - 1, 2)]
        if len(level) % 2:
            paired.append(level[-1])
        level = paired
        use_conjunction = not use_conjunction
    return level[0]


def build_ours(literals):
    def leaf(lit):
        variable = Bool("v%d" % abs(lit))
        return variable if lit > 0 else ~variable
    return balanced([leaf(lit) for lit in literals], lambda l, r: l & r, lambda l, r: l | r)


def evaluate_ours(tree, model):
    return tree.evaluate({"v%d" % abs(lit): lit > 0 for lit in model})


# Atoms are named by text: integer atoms make pysat re-sort its table of
# occupied variable numbers on every new atom.
def peer_literal(lit):
    atom = peer.Atom("v%d" % abs(lit))
    return atom if lit > 0 else peer.Neg(atom)


def build_peer(literals):
    return balanced([peer_literal(lit) for lit in literals], peer.And, peer.Or)


def evaluate_peer(formula, model):
    return formula.satisfied([peer_literal(lit) for lit in model])


def best_time(action, reset=None):
    best = None
    result = None
    for _ in range(REPEATS):
        if reset is not None:
            reset()
        start = time.perf_counter()
        result = action()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def main():
    literals = random_literals()
    model = random_model()

    ours_build, tree = best_time(lambda: build_ours(literals))
    peer_build, formula = best_time(lambda: build_peer(literals), reset=peer.Formula.cleanup)
    ours_eval, ours_value = best_time(lambda: evaluate_ours(tree, model))
    peer_eval, peer_value = best_time(lambda: evaluate_peer(formula, model))
    if ours_value != peer_value:
        raise SystemExit("the two libraries disagree on the value of the formula")

    print("nodes: %d, value: %s" % (1 + len(tree.rec_list_operands()), ours_value))
    print("%-10s %12s %12s %8s" % ("step", "brantel (s)", "pysat (s)", "ratio"))
    for step, ours, theirs in (("build", ours_build, peer_build), ("evaluate", ours_eval, peer_eval)):
        print("%-10s %12.4f %12.4f %8.3f" % (step, ours, theirs, ours / theirs))


if __name__ == "__main__":
    main()
