#include <tessar/qtapplication/QtApplication.h>

#include <tessar/application/Application.h>
#include <tessar/qtutils/Strings.h>

#include <QDropEvent>
#include <QMimeData>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent>

namespace tessar {
namespace qtapplication {

void QtApplication::dropEvent(QDropEvent* event)
{
    const QPoint point = windowPoint(event->pos());

    QList<std::string> files;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        if (url.scheme() == "file") {
            files.append(qtutils::toStdString(url.toLocalFile()));
        }
    }
    // The drop belongs where the user saw it land, in the scenario open now:
    // the GUI thread renders, so the camera is taken here, before any file is
    // read. The pool task holds its own copies; nothing here waits for it.
    const application::DropTarget target =
        application->aimDrop(point.x(), point.y());
    QtConcurrent::run(QThreadPool::globalInstance(), this, &QtApplication::dropFilesAt, files, target);
}

void QtApplication::dropFiles(QList<std::string> files, float x, float y)
{
    const int column = static_cast<int>(x);
    const int row = static_cast<int>(y);
    for (const std::string& file : files) {
        application->dropModel(file, column, row);
        std::lock_guard<std::mutex> lock(lastDroppedFileMutex);
        lastDroppedFile = file;
    }
}

void QtApplication::dropFilesAt(QList<std::string> files, application::DropTarget target)
{
    for (const std::string& file : files) {
        application->dropModelAt(file, target);
        std::lock_guard<std::mutex> lock(lastDroppedFileMutex);
        lastDroppedFile = file;
    }
}

} // namespace qtapplication
} // namespace tessar
