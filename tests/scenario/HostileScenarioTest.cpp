// Hostile scenario files: an agents.xml or scenario.xml that nests too deep,
// amplifies entities, is cut off, binary or in the wrong encoding neither
// crashes nor stalls the shell. The reader leaves one record naming the file
// and the line, no model of it is placed, and the window goes on drawing.

#include "HostileFiles.h"
#include "ScenarioSupport.h"

#include <tessar/application/Application.h>
#include <tessar/qtutils/Strings.h>

#include <QDir>

namespace scenariotest {

namespace {

using tessar::application::Application;

const char* const scenarioName = "hostile";

// The records of the XML reader, which names the file and the line.
std::vector<shelltest::LogRecord> readerRecords()
{
    std::vector<shelltest::LogRecord> found;
    for (const shelltest::LogRecord& record : context().log->records()) {
        if (record.category == "xml_parser") {
            found.push_back(record);
        }
    }
    return found;
}

QString recordsText(const std::vector<shelltest::LogRecord>& records)
{
    QStringList lines;
    for (const shelltest::LogRecord& record : records) {
        lines << tessar::qtutils::toQString(record.message);
    }
    return lines.join('\n');
}

void addRows(const hostile::Shape& shape)
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");
    for (const hostile::HostileFile& file : hostile::hostileFiles(shape)) {
        QTest::newRow(file.name.constData()) << file.bytes << file.accepted << file.line << file.reason;
    }
}

class HostileScenarioTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(restoreBaseline());
        QVERIFY(saveDirectly(scenarioName));
        Application::instance()->setScenarioName("");
        context().log->clear();
    }

    void cleanup()
    {
        QDir(scenarioFile(scenarioName, QString())).removeRecursively();
    }

    void hostileAgentsFile_data()
    {
        addRows({"<agent name=\"PlacedModels\">\n", 1, "</agent>\n", "<agent name=\"%1\">", "</agent>"});
    }

    void hostileAgentsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accepted);
        QFETCH(int, line);
        QFETCH(QString, reason);

        QVERIFY(writeText(scenarioFile(scenarioName, "agents.xml"), content));
        open(accepted, "agents.xml", line, reason);
        if (!accepted) {
            QVERIFY(placedRecords().empty());
        }
    }

    void hostileScenarioFile_data()
    {
        addRows({"<scenario name=\"hostile\">\n", 1, "</scenario>\n", "<note name=\"%1\">", "</note>"});
    }

    void hostileScenarioFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accepted);
        QFETCH(int, line);
        QFETCH(QString, reason);

        QVERIFY(writeText(scenarioFile(scenarioName, "scenario.xml"), content));
        open(accepted, scenarioFile(scenarioName, "scenario.xml"), line, reason);
    }

private:
    // Opens the scenario, answering whatever the shell asks, and checks the
    // reader's verdict on `file` and that the window still draws.
    void open(bool accepted, const QString& file, int line, const QString& reason)
    {
        {
            ModalScript script; // a message about the damaged file is dismissed
            openDirectly(scenarioName);
        }
        const std::vector<shelltest::LogRecord> found = readerRecords();
        if (accepted) {
            QVERIFY2(found.empty(), qPrintable(recordsText(found)));
        } else {
            QVERIFY2(found.size() == 1, qPrintable(recordsText(found)));
            const QString message = tessar::qtutils::toQString(found.front().message);
            QVERIFY2(message.contains(file + QString(", line %1: ").arg(line)), qPrintable(message));
            QVERIFY2(message.contains(reason), qPrintable(message));
        }
        const unsigned int frames = Application::instance()->getFrameCount();
        QVERIFY(renderUntil([frames]() { return Application::instance()->getFrameCount() >= frames + 2; }));
        QVERIFY(context().shell->mainWindow->isVisible());
    }
};

} // namespace

std::unique_ptr<QObject> makeHostileScenarioTest()
{
    return std::make_unique<HostileScenarioTest>();
}

} // namespace scenariotest

#include "HostileScenarioTest.moc"
