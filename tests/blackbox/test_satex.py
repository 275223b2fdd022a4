import os
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

kestrum = pytest.importorskip("brantel.blackbox.kestrum")
enforcer = pytest.importorskip("brantel.blackbox.enforcer")
pytest.importorskip("brantel.running")

from brantel.blackbox import satex  # noqa: E402
from brantel.blackbox.kestrum import (  # noqa: E402
    BlackBoxRedirection, SatexArgsRun, SatexArgsRunTimeout, SatexBlackBox)

SATLIB = Path(__file__).resolve().parents[2] / "examples" / "satlib"


def docker_limits(**given):
    return enforcer.ExecutionConstraints(enforcer.DockerEnforcer(), **given)


def run_words(fake_docker):
    (run,) = fake_docker.calls("run")
    return run


def test_catalogue_listing_and_patterns(fake_docker):
    fake_docker.hold("satex/minisat", "satex/cadical", "other/tool", "satex/minisat",
                     "satex/maple")
    assert SatexBlackBox.available_solvers() == ["minisat", "cadical", "maple"]
    assert SatexBlackBox.available_solvers("m*") == ["minisat", "maple"]
    assert SatexBlackBox.available_solvers("tool") == []
    with pytest.raises(ValueError, match="^No matching images!$"):
        SatexBlackBox("tool")
    with pytest.raises(ValueError) as error:
        SatexBlackBox("m*")
    assert str(error.value) == "More than one solver found: ['minisat', 'maple']"
    assert list(SatexBlackBox("cadical").repo.images) == ["cadical"]


class NotDocker(enforcer.Enforcer):
    def assert_support(self, constraints):
        pass

    def format(self, args, constraints):
        return args

    def parse_exit(self, exit_code):
        return exit_code, {}

    def get_watcher_file(self):
        return None

    def delete_watcher_file(self):
        pass


def test_constraints_are_checked_before_the_image(fake_docker):
    with pytest.raises(TypeError) as error:
        SatexBlackBox("absent", constraints=enforcer.ExecutionConstraints(NotDocker()))
    assert str(error.value).startswith(
        "Expected constraints.enforcer to be an instance of DockerEnforcer, but found <class ")
    with pytest.raises(TypeError) as error:
        SatexBlackBox("minisat", constraints=60)
    assert str(error.value) == ("Expected constraints to be an instance of ExecutionConstraints"
                                " (or None), but found <class 'int'>")
    with pytest.raises(TypeError, match="^Satex does not support constraint s_wall_time$"):
        SatexBlackBox("minisat", constraints=docker_limits(s_wall_time=60))
    box = SatexBlackBox("minisat")
    loosened = docker_limits(h_wall_time=60)
    loosened.s_cpu_time = 5
    with pytest.raises(TypeError, match="^Satex does not support constraint s_cpu_time$"):
        box.run(str(SATLIB / "uf50-01.cnf"), constraints=loosened)
    with pytest.raises(TypeError, match="Expected constraints to be an instance"):
        box.run(str(SATLIB / "uf50-01.cnf"),
                constraints=kestrum.SystemBlackBox._DISABLE_CONSTRAINTS)
    assert fake_docker.calls("run") == []


@pytest.mark.parametrize("limits, extra_words", [
    (dict(h_wall_time=60, h_real_memory="2048"),
     ["-e", "TIMEOUT=60", "MOUNT", "-m", "2048m", "--memory-swap", "2048m"]),
    (None, ["MOUNT"]),
    (dict(h_wall_time=0, h_real_memory=0), ["MOUNT", "-m", "0m", "--memory-swap", "0m"]),
    (dict(h_wall_time="2m"), ["-e", "TIMEOUT=120", "MOUNT"]),
])
def test_docker_command_line(fake_docker, limits, extra_words):
    fake_docker.solver("timeout")
    constraints = None if limits is None else docker_limits(**limits)
    box = SatexBlackBox("minisat", constraints=constraints)
    box.run(str(SATLIB / "uf50-01.cnf"))
    mount = ["-v", SATLIB.resolve().as_posix() + ":/data"]
    words = []
    for word in extra_words:
        words += mount if word == "MOUNT" else [word]
    assert run_words(fake_docker) == (["run", "--name", "satex" + str(os.getpid()), "--rm"]
                                      + words + ["satex/minisat", "uf50-01.cnf"])
    assert box.completed.args[0] == str(fake_docker.path)
    assert [call[0] for call in fake_docker.calls()][-3:] == ["info", "image", "run"]


def test_run_records_follow_the_time_limit():
    box = SatexBlackBox.__new__(SatexBlackBox)
    assert box._build_args(60) == SatexArgsRunTimeout(False, False, 60, False)
    assert box._build_args(0) == SatexArgsRun(False, False)
    assert box._build_args(None) == SatexArgsRun(False, False)
    with pytest.raises(TypeError):
        SatexArgsRunTimeout(False, False, 60)


def test_relative_and_linked_instances_mount_the_real_folder(fake_docker, tmp_path,
                                                             monkeypatch):
    real = tmp_path / "formulas"
    real.mkdir()
    (real / "f.cnf").write_text("p cnf 1 1\n1 0\n")
    links = tmp_path / "links"
    links.mkdir()
    (links / "g.cnf").symlink_to(real / "f.cnf")
    monkeypatch.chdir(tmp_path)
    box = SatexBlackBox("minisat")
    box.run("formulas/f.cnf")
    box.run(links / "g.cnf")
    mounts = [call[call.index("-v") + 1:call.index("-v") + 2] + call[-1:]
              for call in fake_docker.calls("run")]
    assert mounts == [[real.as_posix() + ":/data", "f.cnf"]] * 2


@pytest.mark.parametrize("folder", ["SAT Comp 2023", "[x] (y) 'q' \"d\" $HOME", "-dash,comma=é", "new\nline"])
def test_awkward_folder_names_are_mounted_as_they_are(fake_docker, tmp_path, folder):
    (tmp_path / folder).mkdir()
    instance = tmp_path / folder / "-f 1.cnf"
    instance.write_text("p cnf 1 1\n1 0\n")
    box = SatexBlackBox("minisat")
    box.run(str(instance))
    call = fake_docker.calls("run")[0]
    assert call[call.index("-v") + 1:call.index("-v") + 2] + call[-1:] == [
        (tmp_path / folder).as_posix() + ":/data", "-f 1.cnf"]
    assert box.is_sat


def test_a_folder_with_a_colon_is_refused_before_docker_runs(fake_docker, tmp_path):
    # docker would split the mount "a:b:/data" at each ":" and refuse it, or
    # mount another folder.
    (tmp_path / "runs:2023").mkdir()
    instance = tmp_path / "runs:2023" / "f.cnf"
    instance.write_text("p cnf 1 1\n1 0\n")
    box = SatexBlackBox("minisat")
    with pytest.raises(ValueError, match="^The folder " + re.escape(repr(instance.parent.as_posix()))
                                         + " of instance .* holds ':', which docker's -v option reads"):
        box.run(str(instance))
    assert fake_docker.calls("run") == []


def test_path_instance_is_solved_and_parsed(fake_docker, model_check):
    box = SatexBlackBox("minisat")
    instance = SATLIB / "uf50-01.cnf"
    box.run(str(instance))
    assert box.returncode == 10
    assert box.is_sat and box.sat == "SATISFIABLE"
    assert model_check(box.model, instance)
    # error output of the client is merged into the captured output
    assert box.stdout.startswith("c fake container satex/minisat\n")
    assert box.stderr is None
    box.run(str(SATLIB / "uuf50-01.cnf"))
    assert (box.returncode, box.is_sat, box.sat) == (20, False, "UNSATISFIABLE")


def test_formula_object_goes_through_shared_memory(fake_docker, model_check):
    formulas = pytest.importorskip("brantel.formulas")
    cnf = formulas.CNF()
    cnf.add_clauses([[1, 2], [-1, 2], [-2, 3]])
    box = SatexBlackBox("minisat")
    box.run(cnf)
    words = run_words(fake_docker)
    assert words[words.index("-v") + 1] == "/dev/shm:/data"
    name = words[-1]
    assert name.startswith("brantel_satex")
    assert not Path("/dev/shm", name).exists()
    seen = fake_docker.instance_seen()
    assert "p cnf 3 3" in seen
    assert box.is_sat and model_check(box.model, fake_docker.state / "instance.cnf")


# Run in an interpreter whose locale encoding is ASCII, as under LANG=C
# without the UTF-8 mode.
NON_ASCII_COMMENT_RUN = r"""
from brantel.blackbox import SatexBlackBox
from brantel.formulas import CNF
cnf = CNF()
cnf.add_comment("Universit\u00e9 \u2264")
cnf.add_clauses([[1, 2], [-1, 2]])
box = SatexBlackBox("minisat")
box.run(cnf)
print(box.sat)
"""


def test_formula_object_with_comments_beyond_the_locale_is_written_in_utf8(fake_docker):
    done = subprocess.run([sys.executable, "-X", "utf8=0", "-c", NON_ASCII_COMMENT_RUN], capture_output=True,
                          text=True, env=dict(os.environ, LC_ALL="C", PYTHONUTF8="0"), timeout=60)
    assert (done.returncode, done.stdout) == (0, "SATISFIABLE\n"), done.stderr
    assert (fake_docker.state / "instance.cnf").read_bytes().startswith(b"c Universit\xc3\xa9 \xe2\x89\xa4\np cnf 2 2\n")


FORMULA_OBJECT_RUN = """
import os
from brantel.blackbox import SatexBlackBox
from brantel.formulas import CNF
cnf = CNF()
cnf.add_clauses([[var, -var - 1] for var in range(1, 100000)])
try:
    SatexBlackBox("minisat").run(cnf)
except OSError as error:
    print(error.errno, error.filename.startswith("/dev/shm/brantel_satex"), os.listdir("/dev/shm"))
"""


def test_a_formula_object_beyond_a_small_shared_memory_names_its_file(fake_docker):
    # As in a container, whose /dev/shm holds 64 MB unless it is given more:
    # the error named no file, and the user could not tell what was full.
    done = subprocess.run(["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o size=64k tmpfs /dev/shm && exec "$@"',
                           "sh", sys.executable, "-c", FORMULA_OBJECT_RUN], capture_output=True, text=True, timeout=60)
    if "mount" in done.stderr or "unshare" in done.stderr:
        pytest.skip("a small /dev/shm of its own needs root: " + done.stderr.strip())
    assert (done.stdout, done.stderr) == ("28 True []\n", "")
    assert fake_docker.calls("run") == []


@pytest.mark.parametrize("behaviour, status", [("timeout", 124), ("crash", 139)])
def test_no_status_line_is_not_satisfiable(fake_docker, behaviour, status):
    fake_docker.solver(behaviour)
    box = SatexBlackBox("minisat", constraints=docker_limits(h_wall_time=1))
    box.run(str(SATLIB / "uf50-01.cnf"))
    assert box.returncode == status
    assert box.is_sat is False


def test_undecodable_output_is_replaced(fake_docker):
    fake_docker.solver("bytes")
    box = SatexBlackBox("minisat")
    box.run(str(SATLIB / "uf50-01.cnf"))
    assert "caf\ufffd" in box.stdout
    assert box.is_sat and box.model == [1]


def test_results_before_any_run(fake_docker):
    box = SatexBlackBox("minisat")
    for result in ("returncode", "stdout", "stderr", "sat", "model", "is_sat"):
        with pytest.raises(ValueError, match="^Run Blackbox before checking for output$"):
            getattr(box, result)


def test_redirections_and_instance_errors(fake_docker, tmp_path):
    box = SatexBlackBox("minisat")
    target = tmp_path / "solver.log"
    box.run(str(SATLIB / "uf50-01.cnf"), stdout=str(target))
    assert box.stdout is None
    assert "s SATISFIABLE" in target.read_text()
    refused = tmp_path / "refused.log"
    with pytest.raises(TypeError) as error:
        box.run(42, stdout=str(refused))
    assert str(error.value) == "Unexpected instance <class 'int'>, expected CNF or path"
    assert refused.read_text() == ""
    with pytest.raises(TypeError, match="^None is not a valid value for instance$"):
        box.run(None)
    assert box.returncode == 10


def test_unreachable_engine_becomes_a_value_error(fake_docker):
    box = SatexBlackBox("minisat")
    box.run(str(SATLIB / "uf50-01.cnf"))
    first = box.completed
    fake_docker.engine_down()
    with pytest.raises(ValueError) as error:
        box.run(str(SATLIB / "uf50-01.cnf"))
    assert str(error.value) == ("Unexpected Called Process Error: "
                                "Cannot connect to the Docker daemon\n")
    assert error.value.__cause__.returncode == 1
    assert box.completed is first


def test_unreachable_engine_at_construction_says_why(fake_docker):
    # The fake client stands in for an engine that is not running.
    fake_docker.engine_down()
    with pytest.raises(subprocess.CalledProcessError) as error:
        SatexBlackBox("minisat")
    assert str(error.value).endswith("returned non-zero exit status 1. Cannot connect to the Docker daemon")


def test_interrupt_kills_the_container(fake_docker):
    fake_docker.solver("sleep")
    started = fake_docker.state / "started"

    def interrupt_when_started():
        deadline = time.monotonic() + 10
        while not started.exists() and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)
        os.kill(os.getpid(), signal.SIGINT)

    before = signal.getsignal(signal.SIGINT)
    sender = threading.Thread(target=interrupt_when_started)
    sender.start()
    box = SatexBlackBox("minisat")
    box.run(str(SATLIB / "uf50-01.cnf"))
    sender.join()
    assert fake_docker.calls("kill") == [["kill", "satex" + str(os.getpid())]]
    assert box.returncode == 137
    assert kestrum.stop is True
    assert signal.getsignal(signal.SIGINT) is before


def test_prepare_image_argument_forms(fake_docker, capsys):
    fake_docker.hold("satex/minisat")
    docker = [str(fake_docker.path)]
    satex.prepare_image(SatexArgsRun(pretend=False, pull=False), docker, "satex/minisat")
    satex.prepare_image(SatexArgsRun(pretend=False, pull=False), "cadical")
    satex.prepare_image(SatexArgsRun(pretend=False, pull=True), "minisat")
    satex.prepare_image(SatexArgsRun(pretend=True, pull=True), docker, "satex/maple")
    assert fake_docker.calls("pull") == [["pull", "satex/cadical"], ["pull", "satex/minisat"]]
    assert capsys.readouterr().out == str(fake_docker.path) + " pull satex/maple\n"
    with pytest.raises(TypeError):
        satex.prepare_image(SatexArgsRun(pretend=False, pull=False))


def test_missing_docker_client(monkeypatch, tmp_path):
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(FileNotFoundError):
        satex.check_docker()


def test_pretend_prints_the_command_instead_of_running(fake_docker, capsys):
    box = SatexBlackBox("minisat")
    record = kestrum.SatexArgsRun(pretend=True, pull=False)
    assert box._docker_runs(record, {"minisat": None}, ["-v", "/f:/data"], ["a.cnf"]) is None
    assert fake_docker.calls("run") == []
    assert capsys.readouterr().out.endswith(
        "run --name satex" + str(os.getpid()) + " --rm -v /f:/data satex/minisat a.cnf\n")


def test_fail_if_timeout_raises_on_status_124(fake_docker):
    fake_docker.solver("timeout")
    box = SatexBlackBox("minisat")
    record = SatexArgsRunTimeout(pretend=False, pull=False, timeout=5, fail_if_timeout=True)
    with pytest.raises(TimeoutError):
        box._docker_runs(record, box.repo.images, ["-v", str(SATLIB) + ":/data"],
                         ["uf50-01.cnf"])


def test_output_file_on_a_full_disk_fails_the_run(fake_docker, full_disk):
    box = SatexBlackBox("minisat")
    target = full_disk / "solver.log"
    with pytest.raises(OSError) as error:
        box.run(str(SATLIB / "uf50-01.cnf"), stdout=str(target), stderr=BlackBoxRedirection.Null)
    assert (error.value.errno, error.value.filename) == (28, str(target))
    assert str(error.value).startswith("[Errno 28] No room was left for the output, which may be cut short")
    assert box.returncode == 10 and target.read_text() == ""
