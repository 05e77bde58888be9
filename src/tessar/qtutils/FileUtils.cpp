#include <tessar/qtutils/FileUtils.h>

#include <QCursor>
#include <QDir>
#include <QWidget>

namespace tessar {
namespace qtutils {

bool FileUtils::deleteDirectory(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    QDir directory(path);
    if (!directory.exists()) {
        return true;
    }
    return directory.removeRecursively();
}

bool isCursorOverWidget(QWidget* widget)
{
    if (!widget || !widget->isVisible()) {
        return false;
    }
    // The widget's own rectangle: its visible region leaves out whatever its
    // children cover, which for a view is all of it (the viewport).
    return widget->rect().contains(widget->mapFromGlobal(QCursor::pos()));
}

} // namespace qtutils
} // namespace tessar
