#include <tessar/dis/DISLog.h>

#include <tessar/logging/Logger.h>

namespace tessar {
namespace dis {

void logRecord(logging::_Level level, const char* file, int line, const std::string& message)
{
    logging::Logger* logger = logging::Logger::instance();
    static log4cpp::Category* category = logger->getCategory("tessar.dis", true);
    if (logger->isEnabled(category, level)) {
        logger->log(category, level, file, line, message);
    }
}

} // namespace dis
} // namespace tessar
