"""Growth of operations that users run at large sizes: each is timed at a
size n and at 10 n, every run in a fresh process, best of the rounds, and
the ratio t(10 n) / t(n) is printed against its goal. What a case builds
before its timed run is frozen out of the collector's walks. A linear operation
gives about 10; the goal allows 20 for the caches of the larger side. The
peer of each measurement is the same operation at a tenth of the size.

    python bench/scaling.py [--rounds R]
"""
import argparse
import sys

from measuring import alternated_bests, best_time, fresh_side, goal_line, print_machine, report

GROWTH_GOAL = 20.0


def black_box_class(size):
    from brantel.blackbox import BlackBox
    from brantel.tuning import Int

    class Wide(BlackBox):
        config = {"p%d" % index: Int(0, 9, 1) for index in range(size)}

    values = {"p%d" % index: 2 for index in range(size)}

    def run():
        Wide.configure_default(values)
        Wide().configure(values)
    return run


def black_box_reads(size):
    from brantel.blackbox import BlackBox
    from brantel.tuning import Int

    class Wide(BlackBox):
        config = {"p%d" % index: Int(0, 9, 1) for index in range(size)}

    box = Wide()
    names = list(Wide.config)
    return lambda: [box.get(name) for name in names]


def nested_configuration(size):
    from brantel.tuning import config_str_to_dict
    flat = {"0:SEP:g%d:SEP:p%d" % (index % 7, index): str(index) for index in range(size)}
    return lambda: config_str_to_dict(flat)


def condition_tree(size):
    import types
    from brantel.blackbox import ExecutionConstraints, RunSolver
    from brantel.tuning import Choice, Dict, Int, Real, ac
    from brantel.tuning.configurators.smac import SMACScenario

    def choice():
        first = Int(1, 5, 1)
        return Choice(first, Real(0.1, 1.0, 0.5), default=first)
    space = Dict({"c%d" % index: choice() for index in range(size)})
    entry = types.FunctionType((lambda instance, seed, **options: 0).__code__, {}, "entry")
    entry.__annotations__ = {"options": space}
    scenario = SMACScenario(ac(entry), ExecutionConstraints(RunSolver(), s_wall_time=10), "runtime",
                            input_data=[1], data_kwarg="instance", seed_kwarg="seed")
    return scenario._generate_constraints_tree


def entry_command_line(size):
    from argparse import ArgumentParser
    from types import SimpleNamespace
    from brantel.tuning.configurators import gavrel, zintook

    parser = ArgumentParser()
    subparsers = parser.add_subparsers(dest="command")
    gavrel.set_execution_subparser(subparsers)
    zintook.set_wrapper_subparser(SimpleNamespace(template_name="smac"), subparsers)
    words = ["wrapper-args", "i.cnf", "0", "10", "99", "42"]
    for index in range(size):
        words += ["-_%d_0__p%d" % (index, index), str(index)]
    return lambda: gavrel._parsed_command_line(parser, words)


def failing_runs_bar(size):
    import concurrent.futures
    from brantel.running.runner import _ProgressBar

    class Bar:
        def __init__(self, **options):
            pass

        def update(self, count):
            pass

        def set_postfix(self, **fields):
            pass

    futures = [concurrent.futures.Future() for _ in range(size)]

    def run():
        bar = _ProgressBar(Bar, size, 0)
        for failed in range(1, size + 1):
            bar.advance(futures, failed)
    return run


def deep_chain_text(size):
    from brantel.modelling import Bool, If
    chain = Bool("x0")
    for index in range(1, size):
        chain = If(Bool("x%d" % index), chain)
    return lambda: str(chain)


CASES = {
    "black-box class of n parameters, defaults and object configured": (black_box_class, 1000),
    "reading each of n parameters of a black box": (black_box_reads, 1000),
    "nested configuration of n names": (nested_configuration, 10000),
    "condition tree of n choices": (condition_tree, 1000),
    "entry script's command line with n pairs": (entry_command_line, 10000),
    "progress bar over n failing runs": (failing_runs_bar, 2000),
    "printing an implication chain n deep": (deep_chain_text, 10000),
}


def side(case, size):
    prepare, _ = CASES[case]
    report(seconds=best_time(prepare(size)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    print_machine()
    for case, (_, size) in CASES.items():
        small, large = alternated_bests([fresh_side(__file__, case, size), fresh_side(__file__, case, 10 * size)],
                                        args.rounds)
        print("%s: n=%d %.4f s, n=%d %.4f s" % (case, size, small["seconds"], 10 * size, large["seconds"]))
        goal_line(case + ", growth x10", large["seconds"] / small["seconds"], GROWTH_GOAL)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--side"]:
        side(sys.argv[2], int(sys.argv[3]))
    else:
        main()
