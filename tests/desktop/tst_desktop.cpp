// The shell on a desktop with a window manager, checked where the user looks:
// X's own view of the windows (mapped, client area, frame, keyboard focus) and
// the screen's pixels, not Qt's idea of them. DESKTOP_MODE picks the
// arrangement made before initialize; each is one CTest run.

#include "ShellTest.h"
#include "XWindowState.h"

#include <tessar/application/Application.h>
#include <tessar/application/SunSource.h>

#include <osg/Camera>
#include <osg/Viewport>
#include <osgViewer/Viewer>

#include <QGuiApplication>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using tessar::application::Application;

namespace {

struct Mode {
    const char* name;
    bool scenarioGen;
    bool fullScreen;
    QSize hostSize;
};

const Mode modes[] = {
    {"bare", false, false, QSize(800, 600)},
    {"maingui", true, false, QSize(1100, 900)},
    {"fullscreen", false, true, QSize(800, 600)},
    // Asked for more than the 1280x1024 screen has.
    {"oversize", true, false, QSize(1520, 1524)},
};

QSize inDevicePixels(const QSize& size, qreal ratio)
{
    return QSize(qRound(size.width() * ratio), qRound(size.height() * ratio));
}

QRect inDevicePixels(const QRect& rect, qreal ratio)
{
    return QRect(QPoint(qRound(rect.x() * ratio), qRound(rect.y() * ratio)),
                 inDevicePixels(rect.size(), ratio));
}

// Neither black (nothing drawn, or an unmapped window) nor white (Qt's
// background where the frame did not reach): the engine's sky or terrain.
bool isScenePixel(QRgb pixel)
{
    const int sum = qRed(pixel) + qGreen(pixel) + qBlue(pixel);
    return sum > 30 && sum < 3 * 245;
}

// Whether the engine's frame reaches every corner and the middle of the image.
bool fillsImage(const QImage& image, QString* why)
{
    if (image.isNull() || image.width() < 16 || image.height() < 16) {
        *why = "no image";
        return false;
    }
    const int right = image.width() - 5;
    const int bottom = image.height() - 5;
    const QPoint probes[] = {{4, 4}, {right, 4}, {4, bottom}, {right, bottom},
                             {image.width() / 2, image.height() / 2}};
    for (const QPoint& probe : probes) {
        const QRgb pixel = image.pixel(probe);
        if (!isScenePixel(pixel)) {
            *why = QString("pixel (%1, %2) of %3x%4 is #%5")
                       .arg(probe.x())
                       .arg(probe.y())
                       .arg(image.width())
                       .arg(image.height())
                       .arg(pixel & 0xffffff, 6, 16, QChar('0'));
            return false;
        }
    }
    return true;
}

class DesktopTest : public QObject {
    Q_OBJECT

public:
    DesktopTest(shelltest::TestShell& shell, const Mode& mode) : shell(shell), mode(mode) {}

private slots:
    void initTestCase();
    void init();

    void startupFrameFillsView();
    void frameFollowsViewWhateverTheEngineWasTold();
    void firstSizeFitsScreen();
    void minimisedLoopDrawsNothing();
    void cyclesKeepWindowPlace_data();
    void cyclesKeepWindowPlace();
    void viewStaysMappedThroughWidgetToggles();
    void focusFollowsEveryToggle_data();
    void focusFollowsEveryToggle();
    void exitDeclinedThenWidgets();

private:
    qreal ratio() const { return shell.view.devicePixelRatioF(); }
    QImage screenArea(const QRect& deviceArea) const;
    bool viewShowsScene(QString* why) const;
    bool runLoop(int frames);
    void showNormalAt(QWidget* window, const QRect& geometry);

    shelltest::TestShell& shell;
    const Mode& mode;
    shelltest::XConnection x;
};

void DesktopTest::initTestCase()
{
    QVERIFY2(x.isOpen(), "no X display");
    QVERIFY(QTest::qWaitForWindowExposed(shell.topLevelWidget));
    Application::instance()->setShowWaterMark(false);
    shell.switchHUD(false);
    shell.switchHelp(false);
}

void DesktopTest::init()
{
    QTRY_VERIFY(x.state(shell.topLevelWidget).viewable);
}

QImage DesktopTest::screenArea(const QRect& deviceArea) const
{
    // What the X server shows there, whichever window it belongs to.
    const QRect logical(QPoint(qFloor(deviceArea.x() / ratio()), qFloor(deviceArea.y() / ratio())),
                        QSize(qFloor(deviceArea.width() / ratio()), qFloor(deviceArea.height() / ratio())));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, logical.x(), logical.y(), logical.width(), logical.height())
        .toImage();
}

// The view is mapped for X and the screen shows the engine's frame over all of it.
bool DesktopTest::viewShowsScene(QString* why) const
{
    const shelltest::XWindowState view = x.state(shell.view.viewport());
    if (!view.viewable) {
        *why = "X has the view's window unmapped";
        return false;
    }
    shelltest::renderFrame(shell);
    return fillsImage(screenArea(view.geometry), why);
}

// Runs the frame loop for that many frames; false when it had to be stopped.
bool DesktopTest::runLoop(int frames)
{
    Application* application = Application::instance();
    bool stopped = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [application, &stopped]() {
        stopped = true;
        application->setFrameLimit(application->getFrameCount());
    });
    watchdog.start(30000);
    application->setFrameLimit(application->getFrameCount() + static_cast<unsigned int>(frames));
    shell.run();
    application->setFrameLimit(0);
    return !stopped;
}

void DesktopTest::showNormalAt(QWidget* window, const QRect& geometry)
{
    window->showNormal();
    QTRY_VERIFY(!window->isFullScreen() && !window->isMaximized());
    window->setGeometry(geometry);
    QTRY_COMPARE(x.state(window).geometry, inDevicePixels(geometry, ratio()));
}

// Qt reports X protocol errors as warnings naming the resource. A window
// manager's frame destroyed under Qt's feet is Qt's and the manager's race;
// an error naming one of the shell's own windows is the shell's.
QList<quint64> xErrorResources;
QtMessageHandler testHandler = nullptr;

void collectXErrors(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QRegularExpressionMatch match =
        QRegularExpression("XCB error: .*resource id: (\\d+)").match(message);
    if (match.hasMatch()) {
        xErrorResources << match.captured(1).toULongLong();
    }
    if (testHandler) {
        testHandler(type, context, message);
    }
}

void DesktopTest::startupFrameFillsView()
{
    QGraphicsView& view = shell.view;
    QTRY_VERIFY(x.state(view.viewport()).viewable);
    // The viewport fills the view, for Qt and for X, and the engine draws at
    // that size in device pixels. On a busy machine the window may be mapped
    // before its layout has run.
    QTRY_COMPARE(view.viewport()->size(), view.size());
    const QSize device = inDevicePixels(view.size(), ratio());
    QTRY_COMPARE(x.state(view.viewport()).geometry.size(), device);

    shelltest::renderFrame(shell);
    const osg::Viewport* viewport = Application::instance()->getViewer()->getCamera()->getViewport();
    QVERIFY(viewport);
    QCOMPARE(QSize(int(viewport->width()), int(viewport->height())), device);
    QString why;
    QVERIFY2(fillsImage(shelltest::grabFrame(shell), &why), qPrintable(why));
    QTRY_VERIFY2(viewShowsScene(&why), qPrintable(why));
}

void DesktopTest::frameFollowsViewWhateverTheEngineWasTold()
{
    // The engine's window left at another size (a resize event that never
    // came): the next frame is still drawn at the view's size.
    QGraphicsView& view = shell.view;
    const QSize device = inDevicePixels(view.viewport()->size(), ratio());
    Application::instance()->getGraphicsWindow()->resized(0, 0, 640, 480);

    shelltest::renderFrame(shell);
    const osg::Viewport* viewport = Application::instance()->getViewer()->getCamera()->getViewport();
    QCOMPARE(QSize(int(viewport->width()), int(viewport->height())), device);
    QCOMPARE(shell.hudHandler.getWindowWidth(), view.viewport()->width()); // logical
    QString why;
    QVERIFY2(fillsImage(shelltest::grabFrame(shell), &why), qPrintable(why));
}

void DesktopTest::firstSizeFitsScreen()
{
    QWidget* top = shell.topLevelWidget;
    const QRect available = inDevicePixels(top->screen()->availableGeometry(), ratio());
    const shelltest::XWindowState state = x.state(top);
    QVERIFY2(available.contains(state.frame),
             qPrintable(QString("frame %1,%2 %3x%4 on %5x%6")
                            .arg(state.frame.x())
                            .arg(state.frame.y())
                            .arg(state.frame.width())
                            .arg(state.frame.height())
                            .arg(available.width())
                            .arg(available.height())));
    if (!mode.fullScreen) {
        // Never smaller than asked where the screen has room.
        const QSize asked = inDevicePixels(mode.hostSize, ratio());
        QVERIFY(state.geometry.width() >= qMin(asked.width(), available.width() - 10));
    }
}

void DesktopTest::minimisedLoopDrawsNothing()
{
    if (mode.fullScreen) {
        QSKIP("the bare and main-window runs minimise");
    }
    Application* application = Application::instance();
    QWidget* top = shell.topLevelWidget;
    osg::ref_ptr<tessar::application::SunSource> sun = application->getSunSource();
    const double timeScale = sun->getTimeScale();
    auto restoreClock = qScopeGuard([sun, timeScale]() { sun->setTimeScale(timeScale); });
    sun->setTimeScale(3600.0); // an hour a second

    top->showMinimized();
    QTRY_VERIFY(!x.state(top).viewable);
    const double timeBefore = sun->getTimeOfDay();
    const unsigned int framesBefore = application->getFrameCount();
    unsigned int framesWhileMinimised = 0;
    QTimer::singleShot(800, top, [&]() {
        framesWhileMinimised = application->getFrameCount() - framesBefore;
        top->showNormal();
    });
    QVERIFY2(runLoop(5), "the loop did not draw again after the window came back");

    QCOMPARE(framesWhileMinimised, 0u);
    QTRY_VERIFY(x.state(top).viewable);
    // The clock went on while nothing was drawn: 0.8 s at an hour a second.
    QVERIFY2(sun->getTimeOfDay() - timeBefore > 0.6,
             qPrintable(QString("%1 h").arg(sun->getTimeOfDay() - timeBefore)));
    QString why;
    QTRY_VERIFY2(viewShowsScene(&why), qPrintable(why));
}

void DesktopTest::cyclesKeepWindowPlace_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("F-F") << int(Qt::Key_F);
    QTest::newRow("K-K") << int(Qt::Key_K);
}

void DesktopTest::cyclesKeepWindowPlace()
{
    QFETCH(int, key);
    if (mode.fullScreen || std::strcmp(mode.name, "oversize") == 0) {
        QSKIP("the bare and main-window runs cycle from a normal window");
    }
    QWidget* top = shell.topLevelWidget;
    const QSize size = QSize(760, 560).expandedTo(top->minimumSize());
    showNormalAt(top, QRect(QPoint(90, 70), size));
    auto press = [this, key]() { QTest::keyClick(&shell.view, Qt::Key(key)); };
    if (key == Qt::Key_K) {
        // The other window takes its place from this one's on the first
        // cycle; from then on neither may move.
        press();
        QTRY_VERIFY(x.state(shell.topLevelWidget).viewable);
        press();
        QTRY_VERIFY(x.state(top).viewable);
        QTest::qWait(200);
    }
    const QRect place = x.state(top).geometry;
    QRect otherPlace;

    for (int cycle = 1; cycle <= 20; ++cycle) {
        const QByteArray where = "cycle " + QByteArray::number(cycle);
        QTRY_VERIFY2(!top->isMaximized() && !top->isFullScreen(), where);
        press();
        QWidget* other = shell.topLevelWidget;
        if (key == Qt::Key_F) {
            QTRY_VERIFY2(x.state(top).geometry.size() != place.size(), where);
            // Qt learns the new state from the window manager a little after
            // X shows it; a press before that reads the old state (a person
            // is not that quick).
            QTRY_VERIFY2(top->isMaximized() || top->isFullScreen(), where);
            QTest::qWait(50);
        } else {
            QTRY_VERIFY2(x.state(other).viewable, where);
            if (cycle == 1) {
                QTest::qWait(100);
                otherPlace = x.state(other).geometry;
            }
            QTRY_COMPARE(x.state(other).geometry, otherPlace);
        }
        press();
        QTRY_VERIFY2(x.state(top).viewable, where);
        QTRY_COMPARE(x.state(top).geometry, place);
        QCOMPARE(shell.topLevelWidget, top);
    }
}

void DesktopTest::viewStaysMappedThroughWidgetToggles()
{
    if (std::strcmp(mode.name, "oversize") == 0) {
        QSKIP("the bare, main-window and full-screen runs toggle");
    }
    QWidget* start = shell.topLevelWidget;
    xErrorResources.clear();
    testHandler = qInstallMessageHandler(collectXErrors);
    auto restoreHandler = qScopeGuard([]() { qInstallMessageHandler(testHandler); });
    // Moving a managed top-level window into the main window's layout races
    // with the window manager: repeat it.
    for (int cycle = 1; cycle <= 20; ++cycle) {
        const QByteArray where = "cycle " + QByteArray::number(cycle);
        for (int press = 0; press < 2; ++press) {
            QTest::keyClick(&shell.view, Qt::Key_K);
            QTRY_VERIFY2(x.state(shell.topLevelWidget).viewable, where);
            QString why;
            QTRY_VERIFY2(viewShowsScene(&why), where + ": " + why.toUtf8());
            if (shell.isScenarioGenMode()) {
                QVERIFY2(x.isInside(&shell.view, shell.mainWindow), where);
            }
        }
        QCOMPARE(shell.topLevelWidget, start);
    }
    for (const QWidget* own : {static_cast<const QWidget*>(&shell.view), static_cast<const QWidget*>(shell.view.viewport()),
                               static_cast<const QWidget*>(shell.mainWindow)}) {
        QVERIFY2(!xErrorResources.contains(quint64(own->effectiveWinId())),
                 "an X error names one of the shell's windows");
    }
}

void DesktopTest::focusFollowsEveryToggle_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("gapMs");
    QTest::newRow("K") << "K" << 0;
    QTest::newRow("K K K, 15 ms apart") << "KKK" << 15;
    QTest::newRow("K K, 15 ms apart") << "KK" << 15;
    QTest::newRow("F") << "F" << 0;
    QTest::newRow("F F, 15 ms apart") << "FF" << 15;
}

void DesktopTest::focusFollowsEveryToggle()
{
    QFETCH(QString, keys);
    QFETCH(int, gapMs);
    if (std::strcmp(mode.name, "oversize") == 0) {
        QSKIP("the bare, main-window and full-screen runs toggle");
    }
    // Typed on the keyboard, through X, as a person types them: X sends
    // each key to the window that has the focus at that moment.
    auto type = [](const QStringList& keys, int gapMs) {
        QProcess xdotool;
        xdotool.start("xdotool", QStringList{"key", "--delay", QString::number(gapMs)} + keys);
        return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
    };
    shell.topLevelWidget->activateWindow();
    QTRY_VERIFY(x.hasFocusWithin(shell.topLevelWidget));

    QStringList typed;
    for (const QChar key : keys) {
        typed << QString(key).toLower();
    }
    QVERIFY2(type(typed, gapMs), "xdotool could not type");
    QTRY_VERIFY(x.state(shell.topLevelWidget).viewable);
    QTRY_VERIFY(x.hasFocusWithin(shell.topLevelWidget));

    // What the user types next reaches the view, whatever Qt's own record of
    // the active window says meanwhile: H shows the help.
    const bool helpBefore = shell.helpHandler.isEnabled();
    QVERIFY2(type({"h"}, 0), "xdotool could not type");
    QTRY_VERIFY(shell.helpHandler.isEnabled() != helpBefore);
    shell.switchHelp(false);
}

void DesktopTest::exitDeclinedThenWidgets()
{
    if (!mode.fullScreen) {
        QSKIP("the full-screen run declines the exit");
    }
    QWidget* window = shell.topLevelWidget;
    if (!window->isFullScreen()) {
        window->showFullScreen();
    }
    QTRY_VERIFY(window->isFullScreen());
    bool asked = false;
    shelltest::answerNextModal([&asked](QWidget* modal) {
        asked = true;
        shelltest::clickMessageBoxButton(modal, QMessageBox::No);
    });
    QTimer::singleShot(0, window, [window]() { window->close(); });
    QVERIFY(runLoop(10));
    QVERIFY(asked);
    QTRY_VERIFY(x.state(window).viewable);

    QTest::keyClick(&shell.view, Qt::Key_K);
    QVERIFY(shell.isScenarioGenMode());
    QTRY_VERIFY(x.state(shell.mainWindow).viewable);
    QString why;
    QTRY_VERIFY2(viewShowsScene(&why), qPrintable(why));
    QVERIFY(x.isInside(&shell.view, shell.mainWindow));
    QTest::keyClick(&shell.view, Qt::Key_K);
    QTRY_VERIFY(x.state(&shell.view).viewable);
}

} // namespace

int main(int argc, char** argv)
{
    const char* name = std::getenv("DESKTOP_MODE");
    const Mode* mode = nullptr;
    for (const Mode& each : modes) {
        if (name && std::strcmp(each.name, name) == 0) {
            mode = &each;
        }
    }
    if (!mode) {
        std::fprintf(stderr, "tst_desktop: unknown DESKTOP_MODE %s\n", name ? name : "(unset)");
        return 2;
    }

    shelltest::Installation installation;
    Application* engine = Application::instance();
    engine->setScenarioGenMode(mode->scenarioGen);
    engine->setFullScreen(mode->fullScreen);

    shelltest::TestShell shell(argc, argv);
    shell.initialize(argc, argv, static_cast<unsigned int>(mode->hostSize.width()),
                     static_cast<unsigned int>(mode->hostSize.height()));

    DesktopTest test(shell, *mode);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
