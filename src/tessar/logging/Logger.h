#pragma once

#include <tessar/logging/LogListener.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace log4cpp {
class Appender;
class Category;
}

namespace tessar {
namespace logging {

// The framework logger: named log4cpp categories, level checks, and delivery of
// every record to the registered listeners (the console among them).
class Logger {
public:
    static Logger* instance();

    // The category of that name; with create false an unknown name gives null.
    log4cpp::Category* getCategory(const std::string& name, bool create);

    bool isEnabled(log4cpp::Category* category, _Level level) const;

    // Writes the record through log4cpp and hands it to every listener, on the
    // calling thread. Safe to call from any thread.
    void log(log4cpp::Category* category, _Level level, const std::string& file, int line,
             const std::string& message);

    // The usual call of the framework's services: fetches the named category
    // and logs the record only when its level is enabled there.
    void write(const std::string& categoryName, _Level level, const std::string& file, int line,
               const std::string& message);

    void addListener(LogListener* listener);
    void removeListener(LogListener* listener);

    // The log4cpp properties file read by refreshProperties(); empty means none.
    void setPropertiesFile(const std::string& path);
    std::string getPropertiesFile() const;

    // Re-reads the properties file; false (with a record on stderr) when the
    // file is missing or malformed, leaving the current configuration in place.
    // The appenders and layouts of the configuration it replaces are released.
    bool refreshProperties();

private:
    Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void releaseReplacedAppenders(const std::set<log4cpp::Appender*>& before);

    mutable std::mutex mutex;
    std::vector<LogListener*> listeners;
    std::string propertiesFile;

    std::mutex reloadMutex;
    // Appenders made by the properties file and still attached somewhere.
    std::set<log4cpp::Appender*> configuredAppenders;
};

} // namespace logging
} // namespace tessar
