// The frame loop, driven for real: a frame limit on the facade ends each run
// of the loop, the window is closed by a queued call and the exit question is
// answered by the test. The last tests leave the facade done for good.

#include "ShellRun.h"

#include <tessar/terrain/DigUpdateCallback.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <tessar/application/Application.h>
#include <tessar/application/SunSource.h>
#include <tessar/dis/DISInterface.h>
#include <tessar/weather/WeatherManager.h>

#include <QMessageBox>
#include <QScopeGuard>
#include <QTimer>

namespace shellrun {
namespace {

using tessar::application::Application;

const QString staleText = QStringLiteral("stale");

// Joining a running exercise is the facade's only trace of joinSimulation.
int joinRecords()
{
    return countRecords(context().log->records(), "exercise", "application");
}

class FrameLoopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void disStepBeforeTheLoop();
    void framesUpdateLabels();
    void closedWindowDeclined();
    void terrainModifierFollowsCursor();
    void exitConfirmedDrawsNoMoreFrames();
    void closedWindowAccepted();
    // Needs the facade done: after closedWindowAccepted.
    void doneFacadeReturnsAtOnce();

private:
    void runLoop();
    void setLabelsStale();
    void verifyLabelsUpdated();
    void closeWindowSoon();

    shelltest::TestShell* shell = nullptr;
    Application* application = nullptr;
    double timeScale = 0.0;
};

void FrameLoopTest::initTestCase()
{
    shell = context().shell;
    application = Application::instance();
    QVERIFY(!application->isDone());
    QVERIFY(QTest::qWaitForWindowExposed(shell->topLevelWidget));

    // A clock that stands still gives the time label a known text.
    osg::ref_ptr<tessar::application::SunSource> sun = application->getSunSource();
    timeScale = sun->getTimeScale();
    sun->setTimeScale(0.0);
    sun->setTimeOfDay(13.5);
}

void FrameLoopTest::init()
{
    tessar::weather::WeatherManager::instance()->getTemperatureController()->setTemperature(-3.5f);
    context().log->clear();
}

void FrameLoopTest::cleanup()
{
    application->setFrameLimit(0);
    tessar::weather::WeatherManager::instance()->reset();
}

void FrameLoopTest::cleanupTestCase()
{
    application->getSunSource()->setTimeScale(timeScale);
}

// Runs the loop; should it spin on with no frames to count (a hidden window
// that never comes back, a question nobody answers), a watchdog confirms the
// exit so that it ends, and the test fails instead of hanging.
void FrameLoopTest::runLoop()
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [this]() {
        application->setExitConfirmed(true);
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
    watchdog.start(30000);
    shell->run();
    QVERIFY2(!application->isExitConfirmed(), "the loop did not end by itself");
}

void FrameLoopTest::setLabelsStale()
{
    application->timeLabel->getTextLabel().text = staleText;
    application->temperatureLabel->getTextLabel().text = staleText;
}

void FrameLoopTest::verifyLabelsUpdated()
{
    QCOMPARE(application->timeLabel->getTextLabel().text, QStringLiteral("Time: 13:30:00"));
    QCOMPARE(application->temperatureLabel->getTextLabel().text,
             QStringLiteral("Temperature: -3.5 C"));
}

void FrameLoopTest::closeWindowSoon()
{
    QWidget* window = shell->topLevelWidget;
    QTimer::singleShot(0, window, [window]() { window->close(); });
}

void FrameLoopTest::disStepBeforeTheLoop()
{
    const Config& config = context().config;
    application->setFrameLimit(application->getFrameCount() + 1);
    runLoop();

    // Enabled: the thread runs and listens; it joins a running exercise only
    // when it does not start its own.
    QTRY_COMPARE(shell->disThread.isRunning(), config.disEnabled);
    QCOMPARE(tessar::dis::DISInterface::instance()->getEndpoint()->isReceiverOpen(),
             config.disEnabled);
    QCOMPARE(joinRecords(), config.disEnabled && !config.startsNewSimulation ? 1 : 0);
}

void FrameLoopTest::framesUpdateLabels()
{
    setLabelsStale();
    const unsigned int first = application->getFrameCount();
    application->setFrameLimit(first + 5);
    runLoop();

    QVERIFY(application->getFrameCount() >= first + 5);
    verifyLabelsUpdated();
    QVERIFY(shell->topLevelWidget->isVisible());
}

void FrameLoopTest::closedWindowDeclined()
{
    QWidget* window = shell->topLevelWidget;
    QString question;
    unsigned int framesAtQuestion = 0;
    shelltest::answerNextModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            question = box->text();
        }
        framesAtQuestion = application->getFrameCount();
        QVERIFY(!window->isVisible());
        setLabelsStale();
        shelltest::clickMessageBoxButton(modal, QMessageBox::No);
    });
    closeWindowSoon();
    application->setFrameLimit(application->getFrameCount() + 10);
    runLoop();

    QCOMPARE(question, QStringLiteral("Are you sure you want to exit?"));
    QVERIFY(window->isVisible());
    QVERIFY(application->getFrameCount() > framesAtQuestion);
    verifyLabelsUpdated();
    application->setFrameLimit(0);
    QVERIFY(!application->isDone());
}

void FrameLoopTest::terrainModifierFollowsCursor()
{
    tessar::terrain::DigUpdateCallback* dig = application->getDigUpdateCallback();
    // A full-screen view (a window manager makes it one) leaves no point of
    // the screen off the view: this check needs a window with screen around it.
    QWidget* window = shell->topLevelWidget;
    const bool wasFullScreen = window->isFullScreen();
    auto restore = qScopeGuard([window, wasFullScreen]() {
        if (wasFullScreen) {
            window->showFullScreen();
        }
    });
    if (wasFullScreen) {
        window->showNormal();
        window->resize(640, 480);
        QTRY_VERIFY(!window->isFullScreen());
        QTRY_COMPARE(shell->view.size(), QSize(640, 480));
    }
    const QRect onScreen(shell->view.mapToGlobal(QPoint(0, 0)), shell->view.size());

    QCursor::setPos(onScreen.center());
    QTRY_COMPARE(QCursor::pos(), onScreen.center());
    application->setFrameLimit(application->getFrameCount() + 2);
    runLoop();
    QVERIFY2(dig->getDrawTerrainModifier(), "the marker is drawn while the cursor is over the view");

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint away(screen.right(), screen.bottom());
    QVERIFY2(!onScreen.contains(away), "the screen corner lies outside the view");
    QCursor::setPos(away);
    QTRY_COMPARE(QCursor::pos(), away);
    application->setFrameLimit(application->getFrameCount() + 2);
    runLoop();
    QVERIFY2(!dig->getDrawTerrainModifier(), "the marker is off once the cursor has left the view");
}

// Once the exit is confirmed the loop only lets the facade quit: no frame is
// drawn and no label written. Quitting is for good, so one run checks this
// and the others the window's exit question.
void FrameLoopTest::exitConfirmedDrawsNoMoreFrames()
{
    if (std::string(context().config.mode) != "offline") {
        QSKIP("checked in the offline run; this run answers the exit question instead");
    }
    setLabelsStale();
    const unsigned int frames = application->getFrameCount();
    application->setExitConfirmed(true);
    shell->run();

    QVERIFY(application->isDone());
    QCOMPARE(application->getFrameCount(), frames);
    QCOMPARE(application->timeLabel->getTextLabel().text, staleText);
    QCOMPARE(application->temperatureLabel->getTextLabel().text, staleText);
}

void FrameLoopTest::closedWindowAccepted()
{
    if (application->isDone()) {
        QSKIP("the facade has quit already in this run");
    }
    QWidget* window = shell->topLevelWidget;
    bool asked = false;
    shelltest::answerNextModal([&asked](QWidget* modal) {
        asked = true;
        shelltest::clickMessageBoxButton(modal, QMessageBox::Yes);
    });
    closeWindowSoon();
    // Only a bound in case the answer goes astray; the loop must end long before.
    const unsigned int bound = application->getFrameCount() + 1000;
    application->setFrameLimit(bound);
    runLoop();

    QVERIFY(asked);
    QVERIFY(application->getFrameCount() < bound);
    application->setFrameLimit(0);
    QVERIFY(application->isDone());
    QVERIFY(!window->isVisible());
}

void FrameLoopTest::doneFacadeReturnsAtOnce()
{
    const Config& config = context().config;
    QVERIFY(application->isDone());
    setLabelsStale();
    const unsigned int frames = application->getFrameCount();

    shell->start();

    // No pass ran, but the DIS step before the loop did.
    QCOMPARE(application->getFrameCount(), frames);
    QCOMPARE(application->timeLabel->getTextLabel().text, staleText);
    QCOMPARE(application->temperatureLabel->getTextLabel().text, staleText);
    QCOMPARE(joinRecords(), config.disEnabled && !config.startsNewSimulation ? 1 : 0);
    QCOMPARE(shell->disThread.isRunning(), config.disEnabled);
}

} // namespace

std::unique_ptr<QObject> makeFrameLoopTest()
{
    return std::make_unique<FrameLoopTest>();
}

} // namespace shellrun

#include "FrameLoopTest.moc"
