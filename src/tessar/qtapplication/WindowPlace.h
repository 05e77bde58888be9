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

// Hands key events that reach a hidden window to the view. After K hides
// the main window, Qt may for a while still take it for the window X gives
// the keyboard to, and deliver what the user types there, where nothing reads it.
class StrayKeys : public QObject {
    Q_OBJECT

public:
    StrayKeys(QWidget* hidden, QWidget* view);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* hidden;
    QWidget* view;
};

} // namespace qtapplication
} // namespace tessar
