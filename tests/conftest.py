import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

# A suite started in the background inherits an ignored SIGINT, and so would
# every program its tests start: a caught signal is reset to the default in
# a started program, an ignored one stays ignored. The Ctrl-C tests need
# programs that take SIGINT as a terminal would deliver it.
signal.signal(signal.SIGINT, signal.default_int_handler)


class Alarm(Exception):
    """Raised by the handler of the `alarm_soon` fixture."""


@pytest.fixture
def alarm_soon():
    """Has SIGALRM's handler raise Alarm 10 ms after the fixture's call:
    the signal reaches the interpreter as Ctrl-C does, during whatever long
    call comes next in the main thread."""
    previous = signal.signal(signal.SIGALRM, _raise_alarm)

    def arm():
        signal.setitimer(signal.ITIMER_REAL, 0.01)
        return Alarm

    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


def _raise_alarm(number, frame):
    raise Alarm


@pytest.fixture
def run_with_file_size_limit():
    """Runs Python code in a child whose files cannot grow past `limit`
    bytes: with SIGXFSZ ignored, a write past the limit fails with EFBIG,
    as a write to a full disk fails with ENOSPC; with `killed` the signal
    ends the child in the middle of that write, as kill -9 would."""
    import resource

    def run(code, limit, cwd=None, killed=False):
        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        if killed:
            # The interpreter ignores the signal from its start on.
            code = "import signal\nsignal.signal(signal.SIGXFSZ, signal.SIG_DFL)\n" + code

        return subprocess.run([sys.executable, "-c", code], cwd=cwd, preexec_fn=limit_file_size,
                              capture_output=True, text=True, timeout=60)

    return run


@pytest.fixture
def small_disk(tmp_path):
    """A 64 KiB file system of its own; mounting it needs root."""
    folder = tmp_path / "disk"
    folder.mkdir()
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)],
                                           capture_output=True).returncode != 0:
        pytest.skip("a file system of its own needs root")
    yield folder
    subprocess.run(["umount", str(folder)], check=True)


# Without these capabilities root is bound by the file modes as any user
# is: they let it read, write and search whatever the modes say.
_MODE_OVERRIDES = "-dac_override,-dac_read_search"


class OrdinaryUser:
    """Runs checks in a child that the file modes bind."""

    def __init__(self, folder, starter):
        self.folder = folder
        self._starter = starter

    def run(self, code, *args):
        """Runs the Python code `code` in such a child, in `folder`, with the
        texts of `args` as its arguments."""
        return subprocess.run(self._starter + [sys.executable, "-c", code] + [str(arg) for arg in args],
                              cwd=self.folder, env={**os.environ, "HOME": str(self.folder)}, capture_output=True,
                              text=True, timeout=120)


@pytest.fixture
def ordinary_user():
    """A child bound by the file modes, for checks whose refusal root would
    never meet: the suite's own user, or when the suite runs as root, root
    without the capabilities that pass over the modes. Root keeps its user,
    so the child still reaches the interpreter and the packages wherever
    they lie, in folders no other user may enter. Its `folder` is a new
    folder of the suite's user."""
    starter = ["setpriv", "--bounding-set=" + _MODE_OVERRIDES, "--"] if os.geteuid() == 0 else []
    folder = Path(tempfile.mkdtemp(prefix="ordinary-user-"))
    try:
        yield OrdinaryUser(folder, starter)
    finally:
        # A check may leave folders that their owner cannot empty.
        os.chmod(folder, 0o700)
        for inner, folders, _ in os.walk(folder):
            for name in folders:
                os.chmod(os.path.join(inner, name), 0o700)
        shutil.rmtree(folder)


@pytest.fixture
def pigeon_hole(tmp_path):
    """Eleven pigeons in ten holes: unsatisfiable and far beyond one second."""
    pigeons, holes = 11, 10

    def var(pigeon, hole):
        return pigeon * holes + hole + 1

    clauses = [[var(p, h) for h in range(holes)] for p in range(pigeons)]
    for h in range(holes):
        for p in range(pigeons):
            for q in range(p + 1, pigeons):
                clauses.append([-var(p, h), -var(q, h)])
    path = tmp_path / "pigeon_hole_11_10.cnf"
    lines = ["p cnf %d %d" % (pigeons * holes, len(clauses))]
    lines += [" ".join(map(str, clause)) + " 0" for clause in clauses]
    path.write_text("\n".join(lines) + "\n")
    return path


@pytest.fixture(scope="session")
def mirror_root():
    """Fills a scratch folder with links to the entries of the repository
    root, so that commands written for the root run there and leave their
    files in the scratch folder. Its `.venv` is the environment running the
    suite, so that the commands run on the interpreter under test."""
    root = Path(__file__).resolve().parents[1]

    def mirror(folder):
        for entry in root.iterdir():
            if entry.name not in (".git", "build", ".venv"):
                (folder / entry.name).symlink_to(entry)
        (folder / ".venv").symlink_to(sys.prefix)
        return folder

    return mirror



@pytest.fixture
def unsorted_folder():
    """make(names, fill) creates the files `names` in a new folder that lists
    them in another order than sorted: on tmpfs, whose listing follows
    creation, as a cluster node's scratch space may. fill(path) writes each
    file; without it, each holds its own name."""
    made = []

    def make(names, fill=lambda path: path.write_text(path.name + "\n")):
        for order in (sorted(names), sorted(names, reverse=True)):
            if not os.path.isdir("/dev/shm"):
                break
            folder = Path(tempfile.mkdtemp(dir="/dev/shm"))
            made.append(folder)
            for name in order:
                fill(folder / name)
            if os.listdir(folder) != sorted(os.listdir(folder)):
                return folder
        pytest.skip("no file system here lists files in another order than sorted")

    yield make
    for folder in made:
        shutil.rmtree(folder, ignore_errors=True)


def _own_cgroup_v1_folder(controller):
    # Found without the package's own reading of these files, which the
    # tests that use the groups check.
    with open("/proc/self/cgroup") as cgroup:
        paths = [line.rstrip("\n").split(":", 2)[2] for line in cgroup
                 if controller in line.split(":", 2)[1].split(",")]
    with open("/proc/self/mountinfo") as mountinfo:
        for line in mountinfo:
            fields = line.split()
            described = fields[fields.index("-") + 1:]
            if paths and described[0] == "cgroup" and controller in described[2].split(","):
                root, mount_point = fields[3], fields[4]
                if paths[0] == root or root == "/" or paths[0].startswith(root + "/"):
                    return mount_point + (paths[0] if root == "/" else paths[0][len(root):])
    return None


@pytest.fixture
def cgroup_v1():
    """make(controller, settings) makes a child group of this process's own
    group in the version 1 hierarchy of `controller` ("memory", "cpu"),
    writes each file of `settings` (file name to text) in it, and returns a
    function that moves the process calling it into the group: a
    `preexec_fn` for subprocess. Needs root and a hierarchy it may write,
    as on a cluster node of one's own; the groups go when the test ends."""
    made = []

    def make(controller, settings):
        own = _own_cgroup_v1_folder(controller)
        folder = os.path.join(own or "", "brantel-test-{}-{}".format(os.getpid(), len(made)))
        try:
            if own is None:
                raise OSError("no version 1 hierarchy holds it")
            os.mkdir(folder)
            made.append(folder)
            for name, text in settings.items():
                with open(os.path.join(folder, name), "w") as file:
                    file.write(text)
        except OSError as error:
            pytest.skip("a version 1 {} control group of our own is needed: {}".format(controller, error))

        def enter():
            with open(os.path.join(folder, "cgroup.procs"), "w") as procs:
                procs.write(str(os.getpid()))

        return enter

    yield make
    for folder in made:
        # A process the kernel ended may still be leaving the group.
        for _ in range(50):
            try:
                os.rmdir(folder)
                break
            except OSError:
                time.sleep(0.1)


@pytest.fixture
def rows_made_when_asked():
    """A node class whose operands are made anew each time they are read:
    a disjunction of conjunctions, each made from its row."""
    from brantel.modelling import And, Expression, Or

    class Rows(Or):
        def __init__(self, *rows):
            Expression.__init__(self)
            self.rows = rows

        @property
        def operands(self):
            return [And(*row) if isinstance(row, tuple) else row for row in self.rows]

    return Rows
