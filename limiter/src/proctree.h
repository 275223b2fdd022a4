// Measures the tree of processes below the limiter through /proc.
#pragma once

#include <sys/types.h>

#include <vector>

namespace limiter {

struct TreeUsage {
    double cpu_seconds = 0;            // user plus system time, reaped processes included
    double user_seconds = 0;
    double system_seconds = 0;
    unsigned long long vsize_kib = 0;  // summed over the live processes
    unsigned long long rss_swap_kib = 0;
    std::vector<pid_t> live;           // descendants not yet reaped, zombies included
};

// Every descendant of this process counts: the limiter is the subreaper of
// its tree, so orphans stay below it. The time of processes that were already
// reaped comes from this process's own account of its children.
TreeUsage measure_tree();

}  // namespace limiter
