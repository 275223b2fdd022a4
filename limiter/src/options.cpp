#include "options.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>

namespace limiter {

const char* const usage_text =
    "usage: runsolver [options] command [arguments...]\n"
    "  -C, --cpu-limit SECONDS        CPU time limit of the whole process tree\n"
    "  -W, --wall-clock-limit SECONDS wall-clock time limit\n"
    "  -M, --mem-limit MIB            virtual memory limit of the whole process tree\n"
    "  --rss-swap-limit MIB           resident plus swapped memory limit\n"
    "  -d, --delay SECONDS            wait between the signal and SIGKILL (default 2)\n"
    "  --signal NAME                  signal sent when a limit is passed (default SIGTERM)\n"
    "  --timestamp                    stamp every output line with CPU/wall times,\n"
    "                                 standard error joined to standard output\n"
    "  -w, --watcher-data FILE        write the report of the run to FILE\n";

namespace {

struct SignalName {
    int number;
    const char* name;
};

const SignalName signal_names[] = {
    {SIGHUP, "SIGHUP"},     {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},
    {SIGILL, "SIGILL"},     {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},       {SIGKILL, "SIGKILL"},
    {SIGUSR1, "SIGUSR1"},   {SIGSEGV, "SIGSEGV"},     {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},   {SIGALRM, "SIGALRM"},     {SIGTERM, "SIGTERM"},
    {SIGCHLD, "SIGCHLD"},   {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"},
    {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},     {SIGTTOU, "SIGTTOU"},
    {SIGURG, "SIGURG"},     {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},   {SIGWINCH, "SIGWINCH"},
    {SIGIO, "SIGIO"},       {SIGPWR, "SIGPWR"},       {SIGSYS, "SIGSYS"},
};

double parse_amount(const std::string& option, const char* text) {
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0)
        throw UsageError("invalid value for " + option + ": " + text);
    return value;
}

}  // namespace

int signal_from_name(const std::string& name) {
    if (name.empty()) return -1;
    char* end = nullptr;
    long number = std::strtol(name.c_str(), &end, 10);
    if (*end == '\0') return (number > 0 && number < NSIG) ? static_cast<int>(number) : -1;
    std::string full = name.compare(0, 3, "SIG") == 0 ? name : "SIG" + name;
    for (const auto& entry : signal_names)
        if (full == entry.name) return entry.number;
    return -1;
}

std::string signal_name(int signal) {
    for (const auto& entry : signal_names)
        if (entry.number == signal) return entry.name;
    return "signal " + std::to_string(signal);
}

Options parse_options(int argc, char** argv) {
    Options options;
    int index = 1;
    auto value_of = [&](const std::string& option) -> const char* {
        if (index + 1 >= argc) throw UsageError("missing value for " + option);
        return argv[++index];
    };
    for (; index < argc; ++index) {
        std::string option = argv[index];
        if (option == "--") {
            ++index;
            break;
        }
        if (option.empty() || option[0] != '-') break;
        if (option == "-C" || option == "--cpu-limit") {
            options.cpu_limit = parse_amount(option, value_of(option));
        } else if (option == "-W" || option == "--wall-clock-limit") {
            options.wall_limit = parse_amount(option, value_of(option));
        } else if (option == "-M" || option == "--mem-limit") {
            options.vsize_limit = parse_amount(option, value_of(option));
        } else if (option == "--rss-swap-limit") {
            options.rss_swap_limit = parse_amount(option, value_of(option));
        } else if (option == "-d" || option == "--delay") {
            options.delay = parse_amount(option, value_of(option));
        } else if (option == "--signal") {
            const char* name = value_of(option);
            options.signal = signal_from_name(name);
            if (options.signal < 0) throw UsageError(std::string("unknown signal: ") + name);
        } else if (option == "--timestamp") {
            options.timestamp = true;
        } else if (option == "-w" || option == "--watcher-data") {
            options.watcher_path = value_of(option);
        } else {
            throw UsageError("unknown option: " + option);
        }
    }
    for (; index < argc; ++index) options.command.emplace_back(argv[index]);
    if (options.command.empty()) throw UsageError("no command to run");
    return options;
}

}  // namespace limiter
