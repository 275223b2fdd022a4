"""A program's output and arguments beyond ASCII, under the real runsolver
and whatever the locale of the interpreter running the black box."""
import json
import os
import subprocess
import sys

import pytest

pytest.importorskip("brantel.blackbox.kestrum")

ASCII_LOCALE = dict(os.environ, LC_ALL="C", PYTHONUTF8="0")

# The program prints UTF-8, Latin-1 and NUL bytes, its own arguments as the
# bytes it got, a status line ended by CRLF and a model without a final
# line feed.
PROGRAM = (r"import os, sys; out = sys.stdout.buffer; "
           r"out.write(b'c caf\xc3\xa9 \xe2\x9c\x93 lat\xe9 nul\x00\n'); "
           r"out.write(b'c arg ' + os.fsencode(sys.argv[1]) + b'\n'); "
           r"out.write(b's SATISFIABLE\r\nv 1 -2 0')")

RUN = r"""
import json, os, sys
from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
from brantel.running import ParsingInfo

program, instance = sys.argv[1], os.fsdecode(os.fsencode(sys.argv[2]))
box = SystemBlackBox([sys.executable, "-c", program, SystemBlackBox.Instance],
                     constraints=ExecutionConstraints(RunSolver(timestamp=True), s_wall_time=30),
                     parsing_info=ParsingInfo.from_template("sat", "auto"))
box.run(instance)
lines = [line.split("\t", 1)[1] for line in box.stdout.splitlines()]
print(json.dumps({"lines": lines, "sat": box.sat, "model": box.model}))
"""


@pytest.mark.parametrize("environment", [ASCII_LOCALE, dict(os.environ)], ids=["ascii locale", "as set"])
def test_output_is_read_as_utf8_whatever_the_locale(tmp_path, environment):
    instance = os.path.join(os.fsencode(tmp_path), b"inst\xe9.cnf")
    with open(instance, "wb") as file:
        file.write(b"p cnf 2 1\n1 0\n")
    done = subprocess.run([sys.executable, "-X", "utf8=0", "-c", RUN, PROGRAM, instance],
                          env=environment, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    assert result["lines"] == ["c caf\u00e9 \u2713 lat\ufffd nul\x00",
                               "c arg " + os.fsdecode(instance).replace("\udce9", "\ufffd"),
                               "s SATISFIABLE", "v 1 -2 0"]
    assert (result["sat"], result["model"]) == ("SATISFIABLE", [1, -2])


def test_output_kept_as_bytes_is_parsed_as_its_text():
    from brantel.blackbox import SystemBlackBox
    from brantel.running import ParsingInfo
    program = r"import sys; sys.stdout.buffer.write(b'c lat\xe9\r\ns SATISFIABLE\r\nv 1 -2 0\r\n')"
    box = SystemBlackBox([sys.executable, "-c", program, SystemBlackBox.Instance],
                         parsing_info=ParsingInfo.from_template("sat", "auto"))
    box.run("x", text=False)
    assert box.stdout == b"c lat\xe9\r\ns SATISFIABLE\r\nv 1 -2 0\r\n"
    assert (box.sat, box.model) == ("SATISFIABLE", [1, -2])
