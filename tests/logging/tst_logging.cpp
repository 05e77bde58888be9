// The framework logger's properties file: a reload (F7) replaces the
// appenders and layouts the file made before and releases them, keeps what
// the file does not mention, and leaves the configuration alone when the
// file is rejected.

#include <tessar/logging/Logger.h>

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using tessar::logging::Logger;

namespace {

// Open file descriptors of this process: a file appender holds one.
int openFiles()
{
    // Reads /proc, so only Linux is covered; the tests compare only two counts, so any descriptor
    // the listing itself opens counts the same in both.
    return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing file gives an empty array, so the contains() checks fail instead of erroring.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test writes a properties file into dir, reloads it through the logger singleton, and
// measures leaks by the number of open descriptors and by log4cpp's appender registry.
class LoggerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void reloadReleasesWhatItReplaces_data();
    void reloadReleasesWhatItReplaces();
    void appendersTheFileNoLongerMentionsStay();
    void rejectedFileKeepsTheConfiguration_data();
    void rejectedFileKeepsTheConfiguration();

private:
    // Writes the properties file and names it to the logger.
    void writeProperties(const QByteArray& text);
    // A root category writing to <name>.log through the file appender <name>.
    QByteArray fileAppender(const QByteArray& name) const;
    QString logPath(const QByteArray& name) const { return dir.filePath(QString::fromUtf8(name) + ".log"); }

    // Holds the properties file and every log file; it is removed when the test object is
    // destroyed.
    QTemporaryDir dir;
};

void LoggerTest::writeProperties(const QByteArray& text)
{
    const QString path = dir.filePath("log.properties");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), qint64(text.size()));
    file.close();
    Logger::instance()->setPropertiesFile(QFile::encodeName(path).toStdString());
}

QByteArray LoggerTest::fileAppender(const QByteArray& name) const
{
    // For the name "same": the root category at INFO writes through appender "same" into same.log
    // with the pattern "%p [%c] %m%n", so a WARN from category tst_logging reads "WARN
    // [tst_logging] message".
    return "log4cpp.rootCategory=INFO, " + name + "\n"
           "log4cpp.appender." + name + "=org.apache.log4j.FileAppender\n"
           "log4cpp.appender." + name + ".fileName=" + QFile::encodeName(logPath(name)) + "\n"
           "log4cpp.appender." + name + ".layout=org.apache.log4j.PatternLayout\n"
           "log4cpp.appender." + name + ".layout.ConversionPattern=%p [%c] %m%n\n";
}

void LoggerTest::init()
{
    QVERIFY(dir.isValid());
}

void LoggerTest::cleanupTestCase()
{
    // Leaves the logger with an empty properties file name rather than a path inside dir.
    Logger::instance()->setPropertiesFile(std::string());
}

void LoggerTest::reloadReleasesWhatItReplaces_data()
{
    QTest::addColumn<bool>("newNameEachTime");

    QTest::newRow("the same file again") << false;
    QTest::newRow("a new appender name each time") << true;
}

void LoggerTest::reloadReleasesWhatItReplaces()
{
    QFETCH(bool, newNameEachTime);
    // The "same" row rereads one unchanged file 40 times; the "renamed" row rewrites it before
    // each reload with appender renamed1, renamed2 and so on.
    const QByteArray prefix = newNameEachTime ? "renamed" : "same";
    const int reloads = 40;
    auto nameOf = [&](int reload) {
        return newNameEachTime ? prefix + QByteArray::number(reload) : prefix;
    };

    writeProperties(fileAppender(nameOf(0)));
    QVERIFY(Logger::instance()->refreshProperties());
    // Baseline taken after the first load, with one file appender open.
    const int filesOpen = openFiles();
    for (int reload = 1; reload <= reloads; ++reload) {
        if (newNameEachTime) {
            writeProperties(fileAppender(nameOf(reload)));
        }
        QVERIFY(Logger::instance()->refreshProperties());
    }

    // One file appender, one open file, however often the file was read.
    QCOMPARE(openFiles(), filesOpen);
    // Every earlier name must be gone from log4cpp's registry and only the last must remain;
    // QVERIFY2 prints the name that stayed.
    if (newNameEachTime) {
        for (int reload = 0; reload < reloads; ++reload) {
            QVERIFY2(!log4cpp::Appender::getAppender(nameOf(reload).toStdString()),
                     nameOf(reload).constData());
        }
        QVERIFY(log4cpp::Appender::getAppender(nameOf(reloads).toStdString()));
    }
    // The appender the last reload made is the one that writes.
    Logger::instance()->write("tst_logging", tessar::logging::WARN, "tst_logging", 1, "after the reloads");
    QVERIFY(readAll(logPath(nameOf(reloads))).contains("WARN [tst_logging] after the reloads"));
}

void LoggerTest::appendersTheFileNoLongerMentionsStay()
{
    // Two categories, root and kept, each with its own file appender.
    writeProperties(fileAppender("root") + "log4cpp.category.kept=INFO, kept\n"
                    "log4cpp.appender.kept=org.apache.log4j.FileAppender\n"
                    "log4cpp.appender.kept.fileName=" + QFile::encodeName(logPath("kept")) + "\n"
                    "log4cpp.appender.kept.layout=org.apache.log4j.SimpleLayout\n");
    QVERIFY(Logger::instance()->refreshProperties());
    const int filesOpen = openFiles();

    // The category "kept" is not in the new file: log4cpp leaves it as it is.
    writeProperties(fileAppender("root"));
    QVERIFY(Logger::instance()->refreshProperties());
    // An unchanged count means kept's file stayed open and root's appender was replaced without a
    // leak.
    QCOMPARE(openFiles(), filesOpen);
    Logger::instance()->write("kept", tessar::logging::WARN, "tst_logging", 1, "still kept");
    QVERIFY(readAll(logPath("kept")).contains("still kept"));
    // The message logged to kept also reaches the root appender through log4cpp's category
    // hierarchy, hence "[kept]".
    QVERIFY(readAll(logPath("root")).contains("WARN [kept] still kept"));
}

void LoggerTest::rejectedFileKeepsTheConfiguration_data()
{
    QTest::addColumn<QByteArray>("properties");

    QTest::newRow("unknown appender type")
        << QByteArray("log4cpp.rootCategory=INFO, odd\nlog4cpp.appender.odd=org.example.NoSuchAppender\n");
    // An empty array selects the branch in the test that names a path never created.
    QTest::newRow("no root category") << QByteArray("log4cpp.category.x=INFO\n");
    QTest::newRow("missing file") << QByteArray();
}

void LoggerTest::rejectedFileKeepsTheConfiguration()
{
    QFETCH(QByteArray, properties);
    writeProperties(fileAppender("good"));
    QVERIFY(Logger::instance()->refreshProperties());
    const int filesOpen = openFiles();

    if (properties.isEmpty()) {
        Logger::instance()->setPropertiesFile(QFile::encodeName(dir.filePath("no such file")).toStdString());
    } else {
        writeProperties(properties);
    }
    // refreshProperties reports the rejection with false; the descriptor count and the good
    // appender must be unchanged.
    QVERIFY(!Logger::instance()->refreshProperties());
    QCOMPARE(openFiles(), filesOpen);
    // The data tag makes each row's message unique in good.log, so a line written by an earlier
    // row cannot satisfy this row's check.
    const QByteArray message = QByteArray("after ") + QTest::currentDataTag();
    Logger::instance()->write("tst_logging", tessar::logging::WARN, "tst_logging", 1, message.toStdString());
    QVERIFY(readAll(logPath("good")).contains(message));
}

QTEST_GUILESS_MAIN(LoggerTest)

#include "tst_logging.moc"
