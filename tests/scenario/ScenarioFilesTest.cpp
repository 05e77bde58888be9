// Saving a scenario into its folder and opening it again: the name dialog,
// the files and their tree, writes that fail, and unreadable placed models.

#include "ScenarioSupport.h"

#include <tessar/agent/AgentNode.h>
#include <tessar/application/Application.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <QDateTime>
#include <QMainWindow>
#include <QRegularExpression>

#include <csignal>
#include <fstream>
#include <sys/resource.h>

namespace scenariotest {

namespace {

using tessar::application::Application;

const Weather stormy{7.25f, -0.5f, 135.0f, 40.0f, 12.5f, 2.75f, 60.0f};
const Weather frosty{1.5f, 0.25f, 10.0f, 85.0f, -3.5f, 0.5f, 15.0f};

const QRegularExpression timeName("^\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}$");

QString modelsFolder()
{
    return context().installation->path("models");
}

// The parsed scenario.xml of that scenario; the creator owns the tree.
tessar::xml_parser::XMLNode* parseScenarioFile(tessar::xml_parser::XMLNodeCreator& creator,
                                               const QString& scenario)
{
    std::ifstream stream(scenarioFile(scenario, "scenario.xml").toStdString());
    if (!stream.is_open() || creator.parse(stream) != 0) {
        return nullptr;
    }
    return creator.getRoot();
}

std::unique_ptr<tessar::agent::AgentNode> parseAgentsFile(const QString& scenario)
{
    std::ifstream stream(scenarioFile(scenario, "agents.xml").toStdString());
    return std::unique_ptr<tessar::agent::AgentNode>(tessar::agent::AgentNode::createFromXml(stream));
}

int childrenNamed(tessar::agent::AgentNode* node, const std::string& name)
{
    int count = 0;
    for (int i = 0; i < node->getNumChildren(); ++i) {
        count += node->getChild(i)->getName() == name ? 1 : 0;
    }
    return count;
}

// Limits the size of files this process writes, as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN); // a write fails instead of killing us
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    bool isActive() const { return active; }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
    bool active = false;
};

class ScenarioFilesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(modelsFolder()));
        QVERIFY(writeModel(modelsFolder() + "/first.obj"));
        QVERIFY(writeModel(modelsFolder() + "/second.obj"));
        QVERIFY(writeModel(modelsFolder() + "/third.obj"));
    }

    void init()
    {
        QVERIFY(restoreBaseline());
        context().log->clear();
    }

    void defaultNameIsTheLocalTime()
    {
        ModalScript script({cancelDialog()});
        const QDateTime before = QDateTime::currentDateTime();
        QVERIFY(!context().shell->createAndSaveScenario());
        const QDateTime after = QDateTime::currentDateTime();

        QCOMPARE(int(script.shown().size()), 1);
        const ShownModal& dialog = script.shown().front();
        QCOMPARE(dialog.type, QString("input"));
        QCOMPARE(dialog.title, QString("Save As"));
        QCOMPARE(dialog.text, QString("Scenario Name:"));
        QCOMPARE(dialog.parent, static_cast<QWidget*>(context().shell->mainWindow));
        QCOMPARE(dialog.value.size(), 19);
        QVERIFY2(timeName.match(dialog.value).hasMatch(), qPrintable(dialog.value));
        const QDateTime offered = QDateTime::fromString(dialog.value, "yyyy-MM-dd_HH-mm-ss");
        QVERIFY(offered.isValid());
        QVERIFY(offered >= before.addSecs(-1) && offered <= after);
    }

    void cancelledNameDialogChangesNothing_data()
    {
        QTest::addColumn<QString>("current");
        QTest::newRow("no scenario") << QString();
        QTest::newRow("with a scenario") << QString("kept");
    }

    void cancelledNameDialogChangesNothing()
    {
        QFETCH(QString, current);
        if (!current.isEmpty()) {
            QVERIFY(saveDirectly(current.toStdString()));
        }
        const QString titleBefore = title();
        const QStringList treeBefore = treeOf(context().installation->path());

        ModalScript script({cancelDialog()});
        QVERIFY(!context().shell->createAndSaveScenario());

        QCOMPARE(int(script.shown().size()), 1);
        QCOMPARE(QString::fromStdString(Application::instance()->getScenarioName()), current);
        QCOMPARE(Application::instance()->hasScenario(), !current.isEmpty());
        QCOMPARE(title(), titleBefore);
        QCOMPARE(treeOf(context().installation->path()), treeBefore);
    }

    void saveWritesTheScenarioFolder()
    {
        setWeather(stormy);
        ModalScript script({enterText("alpha")});
        context().shell->onActionSave(); // no scenario yet: asks for a name
        QCOMPARE(int(script.shown().size()), 1);
        QCOMPARE(script.shown().front().type, QString("input"));

        QCOMPARE(Application::instance()->getScenarioName(), std::string("alpha"));
        QCOMPARE(title(), QString("Kestrin Testbed - [alpha]"));
        QCOMPARE(treeOf(scenarioRoot() + "alpha"), QStringList({"agents.xml", "scenario.xml"}));

        tessar::xml_parser::XMLNodeCreator creator;
        tessar::xml_parser::XMLNode* root = parseScenarioFile(creator, "alpha");
        QVERIFY(root);
        QCOMPARE(root->name, std::string("scenario"));
        QCOMPARE(root->getAttributeValue("name"), std::string("alpha"));
        QCOMPARE(root->getNumChildren(), 2);

        tessar::xml_parser::XMLNode* terrainEntry = root->getChild(0);
        QCOMPARE(terrainEntry->name, std::string("terrainEntry"));
        QCOMPARE(terrainEntry->getAttributeValue("name"), currentTerrain());
        QCOMPARE(terrainEntry->getNumChildren(), 1);
        QCOMPARE(terrainEntry->getChild(0)->name, std::string("soilProfile"));
        QCOMPARE(terrainEntry->getChild(0)->getAttributeValue("name"), currentSoil());

        tessar::xml_parser::XMLNode* weatherEntry = root->getChild(1);
        QCOMPARE(weatherEntry->name, std::string("weatherEntry"));
        const std::map<std::string, std::string> expected{
            {"wind_direction", "135"},       {"horizonal_wind_speed", "7.25"},
            {"vertical_wind_speed", "-0.5"}, {"fog", "40"},
            {"temp", "12.5"},                {"precipitation_rate", "2.75"},
            {"precipitation_percentage", "60"}};
        QCOMPARE(weatherEntry->attributes, expected);

        // No placed models: still a file, holding the empty record node.
        std::unique_ptr<tessar::agent::AgentNode> models = parseAgentsFile("alpha");
        QVERIFY(models);
        QCOMPARE(models->getName(), std::string("PlacedModels"));
        QCOMPARE(models->getNumChildren(), 0);
    }

    void savingAgainWritesTheSameFile()
    {
        setWeather(frosty);
        QVERIFY(saveDirectly("repeat"));
        const QByteArray first = readAll(scenarioFile("repeat", "scenario.xml"));
        QVERIFY(!first.isEmpty());

        context().shell->saveScenario();
        QCOMPARE(readAll(scenarioFile("repeat", "scenario.xml")), first);

        // Saving another scenario in between names that one, and leaves
        // nothing behind in the tree the next save writes.
        QVERIFY(saveDirectly("repeat_other"));
        tessar::xml_parser::XMLNodeCreator creator;
        tessar::xml_parser::XMLNode* other = parseScenarioFile(creator, "repeat_other");
        QVERIFY(other);
        QCOMPARE(other->getAttributeValue("name"), std::string("repeat_other"));

        Application::instance()->setScenarioName("repeat");
        context().shell->saveScenario();
        QCOMPARE(readAll(scenarioFile("repeat", "scenario.xml")), first);
    }

    void openBringsEverythingBack()
    {
        Application* application = Application::instance();
        application->resetAndLoadTerrain("ridge_valley");
        QVERIFY(setSoil("clay"));
        setWeather(stormy);
        const QString first = modelsFolder() + "/first.obj";
        const QString second = modelsFolder() + "/second.obj";
        dropOn({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}, viewCentre());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 2 && placedNodeFiles().size() == 2; }));
        ModalScript save({enterText("roundtrip")});
        QVERIFY(context().shell->createAndSaveScenario());
        QCOMPARE(int(save.shown().size()), 1);
        const std::vector<PlacedRecord> saved = placedRecords();

        // Change everything the scenario holds.
        application->resetAndLoadTerrain("flat_plain");
        QVERIFY(setSoil("sand"));
        setWeather(frosty);
        dropOn({QUrl::fromLocalFile(modelsFolder() + "/third.obj")}, viewCentre());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 3; }));
        application->setScenarioName("");
        context().shell->updateTitleBar();

        for (int round = 0; round < 2; ++round) { // a second open must not duplicate anything
            ModalScript prompt({clickStandard(QMessageBox::Yes)});
            QAction entry("roundtrip");
            context().shell->onActionOpenRecent(&entry);
            QCOMPARE(int(prompt.shown().size()), 1);

            QCOMPARE(application->getScenarioName(), std::string("roundtrip"));
            QCOMPARE(title(), QString("Kestrin Testbed - [roundtrip]"));
            QCOMPARE(currentTerrain(), std::string("ridge_valley"));
            QCOMPARE(currentSoil(), std::string("clay"));
            QCOMPARE(currentWeather(), stormy);

            const QStringList expectedFiles{first, second};
            QVERIFY(renderUntil([&expectedFiles]() { return placedNodeFiles() == expectedFiles; }));
            const std::vector<PlacedRecord> back = placedRecords();
            QCOMPARE(int(back.size()), 2);
            for (std::size_t i = 0; i < back.size(); ++i) {
                QCOMPARE(back[i].file, saved[i].file);
                QVERIFY((back[i].position - saved[i].position).length() < 1e-9);
            }
            QCOMPARE(childrenNamed(application->getAgentRoot(), "PlacedModels"), 1);
        }
    }

    void invalidNameAsksAgain_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("existingFolder"); // made before, so only the name can refuse it
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("parent") << QString("../x") << QString();
        QTest::newRow("nested") << QString("a/b") << QString("a");
        QTest::newRow("absolute") << context().installation->path("outside") << QString();
        QTest::newRow("dot") << QString(".") << QString();
        QTest::newRow("dot dot") << QString("..") << QString();
        QTest::newRow("backslash") << QString("a\\b") << QString();
    }

    void invalidNameAsksAgain()
    {
        QFETCH(QString, name);
        QFETCH(QString, existingFolder);
        QVERIFY(saveDirectly("current"));
        if (!existingFolder.isEmpty()) {
            QVERIFY(QDir(scenarioRoot()).mkpath(existingFolder));
        }
        const QStringList treeBefore = treeOf(context().installation->path());

        ModalScript script({enterText(name), clickStandard(QMessageBox::Ok), cancelDialog()});
        QVERIFY(!context().shell->createAndSaveScenario());

        QCOMPARE(int(script.shown().size()), 3);
        const ShownModal& box = script.shown()[1];
        QCOMPARE(box.type, QString("message"));
        QCOMPARE(box.text, QString("Invalid scenario name!"));
        QCOMPARE(box.title, QString("Information"));
        QCOMPARE(script.shown()[2].type, QString("input"));
        QVERIFY(timeName.match(script.shown()[2].value).hasMatch());

        QCOMPARE(Application::instance()->getScenarioName(), std::string("current"));
        QCOMPARE(title(), QString("Kestrin Testbed - [current]"));
        QCOMPARE(treeOf(context().installation->path()), treeBefore);
        if (!existingFolder.isEmpty()) {
            QVERIFY(QDir(scenarioRoot() + existingFolder).removeRecursively());
        }
    }

    void existingNameAsksBeforeOverwriting_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("overwrites");
        QTest::newRow("save as") << QString("Save As") << true;
        QTest::newRow("cancel") << QString("Cancel") << false;
    }

    void existingNameAsksBeforeOverwriting()
    {
        QFETCH(QString, answer);
        QFETCH(bool, overwrites);
        const QString name = overwrites ? "existing_overwritten" : "existing_kept";
        setWeather(stormy);
        QVERIFY(saveDirectly(name.toStdString()));
        const QByteArray before = readAll(scenarioFile(name, "scenario.xml"));
        Application::instance()->setScenarioName("");
        context().shell->updateTitleBar();
        setWeather(frosty);

        ModalScript script({enterText(name), clickText(answer)});
        QVERIFY(context().shell->createAndSaveScenario());
        QCOMPARE(int(script.shown().size()), 2);
        const ShownModal& warning = script.shown()[1];
        QCOMPARE(warning.title, QString("Save As"));
        QCOMPARE(warning.text, QString("File already exist!\nDo you want to OVERWRITE?"));
        QVERIFY(warning.buttons.contains("Save As") && warning.buttons.contains("Cancel"));

        if (overwrites) {
            QVERIFY(readAll(scenarioFile(name, "scenario.xml")) != before);
            tessar::xml_parser::XMLNodeCreator creator;
            tessar::xml_parser::XMLNode* root = parseScenarioFile(creator, name);
            QVERIFY(root);
            QCOMPARE(root->getChild("weatherEntry", true)->getAttributeValue("fog"), std::string("85"));
            QCOMPARE(Application::instance()->getScenarioName(), name.toStdString());
            QCOMPARE(title(), "Kestrin Testbed - [" + name + "]");
            return;
        }
        QCOMPARE(readAll(scenarioFile(name, "scenario.xml")), before);
        QVERIFY(!Application::instance()->hasScenario());
        QCOMPARE(title(), QString("Kestrin Testbed"));

        // A later Save does not write into the folder the user declined.
        ModalScript later({cancelDialog()});
        context().shell->onActionSave();
        QCOMPARE(int(later.shown().size()), 1);
        QCOMPARE(later.shown().front().type, QString("input"));
        QCOMPARE(readAll(scenarioFile(name, "scenario.xml")), before);
    }

    void failedWriteTellsTheUser_data()
    {
        QTest::addColumn<bool>("removeFolder");
        QTest::newRow("folder removed") << true;
        QTest::newRow("disk full") << false;
    }

    void failedWriteTellsTheUser()
    {
        QFETCH(bool, removeFolder);
        const QString name = removeFolder ? "removed" : "full";
        setWeather(stormy);
        QVERIFY(saveDirectly(name.toStdString()));
        const QByteArray scenarioBefore = readAll(scenarioFile(name, "scenario.xml"));
        const QByteArray agentsBefore = readAll(scenarioFile(name, "agents.xml"));
        setWeather(frosty);

        ModalScript script({clickStandard(QMessageBox::Ok), clickStandard(QMessageBox::Ok)});
        if (removeFolder) {
            QVERIFY(QDir(scenarioRoot() + name).removeRecursively());
            context().shell->saveScenario();
        } else {
            FileSizeLimit limit(16); // smaller than either file
            QVERIFY(limit.isActive());
            context().shell->saveScenario();
        }

        QCOMPARE(int(script.shown().size()), 2);
        QCOMPARE(script.shown()[0].type, QString("message"));
        QVERIFY2(script.shown()[0].text.contains(scenarioFile(name, "scenario.xml")),
                 qPrintable(script.shown()[0].text));
        QVERIFY2(script.shown()[1].text.contains(scenarioFile(name, "agents.xml")),
                 qPrintable(script.shown()[1].text));
        QCOMPARE(title(), "Kestrin Testbed - [" + name + "]");

        if (removeFolder) {
            QVERIFY(!QFileInfo::exists(scenarioRoot() + name));
            return;
        }
        // The old files stay whole, and no half-written file is left beside them.
        QCOMPARE(readAll(scenarioFile(name, "scenario.xml")), scenarioBefore);
        QCOMPARE(readAll(scenarioFile(name, "agents.xml")), agentsBefore);
        QCOMPARE(treeOf(scenarioRoot() + name), QStringList({"agents.xml", "scenario.xml"}));
    }

    void unreadablePlacedModelsAddNothing_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("missing") << QString("missing");
        QTest::newRow("not xml") << QString("garbage");
        QTest::newRow("a folder") << QString("folder");
        QTest::newRow("other document") << QString("other");
    }

    void unreadablePlacedModelsAddNothing()
    {
        QFETCH(QString, damage);
        const QString name = "damaged_" + damage;
        setWeather(stormy);
        QVERIFY(saveDirectly(name.toStdString()));
        const QString agents = scenarioFile(name, "agents.xml");
        QVERIFY(QFile::remove(agents));
        if (damage == "garbage") {
            QVERIFY(writeText(agents, "<<< this is not xml"));
        } else if (damage == "folder") {
            QVERIFY(QDir().mkpath(agents));
        } else if (damage == "other") {
            QVERIFY(writeText(agents, "<?xml version=\"1.0\"?>\n<inventory/>\n"));
        }
        setWeather(frosty);
        Application::instance()->setScenarioName("");

        tessar::agent::AgentNode* root = Application::instance()->getAgentRoot();
        const int othersBefore = root->getNumChildren() - childrenNamed(root, "PlacedModels");
        context().log->clear();

        ModalScript prompt({clickStandard(QMessageBox::Yes)});
        QAction entry(name);
        context().shell->onActionOpenRecent(&entry);

        QCOMPARE(problems(*context().log), 1);
        QCOMPARE(childrenNamed(root, "PlacedModels"), 0);
        QCOMPARE(root->getNumChildren(), othersBefore);
        // The rest of the open went ahead.
        QCOMPARE(currentWeather(), stormy);
        QCOMPARE(title(), "Kestrin Testbed - [" + name + "]");
    }
};

} // namespace

std::unique_ptr<QObject> makeScenarioFilesTest()
{
    return std::make_unique<ScenarioFilesTest>();
}

} // namespace scenariotest

#include "ScenarioFilesTest.moc"
