"""The cores a process can keep busy: its affinity mask, or the whole cores
of a CPU quota of its control groups where that is fewer."""
import doctest
import subprocess
import sys

import pytest

from brantel.internalutils import cores
from brantel.internalutils.cores import usable_cores_in

V1 = {"/proc/self/cgroup": "3:cpuset:/\n2:cpu,cpuacct:/slurm/job_7\n",
      "/proc/self/mountinfo": "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"}
V1_JOB = "/sys/fs/cgroup/cpu,cpuacct/slurm/job_7/"
V2 = {"/proc/self/cgroup": "0::/docker/ab\n",
      "/proc/self/mountinfo": "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"}
V2_JOB = "/sys/fs/cgroup/docker/ab/"


@pytest.mark.parametrize("files, usable", [
    ({}, 15),
    ({**V1, V1_JOB + "cpu.cfs_quota_us": "200000\n", V1_JOB + "cpu.cfs_period_us": "100000\n"}, 2),
    ({**V2, V2_JOB + "cpu.max": "200000 100000\n"}, 2),
    # Rounded down, at least one.
    ({**V2, V2_JOB + "cpu.max": "250000 100000\n"}, 2),
    ({**V2, V2_JOB + "cpu.max": "50000 100000\n"}, 1),
    # An ancestor's quota binds its children.
    ({**V2, V2_JOB + "cpu.max": "max 100000\n", "/sys/fs/cgroup/docker/cpu.max": "300000 100000\n"}, 3),
    ({**V1, V1_JOB + "cpu.cfs_quota_us": "-1\n", V1_JOB + "cpu.cfs_period_us": "100000\n",
      "/sys/fs/cgroup/cpu,cpuacct/slurm/cpu.cfs_quota_us": "400000\n",
      "/sys/fs/cgroup/cpu,cpuacct/slurm/cpu.cfs_period_us": "100000\n"}, 4),
    # A quota above the mask leaves the mask.
    ({**V2, V2_JOB + "cpu.max": "3200000 100000\n"}, 15),
    # Files that say no quota, or cannot be understood.
    ({**V1, V1_JOB + "cpu.cfs_quota_us": "200000\n"}, 15),
    ({**V2, V2_JOB + "cpu.max": "\n"}, 15),
    ({**V2, V2_JOB + "cpu.max": "half 100000\n"}, 15),
    ({**V2, V2_JOB + "cpu.max": "200000 0\n"}, 15),
], ids=["no groups", "v1 quota", "v2 quota", "rounded down", "at least one", "v2 ancestor", "v1 ancestor",
        "quota above the mask", "no period", "empty", "not a number", "zero period"])
def test_usable_cores_are_the_mask_or_the_least_quota(files, usable):
    assert usable_cores_in(files.get, 15) == usable


def test_under_a_real_quota_the_usable_cores_are_the_quota(cgroup_v1):
    enter = cgroup_v1("cpu", {"cpu.cfs_period_us": "100000", "cpu.cfs_quota_us": "200000"})
    done = subprocess.run([sys.executable, "-c", "from brantel.internalutils.cores import usable_cores\n"
                                                 "print(usable_cores())"],
                          capture_output=True, text=True, timeout=60, preexec_fn=enter, check=True)
    assert done.stdout == "2\n"


def test_docstring_examples_run():
    assert doctest.testmod(cores).failed == 0
