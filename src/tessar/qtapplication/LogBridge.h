#pragma once

#include <tessar/logging/LogListener.h>

#include <QtGlobal>

#include <string>

namespace log4cpp {
class Category;
}

namespace tessar {
namespace qtapplication {

// The library's own category, "qtapplication", and Qt's, "qt"; both are
// fetched when the library is loaded.
log4cpp::Category* qtApplicationCategory();
log4cpp::Category* qtCategory();

// Writes one record in the "qtapplication" category when its level is enabled.
void logRecord(logging::_Level level, int line, const std::string& message);

// Forwards Qt's messages to the logger in the "qt" category.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

} // namespace qtapplication
} // namespace tessar
