import os
import stat

import pytest

from brantel.internalutils.files import written_whole


def test_replaced_file_keeps_its_permissions_and_a_link_stays_a_link(tmp_path):
    real = tmp_path / "real.txt"
    real.write_text("old")
    real.chmod(0o640)
    link = tmp_path / "link.txt"
    link.symlink_to(real)
    with written_whole(link) as file:
        file.write("new")
    assert link.is_symlink() and real.read_text() == "new"
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["link.txt", "real.txt"]


def test_device_is_written_in_place():
    with written_whole("/dev/null") as file:
        file.write("gone")
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


def test_error_in_the_block_leaves_nothing_behind(tmp_path):
    with pytest.raises(KeyError):
        with written_whole(tmp_path / "out.txt", "wb") as file:
            file.write(b"half")
            raise KeyError("stop")
    assert list(tmp_path.iterdir()) == []


def test_missing_folder_is_named_in_the_error(tmp_path):
    path = tmp_path / "missing" / "out.txt"
    with pytest.raises(FileNotFoundError) as error:
        with written_whole(path):
            pass
    assert error.value.filename == str(path)
