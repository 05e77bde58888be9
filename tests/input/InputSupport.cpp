/*
 * Helpers for the input tests. They drain the 3-D view's event queue and filter it by type, map
 * the shell's button numbers to the queue's constants, and send synthetic moves and wheel turns
 * straight to a viewport. They also append every handler call to a shared journal, in the order
 * received. HandlerRegistration adds handlers to the engine for one scope and removes them when it
 * is destroyed. ModalGuard polls every 20 ms and rejects whatever modal dialog is active, counting
 * each one.
 */
#include "InputSupport.h"

#include <tessar/logging/Logger.h>

#include <QDialog>

namespace inputtest {

using tessar::application::Application;

osgGA::EventQueue* viewQueue()
{
    return Application::instance()->getGraphicsWindow()->getEventQueue();
}

ViewEvents takeViewEvents(osgGA::GUIEventAdapter::EventType type)
{
    osgGA::EventQueue::Events events;
    // takeEvents empties the queue, so events of other types are discarded here, not left for
    // later calls.
    viewQueue()->takeEvents(events);
    ViewEvents wanted;
    for (const osg::ref_ptr<osgGA::Event>& event : events) {
        osgGA::GUIEventAdapter* adapter = event->asGUIEventAdapter();
        // Events that are not GUI adapters are skipped. NONE matches every type.
        if (adapter && (type == osgGA::GUIEventAdapter::NONE || adapter->getEventType() == type)) {
            wanted.emplace_back(adapter);
        }
    }
    return wanted;
}

QList<int> keysOf(const ViewEvents& events)
{
    QList<int> keys;
    for (const auto& event : events) {
        keys.append(event->getKey());
    }
    return keys;
}

int queueButtonFor(unsigned int number)
{
    switch (number) {
    case 1:
        return osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON;
    case 2:
        return osgGA::GUIEventAdapter::MIDDLE_MOUSE_BUTTON;
    case 3:
        return osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON;
    default:
        // Numbers outside 1 to 3 give -1, which is none of the three button constants.
        return -1;
    }
}

void sendMouseMove(QWidget* viewport, const QPoint& position)
{
    QMouseEvent move(QEvent::MouseMove, position, viewport->mapToGlobal(position), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
}

void sendWheel(QWidget* viewport, const QPoint& position, int angleDelta)
{
    // The pixel delta is empty and only the vertical angle is set, so a handler's angleDelta().y()
    // reads back the value passed in.
    QWheelEvent wheel(QPointF(position), QPointF(viewport->mapToGlobal(position)), QPoint(),
                      QPoint(0, angleDelta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

void RecordingHandler::mouseMoveEvent(QMouseEvent* event, QGraphicsScene* scene)
{
    record("move", event, scene);
}

void RecordingHandler::mousePressEvent(QMouseEvent* event, QGraphicsScene* scene)
{
    record("press", event, scene);
    // The hook runs after the press is journaled, so anything it causes is recorded after that
    // press.
    if (onPress) {
        onPress();
    }
}

void RecordingHandler::mouseReleaseEvent(QMouseEvent* event, QGraphicsScene* scene)
{
    record("release", event, scene);
}

void RecordingHandler::wheelEvent(QWheelEvent* event, QGraphicsScene* scene)
{
    // Wheel calls carry NoButton and the vertical angle. The mouse kinds recorded through record()
    // always carry an angle of 0.
    journal->push_back(HandlerCall{name, "wheel", event->position().toPoint(), Qt::NoButton,
                                   event->angleDelta().y(), scene});
}

void RecordingHandler::record(const QString& kind, QMouseEvent* event, QGraphicsScene* scene)
{
    journal->push_back(HandlerCall{name, kind, event->pos(), event->button(), 0, scene});
}

HandlerRegistration::HandlerRegistration(
    std::initializer_list<tessar::application::InputHandler*> list)
    : handlers(list)
{
    // Handlers are added in list order, and the destructor removes the same pointers again.
    for (auto* handler : handlers) {
        Application::instance()->addInputHandler(handler);
    }
}

HandlerRegistration::~HandlerRegistration()
{
    for (auto* handler : handlers) {
        Application::instance()->removeInputHandler(handler);
    }
}

ModalGuard::ModalGuard()
{
    timer.setInterval(20);
    // The timeout only fires while an event loop runs, for example the dialog's own modal loop.
    // reject() ends that loop, so the code that opened the dialog continues instead of blocking.
    QObject::connect(&timer, &QTimer::timeout, [this]() {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++count;
            dialog->reject();
        }
    });
    timer.start();
}

// Destroying the timer stops it, so dialogs opened after the guard is gone are left alone.
ModalGuard::~ModalGuard() = default;

} // namespace inputtest
