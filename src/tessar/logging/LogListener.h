#pragma once

#include <string>

namespace tessar {
namespace logging {

// Log levels; the values are log4cpp's priorities.
enum _Level {
    FATAL = 0,
    ALERT = 100,
    CRIT = 200,
    ERROR = 300,
    WARN = 400,
    NOTICE = 500,
    INFO = 600,
    DEBUG = 700,
    NOTSET = 800
};

// Receives every record the logger writes, on the thread that logged it.
class LogListener {
public:
    virtual ~LogListener();
    virtual void log(const std::string& category, _Level level, const std::string& file,
                     int line, const std::string& message) = 0;
    // Called when the logger drops the listener (removeListener or shutdown).
    virtual void detached();
};

} // namespace logging
} // namespace tessar
