#pragma once

#include <QObject>
#include <QRect>

class QWidget;

namespace tessar {
namespace qtapplication {

// Puts a normal top-level window at a client geometry and keeps it there for
// a moment: a window manager still leaving full screen or maximised, or
// mapping the window again, may apply its own remembered place after ours.
// F and K end the keeping before they change the window's state.
class WindowPlace : public QObject {
    Q_OBJECT

public:
    static void keep(QWidget* window, const QRect& geometry);
    // Stops keeping the window's place (it is about to change state).
    static void release(QWidget* window);

private:
    WindowPlace(QWidget* window, const QRect& geometry);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void putBack();

    QWidget* window;
    QRect geometry;
};

} // namespace qtapplication
} // namespace tessar
