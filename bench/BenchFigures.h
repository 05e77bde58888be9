#pragma once

// Figures every benchmark program reads about itself: its age, its peak
// resident set, the median of a series; and the start of every frame on the
// system's monotonic clock, which a driver running several programs in turns
// sets against its own record of whose turn it was.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

// Seconds since the kernel started this process (its start time is kept in
// clock ticks since boot).
inline double processAge()
{
    std::ifstream stat("/proc/self/stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream fields(text.substr(text.rfind(')') + 1)); // the name may hold blanks
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec + now.tv_nsec / 1e9 - std::strtod(field.c_str(), nullptr) / sysconf(_SC_CLK_TCK);
}

inline long peakResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

inline double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Writes the start of every frame, one per line, in seconds of the monotonic
// clock. times: the frames' starts on the program's own clock, whose reading
// now is elapsedNow.
inline bool writeFrameLog(const std::string& file, const std::vector<double>& times, double elapsedNow)
{
    const double offset = monotonicSeconds() - elapsedNow;
    std::FILE* log = std::fopen(file.c_str(), "w");
    if (!log) {
        return false;
    }
    for (const double time : times) {
        std::fprintf(log, "%.6f\n", offset + time);
    }
    return std::fclose(log) == 0;
}

// SIGTERM ends a baseline's frame loop as its last frame would, so that it
// still writes its report.
inline std::atomic<bool>& stopFlag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

inline void stopOnTerm()
{
    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
    stopFlag(); // constructed before any signal can come
    std::signal(SIGTERM, [](int) { stopFlag() = true; });
}

inline bool stopRequested()
{
    return stopFlag();
}

inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

} // namespace bench
