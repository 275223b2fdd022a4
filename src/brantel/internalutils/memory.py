"""How much memory this process can still get, read from the system."""
import resource
from typing import Optional


def memory_left() -> Optional[int]:
    """Bytes this process can still allocate as far as the system tells:
    the memory the kernel reports available, or the room left under an
    address-space limit where that is less; None where neither is known."""
    left = []
    try:
        with open("/proc/meminfo") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    left.append(int(line.split()[1]) * 1024)
        limit = resource.getrlimit(resource.RLIMIT_AS)[0]
        if limit != resource.RLIM_INFINITY:
            with open("/proc/self/statm") as statm:
                used = int(statm.read().split()[0]) * resource.getpagesize()
            left.append(max(0, limit - used))
    except (OSError, ValueError, IndexError):
        pass
    return min(left) if left else None
