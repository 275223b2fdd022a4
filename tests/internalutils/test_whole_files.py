import os
import stat
import threading

import pytest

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


def test_a_device_is_written_in_place():
    # A terminal of its own stands for /dev/stdout or /dev/null, which a
    # fault here must never replace.
    master, slave = os.openpty()
    try:
        name = os.ttyname(slave)
        with written_whole(name) as file:
            file.write("seen")
        assert os.read(master, 100) == b"seen"
        assert stat.S_ISCHR(os.stat(name).st_mode)
        assert _hidden_leftovers(os.path.dirname(name)) == []
    finally:
        os.close(master)
        os.close(slave)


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
