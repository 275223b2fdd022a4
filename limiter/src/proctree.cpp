#include "proctree.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

namespace limiter {

namespace {

struct ProcessStat {
    pid_t pid = 0;
    pid_t ppid = 0;
    char state = '?';
    double user = 0, system = 0, children_user = 0, children_system = 0;
    unsigned long long vsize_bytes = 0;
    long long rss_pages = 0;
};

bool read_stat(pid_t pid, ProcessStat& stat) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    if (!std::getline(file, content)) return false;
    // The command name stands in parentheses and may hold any character,
    // so the fields are counted from its last closing parenthesis.
    auto close = content.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(content.substr(close + 1));
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    long long skipped;
    fields >> stat.state >> stat.ppid;
    for (int field = 5; field <= 13; ++field) fields >> skipped;  // pgrp .. cmajflt
    unsigned long long utime, stime;
    long long cutime, cstime;
    fields >> utime >> stime >> cutime >> cstime;
    for (int field = 18; field <= 22; ++field) fields >> skipped;  // priority .. starttime
    fields >> stat.vsize_bytes >> stat.rss_pages;
    if (!fields) return false;
    stat.pid = pid;
    stat.user = utime / ticks;
    stat.system = stime / ticks;
    stat.children_user = cutime / ticks;
    stat.children_system = cstime / ticks;
    return true;
}

unsigned long long swap_kib(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line))
        if (line.compare(0, 7, "VmSwap:") == 0) return std::strtoull(line.c_str() + 7, nullptr, 10);
    return 0;
}

std::unordered_map<pid_t, ProcessStat> all_processes() {
    std::unordered_map<pid_t, ProcessStat> processes;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return processes;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        ProcessStat stat;
        if (read_stat(static_cast<pid_t>(pid), stat)) processes.emplace(stat.pid, stat);
    }
    closedir(proc);
    return processes;
}

bool descends_from(pid_t pid, pid_t ancestor, const std::unordered_map<pid_t, ProcessStat>& processes) {
    for (int depth = 0; depth < 4096 && pid > 1; ++depth) {
        auto found = processes.find(pid);
        if (found == processes.end()) return false;
        pid = found->second.ppid;
        if (pid == ancestor) return true;
    }
    return false;
}

}  // namespace

TreeUsage measure_tree() {
    TreeUsage usage;
    rusage reaped{};
    getrusage(RUSAGE_CHILDREN, &reaped);
    usage.user_seconds = reaped.ru_utime.tv_sec + reaped.ru_utime.tv_usec / 1e6;
    usage.system_seconds = reaped.ru_stime.tv_sec + reaped.ru_stime.tv_usec / 1e6;

    static const long page_kib = sysconf(_SC_PAGESIZE) / 1024;
    const pid_t self = getpid();
    const auto processes = all_processes();
    for (const auto& [pid, stat] : processes) {
        if (!descends_from(pid, self, processes)) continue;
        usage.live.push_back(pid);
        usage.user_seconds += stat.user + stat.children_user;
        usage.system_seconds += stat.system + stat.children_system;
        if (stat.state == 'Z') continue;
        usage.vsize_kib += stat.vsize_bytes / 1024;
        usage.rss_swap_kib += static_cast<unsigned long long>(stat.rss_pages) * page_kib + swap_kib(pid);
    }
    usage.cpu_seconds = usage.user_seconds + usage.system_seconds;
    return usage;
}

}  // namespace limiter
