"""A tour of the main road on the shipped examples: read a DIMACS formula,
solve it with a native solver and check the model; model a small problem,
translate it to CNF and solve it; solve a weighted MaxSAT formula to
optimum."""

from pathlib import Path

from brantel.formulas.loaders import load_cnf, load_wcnf
from brantel.maxsat.linear import LinearMaxSat
from brantel.modelling import Add, Bool, If, Problem
from brantel.solvers.sat import Cadical

EXAMPLES = Path(__file__).resolve().parent


def solve_dimacs(path):
    formula = load_cnf(str(path))
    solver = Cadical()
    solver.add_clauses(formula.clauses)
    satisfiable = solver.solve()
    print("{}: {} variables, {} clauses, satisfiable: {}".format(
        path.name, formula.max_var(), formula.num_clauses(), satisfiable))
    if satisfiable:
        print("  the model satisfies every clause:", formula.satisfied(solver.model()))


def solve_model():
    guests = [Bool(name) for name in ("ann", "bob", "cyd", "dan")]
    ann, bob, cyd, dan = guests
    problem = Problem(Add(guests) >= 2)
    problem.add_constr(~(ann & bob))       # ann and bob quarrel
    problem.add_constr(If(cyd, dan))       # cyd comes only with dan
    problem.add_constr(~dan | bob)         # dan comes only if bob does
    cnf = problem.to_cnf_dimacs()
    solver = Cadical()
    solver.add_clauses(cnf.clauses)
    print("Seating problem: {} clauses, satisfiable: {}".format(cnf.num_clauses(), solver.solve()))
    model = solver.model()
    print("  invited:", sorted(name for name, var in cnf.var_manager.mapping.items() if model[var - 1] > 0))


def solve_maxsat(path):
    solver = Cadical()
    formula = load_wcnf(str(path), solver)
    print("{}: {} soft clauses".format(path.name, len(formula.soft_clauses)))
    search = LinearMaxSat(formula, solver)
    cost = search.solve(timeout=60)
    print("  optimum cost", cost, "with model", search.get_model())


def main():
    solve_dimacs(EXAMPLES / "satlib" / "uf50-01.cnf")
    solve_dimacs(EXAMPLES / "satlib" / "uuf50-01.cnf")
    solve_model()
    solve_maxsat(EXAMPLES / "set-cover.wcnf")


if __name__ == "__main__":
    main()
