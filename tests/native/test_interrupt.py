"""Long solver calls: interpreter lock released, interrupt, Ctrl-C."""
import textwrap
import threading
import time

import pytest

from brantel.solvers.sat import Cadical, CryptoMiniSat, Glucose41

PIGEON_HOLE = textwrap.dedent(
    """
    def pigeon_hole(holes):
        var = lambda pigeon, hole: pigeon * holes + hole + 1
        clauses = [[var(p, h) for h in range(holes)] for p in range(holes + 1)]
        clauses += [[-var(p, h), -var(q, h)]
                    for h in range(holes) for p in range(holes + 1) for q in range(p + 1, holes + 1)]
        return clauses
    """
)
exec(PIGEON_HOLE)


# Returns once `solver` is busy in another thread, however late that
# thread's call begins.
UNTIL_BUSY = textwrap.dedent(
    """
    import time

    def wait_until_busy(solver):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                solver.max_var()
            except TypeError:
                return
            time.sleep(0.001)
    """
)


@pytest.mark.parametrize("solver_type", [Cadical, CryptoMiniSat, Glucose41])
def test_interrupt_from_a_timer_while_other_threads_run(solver_type):
    """The lock is free during the search, and an interrupt request holds
    until it is withdrawn."""
    solver = solver_type()
    solver.add_clauses(pigeon_hole(10))  # noqa: F821 - defined by the exec above
    stop, progress = threading.Event(), [0]

    def count():
        while not stop.is_set():
            progress[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    threading.Timer(0.5, solver.interrupt).start()
    started = time.monotonic()
    try:
        answer = solver.solve()
    finally:
        stop.set()
        counter.join()
    assert answer is None
    assert time.monotonic() - started < 10
    assert progress[0] > 10000
    assert solver.solve() is None, "a request stays until it is withdrawn"
    solver.clear_interrupt()
    solver.set_conf_budget(50)
    assert solver.solve_limited() is None


CTRL_C = PIGEON_HOLE + textwrap.dedent(
    """
    import os, signal, threading
    from brantel.solvers.sat import Cadical

    def users_handler(number, frame):
        print("user handler")

    signal.signal(signal.SIGINT, users_handler)
    solver, other = Cadical(), Cadical()
    solver.add_clauses(pigeon_hole(10))
    other.add_clause([1])
    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        solver.solve()
    except TypeError as error:
        print("solve:", error)
    for call in (solver.model, solver.interrupt, solver.clear_interrupt, solver.solve,
                 lambda: solver.add_clauses([[1]]), lambda: solver.get("seed"), lambda: solver.set("seed", 1),
                 lambda: solver.load_cnf("x.cnf")):
        try:
            call()
        except TypeError as error:
            print(error)
    print(signal.getsignal(signal.SIGINT) is users_handler, other.solve())
    del solver
    print("freed")
    signal.raise_signal(signal.SIGINT)
    """
)


def test_ctrl_c_cancels_the_solver_only(run_python):
    done = run_python(CTRL_C, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == (
        ["solve: Interrupted solver with KeyboardInterrupt"]
        + ["Interrupted solver cannot be called again"] * 8
        + ["True True", "freed", "user handler"]
    )


REPEATED_CTRL_C = PIGEON_HOLE + textwrap.dedent(
    """
    import os, signal, threading
    from brantel.solvers.sat import quellon

    outside = []
    signal.signal(signal.SIGINT, lambda number, frame: outside.append(number))
    solver_type = getattr(quellon, SOLVER_TYPE)
    clauses = pigeon_hole(12) * 20
    other = solver_type()
    other.add_clause([1])
    cut = 0
    for round in range(30):
        solver = solver_type()
        solver.set_conf_budget(20000)
        timer = threading.Timer(round / 1000, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        try:
            solver.add_clauses(clauses)
            solver.solve_limited()
        except TypeError as error:
            assert str(error) == "Interrupted solver with KeyboardInterrupt", error
            cut += 1
        timer.join()
        assert other.solve() is True
        del solver
    print(cut + len(outside), cut > 0)
    """
)


@pytest.mark.parametrize("solver_type", ["Cadical", "CryptoMiniSat", "Glucose41"])
def test_ctrl_c_at_any_moment_of_long_calls_leaves_the_process_sound(solver_type, run_python):
    """Ctrl-C lands in the middle of adding clauses, of a search, or around
    them; every signal is accounted for and the process neither crashes nor
    hangs while it frees the cancelled solvers."""
    done = run_python(f"SOLVER_TYPE = {solver_type!r}\n" + REPEATED_CTRL_C, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "30 True\n", "")


CTRL_C_AMID_SHORT_CALLS = textwrap.dedent(
    """
    import os, random, signal, subprocess
    from brantel.solvers.sat import quellon

    outside = []
    signal.signal(signal.SIGINT, lambda number, frame: outside.append(number))
    solver_type = getattr(quellon, SOLVER_TYPE)
    rng = random.Random(5)
    cut = 0
    for round in range(ROUNDS):
        solver = solver_type()
        solver.add_clause([1, 2])
        sender = subprocess.Popen(["sh", "-c", "sleep %.6f; kill -INT %d" % (rng.random() / 1000, os.getpid())])
        try:
            while sender.poll() is None:
                solver.solve([1])
            solver.solve([2])
        except TypeError as error:
            assert str(error) == "Interrupted solver with KeyboardInterrupt", error
            cut += 1
            sender.wait()
    print(cut + len(outside))
    """
)


@pytest.mark.parametrize("solver_type", ["Cadical", "Glucose41"])
def test_every_ctrl_c_amid_a_loop_of_short_calls_is_accounted_for(solver_type, run_python):
    """Sent from outside at random moments: each signal either cancels the
    call it met or reaches the program's handler, none is lost on the way
    in or out of a call."""
    done = run_python(f"SOLVER_TYPE, ROUNDS = {solver_type!r}, 200\n" + CTRL_C_AMID_SHORT_CALLS, timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (0, "200\n", "")


IGNORED_CTRL_C = PIGEON_HOLE + textwrap.dedent(
    """
    import os, signal, threading
    from brantel.solvers.sat import quellon

    signal.signal(signal.SIGINT, signal.SIG_IGN)
    solver = getattr(quellon, SOLVER_TYPE)()
    solver.add_clauses(pigeon_hole(10))
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
    threading.Timer(1.0, solver.interrupt).start()
    print(solver.solve(), solver.add_clause([1]), signal.getsignal(signal.SIGINT) is signal.SIG_IGN)
    """
)


@pytest.mark.parametrize("solver_type", ["Cadical", "CryptoMiniSat"])
def test_ctrl_c_ignored_by_the_program_leaves_the_search_running(solver_type, run_python):
    """As in the workers of a process pool: the search ends only by its own
    interrupt, and the object stays usable."""
    done = run_python(f"SOLVER_TYPE = {solver_type!r}\n" + IGNORED_CTRL_C)
    assert (done.returncode, done.stdout, done.stderr) == (0, "None True True\n", "")


FORKED_FROM_A_THREAD = PIGEON_HOLE + textwrap.dedent(
    """
    import os, signal, sys, threading
    from brantel.solvers.sat import Cadical

    signal.signal(signal.SIGINT, signal.default_int_handler)

    def fork_here():
        warm = Cadical()
        warm.add_clause([1])
        warm.solve()
        pid = os.fork()
        if pid != 0:
            os.waitpid(pid, 0)
            return
        solver = Cadical()
        solver.add_clauses(pigeon_hole(10))
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        threading.Timer(10, solver.interrupt).start()
        try:
            print(solver.solve())
        except TypeError as error:
            print(error)
        sys.stdout.flush()
        os._exit(0)

    forking = threading.Thread(target=fork_here)
    forking.start()
    forking.join()
    """
)


def test_ctrl_c_stops_a_search_in_the_child_of_a_fork_made_by_another_thread(run_python):
    """The forking thread is the child's only thread, hence its main one,
    although it was not in the parent, where it already made a search."""
    done = run_python(FORKED_FROM_A_THREAD, timeout=60)
    assert (done.returncode, done.stdout) == (0, "Interrupted solver with KeyboardInterrupt\n"), done.stderr


IGNORED_AFTER_SHORT_CALLS = textwrap.dedent(
    """
    import signal
    from brantel.solvers.sat import Cadical, Glucose41

    signal.signal(signal.SIGINT, signal.SIG_IGN)
    for solver_type in (Cadical, Glucose41):
        solver = solver_type()
        solver.add_clause([1, 2])
        solver.add_clauses([[2]])
        print(solver.solve([1]), solver.solve([-1, -2]), end=" ")
    with open("/proc/self/status") as status:
        ignored = next(int(line.split()[1], 16) for line in status if line.startswith("SigIgn:"))
    print(bool(ignored >> (signal.SIGINT - 1) & 1))
    """
)


def test_calls_under_an_ignored_ctrl_c_leave_it_ignored_by_the_system(run_python):
    done = run_python(IGNORED_AFTER_SHORT_CALLS)
    assert (done.returncode, done.stdout, done.stderr) == (0, "True False True False True\n", "")


# A test run started in the background may inherit SIGINT ignored, and the
# interpreter then keeps it ignored: the child puts the usual handler back.
OTHER_THREAD = UNTIL_BUSY + textwrap.dedent(
    """
    import os, signal, threading, time
    from brantel.solvers.sat import quellon

    signal.signal(signal.SIGINT, signal.default_int_handler)

    solver = quellon.Scripted()
    answers = []
    worker = threading.Thread(target=lambda: answers.append(solver.solve([99])))
    worker.start()
    wait_until_busy(solver)
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    solver.interrupt()
    worker.join()
    print(answers, solver.model())
    """
)


def test_ctrl_c_leaves_a_call_in_another_thread_running(plugin_folders, run_python):
    done = run_python(OTHER_THREAD, solvers=plugin_folders["good"])
    assert done.stdout.splitlines() == ["KeyboardInterrupt", "[None] [1, -2, 3]"], done.stderr


BUSY = PIGEON_HOLE + UNTIL_BUSY + textwrap.dedent(
    """
    import threading, time
    from brantel.solvers.sat import quellon

    solver_type = getattr(quellon, SOLVER_TYPE)
    solver, other = solver_type(), solver_type()
    solver.add_clauses(pigeon_hole(10))
    other.add_clauses(pigeon_hole(4))
    answers = []
    worker = threading.Thread(target=lambda: answers.append(solver.solve()))
    worker.start()
    wait_until_busy(solver)
    refused = set()
    for name, call in [
        ("new_var", lambda: solver.new_var()), ("add_clause", lambda: solver.add_clause([1])),
        ("add_clauses", lambda: solver.add_clauses([[1]])), ("solve", lambda: solver.solve([1])),
        ("solve_limited", lambda: solver.solve_limited()), ("propagate", lambda: solver.propagate([1])),
        ("model", lambda: solver.model()), ("core", lambda: solver.core()),
        ("num_clauses", lambda: solver.num_clauses()), ("value", lambda: solver.value(1)),
        ("set_polarity", lambda: solver.set_polarity(1, True)), ("clear_interrupt", lambda: solver.clear_interrupt()),
        ("set", lambda: solver.set("seed", 1)), ("get", lambda: solver.get("seed")),
        ("clone", lambda: solver.clone()), ("learnt_clauses", lambda: solver.learnt_clauses()),
    ]:
        try:
            call()
        except TypeError as error:
            if str(error) == "Solver is busy in another thread":
                refused.add(name)
    print(len(refused), other.solve())
    solver.interrupt()
    worker.join()
    solver.clear_interrupt()
    solver.add_clause([1])
    print(answers, solver.max_var(), solver.num_clauses() > 0)
    """
)


@pytest.mark.parametrize("solver_type", ["Cadical", "CryptoMiniSat"])
def test_a_busy_solver_refuses_other_threads_but_interrupt(solver_type, run_python):
    """Each call that meets a search running in another thread is refused;
    a separate object keeps working, and the search itself still ends by
    `interrupt`, after which the object is usable again."""
    done = run_python(f"SOLVER_TYPE = {solver_type!r}\n" + BUSY, timeout=120)
    assert (done.returncode, done.stdout.splitlines(), done.stderr) == (0, ["16 False", "[None] 110 True"], "")


def test_a_signal_while_many_clauses_convert_leaves_the_solver_unchanged(alarm_soon):
    """The clauses are converted with the interpreter lock held; a signal's
    handler runs there, before any clause reached the solver, not after all
    went in."""
    solver = Cadical()
    clauses = [[1, 2]] + [[-1, -2, 3]] * 2_000_000 + [[-1], [-2]]
    with pytest.raises(alarm_soon()):
        solver.add_clauses(clauses)
    assert solver.solve() is True
    solver.add_clauses([[-1], [-2]])
    assert solver.solve() is True
