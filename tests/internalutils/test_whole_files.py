import os
import stat
import threading

import pytest

from brantel.internalutils import files
from brantel.internalutils.files import written_whole


def _hidden_leftovers(folder):
    return [name for name in os.listdir(folder) if name.startswith(".") and name.endswith(".part")]


def _new_file(tmp_path):
    return tmp_path / "out.txt", None


def _existing_file(tmp_path):
    path = tmp_path / "out.txt"
    path.write_text("old")
    path.chmod(0o640)
    return path, None


def _link_to_a_file(tmp_path):
    real = tmp_path / "real.txt"
    real.write_text("old")
    real.chmod(0o600)
    link = tmp_path / "link.txt"
    link.symlink_to(real)
    return link, None


def _fifo(tmp_path):
    path = tmp_path / "pipe"
    os.mkfifo(path)
    received = []
    reader = threading.Thread(target=lambda: received.append(path.read_text()), daemon=True)
    reader.start()
    return path, (reader, received)


@pytest.mark.parametrize("umask", [0o022, 0o027])
@pytest.mark.parametrize("make, kind, mode", [
    (_new_file, stat.S_ISREG, None),  # as open() makes it: 0o666 less the umask
    (_existing_file, stat.S_ISREG, 0o640),
    (_link_to_a_file, stat.S_ISREG, 0o600),
    (_fifo, stat.S_ISFIFO, None),
], ids=["new file", "existing file", "link to a file", "fifo"])
def test_what_the_path_is_stays_what_it_was(tmp_path, umask, make, kind, mode):
    path, fifo = make(tmp_path)
    was_link = path.is_symlink()
    before = sorted(os.listdir(tmp_path))
    old_mask = os.umask(umask)
    try:
        with written_whole(path) as file:
            file.write("new")
    finally:
        os.umask(old_mask)
    if fifo is not None:
        reader, received = fifo
        reader.join(10)
        assert received == ["new"]
    else:
        assert path.read_text() == "new"
        expected = 0o666 & ~umask if mode is None else mode
        assert stat.S_IMODE(path.stat().st_mode) == expected
    assert kind(path.stat().st_mode) and path.is_symlink() == was_link
    assert sorted(os.listdir(tmp_path)) == (before or ["out.txt"])


@pytest.mark.parametrize("mode", ["w", "w+"])
def test_a_device_is_written_in_place(mode):
    # A terminal of its own stands for /dev/stdout or /dev/null, which a
    # fault here must never replace.
    master, slave = os.openpty()
    try:
        name = os.ttyname(slave)
        with written_whole(name, mode) as file:
            file.write("seen")
        assert os.read(master, 100) == b"seen"
        assert stat.S_ISCHR(os.stat(name).st_mode)
        assert _hidden_leftovers(os.path.dirname(name)) == []
    finally:
        os.close(master)
        os.close(slave)


_FORMULA_TO = """
from brantel.formulas import CNF
formula = CNF()
formula.add_clause([1, -2])
print("c before", flush=True)
formula.write_dimacs_file({name!r})
print("c after", flush=True)
"""


@pytest.mark.parametrize("name", ["/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"])
def test_a_formula_written_to_standard_output_reaches_its_reader(tmp_path, name):
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", _FORMULA_TO.format(name=name)], cwd=str(tmp_path),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "c before\np cnf 2 1\n1 -2 0\nc after\n"


@pytest.mark.parametrize("stop", [KeyError, KeyboardInterrupt])
@pytest.mark.parametrize("existing", [False, True], ids=["new file", "existing file"])
def test_a_block_that_stops_leaves_nothing_behind(tmp_path, stop, existing):
    path = tmp_path / "out.txt"
    if existing:
        path.write_bytes(b"whole")
    with pytest.raises(stop):
        with written_whole(path, "wb") as file:
            file.write(b"half")
            raise stop("stop")
    assert sorted(os.listdir(tmp_path)) == (["out.txt"] if existing else [])
    assert not existing or path.read_bytes() == b"whole"


def test_missing_folder_is_named_in_the_error(tmp_path):
    path = tmp_path / "missing" / "out.txt"
    with pytest.raises(FileNotFoundError) as error:
        with written_whole(path):
            pass
    assert error.value.filename == str(path)


_KILLED_WRITE = """
from brantel.internalutils.files import written_whole
with written_whole({path!r}) as file:
    file.write("x" * 100000)
"""


def _killed_write(run_with_file_size_limit, path):
    """A write of `path` that the file-size limit kills in its middle, as kill -9 would."""
    child = run_with_file_size_limit(_KILLED_WRITE.format(path=str(path)), 20000, killed=True)
    assert child.returncode < 0, child.stderr
    (leftover,) = _hidden_leftovers(path.parent)
    return path.parent / leftover


# Names whose temporary, hidden and with a tail, would be longer than the
# longest name a folder takes, 255 bytes on the common file systems.
_LONGEST_NAMES = ["n" * 251 + ".cnf", "é" * 120 + "n" * 11 + ".cnf", "n" * 237 + ".cnf"]


@pytest.mark.parametrize("name", ["out.txt"] + _LONGEST_NAMES,
                         ids=["short", "255 bytes", "two-byte letters", "241 bytes"])
@pytest.mark.parametrize("existing", [False, True], ids=["new file", "existing file"])
def test_the_next_write_takes_over_what_a_killed_write_left(run_with_file_size_limit, tmp_path, existing, name):
    path = tmp_path / name
    if existing:
        path.write_text("older")
    _killed_write(run_with_file_size_limit, path)
    assert not existing or path.read_text() == "older"
    with written_whole(path) as file:
        file.write("new")
    assert path.read_text() == "new"
    assert sorted(os.listdir(tmp_path)) == [name]


def test_a_folder_too_short_named_for_any_temporary_is_answered(tmp_path, monkeypatch):
    # No file system with names of 14 or 30 bytes can be mounted here, so
    # the folder's limit is told.
    monkeypatch.setattr(files, "name_limit", lambda folder: 14)
    answers = []
    worker = threading.Thread(target=lambda: answers.append(files.shortened_to_fit(tmp_path, "out.cnf", 15)),
                              daemon=True)
    worker.start()
    worker.join(10)
    assert len(answers) == 1
    assert answers[0] == files.shortened_to_fit(tmp_path, "out.cnf", 15)
    assert answers[0] != files.shortened_to_fit(tmp_path, "other.cnf", 15)


def _live_write_of_the_same_file(tmp_path, run_with_file_size_limit):
    path = tmp_path / "out.txt"
    live = written_whole(path)
    live.__enter__().write("from the live write")
    return live.__exit__


def _leftover_of_another_file(tmp_path, run_with_file_size_limit):
    _killed_write(run_with_file_size_limit, tmp_path / "other.txt")


def _link_under_the_name(tmp_path, run_with_file_size_limit):
    (tmp_path / "elsewhere").write_text("kept")
    os.symlink(tmp_path / "elsewhere", tmp_path / ".out.txt.00000000.part")


def _file_of_another_user(tmp_path, run_with_file_size_limit):
    if os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")
    leftover = _killed_write(run_with_file_size_limit, tmp_path / "out.txt")
    os.chown(leftover, 65534, 65534)


@pytest.mark.parametrize("plant", [
    _live_write_of_the_same_file, _leftover_of_another_file, _link_under_the_name, _file_of_another_user,
], ids=["live write of the same file", "leftover of another file", "link under the name", "file of another user"])
def test_a_write_removes_nothing_but_its_own_abandoned_temporary(run_with_file_size_limit, tmp_path, plant):
    finish = plant(tmp_path, run_with_file_size_limit)
    before = {name: os.lstat(tmp_path / name).st_ino for name in os.listdir(tmp_path)}
    with written_whole(tmp_path / "out.txt") as file:
        file.write("new")
    assert (tmp_path / "out.txt").read_text() == "new"
    after = {name: os.lstat(tmp_path / name).st_ino for name in os.listdir(tmp_path) if name != "out.txt"}
    assert after == {name: inode for name, inode in before.items() if name != "out.txt"}
    if finish is not None:
        finish(None, None, None)
        assert (tmp_path / "out.txt").read_text() == "from the live write"
        assert sorted(os.listdir(tmp_path)) == ["out.txt"]


@pytest.mark.parametrize("folder_mode, file_mode, printed, content", [
    (0o755, 0o444, "[Errno 13] Permission denied: 'formulas/kept.cnf'\n", "p cnf 1 1\n1 0\n"),
    (0o555, 0o666, "written\n", "p cnf 3 1\n2 3 0\n"),
], ids=["file protected from writing", "shared file in a folder that takes no new file"])
def test_an_existing_file_is_written_where_open_writes_it(ordinary_user, folder_mode, file_mode, printed, content):
    folder = ordinary_user.folder / "formulas"
    folder.mkdir()
    kept = folder / "kept.cnf"
    kept.write_text("p cnf 1 1\n1 0\n")
    kept.chmod(file_mode)
    folder.chmod(folder_mode)
    code = ("from brantel.formulas import CNF\n"
            "formula = CNF()\n"
            "formula.add_clause([2, 3])\n"
            "try:\n"
            "    formula.write_dimacs_file('formulas/kept.cnf')\n"
            "    print('written')\n"
            "except PermissionError as error:\n"
            "    print(error)\n")
    result = ordinary_user.run(code)
    assert result.stdout == printed, result.stderr
    assert kept.read_text() == content
    assert os.listdir(folder) == ["kept.cnf"]


def test_a_new_file_in_a_folder_that_takes_none_is_refused_naming_it(ordinary_user):
    folder = ordinary_user.folder / "formulas"
    folder.mkdir()
    folder.chmod(0o555)
    code = ("from brantel.formulas import CNF\n"
            "try:\n"
            "    CNF().write_dimacs_file('formulas/new.cnf')\n"
            "except PermissionError as error:\n"
            "    print(error)\n")
    result = ordinary_user.run(code)
    assert result.stdout == "[Errno 13] Permission denied: '" + str(folder / "new.cnf") + "'\n", result.stderr
    assert os.listdir(folder) == []


_WRITE_SHARED = """
import sys
from brantel.internalutils.files import written_whole
with written_whole(sys.argv[1]) as file:
    file.write("new")
"""


@pytest.mark.parametrize("starter", [[], ["setpriv", "--bounding-set=-chown", "--"]],
                         ids=["may give it back", "may not give it back"])
def test_another_users_file_keeps_its_owner(tmp_path, starter):
    import subprocess
    import sys
    if os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")
    path = tmp_path / "shared.txt"
    path.write_text("old")
    os.chown(path, 65534, 65534)
    path.chmod(0o666)
    done = subprocess.run(starter + [sys.executable, "-c", _WRITE_SHARED, str(path)], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    written = path.stat()
    assert (path.read_text(), written.st_uid, written.st_gid) == ("new", 65534, 65534)
    assert stat.S_IMODE(written.st_mode) == 0o666
    assert os.listdir(tmp_path) == ["shared.txt"]
