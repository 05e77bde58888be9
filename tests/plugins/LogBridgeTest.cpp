// The bridge from Qt's messages and the logger to the console dock: the
// message handler's levels and lines, console lines shown exactly as logged,
// a bounded console, and records from other threads shown by the GUI thread.

#include "PluginsTest.h"

#include <tessar/logging/Logger.h>
#include <tessar/qtapplication/LogBridge.h>
#include <tessar/qtapplication/MyLogListener.h>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <QDockWidget>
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
    PriorityScope(const std::string& categoryName, int priority)
        : category(Logger::instance()->getCategory(categoryName, true)),
          saved(category->getPriority())
    {
        category->setPriority(priority);
    }
    ~PriorityScope() { category->setPriority(saved); }

private:
    log4cpp::Category* category;
    log4cpp::Priority::Value saved;
};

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
};

QTextEdit* console()
{
    return QtApplication::consoleListener().getTextEdit();
}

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

void LogBridgeTest::initTestCase()
{
    QTextEdit* edit = console();
    QVERIFY(edit);
    QVERIFY(context().shell->mainWindowForm.consoleWindow->isAncestorOf(edit));
    QVERIFY(edit->isReadOnly());
}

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
    QTest::newRow("info") << int(QtInfoMsg) << 300 << 98 << "ERROR";
}

void LogBridgeTest::messageHandlerTable()
{
    QFETCH(int, type);
    QFETCH(int, level);
    QFETCH(int, line);
    QFETCH(QString, levelName);
    const PriorityScope everything("qt", log4cpp::Priority::DEBUG);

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
    QTest::newRow("debug at the inherited level") << int(log4cpp::Priority::NOTSET) << int(QtDebugMsg);
}

void LogBridgeTest::disabledLevelLogsNothing()
{
    QFETCH(int, priority);
    QFETCH(int, type);
    const PriorityScope scope("qt", priority);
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
    const QtMessageHandler testLibrary = qInstallMessageHandler(context().startupHandler);
    qWarning("abc");
    qInstallMessageHandler(testLibrary);

    QCOMPARE(console()->toPlainText(), QString("WARN: [qt] abc"));
    const std::vector<Record> records = recordsOf("qt");
    QCOMPARE(int(records.size()), 1);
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
    QTest::newRow("level without a name") << QByteArray("plugins") << 250 << QByteArray("odd") << "";
}

void LogBridgeTest::consoleLines()
{
    QFETCH(QByteArray, category);
    QFETCH(int, level);
    QFETCH(QByteArray, message);
    QFETCH(QString, expected);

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
    std::mutex mutex;
    std::vector<QThread*> changedOn;
    const QMetaObject::Connection watch =
        QObject::connect(document, &QTextDocument::contentsChange, [&](int, int, int) {
            std::lock_guard<std::mutex> lock(mutex);
            changedOn.push_back(QThread::currentThread());
        });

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

} // namespace

std::unique_ptr<QObject> makeLogBridgeTest()
{
    return std::make_unique<LogBridgeTest>();
}

} // namespace pluginstest

#include "LogBridgeTest.moc"
