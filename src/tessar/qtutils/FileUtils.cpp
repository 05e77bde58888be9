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
    const QPoint local = widget->mapFromGlobal(QCursor::pos());
    return widget->visibleRegion().contains(local);
}

} // namespace qtutils
} // namespace tessar
