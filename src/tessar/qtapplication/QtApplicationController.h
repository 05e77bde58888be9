#pragma once

class QDropEvent;
class QKeyEvent;
class QMouseEvent;
class QResizeEvent;
class QWheelEvent;

namespace tessar {
namespace qtapplication {

class QtApplication;
class QtApplicationQGraphicsView;

// Routes the view's input to the application, unless an embedded GUI element
// holds the focus. One instance per process.
class QtApplicationController {
    friend class QtApplicationQGraphicsView;

public:
    QtApplicationController();

    static QtApplicationController* instance();

    void setQtApplication(QtApplication* application);
    QtApplication* getQtApplication();

protected:
    void keyPressEvent(QKeyEvent* event);
    void keyReleaseEvent(QKeyEvent* event);
    void mouseMoveEvent(QMouseEvent* event);
    void mousePressEvent(QMouseEvent* event);
    void mouseReleaseEvent(QMouseEvent* event);
    void wheelEvent(QWheelEvent* event);
    void dropEvent(QDropEvent* event);
    void resizeEvent(QResizeEvent* event);

    static QtApplicationController* _instance;

private:
    QtApplication* controllerApplication;
};

} // namespace qtapplication
} // namespace tessar
