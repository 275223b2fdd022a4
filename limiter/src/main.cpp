// A resource limiter: runs a command, holds its whole process tree to CPU
// time, wall-clock time and memory limits, and reports on the run.
#include <cstdio>

#include "options.h"
#include "supervisor.h"

int main(int argc, char** argv) {
    limiter::Options options;
    try {
        options = limiter::parse_options(argc, argv);
    } catch (const limiter::UsageError& error) {
        std::fprintf(stderr, "runsolver: %s\n%s", error.what(), limiter::usage_text);
        return 2;
    }
    return limiter::supervise(options);
}
