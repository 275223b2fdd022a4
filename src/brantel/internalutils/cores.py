"""How many processor cores this process can keep busy at once.

A job's cores are limited by its affinity mask (a cpuset) or by a CPU quota
of its control group, as `docker --cpus` and SLURM set it: under a quota of
two cores, fifteen runs side by side each get a fraction of a core, and
their measured times say little about the solvers."""
import os
from typing import Optional

from brantel.internalutils.cgroups import Group, ReadText, process_groups, read_text


def usable_cores() -> int:
    """The cores of the affinity mask, fewer where a CPU quota allows less.

    >>> usable_cores() >= 1
    True
    """
    return usable_cores_in(read_text, len(os.sched_getaffinity(0)))


def usable_cores_in(read: ReadText, affinity: int) -> int:
    """The ``affinity`` cores, or the whole cores of the least CPU quota of
    the process's groups and their ancestors where that is fewer, at
    least 1; the files that ``read`` gives the texts of (None for a file
    that cannot be read) tell the quotas.

    >>> files = {"/proc/self/cgroup": "0::/job\\n",
    ...          "/proc/self/mountinfo": "30 20 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\\n",
    ...          "/sys/fs/cgroup/job/cpu.max": "250000 100000\\n"}
    >>> usable_cores_in(files.get, 15)
    2
    """
    cores = affinity
    for groups in process_groups("cpu", read):
        for group in groups:
            quota = _whole_cores_of_quota(read, group)
            if quota is not None:
                cores = min(cores, max(1, quota))
    return cores


def _whole_cores_of_quota(read: ReadText, group: Group) -> Optional[int]:
    # The whole cores of the group's quota; None where it sets none or its
    # files cannot be read.
    try:
        if group.version == 1:
            quota, period = int(group.read(read, "cpu.cfs_quota_us")), int(group.read(read, "cpu.cfs_period_us"))
        else:
            quota_text, period_text = group.read(read, "cpu.max").split()
            if quota_text == "max":
                return None
            quota, period = int(quota_text), int(period_text)
    except (AttributeError, TypeError, ValueError):
        return None
    # A quota of -1 is none in version 1.
    return quota // period if quota > 0 and period > 0 else None
