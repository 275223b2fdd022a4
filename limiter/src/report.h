// The report of one run, written to the watcher file when the run is over.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace limiter {

struct Report {
    std::vector<std::string> command;
    std::vector<std::string> events;   // limits passed, signals received, start failure
    std::optional<int> child_status;   // unset when the command never started
    std::optional<int> child_signal;   // the signal that ended the command, if any
    double wall_seconds = 0;
    double user_seconds = 0;
    double system_seconds = 0;
    unsigned long long peak_vsize_kib = 0;
    unsigned long long peak_rss_swap_kib = 0;
};

std::string format_report(const Report& report);

}  // namespace limiter
