/*
 * Passes the view's mouse, wheel, key, resize and drop events to the controller, each after Qt's
 * graphics view has handled it. Every drag is accepted so that the drop reaches the controller.
 * The view is built without a parent, so it is a top-level window of its own.
 */
#include <tessar/qtapplication/QtApplicationQGraphicsView.h>

#include <tessar/qtapplication/QtApplicationController.h>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

namespace tessar {
namespace qtapplication {

// The controller is kept as a raw pointer and used by every handler, so it must be non-null and
// outlive the view.
QtApplicationQGraphicsView::QtApplicationQGraphicsView(QtApplicationController* controller)
    : QGraphicsView(static_cast<QWidget*>(nullptr)), controller(controller)
{
    setWindowTitle(QGraphicsView::tr("Kestrin Testbed"));
    setAcceptDrops(true);
    // With tracking on, Qt sends move events with no button held, so the controller sees every
    // pointer move.
    setAttribute(Qt::WA_MouseTracking);
    // The scene rectangle is the view's size: no frame or scroll bars may
    // take pixels from it, or the overlays would sit off their positions.
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QtApplicationQGraphicsView::~QtApplicationQGraphicsView() = default;

void QtApplicationQGraphicsView::mousePressEvent(QMouseEvent* event)
{
    QGraphicsView::mousePressEvent(event);
    controller->mousePressEvent(event);
}

void QtApplicationQGraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
    QGraphicsView::mouseReleaseEvent(event);
    controller->mouseReleaseEvent(event);
}

void QtApplicationQGraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    QGraphicsView::mouseMoveEvent(event);
    controller->mouseMoveEvent(event);
}

void QtApplicationQGraphicsView::wheelEvent(QWheelEvent* event)
{
    QGraphicsView::wheelEvent(event);
    controller->wheelEvent(event);
}

void QtApplicationQGraphicsView::keyPressEvent(QKeyEvent* event)
{
    QGraphicsView::keyPressEvent(event);
    controller->keyPressEvent(event);
}

void QtApplicationQGraphicsView::keyReleaseEvent(QKeyEvent* event)
{
    QGraphicsView::keyReleaseEvent(event);
    controller->keyReleaseEvent(event);
}

void QtApplicationQGraphicsView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    controller->resizeEvent(event);
}

// Accepting the proposed action here and on move is what lets Qt deliver the drop at all; the base
// class is not called, so scene items never see the drag.
void QtApplicationQGraphicsView::dragEnterEvent(QDragEnterEvent* event)
{
    event->acceptProposedAction();
}

void QtApplicationQGraphicsView::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

// Only the controller handles the drop.
void QtApplicationQGraphicsView::dropEvent(QDropEvent* event)
{
    controller->dropEvent(event);
}

} // namespace qtapplication
} // namespace tessar
