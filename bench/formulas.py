"""Times building and writing a random 3-CNF of 10^6 clauses with brantel's
CNF beside python-sat's CNF on the same clauses, and prints the ratios
(brantel time / python-sat time; below 1.0 means brantel is faster)."""

import argparse
import os
import random
import tempfile
import time

from pysat.formula import CNF as PeerCNF

from brantel.formulas import CNF


def random_3cnf(num_clauses, num_vars, seed):
    rnd = random.Random(seed)
    return [[rnd.choice((-1, 1)) * rnd.randint(1, num_vars) for _ in range(3)]
            for _ in range(num_clauses)]


def best_time(action, repeats):
    """The shortest of `repeats` runs: the one least disturbed by other load."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def build_brantel(clauses):
    cnf = CNF()
    add_clause = cnf.add_clause
    for clause in clauses:
        add_clause(clause)
    return cnf


def build_peer(clauses):
    cnf = PeerCNF()
    append = cnf.append
    for clause in clauses:
        append(clause)
    return cnf


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--clauses", type=int, default=10 ** 6)
    parser.add_argument("--vars", type=int, default=10 ** 5)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    clauses = random_3cnf(args.clauses, args.vars, args.seed)
    ours, peers = build_brantel(clauses), build_peer(clauses)
    build_times = {
        "brantel": best_time(lambda: build_brantel(clauses), args.repeats),
        "python-sat": best_time(lambda: build_peer(clauses), args.repeats),
    }
    with tempfile.TemporaryDirectory() as folder:
        our_path, peer_path = os.path.join(folder, "brantel.cnf"), os.path.join(folder, "peer.cnf")
        write_times = {
            "brantel": best_time(lambda: ours.write_dimacs_file(our_path), args.repeats),
            "python-sat": best_time(lambda: peers.to_file(peer_path), args.repeats),
        }

    print("{} clauses, {} variables".format(args.clauses, args.vars))
    print("{:<28}{:>12}{:>12}{:>8}".format("operation", "brantel s", "pysat s", "ratio"))
    for operation, times in (("add_clause / append", build_times),
                             ("write_dimacs_file / to_file", write_times)):
        print("{:<28}{:>12.3f}{:>12.3f}{:>7.2f}x".format(
            operation, times["brantel"], times["python-sat"], times["brantel"] / times["python-sat"]))


if __name__ == "__main__":
    main()
