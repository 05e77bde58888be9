/*
 * Sends synthetic mouse, wheel and resize events to the shell view's viewport and checks three
 * receivers: the view's osgGA event queue, read with takeViewEvents; the application's registered
 * input handlers, recorded in a RecordingHandler journal; and the engine window's traits together
 * with the scene rect. Queue coordinates and window sizes are compared in device pixels, journal
 * positions in view pixels. Handlers are registered for each test through HandlerRegistration.
 * Before each test, init drains the queue and resets Input. Tests that change the scene, the size,
 * the handler list or a log priority put them back before returning.
 */
#include "InputTests.h"

#include <tessar/agent/Input.h>
#include <tessar/logging/Logger.h>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <QApplication>
#include <QScopeGuard>

namespace inputtest {

using tessar::application::Application;
using osgGA::GUIEventAdapter;

namespace {

// The engine window's traits, whose width and height must follow resizes in device pixels.
const osg::GraphicsContext::Traits* windowTraits()
{
    return Application::instance()->getGraphicsWindow()->getTraits();
}

// The engine's window counts device pixels: a scale factor's worth per view pixel.
float devicePixels(int viewPixels)
{
    // For example, a ratio of 2 turns view pixel 123 into 246.0.
    return float(viewPixels * qApp->devicePixelRatio());
}

} // namespace

void PointerTest::init()
{
    takeViewEvents();
    tessar::agent::Input::instance()->clear();
}

// The view's mouse and resize events arrive at its viewport widget, so every event is sent there.
QWidget* PointerTest::viewport() const
{
    return shell.view.viewport();
}

void PointerTest::buttons_data()
{
    QTest::addColumn<int>("buttonValue");
    QTest::addColumn<QPoint>("position");
    // number is the osgGA button number the queue should report; 0 means the queue gets nothing,
    // as for XButton1.
    QTest::addColumn<int>("number"); // 0: nothing for the queue

    QTest::newRow("left") << int(Qt::LeftButton) << QPoint(10, 20) << 1;
    QTest::newRow("right") << int(Qt::RightButton) << QPoint(100, 40) << 2;
    QTest::newRow("middle") << int(Qt::MiddleButton) << QPoint(333, 222) << 3;
    QTest::newRow("extra button") << int(Qt::XButton1) << QPoint(50, 60) << 0;
}

// Press and release are drained separately so each yields exactly one queue event, at the pressed
// position in device pixels. The handlers must see both events with the Qt button, whether the
// queue knows the button or not.
void PointerTest::buttons()
{
    QFETCH(int, buttonValue);
    QFETCH(QPoint, position);
    const auto button = Qt::MouseButton(buttonValue);
    QFETCH(int, number);

    std::vector<HandlerCall> journal;
    RecordingHandler handler("handler", &journal);
    HandlerRegistration registration{&handler};

    QTest::mousePress(viewport(), button, Qt::NoModifier, position);
    const ViewEvents pressed = takeViewEvents();
    QTest::mouseRelease(viewport(), button, Qt::NoModifier, position);
    const ViewEvents released = takeViewEvents();

    if (number == 0) {
        QCOMPARE(pressed.size(), std::size_t(0));
        QCOMPARE(released.size(), std::size_t(0));
    } else {
        QCOMPARE(pressed.size(), std::size_t(1));
        QCOMPARE(pressed[0]->getEventType(), GUIEventAdapter::PUSH);
        QCOMPARE(pressed[0]->getButton(), queueButtonFor(number));
        QCOMPARE(pressed[0]->getX(), devicePixels(position.x()));
        QCOMPARE(pressed[0]->getY(), devicePixels(position.y()));
        QCOMPARE(released.size(), std::size_t(1));
        QCOMPARE(released[0]->getEventType(), GUIEventAdapter::RELEASE);
        QCOMPARE(released[0]->getButton(), queueButtonFor(number));
        QCOMPARE(released[0]->getX(), devicePixels(position.x()));
        QCOMPARE(released[0]->getY(), devicePixels(position.y()));
    }

    // Every button reaches the handlers, known to the queue or not.
    QCOMPARE(journal.size(), std::size_t(2));
    QCOMPARE(journal[0].kind, QString("press"));
    QCOMPARE(journal[0].button, button);
    QCOMPARE(journal[0].position, position);
    QCOMPARE(journal[1].kind, QString("release"));
    QCOMPARE(journal[1].button, button);
}

// With no button held, a move gives one MOVE event. The normalised y is flipped because Qt's y
// grows downward; for example, on a width of 800, x 123 gives 2 × 123 / 800 − 1 = −0.6925.
void PointerTest::moveReachesQueueAndHandlers()
{
    std::vector<HandlerCall> journal;
    RecordingHandler handler("handler", &journal);
    HandlerRegistration registration{&handler};

    // No button held: the view tracks the pointer.
    sendMouseMove(viewport(), QPoint(123, 77));

    const ViewEvents moves = takeViewEvents();
    QCOMPARE(moves.size(), std::size_t(1));
    QCOMPARE(moves[0]->getEventType(), GUIEventAdapter::MOVE);
    QCOMPARE(moves[0]->getX(), devicePixels(123));
    QCOMPARE(moves[0]->getY(), devicePixels(77));
    // Whatever the scale, the engine sees the pointer at the same place in its
    // window as the user sees it in the view (normalised: -1 left/bottom, 1 right/top).
    const QSize view = shell.view.viewport()->size();
    QVERIFY(qAbs(moves[0]->getXnormalized() - (2.0f * 123 / view.width() - 1.0f)) < 1e-3f);
    QVERIFY(qAbs(moves[0]->getYnormalized() - (1.0f - 2.0f * 77 / view.height())) < 1e-3f);
    QCOMPARE(journal.size(), std::size_t(1));
    QCOMPARE(journal[0].kind, QString("move"));
    QCOMPARE(journal[0].position, QPoint(123, 77));
}

// Each event goes to first and then second before the next event arrives, so the journal
// interleaves the handlers per event. The wheel produces no queue event, every call names the
// shell's scene, and entry 6, the first handler's wheel, keeps the position and the −120 delta.
void PointerTest::handlersGetAllFourPointerEventsInOrder()
{
    std::vector<HandlerCall> journal;
    RecordingHandler first("first", &journal);
    RecordingHandler second("second", &journal);
    HandlerRegistration registration{&first, &second};

    sendMouseMove(viewport(), QPoint(40, 30));
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(41, 31));
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(42, 32));
    takeViewEvents();
    sendWheel(viewport(), QPoint(43, 33), -120);
    // The wheel is the handlers' alone.
    QCOMPARE(takeViewEvents().size(), std::size_t(0));

    const QStringList expected = {"first move",   "second move",   "first press", "second press",
                                  "first release", "second release", "first wheel", "second wheel"};
    QStringList calls;
    for (const HandlerCall& call : journal) {
        calls << call.handler + " " + call.kind;
        QCOMPARE(call.scene, static_cast<QGraphicsScene*>(&shell.scene));
    }
    QCOMPARE(calls, expected);
    QCOMPARE(journal[6].position, QPoint(43, 33));
    QCOMPARE(journal[6].angleDelta, -120);
}

// Removes the camera handler so the list is empty, then checks that a wheel step changes nothing:
// no queue events, the same scene rect and the same manipulator matrix. The handler is added back
// before any check, so a failing comparison cannot leave it removed.
void PointerTest::wheelWithoutHandlersDoesNothing()
{
    // The engine's own camera handler stands in the list by default.
    tessar::application::InputHandler* camera = Application::instance()->getCameraInputHandler();
    Application::instance()->removeInputHandler(camera);
    QVERIFY(Application::instance()->getInputHandlers().empty());
    const QRectF sceneRect = shell.scene.sceneRect();
    const osg::Matrixd pose = Application::instance()->getCameraManipulator()->getMatrix();

    sendWheel(viewport(), QPoint(300, 200), 120);
    Application::instance()->addInputHandler(camera);

    QCOMPARE(takeViewEvents().size(), std::size_t(0));
    QCOMPARE(shell.scene.sceneRect(), sceneRect);
    QVERIFY(Application::instance()->getCameraManipulator()->getMatrix() == pose);
}

// leaving removes itself during its press. The list is then one entry long, so the loop's next
// index is past its end and staying never sees the press, while the release reaches only staying.
void PointerTest::handlerRemovingItselfEndsTheLoop()
{
    std::vector<HandlerCall> journal;
    RecordingHandler leaving("leaving", &journal);
    RecordingHandler staying("staying", &journal);
    leaving.onPress = [&leaving]() { Application::instance()->removeInputHandler(&leaving); };
    HandlerRegistration registration{&leaving, &staying};

    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));

    // The list is fetched again at every step: after the removal the next
    // index is past the end of the shorter list.
    QStringList calls;
    for (const HandlerCall& call : journal) {
        calls << call.handler + " " + call.kind;
    }
    QCOMPARE(calls, QStringList({"leaving press", "staying release"}));
}

void PointerTest::pressRecord_data()
{
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("records");

    QTest::newRow("INFO enabled") << int(log4cpp::Priority::INFO) << 1;
    QTest::newRow("INFO disabled") << int(log4cpp::Priority::WARN) << 0;
}

// Sets the qtapplication category to the row's priority, restored by the guard, and collects log
// records during a left click. Only "Mouse press event" records are counted: one at INFO with the
// expected category, level, file and source position, and none at WARN.
void PointerTest::pressRecord()
{
    QFETCH(int, priority);
    QFETCH(int, records);

    log4cpp::Category* category =
        tessar::logging::Logger::instance()->getCategory("qtapplication", false);
    QVERIFY(category);
    const log4cpp::Priority::Value previous = category->getPriority();
    auto restore = qScopeGuard([&]() { category->setPriority(previous); });
    category->setPriority(priority);

    RecordingListener listener;
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(64, 48));
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(64, 48));

    std::vector<LogRecord> presses;
    for (const LogRecord& record : listener.records()) {
        if (record.message == "Mouse press event") {
            presses.push_back(record);
        }
    }
    QCOMPARE(int(presses.size()), records);
    if (records > 0) {
        QCOMPARE(presses[0].category, std::string("qtapplication"));
        QCOMPARE(presses[0].level, tessar::logging::INFO);
        QCOMPARE(presses[0].file, std::string("src/tessar/qtapplication/QtApplication"));
        QCOMPARE(presses[0].line, 752);
    }
    // The record changes nothing else.
    QCOMPARE(takeViewEvents(GUIEventAdapter::PUSH).size(), std::size_t(1));
}

// The HUD labels are set to (0, 0) first, so the positions checked later must come from the
// resize, even though the HUD is off. After the resize, the scene rect must match the view, the
// traits must match it in device pixels, help lines must sit at w − 240 and HUD rows at x 10 and y
// 19 + 15 × row, so row 2 is at 49.
void PointerTest::resizeUpdatesSceneWindowAndOverlays()
{
    QWidget* top = shell.topLevelWidget;
    const QSize original = top->size();
    auto restore = qScopeGuard([&]() { top->resize(original); });
    // The bare view takes the size itself; the main window passes a smaller
    // part of it on to the view.
    const QSize wanted = QSize(800, 600).expandedTo(top->minimumSize());
    // The requested size must differ from the current one, or the resize would prove nothing.
    QVERIFY(wanted != original);
    // The HUD is off, and its rows are placed again all the same.
    for (EnumStateLabel* label : shell.hudHandler.getStateLabels()) {
        label->getTextLabel().x = 0;
        label->getTextLabel().y = 0;
    }
    QVERIFY(!shell.hudHandler.isEnabled());
    top->resize(wanted);
    QTRY_COMPARE(top->size(), wanted);
    if (!context.scenarioGenMode) {
        QTRY_COMPARE(shell.view.size(), QSize(800, 600));
    }

    QTRY_COMPARE(shell.scene.sceneRect(), QRectF(QPointF(0, 0), QSizeF(shell.view.size())));
    const int w = shell.view.width();
    const int h = shell.view.height();
    QCOMPARE(windowTraits()->width, qRound(devicePixels(w)));
    QCOMPARE(windowTraits()->height, qRound(devicePixels(h)));
    // The width must stay large enough that w − 240 keeps the help lines inside the view.
    QVERIFY(w > 300);
    for (const auto& line : shell.helpHandler.getLines()) {
        QCOMPARE(line.x, float(w - 240));
    }
    int row = 0;
    for (EnumStateLabel* label : shell.hudHandler.getStateLabels()) {
        QCOMPARE(label->getTextLabel().x, 10.0f);
        QCOMPARE(label->getTextLabel().y, float(19 + 15 * row));
        ++row;
    }
    // The engine measures the pointer against the new size: the view's
    // middle is the middle of its window.
    takeViewEvents();
    // After the resize, a move to the view's middle must normalise to about (0, 0), within 0.01.
    sendMouseMove(viewport(), QPoint(w / 2, h / 2));
    const ViewEvents moves = takeViewEvents(GUIEventAdapter::MOVE);
    QCOMPARE(moves.size(), std::size_t(1));
    QVERIFY2(qAbs(moves[0]->getXnormalized()) < 0.01f && qAbs(moves[0]->getYnormalized()) < 0.01f,
             qPrintable(QString("the middle is at %1, %2").arg(moves[0]->getXnormalized()).arg(moves[0]->getYnormalized())));
}

// With the scene detached, a resize event sent straight to the viewport must leave the scene rect
// and the window traits as they were; with the scene back, the same event must take effect.
// sendEvent delivers the event synchronously, so the checks need no wait.
void PointerTest::resizeWithoutSceneDoesNothing()
{
    const QRectF sceneRect = shell.scene.sceneRect();
    const int width = windowTraits()->width;
    const int height = windowTraits()->height;
    const QSize size = shell.view.size();
    // 100 pixels narrower and 50 shorter than the current size.
    const QSize other(size.width() - 100, size.height() - 50);
    // The guard reattaches the scene and sends the opposite resize event, so the scene rect and
    // traits return to the old size.
    auto restore = qScopeGuard([&]() {
        shell.view.setScene(&shell.scene);
        QResizeEvent back(size, other);
        QApplication::sendEvent(viewport(), &back);
    });

    shell.view.setScene(nullptr);
    // A scroll area hears of its size through the viewport.
    QResizeEvent resize(other, size);
    QApplication::sendEvent(viewport(), &resize);
    QCOMPARE(shell.scene.sceneRect(), sceneRect);
    QCOMPARE(windowTraits()->width, width);
    QCOMPARE(windowTraits()->height, height);

    // The same event with the scene in place does take effect.
    shell.view.setScene(&shell.scene);
    QApplication::sendEvent(viewport(), &resize);
    QCOMPARE(shell.scene.sceneRect(), QRectF(QPointF(0, 0), QSizeF(other)));
    QCOMPARE(windowTraits()->width, qRound(devicePixels(other.width())));
}

} // namespace inputtest
