#pragma once

#include "LogRecorder.h"

// Helpers shared by the input tests: what reached the 3-D view's event
// queue, input handlers and log listeners that record what they get, and a
// guard that turns an unexpected modal dialog into a failure instead of a hang.

#include "ShellTest.h"

#include <tessar/application/Application.h>
#include <tessar/application/InputHandler.h>
#include <tessar/logging/LogListener.h>

#include <osgGA/EventQueue>
#include <osgGA/GUIEventAdapter>

#include <QMouseEvent>
#include <QWheelEvent>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace inputtest {

// What every test object gets: the one shell and how it was started.
struct Context {
    shelltest::TestShell& shell;
    bool scenarioGenMode; // the run started with the main window around the view
};

using ViewEvents = std::vector<osg::ref_ptr<osgGA::GUIEventAdapter>>;

osgGA::EventQueue* viewQueue();

// Removes everything queued for the 3-D view and returns the events of that
// type (every event for NONE), oldest first.
ViewEvents takeViewEvents(osgGA::GUIEventAdapter::EventType type = osgGA::GUIEventAdapter::NONE);

// The key values of a list of key events.
QList<int> keysOf(const ViewEvents& events);

// The queue's button constant for a button number the shell sends
// (1, 2, 3 become left, middle and right in the queue's own naming).
int queueButtonFor(unsigned int number);

// Sends a pointer event through the view's viewport, as the window system
// would deliver it. Moves go this way rather than through QTest::mouseMove,
// which moves the real cursor and delivers later.
void sendMouseMove(QWidget* viewport, const QPoint& position);
void sendWheel(QWidget* viewport, const QPoint& position, int angleDelta);

// One call an input handler received.
struct HandlerCall {
    QString handler;
    QString kind; // "move", "press", "release" or "wheel"
    QPoint position;
    Qt::MouseButton button;
    int angleDelta;
    QGraphicsScene* scene;
};

// An input handler that appends every call to a shared journal, so the order
// across several handlers shows; an optional hook runs inside the press call.
class RecordingHandler : public tessar::application::InputHandler {
public:
    RecordingHandler(const QString& name, std::vector<HandlerCall>* journal)
        : name(name), journal(journal)
    {
    }

    void mouseMoveEvent(QMouseEvent* event, QGraphicsScene* scene) override;
    void mousePressEvent(QMouseEvent* event, QGraphicsScene* scene) override;
    void mouseReleaseEvent(QMouseEvent* event, QGraphicsScene* scene) override;
    void wheelEvent(QWheelEvent* event, QGraphicsScene* scene) override;

    std::function<void()> onPress;

private:
    void record(const QString& kind, QMouseEvent* event, QGraphicsScene* scene);

    QString name;
    std::vector<HandlerCall>* journal;
};

// Registers handlers with the facade for one scope and removes them again,
// so a failing check leaves no handler behind for later tests.
class HandlerRegistration {
public:
    explicit HandlerRegistration(std::initializer_list<tessar::application::InputHandler*> handlers);
    ~HandlerRegistration();
    HandlerRegistration(const HandlerRegistration&) = delete;
    HandlerRegistration& operator=(const HandlerRegistration&) = delete;

private:
    std::vector<tessar::application::InputHandler*> handlers;
};

using shelltest::LogRecord;
using RecordingListener = shelltest::LogRecorder;

// While alive, rejects any modal dialog that opens and counts it; a test that
// expects no dialog checks the count instead of waiting forever.
class ModalGuard {
public:
    ModalGuard();
    ~ModalGuard();
    int rejected() const { return count; }

private:
    QTimer timer;
    int count = 0;
};

} // namespace inputtest
