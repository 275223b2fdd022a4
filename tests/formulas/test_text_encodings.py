"""Formula files are UTF-8 whatever the locale of the interpreter that
writes or reads them."""
import json
import os
import subprocess
import sys

import pytest

# An interpreter whose locale encoding is ASCII, as under LANG=C without the
# UTF-8 mode; a Latin-1 locale differs from UTF-8 in the same places.
ASCII_LOCALE = dict(os.environ, LC_ALL="C", PYTHONUTF8="0")
COMMENTS = ["Universit\u00e9 de Montr\u00e9al", "\u03a9 \u2264 \u221e", "nul \x00 byte"]

ROUND_TRIP = r"""
import json, locale, sys
from brantel.formulas import CNF, QCNF, WCNF
from brantel.formulas.loaders import load_cnf, load_qcnf, load_wcnf

comments = json.loads(sys.argv[1])
folder = sys.argv[2]
cnf, wcnf, qcnf = CNF(), WCNF(), QCNF()
cnf.add_clause([1, -2])
wcnf.add_clause([1, -2], weight=3)
qcnf.append_quant_set("e", [1, 2])
qcnf.add_clause([1, -2])
read = {}
for name, formula, load in (("cnf", cnf, load_cnf), ("wcnf", wcnf, load_wcnf), ("qcnf", qcnf, load_qcnf)):
    formula.add_comment(comments)
    path = folder + "/formula." + name
    formula.write_dimacs_file(path)
    read[name] = load(path).header()
print(json.dumps({"encoding": locale.getpreferredencoding(False), "read": read}))
"""


@pytest.mark.parametrize("environment", [ASCII_LOCALE, dict(os.environ)], ids=["ascii locale", "as set"])
def test_comments_are_written_and_read_back_as_utf8(tmp_path, environment):
    done = subprocess.run([sys.executable, "-X", "utf8=0", "-c", ROUND_TRIP, json.dumps(COMMENTS), str(tmp_path)],
                          env=environment, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    if environment is ASCII_LOCALE:
        assert result["encoding"] in ("ANSI_X3.4-1968", "ascii", "US-ASCII")
    assert result["read"] == {"cnf": COMMENTS, "wcnf": COMMENTS, "qcnf": COMMENTS}
    for name in ("cnf", "wcnf", "qcnf"):
        assert (tmp_path / ("formula." + name)).read_bytes().startswith(
            b"c Universit\xc3\xa9 de Montr\xc3\xa9al\nc \xce\xa9 \xe2\x89\xa4 \xe2\x88\x9e\nc nul \x00 byte\n")

