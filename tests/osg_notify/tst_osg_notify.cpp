// OpenSceneGraph's messages in the framework log: the handler the bridge
// installs, the levels OpenSceneGraph's severities get, messages cut where a
// stream is flushed or the severity changes, and threads that write at the
// same time (model reads among them) each with a stream of their own.

#include "LogRecorder.h"

#include <tessar/application/OsgNotifyBridge.h>
#include <tessar/logging/Logger.h>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <osg/Node>
#include <osg/Notify>
#include <osgDB/ReadFile>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

using tessar::application::OsgNotifyBridge;
using tessar::logging::Logger;

namespace {

// Keeps, in logged order, only the records whose category is "osg", so output from other
// categories during a test does not change the counts or the order the tests compare.
std::vector<shelltest::LogRecord> osgRecords(const shelltest::LogRecorder& recorder)
{
    std::vector<shelltest::LogRecord> found;
    for (const shelltest::LogRecord& record : recorder.records()) {
        if (record.category == "osg") {
            found.push_back(record);
        }
    }
    return found;
}

} // namespace

// Holds the category and OpenSceneGraph's notify level as they were before any test ran; cleanup
// puts both back after every test.
class OsgNotifyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void installReplacesTheHandlerOnce();
    void eachThreadHasAStreamOfItsOwn();
    void severities_data();
    void severities();
    void disabledMessagesAreNotLogged_data();
    void disabledMessagesAreNotLogged();
    void messageEnds_data();
    void messageEnds();
    void threadsWriteWholeMessages();
    void concurrentModelReads();
    void aThreadsUnfinishedMessageIsLoggedWhenItEnds();

private:
    shelltest::LogRecorder recorder;
    log4cpp::Category* category = nullptr;
    log4cpp::Priority::Value savedPriority = log4cpp::Priority::NOTSET;
    osg::NotifySeverity savedLevel = osg::NOTICE;
};

// The priority and notify level are saved before init first changes them; install has already run
// here, so every test sees the bridge in place.
void OsgNotifyTest::initTestCase()
{
    OsgNotifyBridge::install();
    category = Logger::instance()->getCategory(OsgNotifyBridge::categoryName, true);
    savedPriority = category->getPriority();
    savedLevel = osg::getNotifyLevel();
}

void OsgNotifyTest::init()
{
    // Everything OpenSceneGraph writes reaches the log.
    osg::setNotifyLevel(osg::DEBUG_FP);
    // DEBUG is log4cpp's highest priority value among these (700), so the category filters nothing
    // the tests expect. Clearing the recorder drops whatever earlier tests or install logged, so
    // each test counts only its own records.
    category->setPriority(log4cpp::Priority::DEBUG);
    recorder.clear();
}

void OsgNotifyTest::cleanup()
{
    osg::setNotifyLevel(savedLevel);
    category->setPriority(savedPriority);
}

void OsgNotifyTest::installReplacesTheHandlerOnce()
{
    // The handler set by initTestCase must be the bridge, and a second install must leave that
    // very handler object in place.
    osg::NotifyHandler* handler = osg::getNotifyHandler();
    QVERIFY(dynamic_cast<OsgNotifyBridge*>(handler));
    OsgNotifyBridge::install();
    QCOMPARE(osg::getNotifyHandler(), handler);
}

void OsgNotifyTest::eachThreadHasAStreamOfItsOwn()
{
    // Within one thread, WARN and NOTICE hand back the same stream object, so the stream belongs
    // to the thread, not to the severity.
    QVERIFY(OsgNotifyBridge::hasThreadStreams());
    std::ostream* mine = &osg::notify(osg::WARN);
    QCOMPARE(&osg::notify(osg::NOTICE), mine);
    std::ostream* workers[2] = {nullptr, nullptr};
    // Both threads are alive together: a finished thread's stream may be
    // made again at the same address for the next.
    std::atomic<int> started{0};
    // Each worker records its stream's address, then spins until both have fetched theirs, so
    // neither thread ends and frees its stream while the other is still taking one.
    auto fetch = [&](int index) {
        workers[index] = &osg::notify(osg::WARN);
        ++started;
        while (started < 2) {
            std::this_thread::yield();
        }
    };
    std::thread first(fetch, 0);
    std::thread second(fetch, 1);
    first.join();
    second.join();
    // Each worker's stream differs from the main thread's stream and from the other worker's
    // stream.
    QVERIFY(workers[0] != mine);
    QVERIFY(workers[1] != mine);
    QVERIFY(workers[0] != workers[1]);
}

void OsgNotifyTest::severities_data()
{
    QTest::addColumn<int>("severity");
    QTest::addColumn<int>("level");

    // The expected levels are log4cpp priority values: 300 ERROR, 400 WARN, 500 NOTICE, 600 INFO,
    // 700 DEBUG. ALWAYS maps to NOTICE, FATAL to ERROR, and both debug severities to DEBUG.
    QTest::newRow("ALWAYS") << int(osg::ALWAYS) << 500;
    QTest::newRow("FATAL") << int(osg::FATAL) << 300;
    QTest::newRow("WARN") << int(osg::WARN) << 400;
    QTest::newRow("NOTICE") << int(osg::NOTICE) << 500;
    QTest::newRow("INFO") << int(osg::INFO) << 600;
    QTest::newRow("DEBUG_INFO") << int(osg::DEBUG_INFO) << 700;
    QTest::newRow("DEBUG_FP") << int(osg::DEBUG_FP) << 700;
}

void OsgNotifyTest::severities()
{
    QFETCH(int, severity);
    QFETCH(int, level);

    // std::endl ends the message, which must come out as exactly one record without its newline,
    // with the number formatted by the stream, e.g. "severity WARN 42".
    OSG_NOTIFY(osg::NotifySeverity(severity)) << "severity " << QTest::currentDataTag() << ' ' << 42
                                              << std::endl;

    const std::vector<shelltest::LogRecord> records = osgRecords(recorder);
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(int(records.front().level), level);
    QCOMPARE(records.front().message, "severity " + std::string(QTest::currentDataTag()) + " 42");
}

void OsgNotifyTest::disabledMessagesAreNotLogged_data()
{
    QTest::addColumn<int>("osgLevel");
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("severity");

    // Rows one and two are dropped by OpenSceneGraph's own level. In row three, NOTICE (500) is
    // above the category's WARN threshold (400), and log4cpp logs only values at or below the
    // threshold.
    QTest::newRow("below OpenSceneGraph's level")
        << int(osg::WARN) << int(log4cpp::Priority::DEBUG) << int(osg::NOTICE);
    QTest::newRow("debug while OpenSceneGraph shows notices")
        << int(osg::NOTICE) << int(log4cpp::Priority::DEBUG) << int(osg::DEBUG_INFO);
    QTest::newRow("below the category's level")
        << int(osg::DEBUG_FP) << int(log4cpp::Priority::WARN) << int(osg::NOTICE);
}

void OsgNotifyTest::disabledMessagesAreNotLogged()
{
    QFETCH(int, osgLevel);
    QFETCH(int, priority);
    QFETCH(int, severity);
    osg::setNotifyLevel(osg::NotifySeverity(osgLevel));
    category->setPriority(priority);

    // Unguarded, as some of OpenSceneGraph's own code writes.
    osg::notify(osg::NotifySeverity(severity)) << "not shown " << 1.5 << std::endl;
    // The unguarded write still puts text into the thread's stream, yet no record may come of it.
    QVERIFY(osgRecords(recorder).empty());

    // The next enabled message is whole.
    osg::notify(osg::FATAL) << "shown" << std::endl;
    const std::vector<shelltest::LogRecord> records = osgRecords(recorder);
    QCOMPARE(int(records.size()), 1);
    // Only "shown" comes out, so the disabled text was thrown away rather than held and put in
    // front of the next message.
    QCOMPARE(records.front().message, std::string("shown"));
}

void OsgNotifyTest::messageEnds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("expected"); // "level message"

    // Each row pairs a write pattern (the kind number) with the records it must give. A severity
    // change ends the pending WARN text as a record of its own. Inner line breaks are kept but
    // trailing ones are dropped. std::flush ends a message just as std::endl does. Text made only
    // of line breaks gives no record.
    QTest::newRow("std::endl") << 0 << QStringList{"400 one line"};
    QTest::newRow("severity changes before the end")
        << 1 << QStringList{"400 started as a warning", "500 a notice"};
    QTest::newRow("line breaks inside a message") << 2 << QStringList{"500 first\nsecond"};
    QTest::newRow("two flushes, two messages") << 3 << QStringList{"400 a", "400 b"};
    QTest::newRow("only line breaks") << 4 << QStringList{};
}

void OsgNotifyTest::messageEnds()
{
    QFETCH(int, kind);
    QFETCH(QStringList, expected);

    // kind picks the write pattern of the matching row in messageEnds_data.
    switch (kind) {
    case 0:
        osg::notify(osg::WARN) << "one line" << std::endl;
        break;
    case 1:
        osg::notify(osg::WARN) << "started as a warning";
        osg::notify(osg::NOTICE) << "a notice" << std::endl;
        break;
    case 2:
        osg::notify(osg::NOTICE) << "first\nsecond\n" << std::endl;
        break;
    case 3:
        osg::notify(osg::WARN) << "a" << std::flush << "b" << std::endl;
        break;
    case 4:
        osg::notify(osg::WARN) << "\n\n" << std::endl;
        break;
    }

    QStringList logged;
    for (const shelltest::LogRecord& record : osgRecords(recorder)) {
        logged << QString::number(record.level) + " " + QString::fromStdString(record.message);
    }
    QCOMPARE(logged, expected);
}

void OsgNotifyTest::threadsWriteWholeMessages()
{
    // Four threads each write 300 messages at once. If a stream were shared or a flush lost, a
    // record would fail to parse, would repeat, or the total would not be 1200.
    const int threads = 4;
    const int messages = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t]() {
            for (int n = 0; n < messages; ++n) {
                osg::notify(n % 2 ? osg::NOTICE : osg::WARN)
                    << "thread " << t << " message " << n << " of " << messages << std::endl;
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }

    std::set<std::string> seen;
    for (const shelltest::LogRecord& record : osgRecords(recorder)) {
        int t = -1;
        int n = -1;
        int of = -1;
        // sscanf matches all three numbers only when the record is one whole message with no other
        // thread's text spliced in.
        QVERIFY2(std::sscanf(record.message.c_str(), "thread %d message %d of %d", &t, &n, &of) == 3,
                 record.message.c_str());
        QCOMPARE(of, messages);
        // Odd n was written as NOTICE (500) and even n as WARN (400), so the level must agree with
        // the number parsed from the message.
        QCOMPARE(int(record.level), n % 2 ? 500 : 400);
        // A failed insert means the same message was logged twice.
        QVERIFY2(seen.insert(record.message).second, record.message.c_str());
    }
    QCOMPARE(int(seen.size()), threads * messages);
}

void OsgNotifyTest::concurrentModelReads()
{
    // Each line OpenSceneGraph's OBJ reader does not know becomes a notice.
    QTemporaryDir dir;
    const int junk = 150;
    std::string files[2];
    for (int f = 0; f < 2; ++f) {
        QByteArray text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        for (int n = 0; n < junk; ++n) {
            text += "unknown_" + QByteArray::number(f) + "_" + QByteArray::number(n) + "\n";
        }
        const QString path = dir.filePath(QString("model%1.obj").arg(f));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        files[f] = QFile::encodeName(path).toStdString();
    }
    // At NOTICE the reader's complaints about unknown lines are logged but debug output is not.
    osg::setNotifyLevel(osg::NOTICE);

    osg::ref_ptr<osg::Node> models[2];
    // Both files are read on two threads at the same time, so the reader writes its notices from
    // two threads concurrently.
    std::thread first([&]() { models[0] = osgDB::readRefNodeFile(files[0]); });
    std::thread second([&]() { models[1] = osgDB::readRefNodeFile(files[1]); });
    first.join();
    second.join();
    QVERIFY(models[0]);
    QVERIFY(models[1]);

    std::set<std::string> unknown;
    for (const shelltest::LogRecord& record : osgRecords(recorder)) {
        // The tag is cut out from wherever the reader places it in its message. Each of the 300
        // tags must appear exactly once, and the first tag of file 0 and the last tag of file 1
        // are checked by name.
        const std::size_t at = record.message.find("unknown_");
        if (at != std::string::npos) {
            QVERIFY2(unknown.insert(record.message.substr(at)).second, record.message.c_str());
        }
    }
    QCOMPARE(int(unknown.size()), 2 * junk);
    QVERIFY(unknown.count("unknown_0_0") && unknown.count("unknown_1_149"));
}

void OsgNotifyTest::aThreadsUnfinishedMessageIsLoggedWhenItEnds()
{
    // The thread ends without a flush or std::endl. Its text must still be logged once, at WARN
    // (400), when the thread's stream goes away.
    std::thread writer([]() { osg::notify(osg::WARN) << "no line end"; });
    writer.join();
    const std::vector<shelltest::LogRecord> records = osgRecords(recorder);
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(records.front().message, std::string("no line end"));
    QCOMPARE(int(records.front().level), 400);
}

QTEST_GUILESS_MAIN(OsgNotifyTest)

#include "tst_osg_notify.moc"
