/*
 * The view's input reaches the application through one controller object, made on the first call
 * to instance() and linked to the application by setQtApplication. Key, mouse and wheel events are
 * forwarded only while an application is linked and it reports no active GUI element; drop and
 * resize events need only the link. Before the link, every event is dropped.
 */
#include <tessar/qtapplication/QtApplicationController.h>

#include <tessar/qtapplication/QtApplication.h>

namespace tessar {
namespace qtapplication {

// Null until the first call to instance().
QtApplicationController* QtApplicationController::_instance = nullptr;

QtApplicationController::QtApplicationController()
    : controllerApplication(nullptr)
{
}

QtApplicationController* QtApplicationController::instance()
{
    if (!_instance) {
        _instance = new QtApplicationController(); // lives for the whole process
    }
    return _instance;
}

void QtApplicationController::setQtApplication(QtApplication* application)
{
    // Passing null unlinks the application, and from then on every handler below drops its event.
    controllerApplication = application;
}

QtApplication* QtApplicationController::getQtApplication()
{
    return controllerApplication;
}

void QtApplicationController::keyPressEvent(QKeyEvent* event)
{
    // While an embedded GUI element is active, its input stays away from the 3-D view, the camera
    // and the model editor.
    if (controllerApplication && !controllerApplication->areGuiElementsActive()) {
        controllerApplication->keyPressEvent(event);
    }
}

void QtApplicationController::keyReleaseEvent(QKeyEvent* event)
{
    if (controllerApplication && !controllerApplication->areGuiElementsActive()) {
        controllerApplication->keyReleaseEvent(event);
    }
}

void QtApplicationController::mouseMoveEvent(QMouseEvent* event)
{
    if (controllerApplication && !controllerApplication->areGuiElementsActive()) {
        controllerApplication->mouseMoveEvent(event);
    }
}

void QtApplicationController::mousePressEvent(QMouseEvent* event)
{
    if (controllerApplication && !controllerApplication->areGuiElementsActive()) {
        controllerApplication->mousePressEvent(event);
    }
}

void QtApplicationController::mouseReleaseEvent(QMouseEvent* event)
{
    if (controllerApplication && !controllerApplication->areGuiElementsActive()) {
        controllerApplication->mouseReleaseEvent(event);
    }
}

void QtApplicationController::wheelEvent(QWheelEvent* event)
{
    if (controllerApplication && !controllerApplication->areGuiElementsActive()) {
        controllerApplication->wheelEvent(event);
    }
}

void QtApplicationController::dropEvent(QDropEvent* event)
{
    // Drops and resizes skip the GUI-element check, so the scene is still resized and a drop still
    // lands while an overlay element has focus.
    if (controllerApplication) {
        controllerApplication->dropEvent(event);
    }
}

void QtApplicationController::resizeEvent(QResizeEvent* event)
{
    if (controllerApplication) {
        controllerApplication->resizeEvent(event);
    }
}

} // namespace qtapplication
} // namespace tessar
