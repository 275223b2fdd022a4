"""Two generations of one scenario folder at the same moment (a tuning script
started twice): one makes the folder, the other is refused and leaves it alone."""
import os

import pytest

from brantel.tuning import Int, ac
from brantel.tuning.configurators.smac import SMACScenario

FILES = ["instances.txt", "miravel.json", "miravel.pkl", "params.pcs", "python_gavrel.py", "scenario.txt",
         "wrapper.sh"]


@ac
def solve(instance, depth: Int(1, 10, 4)):
    return depth


def test_a_folder_made_by_another_generation_meanwhile_is_refused_and_kept(tmp_path, monkeypatch,
                                                                          runsolver_constraints):
    folder = tmp_path / "scenario"

    def scenario():
        return SMACScenario(solve, runsolver_constraints(s_wall_time=5), "runtime", data_kwarg="instance",
                            input_data=["i1.cnf"])

    make_folder = os.makedirs

    def other_generation_first(path, *args, **kwargs):
        # The other call makes and fills the folder after this call found
        # it missing, just before this call makes it.
        monkeypatch.setattr(os, "makedirs", make_folder)
        scenario().generate_scenario(str(folder), log=False)
        make_folder(path, *args, **kwargs)

    monkeypatch.setattr(os, "makedirs", other_generation_first)
    with pytest.raises(ValueError, match="^Directory or File " + str(folder) + " already exists$"):
        scenario().generate_scenario(str(folder), log=False)

    assert sorted(os.listdir(folder)) == FILES
    assert (folder / "instances.txt").read_text() == "i1.cnf\n"
