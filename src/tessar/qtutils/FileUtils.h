#pragma once

#include <QString>

class QWidget;

namespace tessar {
namespace qtutils {

// File-system helpers for Qt code.
class FileUtils {
public:
    // Removes the folder and everything below it. True when the folder is gone
    // afterwards (also when it never existed); false when something could not
    // be removed.
    static bool deleteDirectory(const QString& path);
};

// True while the mouse cursor is over the shown widget (its children included).
bool isCursorOverWidget(QWidget* widget);

} // namespace qtutils
} // namespace tessar
