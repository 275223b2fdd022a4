"""A scenario folder is the same, byte for byte, whichever process wrote it:
no order in its files may come from the hashes of strings, which differ
from one process to the next."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent(
    """
    import sys
    from brantel.blackbox import ExecutionConstraints, RunSolver
    from brantel.tuning import Bool, Categorical, Choice, Dict, Int, Real, ac
    from brantel.tuning.configurators.gga import GGAScenario
    from brantel.tuning.configurators.smac import SMACScenario


    @ac
    def task(instance, seed, mode: Categorical("print", "spin", "zz", "aa", default="print"), level: Int(0, 9, 3)):
        return level


    @ac
    def other(gamma: Categorical("x", "y", "w", default="y"), flag: Bool(False),
              policy: Choice(Int(1, 5, 1), Dict({"zmargin": Int(0, 100, 10), "astab": Bool(True),
                                                 "mid": Choice(Real(0.1, 0.9, 0.2), Categorical("q", "p", default="p"),
                                                               default=Real(0.1, 0.9, 0.2))}),
                             default=Int(1, 5, 1)) = Int(1, 5, 1)):
        return 0


    if __name__ == "__main__":
        form, instances, folder = sys.argv[1:]
        limits = ExecutionConstraints(RunSolver(), s_cpu_time=1.0, s_wall_time=10)
        task_of = dict(global_cfg=[other], data_kwarg="instance", seed_kwarg="seed", input_data=instances + "/*.cnf")
        if form == "smac":
            scenario = SMACScenario(task, limits, "runtime", runcount_limit=50, **task_of)
        else:
            scenario = GGAScenario(task, limits, "runtime", 1, 0, 100, **task_of)
        scenario.generate_scenario(folder, log=False)
    """
)


@pytest.mark.parametrize("form", ["smac", "gga"])
def test_a_scenario_folder_is_the_same_under_any_hash_seed(tmp_path, form):
    (tmp_path / "tune.py").write_text(SCRIPT)
    (tmp_path / "data").mkdir()
    for name in ("u2.cnf", "u1.cnf", "u10.cnf"):
        (tmp_path / "data" / name).write_text("p cnf 1 1\n1 0\n")
    folder = tmp_path / "scenario"
    written = []
    for hash_seed in (0, 1):
        done = subprocess.run([sys.executable, "tune.py", form, str(tmp_path / "data"), str(folder)], cwd=tmp_path,
                              capture_output=True, text=True, timeout=120,
                              env={**os.environ, "PYTHONHASHSEED": str(hash_seed)})
        assert done.returncode == 0, done.stderr
        written.append({path.name: path.read_bytes() for path in sorted(folder.iterdir())})
        shutil.rmtree(folder)
    assert len(written[0]) >= 6 and written[1] == written[0]
