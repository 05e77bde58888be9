#include <tessar/qtapplication/QtApplication.h>

#include <tessar/qtapplication/LogBridge.h>
#include <tessar/qtapplication/WindowManagerRelease.h>
#include <tessar/qtapplication/WindowPlace.h>
#include <tessar/qtapplication/edit/ModelEditor.h>

#include <tessar/agent/Input.h>
#include <tessar/application/Application.h>
#include <tessar/dis/DISInterface.h>
#include <tessar/logging/Logger.h>
#include <tessar/terrain/TerrainManager.h>

#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QWindow>

#include <sstream>

namespace tessar {
namespace qtapplication {

using application::InputHandler;

namespace {

// Terrain lighting as the L key last set it; one flag for the whole process.
bool lightingOn = true;

// The first byte of the key's text, as the 3-D view's event queue takes it.
int keyValue(const QKeyEvent* event)
{
    const QByteArray text = event->text().toLatin1();
    return text.isEmpty() ? 0 : static_cast<int>(static_cast<signed char>(text.at(0)));
}

// The 3-D view's number for a Qt button; 0 for buttons it does not know.
unsigned int viewButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::RightButton:
        return 2;
    case Qt::MiddleButton:
        return 3;
    default:
        return 0;
    }
}

// The event queue of the engine's embedded window; the window reference is
// released at once.
osg::ref_ptr<osgGA::EventQueue> eventQueue(application::Application* application)
{
    return application->getGraphicsWindow()->getEventQueue();
}

bool isMaximizedOrFullScreen(const QWidget* widget)
{
    return widget->isMaximized() || widget->isFullScreen();
}

} // namespace

void QtApplication::keyPressEvent(QKeyEvent* event)
{
    {
        osg::ref_ptr<osgGA::EventQueue> queue = eventQueue(application);
        queue->keyPress(keyValue(event), queue->getTime(), 0);
    }

    agent::Input* input = agent::Input::instance();
    input->pressButton(event->text().toStdString());
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers & Qt::ShiftModifier) {
        input->pressButton("shift");
    }
    if (modifiers & Qt::ControlModifier) {
        input->pressButton("control");
    }
    if ((modifiers & Qt::AltModifier) || event->key() == Qt::Key_Alt) {
        input->pressButton("alternate");
        application->getCameraManipulator()->selectCameraManipulator(1);
    }

    const int key = event->key();
    if (key == Qt::Key_Escape) {
        exitScenario();
    }
    if (key == Qt::Key_L && (modifiers & Qt::ControlModifier)) {
        application->ctrlLKeyLabel->changeState();
    }
    if (key == Qt::Key_M) {
        application->mKeyLabel->changeState();
    }
    if (key == Qt::Key_U) {
        hudHandler.toggleHUD();
    }
    if (key == Qt::Key_E && disInterface->disEnabled) {
        disInterface->sendEntityStatePDU();
    }
    if (key == Qt::Key_H) {
        helpHandler.toggleHelp();
    }
    // Window places are kept and given back as the client area's (geometry),
    // never the window manager's frame (pos, move): saving one and restoring
    // the other moves the window by its title bar on every cycle.
    if (key == Qt::Key_F) {
        if (!isMaximizedOrFullScreen(topLevelWidget)) {
            saveWindowPosition(topLevelWidget);
            windowWidth = topLevelWidget->geometry().width();
            windowHeight = topLevelWidget->geometry().height();
            WindowPlace::release(topLevelWidget);
            if (scenarioGenMode) {
                topLevelWidget->showMaximized();
            } else {
                topLevelWidget->showFullScreen();
            }
        } else {
            topLevelWidget->showNormal();
            QWidget* window = scenarioGenMode ? static_cast<QWidget*>(mainWindow) : &view;
            restoreWindowGeometry(window);
        }
        focusView();
    }
    if (key == Qt::Key_K) {
        if (isMaximizedOrFullScreen(topLevelWidget)) {
            restoreMaximized = true;
        } else {
            restoreMaximized = false;
            saveWindowPosition(topLevelWidget);
        }
        if (scenarioGenMode) {
            scenarioGenMode = false;
            if (!restoreMaximized) {
                mainWindowPlace = mainWindow->geometry();
            }
            view.setParent(nullptr);
            mainWindow->hide();
            if (QWindow* hidden = mainWindow->windowHandle()) {
                if (!mainWindow->findChild<StrayKeys*>(QString(), Qt::FindDirectChildrenOnly)) {
                    hidden->installEventFilter(new StrayKeys(mainWindow, &view));
                }
            }
            topLevelWidget = &view;
            topLevelWidget->setGeometry(QRect(QPoint(windowPosition.x, windowPosition.y),
                                              topLevelWidget->size()));
        } else {
            scenarioGenMode = true;
            // The window manager lets go of the view before the layout takes it.
            WindowPlace::release(&view);
            releaseFromWindowManager(&view);
            mainWindowForm.displayLayout->addWidget(&view);
            view.show(); // hidden explicitly above: the layout would leave it so
            view.setFocus(Qt::OtherFocusReason);
            topLevelWidget = mainWindow;
        }
        if (restoreMaximized) {
            WindowPlace::release(topLevelWidget);
            if (scenarioGenMode) {
                topLevelWidget->showMaximized();
            } else {
                topLevelWidget->showFullScreen();
            }
        } else {
            if (!scenarioGenMode) {
                restoreWindowGeometry(topLevelWidget);
            }
            topLevelWidget->showNormal();
            if (scenarioGenMode && mainWindowPlace.isValid()) {
                // Shown again, the main window comes back where it was, not
                // where the window manager would place a new window.
                WindowPlace::keep(mainWindow, mainWindowPlace);
            }
        }
        topLevelWidget->show();
        focusView();
    }
    if (key == Qt::Key_Up) {
        application->lodScaleFactor(1.1);
    }
    if (key == Qt::Key_Down) {
        application->lodScaleFactor(1.0 / 1.1);
    }
    if (key == Qt::Key_BracketLeft) {
        application->adjustableScale /= 10.0;
    }
    if (key == Qt::Key_BracketRight) {
        application->adjustableScale *= 10.0;
    }
    if (key == Qt::Key_N) {
        application->wireframeLabel->changeState();
    }
    if (key == Qt::Key_Y) {
        application->loadShaders();
    }
    if (key == Qt::Key_Period) {
        application->zoomFactor(1.25);
    }
    if (key == Qt::Key_Comma) {
        application->zoomFactor(0.8);
    }
    if (key == Qt::Key_Home) {
        application->setFirstPersonMode(!application->isFirstPersonMode());
    }
    if (key == Qt::Key_F8) {
        // A working directory that cannot be written leaves no trace.
        application->dumpScene("scene.osg");
    }
    if (key == Qt::Key_F7) {
        logging::Logger::instance()->refreshProperties();
    }
    if (key == Qt::Key_L) {
        lightingOn = !lightingOn;
        terrainManager->getOrCreateStateSet()->setMode(
            GL_LIGHTING, osg::StateAttribute::OVERRIDE |
                             (lightingOn ? osg::StateAttribute::ON : osg::StateAttribute::OFF));
    }
    // Editing placed models belongs to the main window's arrangement.
    if (scenarioGenMode && modelEditor) {
        modelEditor->keyPressed(key, modifiers);
    }
}

void QtApplication::saveWindowPosition(const QWidget* window)
{
    windowPosition.x = window->geometry().x();
    windowPosition.y = window->geometry().y();
}

void QtApplication::restoreWindowGeometry(QWidget* window)
{
    WindowPlace::keep(window, QRect(windowPosition.x, windowPosition.y, windowWidth, windowHeight));
}

void QtApplication::focusView()
{
    // Typing goes on in the view after any change of window: Qt activates
    // the window once the window manager has mapped it, and the view is its
    // focus widget by then.
    view.setFocus(Qt::OtherFocusReason);
    topLevelWidget->activateWindow();
}

void QtApplication::keyReleaseEvent(QKeyEvent* event)
{
    {
        osg::ref_ptr<osgGA::EventQueue> queue = eventQueue(application);
        queue->keyRelease(keyValue(event), queue->getTime(), 0);
    }

    agent::Input* input = agent::Input::instance();
    input->releaseButton(event->text().toStdString());
    const int key = event->key();
    if (key == Qt::Key_Shift) {
        input->releaseButton("shift");
    }
    if (key == Qt::Key_Control) {
        input->releaseButton("control");
    }
    if (key == Qt::Key_Alt) {
        input->releaseButton("alternate");
        application->getCameraManipulator()->selectCameraManipulator(0);
    }
}

void QtApplication::mouseMoveEvent(QMouseEvent* event)
{
    {
        osg::ref_ptr<osgGA::EventQueue> queue = eventQueue(application);
        const QPointF point = queuePoint(event->pos());
        queue->mouseMotion(static_cast<float>(point.x()), static_cast<float>(point.y()), queue->getTime());
    }
    for (std::size_t i = 0; i < application->getInputHandlers().size(); ++i) {
        application->getInputHandlers()[i]->mouseMoveEvent(event, &scene);
    }
    if (scenarioGenMode && modelEditor) {
        modelEditor->pointerMoved(event->buttons(), windowPoint(event->pos()));
    }
}

void QtApplication::mousePressEvent(QMouseEvent* event)
{
    logging::Logger* logger = logging::Logger::instance();
    if (logger->isEnabled(qtApplicationCategory(), logging::INFO)) {
        std::ostringstream message;
        message << "Mouse press event";
        logger->log(qtApplicationCategory(), logging::INFO, "src/tessar/qtapplication/QtApplication",
                    752, message.str());
    }
    if (const unsigned int button = viewButton(event->button())) {
        osg::ref_ptr<osgGA::EventQueue> queue = eventQueue(application);
        const QPointF point = queuePoint(event->pos());
        queue->mouseButtonPress(static_cast<float>(point.x()), static_cast<float>(point.y()), button,
                                queue->getTime());
    }
    for (std::size_t i = 0; i < application->getInputHandlers().size(); ++i) {
        application->getInputHandlers()[i]->mousePressEvent(event, &scene);
    }
    if (scenarioGenMode && modelEditor) {
        modelEditor->pointerPressed(event->button(), windowPoint(event->pos()));
    }
}

void QtApplication::mouseReleaseEvent(QMouseEvent* event)
{
    if (const unsigned int button = viewButton(event->button())) {
        osg::ref_ptr<osgGA::EventQueue> queue = eventQueue(application);
        const QPointF point = queuePoint(event->pos());
        queue->mouseButtonRelease(static_cast<float>(point.x()), static_cast<float>(point.y()), button,
                                  queue->getTime());
    }
    for (std::size_t i = 0; i < application->getInputHandlers().size(); ++i) {
        application->getInputHandlers()[i]->mouseReleaseEvent(event, &scene);
    }
    if (modelEditor) {
        modelEditor->pointerReleased(event->button(), windowPoint(event->pos()));
    }
}

QPointF QtApplication::queuePoint(const QPoint& viewPoint) const
{
    // Qt gives logical pixels; the engine's window was sized in device pixels
    // (resizeEvent), and its event queue measures the pointer against that.
    const qreal ratio = view.devicePixelRatioF();
    return QPointF(viewPoint.x() * ratio, viewPoint.y() * ratio);
}

QPoint QtApplication::windowPoint(const QPoint& viewPoint) const
{
    // Rows counted from the bottom, as drops and the engine count them.
    const qreal ratio = view.devicePixelRatioF();
    const int deviceHeight = qRound(scene.sceneRect().height() * ratio);
    return QPoint(qRound(viewPoint.x() * ratio), deviceHeight - 1 - qRound(viewPoint.y() * ratio));
}

void QtApplication::wheelEvent(QWheelEvent* event)
{
    for (std::size_t i = 0; i < application->getInputHandlers().size(); ++i) {
        application->getInputHandlers()[i]->wheelEvent(event, &scene);
    }
}

void QtApplication::resizeEvent(QResizeEvent* event)
{
    if (!view.scene()) {
        return;
    }
    const int width = event->size().width();
    const int height = event->size().height();
    view.scene()->setSceneRect(QRectF(QRect(0, 0, width, height)));
    // The engine draws in device pixels; the scene stays in logical ones.
    const qreal ratio = view.devicePixelRatioF();
    application->resizeWindow(qRound(width * ratio), qRound(height * ratio));
    hudHandler.setStateLabelPositions();
    helpHandler.setLabelPositions();
}

} // namespace qtapplication
} // namespace tessar
