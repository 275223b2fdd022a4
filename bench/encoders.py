"""At-most-k through the encoder front beside python-sat's CardEnc called
directly: time and clause count of each, and their ratio (front / direct).

    python bench/encoders.py [--sizes 1000 10000] [--bound 10] [--repeat 3]
"""
import argparse
import gc
import time

from pysat.card import CardEnc

from brantel.encoders.pb import Encoder

MAIN_ENCODINGS = ["seqcounter", "sortnetwrk", "cardnetwrk", "totalizer",
                  "mtotalizer", "kmtotalizer"]
# The plain totalizer grows with the square of n whatever the bound: at 10^4
# literals it takes tens of millions of clauses.
LARGEST_SIZE = {"totalizer": 1000}


def timed(encode):
    gc.collect()
    start = time.perf_counter()
    result = encode()
    return time.perf_counter() - start, result


def measure(size, bound, name, repeat):
    """Best time and clause count of each side over `repeat` rounds; the
    sides swap places every round so that neither always runs first."""
    literals = list(range(1, size + 1))
    enc_type = Encoder.cardenc[name]
    sides = {
        "front": lambda: Encoder.at_most_k(literals, bound, encoding=name)[1],
        "direct": lambda: CardEnc.atmost(lits=literals, bound=bound, top_id=size,
                                         encoding=enc_type).clauses,
    }
    times = {side: [] for side in sides}
    counts = {}
    order = ["front", "direct"]
    for _ in range(repeat):
        for side in order:
            elapsed, clauses = timed(sides[side])
            times[side].append(elapsed)
            counts[side] = len(clauses)
            del clauses
        order.reverse()
    return (min(times["front"]), counts["front"], min(times["direct"]),
            counts["direct"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--bound", type=int, default=10)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    header = ("n", "encoding", "front s", "direct s", "time ratio",
              "front clauses", "direct clauses", "clause ratio")
    print("{:>6} {:>12} {:>9} {:>9} {:>10} {:>13} {:>14} {:>12}".format(*header))
    for size in args.sizes:
        for name in MAIN_ENCODINGS:
            if size > LARGEST_SIZE.get(name, size):
                print("{:>6} {:>12} skipped: grows with n squared".format(size, name))
                continue
            front_time, front_count, direct_time, direct_count = measure(
                size, args.bound, name, args.repeat)
            print("{:>6} {:>12} {:>9.4f} {:>9.4f} {:>10.3f} {:>13} {:>14} {:>12.3f}"
                  .format(size, name, front_time, direct_time,
                          front_time / direct_time, front_count, direct_count,
                          front_count / direct_count), flush=True)


if __name__ == "__main__":
    main()
