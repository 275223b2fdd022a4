"""A build whose Debian development package is missing stops at configure
time with one message naming that package. The package's own CMake files
are configured in a scratch folder; each case makes one dependency look
missing, which needs no change to the system."""
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("cmake_argument, debian_package", [
    ("-DCMAKE_DISABLE_FIND_PACKAGE_Python=TRUE", "python3-dev"),
    ("-DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=TRUE", "zlib1g-dev"),
    ("-DCMAKE_DISABLE_FIND_PACKAGE_BZip2=TRUE", "libbz2-dev"),
    # What an earlier build remembers after the package was removed: the
    # compiler would otherwise stop at the first include of the header.
    ("-DCADICAL_INCLUDE_DIR={gone}", "libcadical-dev"),
    ("-DCADICAL_LIBRARY={gone}/libcadical.a", "libcadical-dev"),
    ("-DCMAKE_DISABLE_FIND_PACKAGE_cryptominisat5=TRUE", "libcryptominisat5-dev"),
])
def test_missing_build_dependency_names_its_debian_package(tmp_path, cmake_argument, debian_package):
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.skip("cmake is not on the search path")
    result = subprocess.run([cmake, "-S", str(ROOT), "-B", str(tmp_path / "build"),
                             "-DPython_EXECUTABLE=" + sys.executable,
                             cmake_argument.format(gone=tmp_path / "gone")],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode != 0
    errors = " ".join(result.stderr.split())
    assert "install the Debian package " + debian_package + " " in errors
    assert errors.count("CMake Error") == 1
