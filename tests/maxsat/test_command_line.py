import ast
import importlib.util
import os
import pathlib
import random
import resource
import signal
import subprocess
import sys
import threading
import time

import pytest

from brantel.formulas import WCNF
from brantel.formulas.loaders import load_wcnf
from brantel.maxsat.linear import LinearMaxSat
from brantel.solvers.sat import Cadical

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "set-cover.wcnf"
MAXSAT_BENCHMARK = pathlib.Path(__file__).resolve().parents[2] / "bench" / "maxsat.py"


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "brantel.maxsat.linear", *map(str, arguments)],
                          capture_output=True, text=True, timeout=60)




def _closed_pipe(tmp_path):
    reader, writer = os.pipe()
    os.close(reader)
    return writer


def _limited_file(tmp_path):
    return os.open(tmp_path / "out.txt", os.O_WRONLY | os.O_CREAT, 0o644)


def _full_file(tmp_path):
    return os.open("/dev/full", os.O_WRONLY)


def _file_size_limit():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (10, 10))


def _standard_output_closed():
    # As a shell's ">&-" leaves it.
    os.close(1)


@pytest.mark.parametrize("output, limit, message", [
    (_closed_pipe, None, "[Errno 32] Broken pipe"),
    (_full_file, None, "[Errno 28] No space left on device"),
    (_limited_file, _file_size_limit, "[Errno 27] File too large"),
    (lambda tmp_path: None, _standard_output_closed, "it is closed"),
], ids=["closed pipe", "full disk", "file-size limit", "closed standard output"])
def test_output_that_cannot_be_written_ends_with_one_line(tmp_path, output, limit, message):
    descriptor = output(tmp_path)
    try:
        done = subprocess.run([sys.executable, "-m", "brantel.maxsat.linear", str(EXAMPLE)], stdout=descriptor,
                              stderr=subprocess.PIPE, text=True, timeout=60, preexec_fn=limit)
    finally:
        if descriptor is not None:
            os.close(descriptor)
    assert done.returncode == 1
    assert done.stderr == "linear.py: error: the results could not be written to standard output: " + message + "\n"


def test_shipped_example_prints_the_search_then_the_optimal_model():
    done = run(EXAMPLE)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "c Not deciding over [] vars"
    costs = [int(line[2:]) for line in lines if line.startswith("o ")]
    assert costs == sorted(set(costs), reverse=True) and costs[-1] == 11
    assert lines[-2:] == ["s OPTIMUM FOUND", "[-1, 2, 3, -4, 5]"]


@pytest.mark.parametrize("hard, soft, expected_tail, num_vars, fixed", [
    ([[1], [-1]], [(1, [2])], ["s UNSATISFIABLE"], 0, []),
    # No soft clause: the first model is optimal and covers every variable of
    # the file; variables 3 and 4 are free.
    ([[1, 2], [-1], [3, -3], [5]], [], ["o 0", "s OPTIMUM FOUND"], 5, [-1, 2, 5]),
])
def test_end_states(tmp_path, write_wcnf, hard, soft, expected_tail, num_vars, fixed):
    done = run(write_wcnf(tmp_path / "f.wcnf", hard, soft))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "c Not deciding over [] vars"
    assert lines[-1 - len(expected_tail):-1] == expected_tail
    model = ast.literal_eval(lines[-1])
    assert [abs(literal) for literal in model] == list(range(1, num_vars + 1)) and set(fixed) <= set(model)


def test_printed_model_holds_only_the_files_variables(tmp_path, write_wcnf):
    path = write_wcnf(tmp_path / "f.wcnf", [[1, 2, 3]], [(1, [-1, -2]), (1, [-2, -3]), (2, [-1, -3]), (1, [1])])
    model = eval(run(path).stdout.splitlines()[-1])
    assert [abs(literal) for literal in model] == [1, 2, 3]


@pytest.mark.parametrize("assumptions, expected_model", [
    ([], "[1, -2, -3]"),
    (["--assumptions"], "[1, -2, -3]"),
    (["--assumptions", 2, -1], "[-1, 2, -3]"),
])
def test_assumptions_reach_every_solver_call(tmp_path, write_wcnf, assumptions, expected_model):
    path = write_wcnf(tmp_path / "f.wcnf", [[1, 2]], [(3, [1]), (1, [-2]), (1, [-3])])
    done = run(path, *assumptions)
    assert done.stdout.splitlines()[-2:] == ["s OPTIMUM FOUND", expected_model]


def test_zero_timeouts_set_no_limit(tmp_path, write_wcnf):
    path = write_wcnf(tmp_path / "f.wcnf", [[1, 2]], [(3, [-1]), (1, [-2])])
    done = run(path, "--timeout", 0, "--intermediate_timeout", 0)
    assert done.stdout.splitlines()[-2:] == ["s OPTIMUM FOUND", "[-1, 2]"]


@pytest.mark.parametrize("arguments, message", [
    ([], "the following arguments are required: formula"),
    ([EXAMPLE, "--timeout", "1.5"], "argument --timeout: invalid int value: '1.5'"),
    ([EXAMPLE, "--intermediate_timeout", "x"], "argument --intermediate_timeout: invalid int value: 'x'"),
    ([EXAMPLE, "--assumptions", "1", "2.0"], "argument --assumptions: invalid int value: '2.0'"),
])
def test_invalid_command_lines_end_with_the_usage(arguments, message):
    done = run(*arguments)
    assert done.returncode == 2
    assert done.stderr.startswith("usage: ")
    assert message in done.stderr
    assert done.stdout == ""


@pytest.mark.parametrize("arguments, message", [
    (["--timeout", "-1"], "argument --timeout: cannot be negative, got -1"),
    (["--intermediate_timeout", "-5"], "argument --intermediate_timeout: cannot be negative, got -5"),
    (["--assumptions", "2", "0"], "argument --assumptions: 0 is not a literal"),
    (["--assumptions", "1", "-99999999999"], "argument --assumptions: -99999999999 is not a literal: a literal's "
                                             "magnitude must not exceed 2147483647"),
])
def test_bad_option_values_end_with_one_line(arguments, message):
    done = run(EXAMPLE, *arguments)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == "linear.py: error: {}\n".format(message)


@pytest.mark.parametrize("name, text, message", [
    ("missing.wcnf", None, "Could not open file: "),
    ("folder", "folder", "Could not "),
    ("letter.wcnf", "p wcnf 2 2 10\n10 1 2 0\nx 1 0\n", "Parsing Error. Unexpected character: x"),
    ("plain.cnf", "p cnf 2 1\n1 2 0\n", "Parsing Error"),
    ("real-weight.wcnf", "p wcnf 1 1 10\n1.5 1 0\n", ""),
    ("huge-weights.wcnf", "p wcnf 2 3 {top}\n{top} 1 2 0\n{w} -1 0\n3 -2 0\n".format(top=2 ** 65, w=2 ** 63),
     "LinearMaxSat"),
])
def test_bad_files_end_with_one_line(tmp_path, name, text, message):
    path = tmp_path / name
    if text == "folder":
        path.mkdir()
    elif text is not None:
        path.write_text(text)
    done = run(path)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith("linear.py: error: " + message)
    assert done.stderr.count("\n") == 1, done.stderr


@pytest.fixture
def slow_wcnf(tmp_path, write_wcnf):
    """Its first model comes at once; proving a better one takes far longer
    than the tests wait."""
    rnd = random.Random(5)
    hard = [[v if rnd.random() < .5 else -v for v in rnd.sample(range(1, 301), 3)] for _ in range(900)]
    soft = [(rnd.randint(1, 50), [v if rnd.random() < .5 else -v for v in rnd.sample(range(1, 301), 2)])
            for _ in range(1000)]
    return write_wcnf(tmp_path / "slow.wcnf", hard, soft)


def test_ctrl_c_during_a_solver_call_reports_the_best_model(slow_wcnf):
    child = subprocess.Popen([sys.executable, "-m", "brantel.maxsat.linear", str(slow_wcnf)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        lines = []
        for line in child.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith("o "):
                time.sleep(0.3)
                child.send_signal(signal.SIGINT)
                break
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    lines += out.splitlines()
    assert (child.returncode, err) == (130, "")
    best = min(int(line[2:]) for line in lines if line.startswith("o "))
    assert lines[-2] == "s UNKNOWN"
    model = eval(lines[-1])
    assert [abs(literal) for literal in model] == list(range(1, 301))
    assert load_wcnf(str(slow_wcnf)).cost(model) == best


SIGNAL_IN_CALLBACK = """
import os, signal, sys
from brantel.formulas.loaders import load_wcnf
from brantel.maxsat.linear import LinearMaxSat, _solve_and_print
number = getattr(signal, sys.argv[2])
msat = LinearMaxSat(load_wcnf(sys.argv[1]), opt_callback_func=lambda *_: os.kill(os.getpid(), number))
print(_solve_and_print(msat), signal.getsignal(signal.SIGINT) is signal.default_int_handler,
      signal.SIGTERM in signal.pthread_sigmask(signal.SIG_BLOCK, []))
"""


@pytest.mark.parametrize("signal_name, exit_status", [("SIGINT", 130), ("SIGTERM", 143)])
@pytest.mark.parametrize("hard, soft, status", [
    (None, None, "s UNKNOWN"),
    # A signal right after the proof keeps the proof.
    ([[1, 2]], [], "s OPTIMUM FOUND"),
])
def test_a_signal_between_solver_calls_ends_the_search_like_a_timeout(tmp_path, write_wcnf, slow_wcnf, hard, soft,
                                                                      status, signal_name, exit_status):
    path = slow_wcnf if hard is None else write_wcnf(tmp_path / "f.wcnf", hard, soft)
    done = subprocess.run([sys.executable, "-c", SIGNAL_IN_CALLBACK, str(path), signal_name], capture_output=True,
                          text=True, timeout=60)
    lines = done.stdout.splitlines()
    assert lines[-3] == status
    assert eval(lines[-2]) != []
    # The signal was seen, the SIGINT handler in place before is back and
    # SIGTERM is no longer held back.
    assert lines[-1] == "{} True False".format(exit_status)


def stopped_by_runsolver(tmp_path, path, delay, wait):
    """Runs the command line on ``path`` under runsolver and ends it `wait`
    seconds after the first model, as runsolver ends its command at a limit:
    SIGTERM, then SIGKILL after ``delay`` seconds. Answers the output lines
    and runsolver's report."""
    from brantel.blackbox import RunSolver

    watcher = tmp_path / "runsolver.txt"
    runsolver = subprocess.Popen([RunSolver().path, "-W", "60", "-d", str(delay), "-w", str(watcher), sys.executable,
                                  "-m", "brantel.maxsat.linear", str(path)], stdout=subprocess.PIPE, text=True)
    try:
        lines = []
        for line in runsolver.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith("o "):
                time.sleep(wait)
                runsolver.send_signal(signal.SIGTERM)
                break
        lines += runsolver.communicate(timeout=60)[0].splitlines()
    finally:
        runsolver.kill()
    return lines, watcher.read_text()


def test_runsolvers_sigterm_ends_the_search_with_its_best_model(tmp_path, slow_wcnf):
    # The delay is long, so that only a program ignoring SIGTERM meets it.
    lines, report = stopped_by_runsolver(tmp_path, slow_wcnf, delay=30, wait=0)
    assert "Child status: 143" in report and "received signal" not in report, report
    assert lines[-2] == "s UNKNOWN"
    best = min(int(line[2:]) for line in lines if line.startswith("o "))
    assert load_wcnf(str(slow_wcnf)).cost(eval(lines[-1])) == best


def test_runsolvers_sigterm_during_an_encoding_build_still_gets_the_best_model(tmp_path, long_build_wcnf):
    # The first model starts a build of seconds straight into the solver;
    # SIGTERM comes during it, and SIGKILL a second later.
    lines, report = stopped_by_runsolver(tmp_path, long_build_wcnf, delay=1, wait=0.2)
    assert lines[-2] == "s UNKNOWN", report
    first_cost = int(next(line for line in lines if line.startswith("o "))[2:])
    assert load_wcnf(str(long_build_wcnf)).cost(eval(lines[-1])) == first_cost


# The encodings count in signed 64-bit integers: the sum of the reduced
# weights is what must fit, however many weights there are.
@pytest.mark.parametrize("weights, divisor", [
    ([2 ** 62 + 1, 2 ** 62], 1),
    ([2 ** 60 + 1] * 7 + [2 ** 60 - 7], 1),
    ([3 * 2 ** 4, 2 ** 68], 2 ** 4),
])
def test_weights_the_encoding_cannot_hold_are_refused_before_encoding(weights, divisor):
    formula = WCNF()
    for position, weight in enumerate(weights):
        formula.add_clause([position + 1], weight)
    message = ("LinearMaxSat cannot encode {} soft clause weights that sum to {}: divided by their common divisor {}, "
               "their sum must stay below 2^63.".format(len(weights), sum(weights), divisor))
    with pytest.raises(ValueError) as refused:
        LinearMaxSat(formula, Cadical())
    assert str(refused.value) == message


@pytest.mark.parametrize("weights", [
    [2 ** 54 + 1, 2 ** 54 + 3, 2 ** 55 - 5],
    [2 ** 60, 1],
    [2 ** 63 - 2, 1],
    [2 ** 60 + 1] * 7 + [2 ** 60 - 8],
    [2 ** 50 + 1] * 20 + [2 ** 52 + 3] * 20,
    # Equal weights, however large, count one by one.
    [2 ** 70] * 3,
    [3 * 2 ** 80, 2 ** 81, 5 * 2 ** 80],
])
def test_large_weights_within_the_limit_are_solved(weights):
    formula = WCNF()
    formula.add_clauses([[-a, -b] for a in range(1, len(weights) + 1) for b in range(a + 1, len(weights) + 1)])
    for variable, weight in enumerate(weights, 1):
        formula.add_clause([variable], weight)
    assert LinearMaxSat(formula, Cadical(), verbose=False).solve() == sum(weights) - max(weights)


def test_diagnosis_file_reaches_the_single_fault_in_a_few_solver_calls(tmp_path, write_wcnf, faulty_xor_chain):
    done = run(write_wcnf(tmp_path / "chain.wcnf", *faulty_xor_chain(40)))
    costs = [line for line in done.stdout.splitlines() if line.startswith("o ")]
    assert done.returncode == 0 and costs[-1] == "o 1" and "s OPTIMUM FOUND" in done.stdout
    assert len(costs) <= 3, costs


@pytest.mark.parametrize("limit", ["address space", "control group"])
def test_an_encoding_too_large_for_the_memory_left_ends_the_search_with_its_best_model(tmp_path, cgroup_v1, limit):
    # Every vertex of a long path chosen is the first model; at most all but
    # one of 60 000 chosen then needs millions of clauses, more than the
    # memory left under the limits below. PBLib used to end the process
    # there with its own uncaught allocation failure under the address
    # space limit, and the kernel killed it under the group's.
    num_vars = 60000
    path = tmp_path / "path-cover.wcnf"
    lines = ["p wcnf {} {} {}".format(num_vars, 2 * num_vars - 1, num_vars + 1)]
    lines += ["{} {} {} 0".format(num_vars + 1, var, var + 1) for var in range(1, num_vars)]
    lines += ["1 -{} 0".format(var) for var in range(1, num_vars + 1)]
    path.write_text("\n".join(lines) + "\n")

    def limit_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (3 << 29, 3 << 29))

    enter_limit = limit_address_space if limit == "address space" else \
        cgroup_v1("memory", {"memory.limit_in_bytes": str(400 << 20)})
    done = subprocess.run([sys.executable, "-m", "brantel.maxsat.linear", str(path)], capture_output=True,
                          text=True, timeout=120, preexec_fn=enter_limit)
    assert (done.returncode, done.stderr) == (3, "")
    lines = done.stdout.splitlines()
    assert lines[-3].startswith("c An at-most-") and "literals needs about" in lines[-3]
    assert lines[-2] == "s UNKNOWN"
    best = min(int(line[2:]) for line in lines if line.startswith("o "))
    assert load_wcnf(str(path)).cost(eval(lines[-1])) == best


def test_an_encoding_the_solver_has_no_room_for_ends_the_search_with_its_best_model(tmp_path, cgroup_v1):
    # The first bounds of the benchmark's weighted circuit of ten thousand
    # soft clauses take an adder and merges that each fit in what a group's
    # 300 MB leave while they are built; the solver's copy of their clauses
    # then did not, or left it no room to solve, and the kernel killed the
    # search. Counted in, the search ends early or finds the optimum on
    # encodings that fit.
    spec = importlib.util.spec_from_file_location("maxsat_benchmark", MAXSAT_BENCHMARK)
    benchmark = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(benchmark)
    rnd = random.Random(7)
    benchmark.faulty_circuit(rnd, 10000, False)
    path = tmp_path / "circuit-w.wcnf"
    benchmark.write_wcnf(path, *benchmark.faulty_circuit(rnd, 10000, True))
    enter = cgroup_v1("memory", {"memory.limit_in_bytes": str(300 << 20)})
    done = subprocess.run([sys.executable, "-m", "brantel.maxsat.linear", str(path)], capture_output=True,
                          text=True, timeout=120, preexec_fn=enter)
    lines = done.stdout.splitlines()
    assert (done.returncode, done.stderr) in [(0, ""), (3, "")], lines[-3:-1]
    if done.returncode == 3:
        assert lines[-3].startswith("c ") and "this process can use" in lines[-3] and lines[-2] == "s UNKNOWN"
    best = min(int(line[2:]) for line in lines if line.startswith("o "))
    assert load_wcnf(str(path)).cost(eval(lines[-1])) == best
