import pytest

PIGEONS = """
import os
from brantel.solvers.sat import {kind}
solver = {kind}()
solver.trace_proof({path!r})
holes = 7
var = lambda pigeon, hole: pigeon * holes + hole + 1
solver.add_clauses([[var(p, h) for h in range(holes)] for p in range(holes + 1)])
solver.add_clauses([[-var(p, h), -var(q, h)] for h in range(holes)
                    for p in range(holes + 1) for q in range(p + 1, holes + 1)])
try:
    print(solver.solve())
except TypeError as error:
    print(error)
print(os.path.getsize({path!r}))
del solver
print(os.path.getsize({path!r}))
"""


@pytest.mark.parametrize("kind", ["Cadical", "Glucose41"])
def test_a_proof_cut_by_the_file_size_limit_fails_the_search(tmp_path, run_with_file_size_limit, kind):
    path = str(tmp_path / "proof")
    child = run_with_file_size_limit(PIGEONS.format(kind=kind, path=path), 20000)
    assert child.stdout.splitlines() == ["Could not write the proof file: " + path + " (File too large)",
                                         "20000", "20000"], child.stdout + child.stderr


@pytest.mark.parametrize("kind", ["Cadical", "Glucose41"])
def test_the_proof_is_whole_when_the_search_returns(tmp_path, run_with_file_size_limit, kind):
    path = str(tmp_path / "proof")
    answer, size_after_search, size_after_free = run_with_file_size_limit(
        PIGEONS.format(kind=kind, path=path), 2 ** 30).stdout.splitlines()
    assert answer == "False" and size_after_search == size_after_free
