"""Solver objects release their plug-in instances."""
import os
import resource

import pytest

from brantel.solvers.sat import Cadical, CryptoMiniSat


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


@pytest.mark.slow
@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
@pytest.mark.parametrize("solver_type, count", [(Cadical, 100_000), (CryptoMiniSat, 20_000)])
def test_creating_and_freeing_solvers_keeps_memory_flat(solver_type, count):
    def churn(times):
        for _ in range(times):
            solver = solver_type(seed=1)
            solver.add_clause([1, -2])
            solver.solve([2])
            solver.model()

    churn(count // 10)
    before = resident_bytes()
    churn(count)
    assert resident_bytes() - before < 16 * 1024 * 1024
