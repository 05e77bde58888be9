#pragma once

#include <tessar/logging/LogListener.h>

#include <string>

namespace tessar {
namespace dis {

// One record in the library's category ("dis"); internal to the library.
void logRecord(logging::_Level level, const char* file, int line, const std::string& message);

} // namespace dis
} // namespace tessar
