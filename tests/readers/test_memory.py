import gc
import tracemalloc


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
