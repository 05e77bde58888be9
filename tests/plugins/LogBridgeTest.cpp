// The bridge from Qt's messages and the logger to the console dock: the
// message handler's levels and lines, console lines shown exactly as logged,
// a bounded console, records from other threads shown by the GUI thread, and
// a console that follows new lines like a terminal.

#include "PluginsTest.h"

#include <tessar/application/OsgNotifyBridge.h>
#include <tessar/logging/Logger.h>
#include <tessar/qtapplication/LogBridge.h>
#include <tessar/qtapplication/MyLogListener.h>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <osg/Notify>

#include <QAbstractTextDocumentLayout>
#include <QDockWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

#include <thread>

namespace pluginstest {

namespace {

using tessar::logging::Logger;
using tessar::qtapplication::MyLogListener;
using tessar::qtapplication::QtApplication;

// Sets a category's priority for one test and puts the old one back.
class PriorityScope {
public:
    // Reads the category's current priority before setting the new one, so the destructor can
    // restore it. It also restores it when a QVERIFY or QCOMPARE returns early from the test,
    // because the destructor of the local still runs.
    PriorityScope(const std::string& categoryName, int priority)
        : category(Logger::instance()->getCategory(categoryName, true)),
          saved(category->getPriority())
    {
        category->setPriority(priority);
    }
    ~PriorityScope() { category->setPriority(saved); }

private:
    log4cpp::Category* category;
    // Initialized from category in the constructor's list, which works only because category is
    // declared before this field.
    log4cpp::Priority::Value saved;
};

// QtTest runs every private slot as a test: initTestCase once, init before each test, and each
// "_data" slot feeds rows to the slot of the same name.
class LogBridgeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void messageHandlerTable_data();
    void messageHandlerTable();
    void disabledLevelLogsNothing_data();
    void disabledLevelLogsNothing();
    void qtWarningReachesTheConsole();
    void consoleLines_data();
    void consoleLines();
    void consoleIsBounded();
    void recordFromAWorkerThreadIsShownByTheGuiThread();
    void consoleFollowsNewLines_data();
    void consoleFollowsNewLines();
    void osgMessagesReachTheConsole();
};

QTextEdit* console()
{
    // The same widget for the whole run; init clears it between tests.
    return QtApplication::consoleListener().getTextEdit();
}

// Returns copies of the recorded records whose category equals the name exactly, in the order they
// were recorded.
std::vector<Record> recordsOf(const std::string& category)
{
    std::vector<Record> found;
    for (const Record& record : context().log->records()) {
        if (record.category == category) {
            found.push_back(record);
        }
    }
    return found;
}

void log(const std::string& category, int level, const std::string& message)
{
    Logger* logger = Logger::instance();
    logger->log(logger->getCategory(category, true), tessar::logging::_Level(level), "tst_plugins", 1,
                message);
}

// Runs once before all rows and checks that the console text edit exists, sits inside the main
// window's console dock and is read-only, so every later test can call console() without a null
// check.
void LogBridgeTest::initTestCase()
{
    QTextEdit* edit = console();
    QVERIFY(edit);
    QVERIFY(context().shell->mainWindowForm.consoleWindow->isAncestorOf(edit));
    QVERIFY(edit->isReadOnly());
}

// Clears the recorder and the console so that each exact toPlainText comparison sees only the
// current test's lines.
void LogBridgeTest::init()
{
    context().log->clear();
    console()->clear();
}

void LogBridgeTest::messageHandlerTable_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("levelName");

    QTest::newRow("debug") << int(QtDebugMsg) << 700 << 86 << "DEBUG";
    QTest::newRow("warning") << int(QtWarningMsg) << 400 << 89 << "WARN";
    QTest::newRow("critical") << int(QtCriticalMsg) << 200 << 92 << "CRIT";
    QTest::newRow("fatal") << int(QtFatalMsg) << 0 << 95 << "FATAL";
    QTest::newRow("info") << int(QtInfoMsg) << 600 << 101 << "INFO";
    QTest::newRow("a type Qt may add later") << int(QtInfoMsg) + 1 << 300 << 98 << "ERROR";
}

void LogBridgeTest::messageHandlerTable()
{
    QFETCH(int, type);
    QFETCH(int, level);
    QFETCH(int, line);
    QFETCH(QString, levelName);
    // DEBUG lets every row's type through, whatever priority "qt" had before.
    const PriorityScope everything("qt", log4cpp::Priority::DEBUG);

    // The message carries markup characters, so the row "warning" expects the console line "WARN:
    // [qt] handler <warning> & more" shown literally.
    const QString message = QString("handler <%1> & more").arg(QTest::currentDataTag());
    // Called directly: through qFatal the process would abort after the handler.
    tessar::qtapplication::qtMessageHandler(QtMsgType(type), QMessageLogContext(), message);

    const std::vector<Record> records = recordsOf("qt");
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(int(records.front().level), level);
    QCOMPARE(records.front().line, line);
    QCOMPARE(records.front().file, std::string("src/tessar/qtapplication/QtApplication"));
    QCOMPARE(QString::fromStdString(records.front().message), message);
    QCOMPARE(console()->toPlainText(), levelName + ": [qt] " + message);
}

void LogBridgeTest::disabledLevelLogsNothing_data()
{
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("type");

    QTest::newRow("warning while qt shows errors only") << int(log4cpp::Priority::ERROR) << int(QtWarningMsg);
    QTest::newRow("critical while qt shows fatal only") << int(log4cpp::Priority::FATAL) << int(QtCriticalMsg);
    // NOTSET makes the category inherit its parent's priority; the row expects debug to be off
    // there.
    QTest::newRow("debug at the inherited level") << int(log4cpp::Priority::NOTSET) << int(QtDebugMsg);
}

void LogBridgeTest::disabledLevelLogsNothing()
{
    QFETCH(int, priority);
    QFETCH(int, type);
    const PriorityScope scope("qt", priority);
    // Confirms the precondition first, so an empty result comes from the handler checking the
    // level. Types other than debug and warning are checked as CRIT, which matches the critical
    // row.
    QVERIFY(!Logger::instance()->isEnabled(tessar::qtapplication::qtCategory(),
                                           type == QtDebugMsg      ? tessar::logging::DEBUG
                                           : type == QtWarningMsg ? tessar::logging::WARN
                                                                  : tessar::logging::CRIT));

    tessar::qtapplication::qtMessageHandler(QtMsgType(type), QMessageLogContext(), "not shown");
    QVERIFY(recordsOf("qt").empty());
    QCOMPARE(console()->toPlainText(), QString());
}

void LogBridgeTest::qtWarningReachesTheConsole()
{
    // initialize installed the handler; the test library put its own in front while it runs.
    QVERIFY(context().startupHandler == &tessar::qtapplication::qtMessageHandler);
    // Puts the startup handler back in front only around qWarning, since the test library's
    // handler would take the message otherwise, then restores the library's handler.
    const QtMessageHandler testLibrary = qInstallMessageHandler(context().startupHandler);
    qWarning("abc");
    qInstallMessageHandler(testLibrary);

    QCOMPARE(console()->toPlainText(), QString("WARN: [qt] abc"));
    const std::vector<Record> records = recordsOf("qt");
    QCOMPARE(int(records.size()), 1);
    // 89 is the same line the warning row of messageHandlerTable expects.
    QCOMPARE(records.front().line, 89);
}

void LogBridgeTest::consoleLines_data()
{
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("expected");

    QTest::newRow("markup in the message")
        << QByteArray("plugins") << 400 << QByteArray("<b>x</b> &amp; y") << "WARN: [plugins] <b>x</b> &amp; y";
    QTest::newRow("markup in the category")
        << QByteArray("<i>cat</i>") << 600 << QByteArray("plain") << "INFO: [<i>cat</i>] plain";
    QTest::newRow("brackets and quotes")
        << QByteArray("plugins") << 500 << QByteArray("[a] <tag attr=\"1\"/> <br>")
        << "NOTICE: [plugins] [a] <tag attr=\"1\"/> <br>";
    QTest::newRow("line breaks")
        << QByteArray("plugins") << 700 << QByteArray("first\nsecond") << "DEBUG: [plugins] first\nsecond";
    QTest::newRow("level 300 is ERROR") << QByteArray("plugins") << 300 << QByteArray("went wrong")
                                        << "ERROR: [plugins] went wrong";
    QTest::newRow("fatal") << QByteArray("plugins") << 0 << QByteArray("f") << "FATAL: [plugins] f";
    QTest::newRow("alert") << QByteArray("plugins") << 100 << QByteArray("a") << "ALERT: [plugins] a";
    QTest::newRow("crit") << QByteArray("plugins") << 200 << QByteArray("c") << "CRIT: [plugins] c";
    // An empty expectation means a level with no name adds no console line at all.
    QTest::newRow("level without a name") << QByteArray("plugins") << 250 << QByteArray("odd") << "";
}

void LogBridgeTest::consoleLines()
{
    QFETCH(QByteArray, category);
    QFETCH(int, level);
    QFETCH(QByteArray, message);
    QFETCH(QString, expected);

    // A known line is logged first, so the row's line must appear after a newline, and a row that
    // shows nothing leaves exactly "INFO: [plugins] before".
    log("plugins", 600, "before");
    log(category.toStdString(), level, message.toStdString());
    const QString before = "INFO: [plugins] before";
    QCOMPARE(console()->toPlainText(), expected.isEmpty() ? before : before + "\n" + expected);
}

void LogBridgeTest::consoleIsBounded()
{
    QTextDocument* document = console()->document();
    const int bound = MyLogListener::maximumLines;
    QVERIFY(bound > 0);
    QCOMPARE(document->maximumBlockCount(), bound);

    // DEBUG: the listener sees every record, the stderr appender none of these.
    for (int i = 0; i < bound + 10; ++i) {
        log("plugins", 700, "line " + std::to_string(i));
    }
    QCOMPARE(document->blockCount(), bound);
    QCOMPARE(document->firstBlock().text(), QString("DEBUG: [plugins] line 10"));
    QCOMPARE(document->lastBlock().text(), QString("DEBUG: [plugins] line %1").arg(bound + 9));
}

void LogBridgeTest::recordFromAWorkerThreadIsShownByTheGuiThread()
{
    QTextDocument* document = console()->document();
    // With a direct connection the slot runs on whichever thread changes the document, so the
    // vector is guarded. The final loop would catch a write from the worker.
    std::mutex mutex;
    std::vector<QThread*> changedOn;
    const QMetaObject::Connection watch =
        QObject::connect(document, &QTextDocument::contentsChange, [&](int, int, int) {
            std::lock_guard<std::mutex> lock(mutex);
            changedOn.push_back(QThread::currentThread());
        });

    // The recorder already holds the record once join returns, but the console text must wait for
    // the GUI thread's event loop, which QTRY_COMPARE spins.
    std::thread worker([]() { log("plugins", 600, "from the worker"); });
    worker.join();
    // The worker is gone and the GUI thread has not run yet: nothing was written.
    QCOMPARE(console()->toPlainText(), QString());
    QCOMPARE(int(recordsOf("plugins").size()), 1);

    QTRY_COMPARE(console()->toPlainText(), QString("INFO: [plugins] from the worker"));
    QObject::disconnect(watch);
    std::lock_guard<std::mutex> lock(mutex);
    QVERIFY(!changedOn.empty());
    for (QThread* thread : changedOn) {
        QCOMPARE(thread, qApp->thread());
    }
}

// Where the console's view is: the scroll bar, and the blocks at the top and
// bottom edges of the viewport as laid out.
struct ConsoleView {
    int value;
    int maximum;
    int topBlock;
    int bottomBlock;
};

// Samples the cursor 2 pixels inside the viewport's top and bottom edges to find the block numbers
// shown there, along with the scroll bar's value and range.
ConsoleView consoleView()
{
    QTextEdit* edit = console();
    const QRect area = edit->viewport()->rect();
    return ConsoleView{edit->verticalScrollBar()->value(), edit->verticalScrollBar()->maximum(),
                       edit->cursorForPosition(QPoint(2, 2)).blockNumber(),
                       edit->cursorForPosition(QPoint(2, area.height() - 3)).blockNumber()};
}

// Logs lines "line <first>" ... "line <first + count - 1>", from the GUI
// thread or a worker, and waits until the console has laid out the last.
bool logLines(int first, int count, bool fromWorker)
{
    auto write = [first, count]() {
        for (int i = first; i < first + count; ++i) {
            log("plugins", 600, "line " + std::to_string(i));
        }
    };
    // A worker's records reach the console only through the GUI event loop, so both paths are
    // followed by the same waits.
    if (fromWorker) {
        std::thread worker(write);
        worker.join();
    } else {
        write();
    }
    QTextDocument* document = console()->document();
    const QString last = QString("INFO: [plugins] line %1").arg(first + count - 1);
    // Returns false on timeout so the caller's QVERIFY fails instead of measuring a stale layout.
    if (!QTest::qWaitFor([&]() { return document->lastBlock().text() == last; })) {
        return false;
    }
    // The view's range follows the document's laid-out height.
    return QTest::qWaitFor([&]() {
        QAbstractTextDocumentLayout* layout = document->documentLayout();
        const QRectF lastRect = layout->blockBoundingRect(document->lastBlock());
        const QScrollBar* bar = console()->verticalScrollBar();
        // The scroll range lags the layout. For a last block ending at y = 900 in a 300-pixel
        // viewport, the maximum must reach at least 599 (900 - 300 - 1).
        return lastRect.height() > 0 &&
               bar->maximum() >= int(lastRect.bottom()) - console()->viewport()->height() - 1;
    });
}

void LogBridgeTest::consoleFollowsNewLines_data()
{
    // The action is the scroll-bar move made before new lines arrive, and follows says whether the
    // view must then stay at the bottom.
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("fromWorker");
    QTest::addColumn<bool>("follows");

    QTest::newRow("at the bottom") << int(QAbstractSlider::SliderToMaximum) << false << true;
    QTest::newRow("at the bottom, records from a worker") << int(QAbstractSlider::SliderToMaximum) << true << true;
    QTest::newRow("reading at the top") << int(QAbstractSlider::SliderToMinimum) << false << false;
    QTest::newRow("reading one page up") << int(QAbstractSlider::SliderPageStepSub) << false << false;
    QTest::newRow("reading one page up, records from a worker")
        << int(QAbstractSlider::SliderPageStepSub) << true << false;
}

void LogBridgeTest::consoleFollowsNewLines()
{
    QFETCH(int, action);
    QFETCH(bool, fromWorker);
    QFETCH(bool, follows);
    QTextEdit* edit = console();
    // Layout sizes, cursorForPosition and grab need the console shown on screen.
    QVERIFY(QTest::qWaitForWindowExposed(edit->window()));
    QTRY_VERIFY(edit->isVisible());
    QScrollBar* bar = edit->verticalScrollBar();

    // More lines than the console shows: the newest is in view.
    QVERIFY(logLines(0, 30, false));
    ConsoleView view = consoleView();
    // The test needs a scrollable console; if 30 lines fit, the window is too tall.
    QVERIFY2(view.maximum > 0, "the console shows all 30 lines: make it smaller");
    QCOMPARE(view.value, view.maximum);
    QCOMPARE(view.bottomBlock, 29);
    // The oldest line has scrolled out, so the top edge shows a block after 0.
    QVERIFY(view.topBlock > 0);

    // The user moves the view as with the scroll bar, then more lines arrive.
    bar->triggerAction(QAbstractSlider::SliderAction(action));
    const ConsoleView before = consoleView();
    QVERIFY(logLines(30, 20, fromWorker));
    QTest::qWait(50); // any late layout pass of the document
    view = consoleView();
    // Twenty more lines must have grown the range, or the comparisons below would prove nothing.
    QVERIFY(view.maximum > before.maximum);
    if (follows) {
        QCOMPARE(view.value, view.maximum);
        QCOMPARE(view.bottomBlock, 49);
    } else {
        // Not following means the view keeps the same scroll value and top block while the newest
        // line stays below it.
        QCOMPARE(view.value, before.value);
        QCOMPARE(view.topBlock, before.topBlock);
        QVERIFY(view.bottomBlock < 49);

        // Back at the bottom, it follows again.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        QVERIFY(logLines(50, 5, fromWorker));
        QCOMPARE(consoleView().value, bar->maximum());
        QCOMPARE(consoleView().bottomBlock, 54);
    }

    // What the screen shows: the viewport's bottom line has text on it
    // exactly when the newest line is in view there.
    const QImage shot = edit->viewport()->grab().toImage();
    QTextDocument* document = edit->document();
    const QRectF lastRect = document->documentLayout()->blockBoundingRect(document->lastBlock());
    // Moves the last block's layout rectangle into viewport pixels by subtracting the scroll
    // value, then clips it to the grabbed image.
    const QRect onScreen = lastRect.translated(0, -bar->value()).toRect().intersected(shot.rect());
    QVERIFY(!onScreen.isEmpty());
    // The background is read at the image's right edge at the line's middle height, where short
    // log text does not reach.
    const QRgb background = shot.pixel(shot.width() - 1, onScreen.center().y());
    bool inked = false;
    for (int y = onScreen.top(); y <= onScreen.bottom() && !inked; ++y) {
        // Only the first 200 pixels are scanned, enough to reach the start of the line's text.
        for (int x = onScreen.left(); x < qMin(onScreen.right(), 200) && !inked; ++x) {
            inked = shot.pixel(x, y) != background;
        }
    }
    QVERIFY2(inked, "the newest line is not drawn where the layout puts it");
}

void LogBridgeTest::osgMessagesReachTheConsole()
{
    // The engine facade made OpenSceneGraph's messages log records.
    QVERIFY(dynamic_cast<tessar::application::OsgNotifyBridge*>(osg::getNotifyHandler()));
    // Both checks confirm the bridge is installed before relying on it, so a missing bridge fails
    // here with a clear cause.
    QVERIFY(tessar::application::OsgNotifyBridge::hasThreadStreams());

    // std::endl ends the message. The test expects one "osg" record at 400 whose text drops the
    // trailing newline and keeps the markup characters literally.
    OSG_WARN << "osg <warning> & " << 2 << std::endl;
    const std::vector<Record> records = recordsOf("osg");
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(int(records.front().level), 400);
    QCOMPARE(records.front().message, std::string("osg <warning> & 2"));
    QCOMPARE(console()->toPlainText(), QString("WARN: [osg] osg <warning> & 2"));
}

} // namespace

std::unique_ptr<QObject> makeLogBridgeTest()
{
    // Gives the test driver a fresh test object to run.
    return std::make_unique<LogBridgeTest>();
}

} // namespace pluginstest

#include "LogBridgeTest.moc"
