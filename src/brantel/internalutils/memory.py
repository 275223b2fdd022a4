"""How much memory this process can still get, read from the system.

The least of what each source allows counts: the memory the kernel reports
available, the room under an address-space limit, and the room under the
memory limit of each control group the process is charged to. A group's
limit is not seen in the memory available, and a process past it is ended
by the kernel rather than refused an allocation."""
import resource
from typing import Optional

from brantel.internalutils.cgroups import Group, ReadText, process_groups, read_text


def memory_left() -> Optional[int]:
    """Bytes this process can still allocate as far as the system tells;
    None where no source is known.

    >>> memory_left() > 0
    True
    """
    limit = resource.getrlimit(resource.RLIMIT_AS)[0]
    return memory_left_in(read_text, None if limit == resource.RLIM_INFINITY else limit)


def memory_left_in(read: ReadText, address_space_limit: Optional[int]) -> Optional[int]:
    """Bytes left by the files that ``read`` gives the texts of (None for a
    file that cannot be read) and by ``address_space_limit``; a source
    that cannot be read or understood sets no limit.

    >>> files = {"/proc/meminfo": "MemTotal: 8000000 kB\\nMemAvailable: 4000000 kB\\n",
    ...          "/proc/self/cgroup": "0::/job\\n",
    ...          "/proc/self/mountinfo": "30 20 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\\n",
    ...          "/sys/fs/cgroup/job/memory.max": "314572800\\n",
    ...          "/sys/fs/cgroup/job/memory.current": "104857600\\n"}
    >>> memory_left_in(files.get, None) // 2 ** 20
    200
    """
    left = [room for room in [_available(read), _under_address_space_limit(read, address_space_limit)]
            if room is not None]
    for groups in process_groups("memory", read):
        for index, group in enumerate(groups):
            if index > 0 and group.version == 1 and group.read(read, "memory.use_hierarchy") == "0":
                # Its children are not charged to it, nor to its ancestors.
                break
            room = _group_room(read, group, min(left, default=None))
            if room is not None:
                left.append(room)
    return min(left, default=None)


def _field(text: Optional[str], name: str, scale: int = 1) -> Optional[int]:
    # The value of a "name value" or "name: value kB" line.
    for line in (text or "").splitlines():
        if line.startswith(name) and line[len(name):len(name) + 1] in (":", " ", "\t"):
            words = line[len(name) + 1:].split()
            try:
                return int(words[0]) * scale
            except (IndexError, ValueError):
                return None
    return None


def _available(read: ReadText) -> Optional[int]:
    return _field(read("/proc/meminfo"), "MemAvailable", 1024)


def _under_address_space_limit(read: ReadText, limit: Optional[int]) -> Optional[int]:
    if limit is None:
        return None
    used = _field(read("/proc/self/status"), "VmSize", 1024)
    return None if used is None else max(0, limit - used)


# Each version's files of a group's limit, of what the group uses, and of
# the statistics whose inactive file pages the kernel reclaims before it
# ends a process.
_GROUP_FILES = {1: ("memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"),
                2: ("memory.max", "memory.current", "inactive_file")}


def _group_room(read: ReadText, group: Group, least: Optional[int]) -> Optional[int]:
    # The room under the group's limit; where what it uses already leaves
    # `least` or more, its reclaimable pages are not looked at.
    limit_file, usage_file, reclaimable_field = _GROUP_FILES[group.version]
    try:
        limit = int(group.read(read, limit_file))
        usage = int(group.read(read, usage_file))
    except (TypeError, ValueError):
        # Absent where the group has no memory controller; "max" in
        # version 2 where it has no limit.
        return None
    if least is not None and limit - usage >= least:
        return limit - usage
    reclaimable = _field(group.read(read, "memory.stat"), reclaimable_field) or 0
    return max(0, limit - max(0, usage - reclaimable))
