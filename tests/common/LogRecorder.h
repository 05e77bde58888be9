#pragma once

// Keeps every record the framework logger delivers while it is registered,
// from any thread, so tests can check what the operator would read.

#include <tessar/logging/Logger.h>

#include <mutex>
#include <string>
#include <vector>

namespace shelltest {

struct LogRecord {
    std::string category;
    tessar::logging::_Level level;
    std::string file;
    int line;
    std::string message;
};

class LogRecorder : public tessar::logging::LogListener {
public:
    // Registers itself with the logger for its whole life.
    LogRecorder() { tessar::logging::Logger::instance()->addListener(this); }
    ~LogRecorder() override { tessar::logging::Logger::instance()->removeListener(this); }

    void log(const std::string& category, tessar::logging::_Level level, const std::string& file,
             int line, const std::string& message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        kept.push_back(LogRecord{category, level, file, line, message});
    }

    std::vector<LogRecord> records() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return kept;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        kept.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<LogRecord> kept;
};

} // namespace shelltest
