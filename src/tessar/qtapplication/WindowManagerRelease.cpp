#include <tessar/qtapplication/WindowManagerRelease.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tessar {
namespace qtapplication {

namespace {

// How long a window manager may take to let go of a window.
const qint64 releaseTimeoutMs = 1000;

// A connection of the shell's own: it asks the X server, not Qt's caches.
class XTree {
public:
    XTree() : connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
        }
    }
    ~XTree()
    {
        if (connection) {
            xcb_disconnect(connection);
        }
    }
    XTree(const XTree&) = delete;
    XTree& operator=(const XTree&) = delete;

    // True while the window is still inside someone else's (a frame's)
    // window; false once it hangs from the root, or is gone.
    bool isFramed(xcb_window_t window) const
    {
        if (!connection) {
            return false;
        }
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
        return tree && tree->parent != tree->root;
    }

private:
    xcb_connection_t* connection;
};

} // namespace

void releaseFromWindowManager(QWidget* window)
{
    const bool native = window->isWindow() && window->testAttribute(Qt::WA_WState_Created);
    const bool wasShown = window->isVisible();
    window->hide();
    if (!native || !wasShown || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    XTree tree;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < releaseTimeoutMs) {
        // Sends the unmap to the server and takes in what the manager did.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!tree.isFramed(id)) {
            return;
        }
        QThread::msleep(5);
    }
}

} // namespace qtapplication
} // namespace tessar
