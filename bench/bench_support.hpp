#pragma once

// Small helpers shared by the benchmarks.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Resident memory of one process, in MiB.
inline double process_rss_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024;
    return 0;
}

// Resident memory of every process in the process group, in MiB.
inline double group_rss_mib(pid_t group) {
    double kib = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long parent = 0, process_group = 0;
        fields >> state >> parent >> process_group;
        if (process_group != group) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmRSS:")) kib += std::strtod(line.c_str() + 6, nullptr);
    }
    return kib / 1024;
}

// Proportional set size summed over every process in the process group, in MiB: shared pages
// count once over the group, so the figure is what the group costs the machine.
inline double group_pss_mib(pid_t group) {
    double kib = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (::getpgid(static_cast<pid_t>(std::stol(name))) != group) continue;
        std::ifstream rollup(entry.path() / "smaps_rollup");
        for (std::string line; std::getline(rollup, line);)
            if (line.starts_with("Pss:")) kib += std::strtod(line.c_str() + 4, nullptr);
    }
    return kib / 1024;
}

} // namespace tavrin::bench
