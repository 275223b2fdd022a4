#include "supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "proctree.h"
#include "report.h"

namespace limiter {

namespace {

// How often the tree is measured; each measurement reads /proc, so this is
// the price the command pays for being watched.
constexpr double sample_interval = 0.1;
// Output stamps reuse a measurement this recent instead of reading /proc again.
constexpr double stamp_staleness = 0.02;

const int forwarded_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

volatile sig_atomic_t received_signal = 0;

void remember_signal(int signal) { received_signal = signal; }
void wake_up(int) {}

double monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // nobody reads any more; the run goes on without its output
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void install_handlers(sigset_t& previous_mask) {
    sigset_t blocked;
    sigemptyset(&blocked);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = remember_signal;
    for (int signal : forwarded_signals) {
        sigaction(signal, &action, nullptr);
        sigaddset(&blocked, signal);
    }
    action.sa_handler = wake_up;
    sigaction(SIGCHLD, &action, nullptr);
    sigaddset(&blocked, SIGCHLD);
    signal(SIGPIPE, SIG_IGN);
    // Signals stay blocked except while waiting in ppoll, so none is missed
    // between a check and the wait.
    sigprocmask(SIG_BLOCK, &blocked, &previous_mask);
}

[[noreturn]] void start_command(const Options& options, const sigset_t& mask, int output_fd, int error_fd,
                                pid_t parent) {
    for (int signal : forwarded_signals) std::signal(signal, SIG_DFL);
    std::signal(SIGCHLD, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    if (output_fd >= 0) {
        dup2(output_fd, STDOUT_FILENO);
        dup2(output_fd, STDERR_FILENO);
        close(output_fd);
    }
    std::vector<char*> argv;
    for (const auto& word : options.command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    int error = errno;
    write_all(error_fd, reinterpret_cast<const char*>(&error), sizeof error);
    _exit(127);
}

class Supervision {
public:
    Supervision(const Options& options, pid_t child, int output_fd)
        : options_(options), child_(child), output_fd_(output_fd), start_(monotonic_now()) {}

    void run(const sigset_t& wait_mask) {
        double next_sample = start_;
        while (true) {
            reap();
            const double now = monotonic_now();
            if (now >= next_sample || child_done_) {
                measure(now);
                next_sample = now + sample_interval;
                if (!terminating_) check_limits(now);
            }
            if (received_signal != 0 && !terminating_) {
                int signal = received_signal;
                report_.events.push_back("Received signal " + std::to_string(signal) + " (" + signal_name(signal) +
                                         ")");
                terminate(signal, now);
            }
            received_signal = 0;
            if (child_done_ && !usage_.live.empty() && !terminating_) terminate(options_.signal, now);
            if (terminating_ && !killed_ && now >= kill_at_) {
                signal_tree(SIGKILL);
                killed_ = true;
            }
            if (child_done_ && usage_.live.empty() && output_fd_ < 0) break;

            double wake_at = next_sample;
            if (terminating_ && !killed_) wake_at = std::min(wake_at, kill_at_);
            wait_for_events(std::max(0.0, wake_at - now), wait_mask);
        }
        finish();
    }

    const Report& report() const { return report_; }
    int exit_status() const { return report_.child_status.value_or(127); }

private:
    void reap() {
        int status = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            if (pid != child_) continue;
            child_done_ = true;
            if (WIFEXITED(status)) {
                report_.child_status = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                report_.child_signal = WTERMSIG(status);
                report_.child_status = 128 + WTERMSIG(status);
            }
        }
    }

    void measure(double now) {
        usage_ = measure_tree();
        measured_at_ = now;
        report_.peak_vsize_kib = std::max(report_.peak_vsize_kib, usage_.vsize_kib);
        report_.peak_rss_swap_kib = std::max(report_.peak_rss_swap_kib, usage_.rss_swap_kib);
    }

    std::string consequence() const {
        std::string text = "sending " + signal_name(options_.signal);
        if (options_.signal != SIGKILL) {
            char delay[32];
            std::snprintf(delay, sizeof delay, "%g", options_.delay);
            text += std::string(" to the process tree, then SIGKILL after ") + delay + " s";
        }
        return text;
    }

    void check_limits(double now) {
        std::string exceeded;
        if (options_.cpu_limit && usage_.cpu_seconds > *options_.cpu_limit) {
            exceeded = "Maximum CPU time exceeded: " + consequence();
        } else if (options_.wall_limit && now - start_ > *options_.wall_limit) {
            exceeded = "Maximum wall clock time exceeded: " + consequence();
        } else if (options_.vsize_limit && usage_.vsize_kib > *options_.vsize_limit * 1024) {
            exceeded = "Maximum VSize exceeded: " + std::to_string(usage_.vsize_kib) + " KiB (limit " +
                       std::to_string(static_cast<unsigned long long>(*options_.vsize_limit * 1024)) +
                       " KiB): " + consequence();
        } else if (options_.rss_swap_limit && usage_.rss_swap_kib > *options_.rss_swap_limit * 1024) {
            exceeded = "Maximum RSS+swap exceeded: " + std::to_string(usage_.rss_swap_kib) + " KiB (limit " +
                       std::to_string(static_cast<unsigned long long>(*options_.rss_swap_limit * 1024)) +
                       " KiB): " + consequence();
        }
        if (exceeded.empty()) return;
        report_.events.push_back(exceeded);
        terminate(options_.signal, now);
    }

    void terminate(int signal, double now) {
        terminating_ = true;
        kill_at_ = now + options_.delay;
        signal_tree(signal);
        if (signal == SIGKILL) killed_ = true;
    }

    void signal_tree(int signal) {
        if (!child_done_) kill(-child_, signal);
        // Processes that left the command's group are still in the tree.
        for (pid_t pid : measure_tree().live) kill(pid, signal);
    }

    void wait_for_events(double timeout, const sigset_t& wait_mask) {
        pollfd output{output_fd_, POLLIN, 0};
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(timeout);
        wait.tv_nsec = static_cast<long>((timeout - static_cast<double>(wait.tv_sec)) * 1e9);
        int ready = ppoll(&output, output_fd_ >= 0 ? 1 : 0, &wait, &wait_mask);
        if (ready > 0 && (output.revents & (POLLIN | POLLHUP | POLLERR))) relay_output();
    }

    void relay_output() {
        char buffer[65536];
        ssize_t size = read(output_fd_, buffer, sizeof buffer);
        if (size < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (size <= 0) {
            close(output_fd_);
            output_fd_ = -1;
            return;
        }
        const double now = monotonic_now();
        if (now - measured_at_ > stamp_staleness) measure(now);
        char stamp[64];
        int stamp_size = std::snprintf(stamp, sizeof stamp, "%.2f/%.2f\t", usage_.cpu_seconds, now - start_);
        const char* data = buffer;
        const char* end = buffer + size;
        while (data < end) {
            if (at_line_start_) write_all(STDOUT_FILENO, stamp, static_cast<size_t>(stamp_size));
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
            const char* stop = newline ? newline + 1 : end;
            write_all(STDOUT_FILENO, data, static_cast<size_t>(stop - data));
            at_line_start_ = newline != nullptr;
            data = stop;
        }
    }

    void finish() {
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        report_.user_seconds = children.ru_utime.tv_sec + children.ru_utime.tv_usec / 1e6;
        report_.system_seconds = children.ru_stime.tv_sec + children.ru_stime.tv_usec / 1e6;
        report_.wall_seconds = monotonic_now() - start_;
        report_.command = options_.command;
    }

    const Options& options_;
    const pid_t child_;
    int output_fd_;
    const double start_;
    Report report_;
    TreeUsage usage_;
    double measured_at_ = -1;
    bool child_done_ = false;
    bool terminating_ = false;
    bool killed_ = false;
    double kill_at_ = 0;
    bool at_line_start_ = true;
};

bool open_report(const Options& options, int& report_fd) {
    report_fd = -1;
    if (options.watcher_path.empty()) return true;
    report_fd = open(options.watcher_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (report_fd >= 0) return true;
    std::fprintf(stderr, "runsolver: cannot open the report file %s: %s\n", options.watcher_path.c_str(),
                 std::strerror(errno));
    return false;
}

void write_report(int report_fd, const Report& report) {
    if (report_fd < 0) return;
    const std::string text = format_report(report);
    write_all(report_fd, text.data(), text.size());
    close(report_fd);
}

}  // namespace

int supervise(const Options& options) {
    int report_fd;
    if (!open_report(options, report_fd)) return 2;

    // The limiter adopts every orphan of the command, so nothing escapes the
    // measurement or outlives the run.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t previous_mask;
    install_handlers(previous_mask);

    int output_pipe[2] = {-1, -1};
    if (options.timestamp && pipe2(output_pipe, O_CLOEXEC) != 0) {
        std::perror("runsolver: pipe");
        return 2;
    }
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) {
        std::perror("runsolver: pipe");
        return 2;
    }

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("runsolver: fork");
        return 2;
    }
    if (child == 0) start_command(options, previous_mask, output_pipe[1], error_pipe[1], parent);
    setpgid(child, child);
    if (output_pipe[1] >= 0) close(output_pipe[1]);
    close(error_pipe[1]);

    int start_error = 0;
    ssize_t got;
    do {
        got = read(error_pipe[0], &start_error, sizeof start_error);
    } while (got < 0 && errno == EINTR);
    close(error_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof start_error)) {
        waitpid(child, nullptr, 0);
        if (output_pipe[0] >= 0) close(output_pipe[0]);
        Report report;
        report.command = options.command;
        report.events.push_back("Failed to start the command: " + std::string(std::strerror(start_error)));
        write_report(report_fd, report);
        std::fprintf(stderr, "runsolver: cannot run %s: %s\n", options.command[0].c_str(), std::strerror(start_error));
        return 127;
    }

    Supervision supervision(options, child, output_pipe[0]);
    supervision.run(previous_mask);
    write_report(report_fd, supervision.report());
    return supervision.exit_status();
}

}  // namespace limiter
