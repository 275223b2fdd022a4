"""The folders of the control groups this process is in, as
/proc/self/cgroup and /proc/self/mountinfo name them.

SLURM and docker set a job's memory and CPU limits in these groups, not in
the limits of the process itself, and a limit set in a group's ancestor
binds its children too."""
import re
from typing import Callable, List, NamedTuple, Optional

ReadText = Callable[[str], Optional[str]]


def read_text(path: str) -> Optional[str]:
    """The text of the file at ``path``, or None where it cannot be read.

    >>> read_text("/proc/self/cgroup") is not None, read_text("/no/such/file")
    (True, None)
    """
    # Unbuffered: the room checks read a dozen of these small files each
    # time, and a text stream's set-up took half of that.
    try:
        with open(path, "rb", buffering=0) as file:
            return file.read().decode()
    except (OSError, UnicodeDecodeError):
        return None


class Group(NamedTuple):
    """A control group's folder and the version of its hierarchy (1 or 2)."""

    folder: str
    version: int

    def read(self, read: ReadText, name: str) -> Optional[str]:
        """The text of the group's file ``name``, stripped.

        >>> Group("/sys/fs/cgroup/job", 2).read({"/sys/fs/cgroup/job/cpu.max": "max 100000\\n"}.get, "cpu.max")
        'max 100000'
        """
        text = read(self.folder.rstrip("/") + "/" + name)
        return None if text is None else text.strip()


def _unescaped(field: str) -> str:
    # The kernel writes a blank, a tab, a newline and a backslash in a
    # mount point as an octal escape.
    return re.sub(r"\\([0-7]{3})", lambda escape: chr(int(escape.group(1), 8)), field)


def _mounts(mountinfo: str, controller: str):
    """(version, root within the hierarchy, mount point) of each mount of a
    hierarchy that ``controller`` is in; a version 2 hierarchy may hold
    any controller."""
    for line in mountinfo.splitlines():
        fields = line.split()
        if "-" not in fields[6:]:
            continue
        separator = fields.index("-", 6)
        described = fields[separator + 1:]
        if len(described) < 3:
            continue
        filesystem, options = described[0], described[2].split(",")
        if filesystem == "cgroup2":
            yield 2, _unescaped(fields[3]), _unescaped(fields[4])
        elif filesystem == "cgroup" and controller in options:
            yield 1, _unescaped(fields[3]), _unescaped(fields[4])


def _memberships(cgroup: str, controller: str):
    """(version, path) of each group /proc/self/cgroup puts the process in
    whose hierarchy may hold ``controller``."""
    for line in cgroup.splitlines():
        fields = line.split(":", 2)
        if len(fields) != 3:
            continue
        hierarchy, controllers, path = fields
        if hierarchy == "0" and controllers == "":
            yield 2, path
        elif controller in controllers.split(","):
            yield 1, path


def _below(path: str, root: str) -> Optional[str]:
    # The part of `path` below the mount's root, or None where it lies
    # outside what the mount shows.
    if root == "/":
        return path
    if path == root or path.startswith(root.rstrip("/") + "/"):
        return path[len(root.rstrip("/")):]
    return None


def process_groups(controller: str, read: ReadText) -> List[List[Group]]:
    """For each hierarchy of the process's groups that may hold
    ``controller``, its own group's folder followed by those of its
    ancestors up to the top that the mount shows; files that cannot be
    read show none.

    >>> files = {"/proc/self/cgroup": "4:memory:/job/step\\n0::/job\\n",
    ...          "/proc/self/mountinfo": "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\\n"
    ...                                  "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\\n"}
    >>> for groups in process_groups("memory", files.get):
    ...     print([(group.folder, group.version) for group in groups])
    [('/sys/fs/cgroup/memory/job/step', 1), ('/sys/fs/cgroup/memory/job', 1), ('/sys/fs/cgroup/memory', 1)]
    [('/sys/fs/cgroup/unified/job', 2), ('/sys/fs/cgroup/unified', 2)]
    """
    cgroup, mountinfo = read("/proc/self/cgroup"), read("/proc/self/mountinfo")
    if cgroup is None or mountinfo is None:
        return []
    mounts = list(_mounts(mountinfo, controller))
    hierarchies = []
    for version, path in _memberships(cgroup, controller):
        for mount_version, root, mount_point in mounts:
            below = _below(path, root) if mount_version == version else None
            if below is not None:
                hierarchies.append(_with_ancestors(mount_point, below, version))
                break
    return hierarchies


def _with_ancestors(mount_point: str, below: str, version: int) -> List[Group]:
    parts = [part for part in below.split("/") if part]
    return [Group("/".join([mount_point.rstrip("/")] + parts[:depth]) or "/", version)
            for depth in range(len(parts), -1, -1)]
