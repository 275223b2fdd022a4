import gc
import os
import subprocess
import sys
import tracemalloc

import pytest


def test_loads_that_succeed_or_fail_keep_no_memory(quellon, dimacs):
    body = "c note\n" + "1 -2 3 0\n" * 50
    loads = [
        (quellon.load_cnf, dimacs(body)),
        (quellon.load_cnf, dimacs(body + "1 x")),
        (quellon.load_wcnf, dimacs("p wcnf 3 1 9\n" + "2.5 1 -2 0\n9 3 0\n" * 25)),
        (quellon.load_wcnf, dimacs("p wcnf 3 1 9\n" + "2.5 1 -2 0\n" * 25 + "1e3 1 0")),
        (quellon.load_cnf, dimacs(body, "damaged.cnf.bz2")),
    ]

    def run():
        for _ in range(100):
            for load, path in loads:
                try:
                    load(path)
                except TypeError:
                    pass
        gc.collect()

    run()
    tracemalloc.start()
    try:
        run()
        before = tracemalloc.get_traced_memory()[0]
        run()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    # A leaked clause list per load would add hundreds of kilobytes here.
    assert after - before < 32 * 1024


OUT_OF_MEMORY_LOAD = """
import resource, sys
from brantel.formulas.loaders import load_cnf, load_wcnf
load = load_wcnf if sys.argv[1].endswith(".wcnf") else load_cnf
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (160 << 20), resource.RLIM_INFINITY))
try:
    load(sys.argv[1])
except MemoryError:
    print("MemoryError")
"""


# Under AddressSanitizer the process maps terabytes of shadow memory.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="no address-space limit under AddressSanitizer")
@pytest.mark.parametrize("name, header, clause", [
    ("big.cnf", "p cnf 3 3000000\n", "1 -2 3 0\n"),
    ("big.wcnf", "p wcnf 3 3000000 9\n", "2 1 -2 3 0\n"),
])
def test_a_load_beyond_the_memory_limit_raises_memory_error(tmp_path, name, header, clause):
    # Where the memory runs out varies from run to run: in the reader's own
    # storage, where the first exception of the thread made the C++ runtime
    # allocate its exception state (the process ended when that failed), or
    # in an interpreter list (reported as a reader error).
    path = tmp_path / name
    path.write_text(header + clause * 3000000)
    for _ in range(5):
        done = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY_LOAD, str(path)], capture_output=True,
                              text=True, timeout=60)
        assert (done.returncode, done.stdout, done.stderr) == (0, "MemoryError\n", "")
