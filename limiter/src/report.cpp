#include "report.h"

#include <cstdio>

#include "options.h"

namespace limiter {

namespace {

std::string seconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

std::string format_report(const Report& report) {
    std::string text = "Command line:";
    for (const auto& word : report.command) text += " " + word;
    text += "\n";
    for (const auto& event : report.events) text += event + "\n";
    if (report.child_signal)
        text += "Child ended because it received signal " + std::to_string(*report.child_signal) + " (" +
                signal_name(*report.child_signal) + ")\n";
    if (report.child_status) text += "Child status: " + std::to_string(*report.child_status) + "\n";
    const double cpu = report.user_seconds + report.system_seconds;
    text += "Real time (s): " + seconds(report.wall_seconds) + "\n";
    text += "CPU time (s): " + seconds(cpu) + "\n";
    text += "CPU user time (s): " + seconds(report.user_seconds) + "\n";
    text += "CPU system time (s): " + seconds(report.system_seconds) + "\n";
    if (report.wall_seconds > 0) {
        char usage[64];
        std::snprintf(usage, sizeof usage, "%.2f", 100.0 * cpu / report.wall_seconds);
        text += std::string("CPU usage (%): ") + usage + "\n";
    }
    text += "Max. virtual memory (cumulated for all children) (KiB): " + std::to_string(report.peak_vsize_kib) + "\n";
    text += "Max. RSS+swap (cumulated for all children) (KiB): " + std::to_string(report.peak_rss_swap_kib) + "\n";
    return text;
}

}  // namespace limiter
