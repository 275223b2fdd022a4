// Command line of the limiter.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace limiter {

struct Options {
    std::optional<double> cpu_limit;       // seconds of CPU time of the tree
    std::optional<double> wall_limit;      // seconds of wall-clock time
    std::optional<double> vsize_limit;     // MiB of virtual memory of the tree
    std::optional<double> rss_swap_limit;  // MiB of resident plus swapped memory
    double delay = 2.0;                    // seconds between the signal and SIGKILL
    int signal = 15;                       // SIGTERM
    bool timestamp = false;
    std::string watcher_path;              // the report file, empty for none
    std::vector<std::string> command;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws UsageError for a command line that cannot be run.
Options parse_options(int argc, char** argv);

// "SIGTERM", "TERM" or a number; -1 when unknown.
int signal_from_name(const std::string& name);
std::string signal_name(int signal);

extern const char* const usage_text;

}  // namespace limiter
