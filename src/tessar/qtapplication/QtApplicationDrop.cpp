#include <tessar/qtapplication/QtApplication.h>

#include <tessar/application/Application.h>

#include <QDropEvent>
#include <QMimeData>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent>

namespace tessar {
namespace qtapplication {

void QtApplication::dropEvent(QDropEvent* event)
{
    const float x = static_cast<float>(event->pos().x());
    const float y = static_cast<float>((scene.sceneRect().height() - 1.0) - event->pos().y());

    QList<std::string> files;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        if (url.scheme() == "file") {
            files.append(url.toLocalFile().toStdString());
        }
    }
    // The pool task holds its own copies; nothing here waits for it.
    QtConcurrent::run(QThreadPool::globalInstance(), this, &QtApplication::dropFiles, files, x, y);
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

} // namespace qtapplication
} // namespace tessar
