import os
import shutil
import signal
import sys
import threading
import time
from pathlib import Path

import pytest

kestrum = pytest.importorskip("brantel.blackbox.kestrum")
enforcer = pytest.importorskip("brantel.blackbox.enforcer")
running = pytest.importorskip("brantel.running")

from brantel.blackbox.kestrum import (  # noqa: E402
    BlackBoxRedirection, DisableConstraints, SystemBlackBox)

SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"
I = SystemBlackBox.Instance


def python_box(code, **kwargs):
    return SystemBlackBox([sys.executable, "-c", code, I], **kwargs)


def sat_template():
    return running.ParsingInfo.from_template(output_format="sat", model_format="auto")


class Recording(enforcer.Enforcer):
    """An enforcer that wraps with env and reports a fixed status."""

    def __init__(self, fail_report=False):
        self.calls = []
        self.fail_report = fail_report

    def assert_support(self, constraints):
        pass

    def format(self, args, constraints):
        self.calls.append("format")
        return ["/usr/bin/env"] + args

    def parse_exit(self, exit_code):
        self.calls.append("parse_exit")
        if self.fail_report:
            raise RuntimeError("unreadable report")
        return 7, {"exit_code": exit_code}

    def get_watcher_file(self):
        self.calls.append("get_watcher_file")
        return Path("/nonexistent/report")

    def delete_watcher_file(self):
        self.calls.append("delete_watcher_file")


@pytest.mark.parametrize("instance, status, answer", [
    ("uf50-01.cnf", 10, "SATISFIABLE"),
    ("uuf50-01.cnf", 20, "UNSATISFIABLE"),
])
def test_cadical_answer_and_model(instance, status, answer, model_check):
    box = SystemBlackBox(["cadical", I], parsing_info=sat_template())
    box.run(str(SATLIB / instance))
    assert box.returncode == status
    assert box.sat == answer
    assert box.arguments[0] == "/usr/bin/cadical"
    if status == 10:
        assert model_check(box.model, SATLIB / instance)
    else:
        assert box.model is None


@pytest.mark.parametrize("instance, status, answer", [
    ("uf50-01.cnf", 10, "SATISFIABLE"),
    ("uuf50-02.cnf", 20, "UNSATISFIABLE"),
])
def test_minisat_answer(instance, status, answer, tmp_path, model_check):
    parsing = running.ParsingInfo()
    parsing.add_filter("answer", r"^(SATISFIABLE|UNSATISFIABLE)$")
    box = SystemBlackBox(["minisat", I, str(tmp_path / "result")], parsing_info=parsing)
    box.run(str(SATLIB / instance))
    assert (box.returncode, box.answer) == (status, answer)
    result = (tmp_path / "result").read_text().split()
    if status == 10:
        assert result[0] == "SAT"
        assert model_check([int(literal) for literal in result[1:-1]], SATLIB / instance)


def test_output_is_parsed_once_per_run(monkeypatch):
    box = python_box("import sys; print('c', sys.argv[1]); print('s ' + sys.argv[1])",
                     parsing_info=sat_template())
    parses = []
    original = box.parse_output
    monkeypatch.setattr(box, "parse_output", lambda: parses.append(1) or original())
    box.run("SATISFIABLE")
    assert (box.sat, box.sat, box.parsed["sat"]) == ("SATISFIABLE",) * 3
    assert len(parses) == 1
    with pytest.raises(AttributeError) as error:
        box.cost
    assert str(error.value) == str(box) + " does not contain cost"
    box.run("UNSATISFIABLE")
    assert box.sat == "UNSATISFIABLE"
    assert len(parses) == 2


def test_default_streams_merge_error_into_output():
    box = python_box("import sys; print('out', flush=True); print('err', file=sys.stderr)")
    box.run("x")
    assert box.stdout == "out\nerr\n"
    assert box.stderr is None


def test_captured_bytes_and_separate_error_stream():
    box = python_box("import sys; print('out'); print('err', file=sys.stderr)")
    box.run("x", stderr=BlackBoxRedirection.Default, text=False)
    assert (box.stdout, box.stderr) == (b"out\n", b"err\n")


@pytest.mark.parametrize("as_path", [str, Path, os.fsencode], ids=["text", "path object", "bytes"])
@pytest.mark.parametrize("text, mode", [(True, "r"), (False, "rb")])
def test_output_to_a_file(tmp_path, text, mode, as_path):
    target = tmp_path / "out.log"
    target.write_text("old content that must go")
    box = python_box("print('fresh')")
    box.run("x", stdout=as_path(target), stderr=BlackBoxRedirection.Null, text=text)
    assert (box.stdout, box.stderr) == (None, None)
    with open(target, mode) as written:
        assert written.read() == ("fresh\n" if text else b"fresh\n")


@pytest.mark.parametrize("stdout", [BlackBoxRedirection.Null, BlackBoxRedirection.Process, "out.log"])
def test_output_that_was_not_captured_is_refused_by_name(tmp_path, monkeypatch, stdout):
    monkeypatch.chdir(tmp_path)
    box = python_box("print('s SATISFIABLE')", parsing_info=sat_template())
    box.run("x", stdout=stdout)
    with pytest.raises(AttributeError, match=r"^'NoneType' object has no attribute 'splitlines': .* has no output "
                       r"to parse, since its run did not capture standard output .*stdout=BlackBoxRedirection"):
        box.parsed
    assert not hasattr(box, "sat")


def test_null_and_process_streams(capfd, tmp_path):
    box = python_box("import sys; print('to parent'); print('gone', file=sys.stderr)")
    box.run("x", stdout=BlackBoxRedirection.Process, stderr=BlackBoxRedirection.Null)
    assert box.stdout is None
    box.run("x", stdout=None, stderr=BlackBoxRedirection.Null)
    captured = capfd.readouterr()
    assert captured.out == "to parent\nto parent\n"
    assert "gone" not in captured.err


def test_stdout_cannot_join_itself():
    with pytest.raises(OSError, match="cannot join itself"):
        python_box("print('x')").run("x", stdout=BlackBoxRedirection.Stdout)


def test_undecodable_output_is_replaced():
    box = python_box(r"import sys; sys.stdout.buffer.write(b'caf\xe9\ns SATISFIABLE\n')",
                     parsing_info=sat_template())
    box.run("x")
    assert box.stdout == "caf\ufffd\ns SATISFIABLE\n"
    assert box.sat == "SATISFIABLE"


def test_arguments_never_go_through_a_shell(tmp_path):
    marker = tmp_path / "marker"
    box = python_box("import sys; print(sys.argv[1])")
    box.run("x; touch " + str(marker))
    assert box.stdout == "x; touch " + str(marker) + "\n"
    assert not marker.exists()


def test_child_writes_no_core_file():
    box = python_box("import resource; print(resource.getrlimit(resource.RLIMIT_CORE))")
    box.run("x")
    assert box.stdout == "(0, 0)\n"


def test_program_that_cannot_be_found():
    box = SystemBlackBox(["no-such-solver-anywhere", I])
    with pytest.raises(PermissionError) as error:
        box.run("x")
    assert str(error.value) == (
        "First parameter of blackbox argument should be an executable.\n"
        "If it is an executable make sure the path/name is correct and you have executable "
        "permissions\nFound the error while trying to execute: no-such-solver-anywhere")


@pytest.fixture
def programs_here(tmp_path, monkeypatch):
    """A current folder holding an echoing program under each name given."""
    monkeypatch.chdir(tmp_path)

    def make(*names):
        for name in names:
            program = tmp_path / name
            program.write_text("#!/bin/sh\necho here \"$@\"\n")
            program.chmod(0o755)
    return make


@pytest.mark.parametrize("name", ["solver", "-solver", "my solver [2]"])
@pytest.mark.parametrize("limited", [False, True])
def test_a_bare_name_found_only_in_the_current_folder_is_refused_before_it_runs(programs_here, name, limited):
    # The child is looked up on the search path: without the refusal it
    # failed to start, or under runsolver ran nothing and ended with 127, or
    # was read by runsolver as its own option.
    programs_here(name)
    limits = enforcer.ExecutionConstraints(enforcer.RunSolver(), s_wall_time=5) if limited else None
    box = SystemBlackBox([name, I])
    with pytest.raises(PermissionError) as error:
        box.run("x", constraints=limits)
    assert str(error.value).endswith("Found the error while trying to execute: " + name
                                     + " (a name without a folder is looked up on the search path, which has "
                                       "no such program; name the one in the current folder ./" + name + ")")
    box = SystemBlackBox(["./" + name, I])
    box.run("-x y", constraints=limits)
    assert (box.returncode, box.stdout) == (0, "here -x y\n")


def test_a_bare_name_runs_the_program_of_the_search_path(programs_here):
    programs_here("true")
    box = SystemBlackBox(["true", I])
    box.run("x")
    assert (box.arguments[0], box.returncode, box.stdout) == (shutil.which("true"), 0, "")


def test_seeds_configuration_and_instance_reach_the_program():
    class Tuned(SystemBlackBox):
        config = {"alpha": {"type": "integer", "domain": [0, 9], "default": 4}}

    box = Tuned([sys.executable, "-c", "import sys; print(sys.argv[1:])", I,
                 "--seed=" + SystemBlackBox.Seed])
    box.run(Path("/data/f.cnf"), seed=42)
    assert box.stdout == "['/data/f.cnf', '--seed=42', '--alpha=4']\n"


def test_run_with_an_enforcer_reports_its_status_and_record():
    recording = Recording()
    limits = enforcer.ExecutionConstraints(recording)
    box = python_box("import sys; print('hi'); sys.exit(3)", constraints=limits)
    box.run("x")
    assert box.completed.args[0] == "/usr/bin/env"
    assert (box.returncode, box.completed_enforcer) == (7, {"exit_code": 3})
    assert recording.calls == ["get_watcher_file", "format", "parse_exit",
                               "delete_watcher_file"]


def test_disabled_constraints_and_runs_without_limits():
    recording = Recording()
    box = python_box("print('hi')", constraints=enforcer.ExecutionConstraints(recording))
    box.run("x")
    assert box.completed_enforcer is not None
    box.run("x", constraints=SystemBlackBox._DISABLE_CONSTRAINTS)
    assert box.completed.args[0] == sys.executable
    assert box.returncode == 0
    # a run without limits has no enforcer report: the previous one is not kept
    assert box.completed_enforcer is None
    assert len(recording.calls) == 4
    with pytest.raises(TypeError, match="Expected constraints to be an instance"):
        box.run("x", constraints=DisableConstraints())
    limited = SystemBlackBox([sys.executable, "-c", "pass", SystemBlackBox.WallTime],
                             constraints=enforcer.ExecutionConstraints(recording))
    with pytest.raises(ValueError, match="^Failed to substitute wall_time$"):
        limited.run("x", constraints=SystemBlackBox._DISABLE_CONSTRAINTS)


def test_failed_report_still_closes_files_and_releases_report(tmp_path, monkeypatch):
    recording = Recording(fail_report=True)
    box = python_box("print('hi')", constraints=enforcer.ExecutionConstraints(recording))
    opened = []
    build = box._build_communication

    def spying(*args):
        kwargs, files = build(*args)
        opened.extend(files)
        return kwargs, files

    monkeypatch.setattr(box, "_build_communication", spying)
    with pytest.raises(RuntimeError, match="unreadable report"):
        box.run("x", stdout=str(tmp_path / "out.log"))
    assert opened and all(file.closed for file in opened)
    assert recording.calls[-1] == "delete_watcher_file"
    assert box.completed is None


def test_failed_second_run_keeps_the_first_record():
    box = python_box("print('first')")
    box.run("x")
    with pytest.raises(TypeError, match="^None is not a valid value for instance$"):
        box.run(None)
    assert (box.returncode, box.stdout) == (0, "first\n")


def test_signal_sent_to_parent_reaches_the_child(tmp_path):
    ready = tmp_path / "ready"
    box = python_box("import pathlib, sys, time; pathlib.Path(sys.argv[1]).touch(); "
                     "time.sleep(30)")
    received = []

    def stand_in(signum, frame):
        received.append(signum)

    def terminate_when_ready():
        deadline = time.monotonic() + 10
        while not ready.exists() and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)
        os.kill(os.getpid(), signal.SIGTERM)

    previous = signal.signal(signal.SIGTERM, stand_in)
    forwarded = (signal.SIGABRT, signal.SIGFPE, signal.SIGILL, signal.SIGINT, signal.SIGSEGV,
                 signal.SIGTERM)
    before = [signal.getsignal(signum) for signum in forwarded]
    try:
        sender = threading.Thread(target=terminate_when_ready)
        sender.start()
        box.run(str(ready))
        sender.join()
        assert [signal.getsignal(signum) for signum in forwarded] == before
    finally:
        signal.signal(signal.SIGTERM, previous)
    assert box.returncode == -signal.SIGTERM
    assert received == []


def test_run_outside_the_main_thread_kills_its_child(tmp_path):
    marker = str(tmp_path / "orphan-marker")
    box = python_box("import time; time.sleep(30)")
    errors = []

    def run_in_thread():
        try:
            box.run(marker)
        except ValueError as error:
            errors.append(error)

    worker = threading.Thread(target=run_in_thread)
    worker.start()
    worker.join(20)
    assert len(errors) == 1
    assert box.completed is None
    alive = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if marker.encode() in Path("/proc", pid, "cmdline").read_bytes():
                alive.append(pid)
        except OSError:
            pass
    assert alive == []


_CUT_OUTPUT_RUN = """
import errno
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
# The shell makes cadical ignore SIGXFSZ: its writes past the limit fail
# with EFBIG, as they fail with ENOSPC on a full disk, and it goes on.
box = SystemBlackBox(["sh", "-c", 'trap "" XFSZ; ' + {command!r}, "sh", SystemBlackBox.Instance])
constraints = ExecutionConstraints(RunSolver(), s_wall_time=30) if {limited!r} else box._DISABLE_CONSTRAINTS
try:
    box.run({instance!r}, constraints=constraints, **{streams!r})
except OSError as error:
    print(type(error).__name__, errno.errorcode[error.errno], error.filename, box.returncode)
    print(error)
else:
    print("whole", box.returncode, box.succeeded)
"""


@pytest.mark.parametrize("limited", [False, True], ids=["no limiter", "runsolver"])
@pytest.mark.parametrize("command, streams, outcome", [
    ('exec cadical "$1"', {"stdout": "out.txt"}, "CutShort EFBIG out.txt 10"),
    ('exec cadical "$1"', {"stdout": "/dev/null"}, "whole 10 True"),
    ('exec cadical -q "$1"', {"stdout": "out.txt"}, "whole 10 True"),
    ('exec cadical "$1" 1>&2', {"stdout": "out.txt", "stderr": "err.txt"}, "CutShort EFBIG err.txt 10"),
], ids=["cut output", "device", "output within the limit", "cut error stream"])
def test_output_file_cut_by_the_file_size_limit_fails_the_run(run_with_file_size_limit, tmp_path, limited, command,
                                                              streams, outcome):
    code = _CUT_OUTPUT_RUN.format(command=command, limited=limited, instance=str(SATLIB / "uf50-01.cnf"),
                                  streams=streams)
    # Above the 2.1 kB of runsolver's report, below the 2.8 kB cadical prints.
    limit = 2600
    completed = run_with_file_size_limit(code, limit, cwd=tmp_path)
    assert completed.returncode == 0, completed.stderr
    lines = completed.stdout.splitlines()
    assert lines[0] == outcome
    if outcome.startswith("CutShort"):
        name = outcome.split()[2]
        assert lines[1] == ("[Errno 27] The output reached the file-size limit of " + str(limit) + " bytes and may "
                            "be cut short: '" + name + "'")
        assert (tmp_path / name).stat().st_size == limit


def test_a_report_cut_by_the_file_size_limit_fails_the_run(run_with_file_size_limit, tmp_path):
    code = _CUT_OUTPUT_RUN.format(command='exec cadical -q "$1"', limited=True, instance=str(SATLIB / "uf50-01.cnf"),
                                  streams={"stdout": "out.txt"})
    completed = run_with_file_size_limit(code, 1500, cwd=tmp_path)
    assert completed.stdout.splitlines() == [
        "CutShort EFBIG None 10",
        "[Errno 27] The limiter's report reached the file-size limit of 1500 bytes and may be cut short",
    ], completed.stderr
