#include <tessar/qtapplication/WindowPlace.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace tessar {
namespace qtapplication {

namespace {

// Long enough for a busy window manager to finish a state change, short
// enough not to fight a user who moves the window.
const int keepMs = 2000;

} // namespace

void WindowPlace::keep(QWidget* window, const QRect& geometry)
{
    release(window);
    new WindowPlace(window, geometry); // the window deletes it, or it deletes itself
}

void WindowPlace::release(QWidget* window)
{
    for (WindowPlace* place : window->findChildren<WindowPlace*>(QString(), Qt::FindDirectChildrenOnly)) {
        delete place;
    }
}

WindowPlace::WindowPlace(QWidget* window, const QRect& geometry)
    : QObject(window), window(window), geometry(geometry)
{
    window->setGeometry(geometry);
    window->installEventFilter(this);
    QTimer::singleShot(keepMs, this, &QObject::deleteLater);
}

bool WindowPlace::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::WindowStateChange:
        // After the event has done its work: the geometry is the new one then.
        QTimer::singleShot(0, this, [this]() { putBack(); });
        break;
    default:
        break;
    }
    return false;
}

void WindowPlace::putBack()
{
    // A state the manager reports late (still maximised) is no reason to
    // stop: the change the shell asked for follows.
    if (window->isWindow() && window->windowState() == Qt::WindowNoState &&
        window->geometry() != geometry) {
        window->setGeometry(geometry);
    }
}

StrayKeys::StrayKeys(QWidget* hidden, QWidget* view) : QObject(hidden), hidden(hidden), view(view)
{
}

bool StrayKeys::eventFilter(QObject*, QEvent* event)
{
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    if (key && !hidden->isVisible() && view->isWindow() && view->isVisible()) {
        QCoreApplication::sendEvent(view, event);
        return true;
    }
    return false;
}

} // namespace qtapplication
} // namespace tessar
