/*
 * Routes the program's log records through log4cpp and on to registered listeners. The
 * process-wide Logger first sends the root category to stderr, then applies a properties file if
 * the environment names one. write looks up or creates the category, checks its priority, and
 * hands the record to log4cpp and then to each listener. refreshProperties reapplies the file and
 * deletes appenders an earlier reload created that no category uses any more. The listeners and
 * the file path are guarded by mutex, and reloads by reloadMutex.
 */
#include <tessar/logging/Logger.h>

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/Configurator.hh>
#include <log4cpp/OstreamAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/PropertyConfigurator.hh>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

namespace tessar {
namespace logging {

LogListener::~LogListener() = default;

void LogListener::detached()
{
}

namespace {

// The root category writes to stderr until a properties file says otherwise.
void configureDefaults()
{
    log4cpp::Category& root = log4cpp::Category::getRoot();
    root.removeAllAppenders();
    auto* appender = new log4cpp::OstreamAppender("console", &std::cerr);
    auto* layout = new log4cpp::PatternLayout();
    // Each record prints as priority, category name and message, for example "INFO [terrain]
    // loaded".
    layout->setConversionPattern("%p [%c] %m%n");
    appender->setLayout(layout);
    root.addAppender(appender); // the category owns the appender
    root.setPriority(log4cpp::Priority::INFO);
}

// Every appender attached to a category of the hierarchy.
std::set<log4cpp::Appender*> attachedAppenders()
{
    std::set<log4cpp::Appender*> attached;
    // The unique_ptr frees the vector returned by getCurrentCategories; the categories themselves
    // stay.
    const std::unique_ptr<std::vector<log4cpp::Category*>> categories(
        log4cpp::Category::getCurrentCategories());
    for (log4cpp::Category* category : *categories) {
        const log4cpp::AppenderSet appenders = category->getAllAppenders();
        // A set, so an appender shared by several categories appears only once.
        attached.insert(appenders.begin(), appenders.end());
    }
    return attached;
}

} // namespace

Logger::Logger()
{
    // The defaults come first so records have somewhere to go even when the file is missing or
    // rejected.
    configureDefaults();
    if (const char* path = std::getenv("KESTRIN_LOG_PROPERTIES")) {
        propertiesFile = path;
        refreshProperties();
    }
}

Logger* Logger::instance()
{
    // Never destroyed: records may still arrive from static destructors and
    // other threads while the process winds down.
    static Logger* logger = new Logger();
    return logger;
}

log4cpp::Category* Logger::getCategory(const std::string& name, bool create)
{
    if (!create) {
        // Without create, an unknown name gives null, which isEnabled and log then treat as
        // disabled.
        return log4cpp::Category::exists(name);
    }
    return &log4cpp::Category::getInstance(name);
}

bool Logger::isEnabled(log4cpp::Category* category, _Level level) const
{
    if (!category) {
        return false;
    }
    // The _Level values are log4cpp priorities, where a smaller number is more severe: with INFO
    // set, WARN (400) passes and DEBUG (700) does not.
    return category->isPriorityEnabled(static_cast<log4cpp::Priority::Value>(level));
}

void Logger::log(log4cpp::Category* category, _Level level, const std::string& file, int line,
                 const std::string& message)
{
    if (!category) {
        return;
    }
    category->log(static_cast<log4cpp::Priority::Value>(level), message);

    // Listeners are called on a copy taken under the lock, so a listener may add or remove
    // listeners without deadlocking.
    std::vector<LogListener*> receivers;
    {
        std::lock_guard<std::mutex> lock(mutex);
        receivers = listeners;
    }
    const std::string& name = category->getName();
    for (LogListener* listener : receivers) {
        listener->log(name, level, file, line, message);
    }
}

void Logger::write(const std::string& categoryName, _Level level, const std::string& file, int line,
                   const std::string& message)
{
    log4cpp::Category* category = getCategory(categoryName, true);
    if (isEnabled(category, level)) {
        log(category, level, file, line, message);
    }
}

void Logger::addListener(LogListener* listener)
{
    // Null and already registered listeners are ignored, so each listener receives each record
    // once.
    if (!listener) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
        listeners.push_back(listener);
    }
}

void Logger::removeListener(LogListener* listener)
{
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = std::find(listeners.begin(), listeners.end(), listener);
        if (it != listeners.end()) {
            listeners.erase(it);
            removed = true;
        }
    }
    // detached runs after the lock is released, and only for a listener that was registered.
    if (removed) {
        listener->detached();
    }
}

void Logger::setPropertiesFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    propertiesFile = path;
}

std::string Logger::getPropertiesFile() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return propertiesFile;
}

bool Logger::refreshProperties()
{
    const std::string path = getPropertiesFile();
    if (path.empty()) {
        return false;
    }
    // Checked before reloadMutex is taken, so a missing file returns false without touching the
    // configuration.
    if (!std::ifstream(path).good()) {
        std::cerr << "Logger: cannot read properties file " << path << std::endl;
        return false;
    }
    // One reload at a time: each releases what the one before it made.
    std::lock_guard<std::mutex> reloading(reloadMutex);
    const std::set<log4cpp::Appender*> before = attachedAppenders();
    bool configured = true;
    try {
        log4cpp::PropertyConfigurator::configure(path);
    } catch (const std::exception& failure) {
        std::cerr << "Logger: properties file " << path << " rejected: " << failure.what()
                  << std::endl;
        configured = false;
    }
    // Runs whatever configure did, so appenders attached before an exception are still tracked.
    releaseReplacedAppenders(before);
    return configured;
}

void Logger::releaseReplacedAppenders(const std::set<log4cpp::Appender*>& before)
{
    // The configurator attaches its appenders without handing them to the
    // categories, so nobody else deletes them; an appender also deletes its
    // layout. An appender a category owned was deleted when it was replaced.
    const std::set<log4cpp::Appender*> after = attachedAppenders();
    std::set<log4cpp::Appender*> kept;
    // For example, a first reload attaches A and B, which are new and so are kept. A second reload
    // replaces them with C, so A and B are deleted and C is kept.
    for (log4cpp::Appender* appender : configuredAppenders) {
        if (after.count(appender)) {
            kept.insert(appender);
        } else {
            delete appender;
        }
    }
    for (log4cpp::Appender* appender : after) {
        if (!before.count(appender)) {
            kept.insert(appender);
        }
    }
    configuredAppenders.swap(kept);
}

} // namespace logging
} // namespace tessar
