"""Builds a small CNF formula, checks a model against it and writes it as
DIMACS, to the console and to a file."""

import os
import tempfile

from brantel.formulas import CNF


def main():
    cnf = CNF()
    cnf.add_comment("at least one of x1, x2, x3, and at most one")
    cnf.add_clause([1, 2, 3])
    cnf.add_clauses([[-1, -2], [-1, -3], [-2, -3]])

    print("Formula with {} variables and {} clauses:".format(cnf.max_var(), cnf.num_clauses()))
    cnf.write_dimacs()
    print("Model [-1, 2, -3] satisfies it:", cnf.satisfied([-1, 2, -3]))

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "demo.cnf")
        cnf.write_dimacs_file(path)
        with open(path) as file:
            print("Written to a file: {} lines".format(len(file.read().splitlines())))


if __name__ == "__main__":
    main()
