/*
 * Sends the library's log records to the shared logger under the "dis" category.
 */
#include <tessar/dis/DISLog.h>

#include <tessar/logging/Logger.h>

namespace tessar {
namespace dis {

void logRecord(logging::_Level level, const char* file, int line, const std::string& message)
{
    logging::Logger::instance()->write("dis", level, file, line, message);
}

} // namespace dis
} // namespace tessar
