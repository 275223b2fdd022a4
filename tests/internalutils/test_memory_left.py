"""The memory left is the least that the memory available, an address-space
limit and the memory limits of the process's control groups allow: inside
a group's limit the memory available shows the whole machine's, and the
kernel ends a process that goes past the limit."""
import doctest
import subprocess
import sys

import pytest

from brantel.internalutils import cgroups, memory
from brantel.internalutils.memory import memory_left_in

MB = 2 ** 20
MEMINFO = "MemTotal: 16000000 kB\nMemFree: 9000000 kB\nMemAvailable: 8388608 kB\n"
V1_MOUNT = "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
V2_MOUNT = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"
V1_JOB = "/sys/fs/cgroup/memory/slurm/job_7"
V2_JOB = "/sys/fs/cgroup/job"


def v1(limit, usage, folder=V1_JOB, **more):
    return {folder + "/memory.limit_in_bytes": str(limit) + "\n", folder + "/memory.usage_in_bytes": str(usage),
            **{folder + "/" + name: text for name, text in more.items()}}


def v2(limit, usage, folder=V2_JOB, **more):
    return {folder + "/memory.max": str(limit) + "\n", folder + "/memory.current": str(usage) + "\n",
            **{folder + "/" + name: text for name, text in more.items()}}


IN_V1_JOB = {"/proc/self/cgroup": "5:cpu,cpuacct:/slurm/job_7\n4:memory:/slurm/job_7\n1:name=systemd:/\n",
             "/proc/self/mountinfo": V1_MOUNT}
IN_V2_JOB = {"/proc/self/cgroup": "0::/job\n", "/proc/self/mountinfo": V2_MOUNT}


@pytest.mark.parametrize("files, left", [
    ({"/proc/meminfo": MEMINFO}, 8192 * MB),
    # The group's limit, less what the group uses already.
    ({**IN_V1_JOB, **v1(400 * MB, 150 * MB)}, 250 * MB),
    ({**IN_V2_JOB, **v2(400 * MB, 150 * MB)}, 250 * MB),
    # An ancestor's tighter limit binds its children.
    ({**IN_V1_JOB, **v1(400 * MB, 150 * MB), **v1(300 * MB, 200 * MB, folder="/sys/fs/cgroup/memory/slurm")},
     100 * MB),
    ({"/proc/self/cgroup": "0::/a/b\n", "/proc/self/mountinfo": V2_MOUNT, **v2("max", 10 * MB, "/sys/fs/cgroup/a/b"),
      **v2(300 * MB, 200 * MB, "/sys/fs/cgroup/a")}, 100 * MB),
    # Unless, in version 1, the ancestor does not count its children.
    ({**IN_V1_JOB, **v1(400 * MB, 150 * MB),
      **v1(300 * MB, 200 * MB, folder="/sys/fs/cgroup/memory/slurm", **{"memory.use_hierarchy": "0\n"})}, 250 * MB),
    # File pages the kernel reclaims before it ends anything are room.
    ({**IN_V1_JOB, **v1(400 * MB, 350 * MB, **{"memory.stat": "cache 1\ninactive_file 9\ntotal_inactive_file %d\n"
                                                                % (100 * MB)})}, 150 * MB),
    ({**IN_V2_JOB, **v2(400 * MB, 350 * MB, **{"memory.stat": "anon 1\ninactive_file %d\n" % (100 * MB)})},
     150 * MB),
    # A group past its limit leaves nothing.
    ({**IN_V2_JOB, **v2(400 * MB, 500 * MB)}, 0),
    # Limits that are none, or cannot be read or understood.
    ({**IN_V2_JOB, **v2("max", 150 * MB)}, None),
    ({**IN_V2_JOB, V2_JOB + "/memory.current": "1\n"}, None),
    ({**IN_V1_JOB, **v1("lots", 150 * MB)}, None),
    ({"/proc/self/cgroup": "4:memory:/slurm/job_7\n", **v1(400 * MB, 150 * MB)}, None),
    # The group of another hierarchy or outside what the mount shows.
    ({"/proc/self/cgroup": "4:memory:/slurm/job_7\n", "/proc/self/mountinfo": V1_MOUNT.replace("memory", "cpu"),
      **v1(400 * MB, 150 * MB, folder="/sys/fs/cgroup/cpu/slurm/job_7")}, None),
    ({"/proc/self/cgroup": "4:memory:/slurm/job_7\n",
      "/proc/self/mountinfo": V1_MOUNT.replace(" / /sys", " /docker/ab /sys"), **v1(400 * MB, 150 * MB)}, None),
    # A container shows its own group at the mount point.
    ({"/proc/self/cgroup": "0::/docker/ab\n",
      "/proc/self/mountinfo": V2_MOUNT.replace(" / /sys", " /docker/ab /sys"), **v2(400 * MB, 150 * MB, "/sys/fs/cgroup")},
     250 * MB),
    # A mount point with a blank, as the kernel escapes it.
    ({"/proc/self/cgroup": "0::/job\n", "/proc/self/mountinfo": V2_MOUNT.replace("/sys/fs/cgroup", "/c\\040g"),
      **v2(400 * MB, 150 * MB, "/c g/job")}, 250 * MB),
    # Every source at once: the least counts.
    ({"/proc/meminfo": MEMINFO, **IN_V1_JOB, **v1(400 * MB, 150 * MB)}, 250 * MB),
    ({"/proc/meminfo": MEMINFO.replace("8388608", "102400"), **IN_V1_JOB, **v1(400 * MB, 150 * MB)}, 100 * MB),
], ids=["memory available", "v1 group", "v2 group", "v1 ancestor", "v2 ancestor", "v1 ancestor not counting",
        "v1 reclaimable", "v2 reclaimable", "past the limit", "no limit", "limit unreadable", "limit not a number",
        "no mountinfo", "another hierarchy", "outside the mount", "container", "escaped mount point",
        "group below available", "available below group"])
def test_memory_left_is_the_least_that_the_files_allow(files, left):
    assert memory_left_in(files.get, None) == left


@pytest.mark.parametrize("limit, status, left", [
    (400 * MB, "Name: python\nVmPeak:  300000 kB\nVmSize:  204800 kB\n", 200 * MB),
    (100 * MB, "VmSize:  204800 kB\n", 0),
    # Unknown use leaves the limit unknown too.
    (600 * MB, None, 250 * MB),
])
def test_an_address_space_limit_counts_with_the_groups(limit, status, left):
    files = {**IN_V2_JOB, **v2(400 * MB, 150 * MB), "/proc/self/status": status}
    assert memory_left_in(files.get, limit) == left


def test_in_a_real_group_the_memory_left_is_its_room(cgroup_v1):
    enter = cgroup_v1("memory", {"memory.limit_in_bytes": str(300 * MB)})
    done = subprocess.run([sys.executable, "-c", "from brantel.internalutils.memory import memory_left\n"
                                                 "print(memory_left())"],
                          capture_output=True, text=True, timeout=60, preexec_fn=enter, check=True)
    # What the interpreter took to start is charged to the group.
    assert 250 * MB < int(done.stdout) < 300 * MB


@pytest.mark.parametrize("module", [cgroups, memory])
def test_docstring_examples_run(module):
    assert doctest.testmod(module).failed == 0
