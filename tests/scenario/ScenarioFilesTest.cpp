// Saving a scenario into its folder and opening it again: the name dialog,
// the files and their tree, writes that fail, and unreadable placed models.

#include "ScenarioSupport.h"

#include <tessar/agent/AgentNode.h>
#include <tessar/application/Application.h>
#include <tessar/utils/CoreConfiguration.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <osg/Group>
#include <osg/MatrixTransform>

#include <QDateTime>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QRegularExpression>

#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace scenariotest {

namespace {

using tessar::application::Application;

// Two weather settings that differ in every field, so a reopened scenario shows which one came
// back. From the attributes saveWritesTheScenarioFolder expects, the fields run horizontal wind
// speed, vertical wind speed, wind direction, fog, temperature, precipitation rate and
// precipitation percentage. So stormy saves fog 40 and frosty saves fog 85.
const Weather stormy{7.25f, -0.5f, 135.0f, 40.0f, 12.5f, 2.75f, 60.0f};
const Weather frosty{1.5f, 0.25f, 10.0f, 85.0f, -3.5f, 0.5f, 15.0f};

// Matches the default scenario name. It is a four-digit year, then month, day, hour, minute and
// second of two digits each, joined by dashes, with one underscore between date and time. That is
// 19 characters, the length defaultNameIsTheLocalTime also checks.
const QRegularExpression timeName("^\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}$");

// The folder in the test installation that holds the model files the drop tests place.
// initTestCase creates it and its three files.
QString modelsFolder()
{
    return context().installation->path("models");
}

// The parsed scenario.xml of that scenario; the creator owns the tree.
tessar::xml_parser::XMLNode* parseScenarioFile(tessar::xml_parser::XMLNodeCreator& creator,
                                               const QString& scenario)
{
    std::ifstream stream(toStdString(scenarioFile(scenario, "scenario.xml")));
    // Both a file that will not open and a non-zero parse result give null, so callers can check
    // the pointer alone. The caller must keep creator alive for as long as it uses the returned
    // root.
    if (!stream.is_open() || creator.parse(stream) != 0) {
        return nullptr;
    }
    return creator.getRoot();
}

// Reads agents.xml into a node tree the caller owns. The tests treat a null result as a file that
// did not read, and use it after a confirmed save to prove agents.xml is whole.
std::unique_ptr<tessar::agent::AgentNode> parseAgentsFile(const QString& scenario)
{
    std::ifstream stream(toStdString(scenarioFile(scenario, "agents.xml")));
    return std::unique_ptr<tessar::agent::AgentNode>(tessar::agent::AgentNode::createFromXml(stream));
}

// Counts only direct children with that name, not deeper descendants. The tests use it to see that
// PlacedModels appears exactly once after an open, even a repeated one, and not at all after an
// open whose agents.xml failed.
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
    // The signal is ignored before the limit is lowered, so no write in between can end the
    // process. Only the soft limit (rlim_cur) changes and the hard limit is kept, which lets the
    // destructor raise it back. active stays false if setrlimit refuses, for example when bytes is
    // above the hard limit, and tests check isActive before relying on a failing write.
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN); // a write fails instead of killing us
        getrlimit(RLIMIT_FSIZE, &previous);
        // Starting from a copy of the current limits keeps the hard limit and every other field as
        // they were.
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Undoes the constructor in reverse order, limit first and handler second. Used as a scoped
    // guard, the limit ends when the enclosing block closes, before the test reads any file back.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    bool isActive() const { return active; }

private:
    // The limits in force before construction, which the destructor restores.
    rlimit previous{};
    // The SIGXFSZ handler in place before construction, put back by the destructor.
    void (*previousHandler)(int) = nullptr;
    // Whether the lowered limit took effect.
    bool active = false;
};

// Qt Test runs each private slot as a test function. initTestCase runs once, init runs before
// every function and every data row, and a slot with a _data partner runs once per row it adds.
class ScenarioFilesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once before all tests: the three model files that drops and records refer to by
        // path.
        QVERIFY(QDir().mkpath(modelsFolder()));
        QVERIFY(writeModel(modelsFolder() + "/first.obj"));
        QVERIFY(writeModel(modelsFolder() + "/second.obj"));
        QVERIFY(writeModel(modelsFolder() + "/third.obj"));
    }

    void init()
    {
        // Every test and data row starts from the same baseline with an empty log. This way counts
        // of problems, log mentions and shown modals refer to that test alone.
        QVERIFY(restoreBaseline());
        context().log->clear();
    }

    void defaultNameIsTheLocalTime()
    {
        // The only dialog is cancelled, so createAndSaveScenario returns false and the test
        // inspects the name it offered.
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
        // 19 characters is exactly the yyyy-MM-dd_HH-mm-ss form. Together with the pattern match,
        // this rules out extra text around the time.
        QCOMPARE(dialog.value.size(), 19);
        QVERIFY2(timeName.match(dialog.value).hasMatch(), qPrintable(dialog.value));
        const QDateTime offered = QDateTime::fromString(dialog.value, "yyyy-MM-dd_HH-mm-ss");
        QVERIFY(offered.isValid());
        // The name has whole seconds, and the C library's clock may lag Qt's
        // by a tick: the second before 'before' started is a fair name too.
        const QDateTime earliest = before.addMSecs(-before.time().msec()).addSecs(-1);
        // For example, before at 10:00:05.730 gives earliest 10:00:04.000. Any offered name from
        // 10:00:04 up to after passes.
        QVERIFY2(offered >= earliest && offered <= after,
                 qPrintable(dialog.value + " not within " + earliest.toString(Qt::ISODateWithMs) + " .. " +
                            after.toString(Qt::ISODateWithMs)));
    }

    void cancelledNameDialogChangesNothing_data()
    {
        // An empty current means no scenario is open. A name means one was saved first.
        QTest::addColumn<QString>("current");
        QTest::newRow("no scenario") << QString();
        QTest::newRow("with a scenario") << QString("kept");
    }

    void cancelledNameDialogChangesNothing()
    {
        QFETCH(QString, current);
        // A scenario is saved only in the row with a name, so hasScenario must match whether
        // current is empty.
        if (!current.isEmpty()) {
            QVERIFY(saveDirectly(toStdString(current)));
        }
        const QString titleBefore = title();
        // Listing the whole installation, not just the scenario root, catches a folder or file the
        // cancelled dialog might leave anywhere.
        const QStringList treeBefore = treeOf(context().installation->path());

        ModalScript script({cancelDialog()});
        QVERIFY(!context().shell->createAndSaveScenario());

        QCOMPARE(int(script.shown().size()), 1);
        QCOMPARE(toQString(Application::instance()->getScenarioName()), current);
        QCOMPARE(Application::instance()->hasScenario(), !current.isEmpty());
        QCOMPARE(title(), titleBefore);
        QCOMPARE(treeOf(context().installation->path()), treeBefore);
    }

    void saveWritesTheScenarioFolder()
    {
        setWeather(stormy);
        ModalScript script({enterText("alpha")});
        // With no current scenario, Save must ask for a name. The one scripted answer supplies it.
        context().shell->onActionSave(); // no scenario yet: asks for a name
        QCOMPARE(int(script.shown().size()), 1);
        QCOMPARE(script.shown().front().type, QString("input"));

        QCOMPARE(Application::instance()->getScenarioName(), std::string("alpha"));
        QCOMPARE(title(), QString("Kestrin Testbed - [alpha]"));
        QCOMPARE(statusText(), QString("Scenario alpha saved"));
        // Exactly these two files: no temporary or backup file is left beside them after a good
        // save.
        QCOMPARE(treeOf(scenarioRoot() + "alpha"), QStringList({"agents.xml", "scenario.xml"}));

        tessar::xml_parser::XMLNodeCreator creator;
        tessar::xml_parser::XMLNode* root = parseScenarioFile(creator, "alpha");
        QVERIFY(root);
        QCOMPARE(root->name, std::string("scenario"));
        QCOMPARE(root->getAttributeValue("name"), std::string("alpha"));
        // Exactly two children in a fixed order, terrainEntry then weatherEntry, so the indexed
        // lookups below rely on that order.
        QCOMPARE(root->getNumChildren(), 2);

        tessar::xml_parser::XMLNode* terrainEntry = root->getChild(0);
        QCOMPARE(terrainEntry->name, std::string("terrainEntry"));
        QCOMPARE(terrainEntry->getAttributeValue("name"), currentTerrain());
        QCOMPARE(terrainEntry->getNumChildren(), 1);
        QCOMPARE(terrainEntry->getChild(0)->name, std::string("soilProfile"));
        QCOMPARE(terrainEntry->getChild(0)->getAttributeValue("name"), currentSoil());

        tessar::xml_parser::XMLNode* weatherEntry = root->getChild(1);
        QCOMPARE(weatherEntry->name, std::string("weatherEntry"));
        // The stormy numbers written in their shortest form: 135.0f as "135" and 7.25f as "7.25".
        // Comparing the whole map also fails on any extra attribute.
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
        // The first save under this name writes the reference bytes.
        QVERIFY(saveDirectly("repeat"));
        const QByteArray first = readAll(scenarioFile("repeat", "scenario.xml"));
        QVERIFY(!first.isEmpty());

        // No modal is scripted: saveScenario saves under the current name without asking. Equal
        // bytes mean the file holds nothing that changes between saves.
        context().shell->saveScenario();
        QCOMPARE(readAll(scenarioFile("repeat", "scenario.xml")), first);

        // Saving another scenario in between names that one, and leaves
        // nothing behind in the tree the next save writes.
        QVERIFY(saveDirectly("repeat_other"));
        tessar::xml_parser::XMLNodeCreator creator;
        tessar::xml_parser::XMLNode* other = parseScenarioFile(creator, "repeat_other");
        QVERIFY(other);
        QCOMPARE(other->getAttributeValue("name"), std::string("repeat_other"));

        // Naming "repeat" again and getting the same bytes shows nothing from repeat_other carried
        // into the next write.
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
        // Both files are dropped at once at the view centre. The records keep the drop order,
        // which the reopened scene must match.
        dropOn({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}, viewCentre());
        // A record exists as soon as the drop is handled, but the scene node only after loading.
        // Waiting for both keeps the save from racing the loader.
        QVERIFY(renderUntil([]() { return placedRecords().size() == 2 && placedNodeFiles().size() == 2; }));
        ModalScript save({enterText("roundtrip")});
        QVERIFY(context().shell->createAndSaveScenario());
        QCOMPARE(int(save.shown().size()), 1);
        // Kept to compare each reopened record's file and position with what was saved.
        const std::vector<PlacedRecord> saved = placedRecords();

        // Change everything the scenario holds.
        application->resetAndLoadTerrain("flat_plain");
        QVERIFY(setSoil("sand"));
        setWeather(frosty);
        dropOn({QUrl::fromLocalFile(modelsFolder() + "/third.obj")}, viewCentre());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 3; }));
        // Clearing the name and title makes sure the open, not leftover state, is what sets them
        // to roundtrip.
        application->setScenarioName("");
        context().shell->updateTitleBar();

        for (int round = 0; round < 2; ++round) { // a second open must not duplicate anything
            // Each open shows one prompt before it replaces the current scenario. Answering Yes
            // lets it go ahead.
            ModalScript prompt({clickStandard(QMessageBox::Yes)});
            // The action's text carries the name of the scenario to open, as an Open Recent entry
            // would.
            QAction entry("roundtrip");
            context().shell->onActionOpenRecent(&entry);
            QCOMPARE(int(prompt.shown().size()), 1);

            QCOMPARE(application->getScenarioName(), std::string("roundtrip"));
            QCOMPARE(title(), QString("Kestrin Testbed - [roundtrip]"));
            QCOMPARE(statusText(), QString("Scenario roundtrip opened"));
            QCOMPARE(currentTerrain(), std::string("ridge_valley"));
            QCOMPARE(currentSoil(), std::string("clay"));
            QCOMPARE(currentWeather(), stormy);

            // Order matters: the scene must hold first then second, the order of the saved
            // records.
            const QStringList expectedFiles{first, second};
            QVERIFY(renderUntil([&expectedFiles]() { return placedNodeFiles() == expectedFiles; }));
            const std::vector<PlacedRecord> back = placedRecords();
            QCOMPARE(int(back.size()), 2);
            for (std::size_t i = 0; i < back.size(); ++i) {
                QCOMPARE(back[i].file, saved[i].file);
                // The tolerance allows for a position that goes through text and back.
                QVERIFY((back[i].position - saved[i].position).length() < 1e-9);
            }
            // After each of the two opens exactly one PlacedModels node exists, so opening
            // replaces the records instead of adding to them.
            QCOMPARE(childrenNamed(application->getAgentRoot(), "PlacedModels"), 1);
        }
    }

    // A large scenario comes back whole: every record in its order with the
    // exact text it was saved with, and every model standing where its record
    // says, in the same order.
    void manyPlacedModelsComeBackInPlaceAndInOrder()
    {
        // Sanitizers slow every allocation and lock; the path is the same.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        constexpr int count = 2000;
#else
        // Ten thousand records make a slow or order-changing load visible. The sanitizer build
        // uses fewer, along the same path.
        constexpr int count = 10000;
#endif
        // Full paths, as a drop would record them.
        const std::string files[3] = {toStdString(modelsFolder() + "/first.obj"),
                                      toStdString(modelsFolder() + "/second.obj"),
                                      toStdString(modelsFolder() + "/third.obj")};
        // Each record's file and position text, in insertion order, for comparing after the
        // reopen.
        std::vector<std::pair<std::string, std::string>> saved;
        {
            // The agent tree is edited directly here, under the tree's recursive mutex.
            std::lock_guard<std::recursive_mutex> lock(tessar::agent::AgentNode::treeMutex());
            tessar::agent::AgentNode* models =
                Application::instance()->getAgentRoot()->getOrAddChild("PlacedModels");
            for (int i = 0; i < count; ++i) {
                // The files in no sorted order, and every position different.
                const std::string& file = files[(i + i / 3) % 3];
                std::ostringstream position;
                // Seventeen significant digits let each double be read back to the same value, so
                // the text itself can be compared. For i = 123: x = -500 + 23 × 10.123456789 ≈
                // -267.16, y = -500 + 1 × 9.87654321 ≈ -490.12, z = 0.125 × (123 % 11) = 0.25. The
                // pair (i % 100, i / 100) differs for every i, so no two positions are equal.
                position.precision(17);
                position << -500.0 + (i % 100) * 10.123456789 << ' ' << -500.0 + (i / 100) * 9.87654321 << ' '
                         << 0.125 * (i % 11);
                auto* record = new tessar::agent::AgentNode("model");
                record->setProperty("file", file);
                record->setProperty("position", position.str());
                models->addChild(record);
                saved.emplace_back(file, position.str());
            }
        }
        // Saving and then returning to baseline empties the records, so everything counted after
        // the open came from the files.
        QVERIFY(saveDirectly("crowded"));
        QVERIFY(restoreBaseline());
        QVERIFY(placedRecords().empty());

        openDirectly("crowded");
        QCOMPARE(statusText(), QString("Scenario crowded opened"));
        // A clean open of a large file logs no problem at all.
        QCOMPARE(problems(*context().log), 0);
        {
            std::lock_guard<std::recursive_mutex> lock(tessar::agent::AgentNode::treeMutex());
            tessar::agent::AgentNode* root = Application::instance()->getAgentRoot();
            QCOMPARE(childrenNamed(root, "PlacedModels"), 1);
            const tessar::agent::AgentNode* models = root->getChild("PlacedModels");
            QCOMPARE(models->getNumChildren(), count);
            for (int i = 0; i < count; ++i) {
                const tessar::agent::AgentNode* record = models->getChild(i);
                QCOMPARE(record->getName(), std::string("model"));
                // The text is compared, not a parsed number: the open must keep each record's
                // string exactly and in the saved order.
                QCOMPARE(record->getProperty("file"), saved[i].first);
                QCOMPARE(record->getProperty("position"), saved[i].second);
            }
        }

        osg::Group* scene = Application::instance()->getPlacedModelsNode();
        // The scene fills as models load, so the wait allows 120 seconds for the full count.
        QVERIFY(renderUntil([scene]() { return int(scene->getNumChildren()) == count; }, 120000));
        const std::vector<PlacedRecord> records = placedRecords();
        QCOMPARE(int(records.size()), count);
        for (int i = 0; i < count; ++i) {
            // Each scene child is a MatrixTransform named after its model file, at the same index
            // as its record.
            const auto* placed = dynamic_cast<const osg::MatrixTransform*>(scene->getChild(unsigned(i)));
            QVERIFY(placed);
            QCOMPARE(placed->getName(), saved[i].first);
            // Exact equality: the translation must be the very position held by the record at the
            // same index.
            QVERIFY2(placed->getMatrix().getTrans() == records[i].position, saved[i].second.c_str());
        }
    }

    void invalidNameAsksAgain_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("existingFolder"); // made before, so only the name can refuse it
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("parent") << QString("../x") << QString();
        QTest::newRow("nested") << QString("a/b") << QString("a");
        // An absolute path inside the installation, outside the scenario root.
        QTest::newRow("absolute") << context().installation->path("outside") << QString();
        QTest::newRow("dot") << QString(".") << QString();
        QTest::newRow("dot dot") << QString("..") << QString();
        QTest::newRow("backslash") << QString("a\\b") << QString();
        QTest::newRow("hidden") << QString(".hidden") << QString(); // never listed to open again
    }

    void invalidNameAsksAgain()
    {
        QFETCH(QString, name);
        QFETCH(QString, existingFolder);
        QVERIFY(saveDirectly("current"));
        if (!existingFolder.isEmpty()) {
            // Only the "nested" row makes folder a under the root beforehand. Then a/b could be
            // made without new parents, and only the name rule can refuse it.
            QVERIFY(QDir(scenarioRoot()).mkpath(existingFolder));
        }
        const QStringList treeBefore = treeOf(context().installation->path());

        // Three modals in order: the refused name, OK on the information box, then cancelling the
        // name dialog shown again.
        ModalScript script({enterText(name), clickStandard(QMessageBox::Ok), cancelDialog()});
        QVERIFY(!context().shell->createAndSaveScenario());

        QCOMPARE(int(script.shown().size()), 3);
        const ShownModal& box = script.shown()[1];
        QCOMPARE(box.type, QString("message"));
        QCOMPARE(box.text, QString("Invalid scenario name!"));
        QCOMPARE(box.title, QString("Information"));
        QCOMPARE(script.shown()[2].type, QString("input"));
        // The dialog shown again offers a fresh time name, not the refused text.
        QVERIFY(timeName.match(script.shown()[2].value).hasMatch());

        QCOMPARE(Application::instance()->getScenarioName(), std::string("current"));
        QCOMPARE(title(), QString("Kestrin Testbed - [current]"));
        // Nothing was written anywhere, including no b inside the folder a made for the nested
        // row.
        QCOMPARE(treeOf(context().installation->path()), treeBefore);
        if (!existingFolder.isEmpty()) {
            // Removes the folder this row made, so it does not remain for later rows and tests.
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
        // A separate folder per row keeps one row's overwrite from changing what the other row
        // finds.
        const QString name = overwrites ? "existing_overwritten" : "existing_kept";
        setWeather(stormy);
        QVERIFY(saveDirectly(toStdString(name)));
        const QByteArray before = readAll(scenarioFile(name, "scenario.xml"));
        // With no current scenario, createAndSaveScenario must go through the name dialog, and the
        // typed name matches an existing folder.
        Application::instance()->setScenarioName("");
        context().shell->updateTitleBar();
        setWeather(frosty);

        ModalScript script({enterText(name), clickText(answer)});
        // The call returns true for both answers, Cancel included. The row's effect is checked on
        // disk and in the title instead.
        QVERIFY(context().shell->createAndSaveScenario());
        QCOMPARE(int(script.shown().size()), 2);
        const ShownModal& warning = script.shown()[1];
        QCOMPARE(warning.title, QString("Save As"));
        QCOMPARE(warning.text, QString("File already exist!\nDo you want to OVERWRITE?"));
        // The buttons are found by their text, as the script's clickText answer does.
        QVERIFY(warning.buttons.contains("Save As") && warning.buttons.contains("Cancel"));

        if (overwrites) {
            QVERIFY(readAll(scenarioFile(name, "scenario.xml")) != before);
            tessar::xml_parser::XMLNodeCreator creator;
            tessar::xml_parser::XMLNode* root = parseScenarioFile(creator, name);
            QVERIFY(root);
            // fog 85 is frosty's value: the overwrite wrote the weather set after the first save.
            QCOMPARE(root->getChild("weatherEntry", true)->getAttributeValue("fog"), std::string("85"));
            QCOMPARE(Application::instance()->getScenarioName(), toStdString(name));
            QCOMPARE(title(), "Kestrin Testbed - [" + name + "]");
            return;
        }
        QCOMPARE(readAll(scenarioFile(name, "scenario.xml")), before);
        // Declining leaves no scenario open, not the name that was refused.
        QVERIFY(!Application::instance()->hasScenario());
        QCOMPARE(title(), QString("Kestrin Testbed"));

        // A later Save does not write into the folder the user declined.
        ModalScript later({cancelDialog()});
        // No scenario is open, so Save asks for a name again and never writes into the declined
        // folder.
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
        // A separate name per row, so the removed folder of one row cannot touch the other.
        const QString name = removeFolder ? "removed" : "full";
        setWeather(stormy);
        QVERIFY(saveDirectly(toStdString(name)));
        const QByteArray scenarioBefore = readAll(scenarioFile(name, "scenario.xml"));
        const QByteArray agentsBefore = readAll(scenarioFile(name, "agents.xml"));
        setWeather(frosty);

        // One OK per file: each failed write is reported in its own message.
        ModalScript script({clickStandard(QMessageBox::Ok), clickStandard(QMessageBox::Ok)});
        if (removeFolder) {
            // With the folder gone, both writes have nowhere to go.
            QVERIFY(QDir(scenarioRoot() + name).removeRecursively());
            context().shell->saveScenario();
        } else {
            // The limit lasts only for this block. The destructor lifts it before the checks below
            // read any file.
            FileSizeLimit limit(16); // smaller than either file
            QVERIFY(limit.isActive());
            context().shell->saveScenario();
        }

        // scenario.xml is reported first, agents.xml second, each message naming its full path.
        QCOMPARE(int(script.shown().size()), 2);
        QCOMPARE(script.shown()[0].type, QString("message"));
        QVERIFY2(script.shown()[0].text.contains(scenarioFile(name, "scenario.xml")),
                 qPrintable(script.shown()[0].text));
        QVERIFY2(script.shown()[1].text.contains(scenarioFile(name, "agents.xml")),
                 qPrintable(script.shown()[1].text));
        // A failed save keeps the scenario open under its name.
        QCOMPARE(title(), "Kestrin Testbed - [" + name + "]");

        if (removeFolder) {
            // The failed save did not make the folder again.
            QVERIFY(!QFileInfo::exists(scenarioRoot() + name));
            return;
        }
        // The old files stay whole, and no half-written file is left beside them.
        QCOMPARE(readAll(scenarioFile(name, "scenario.xml")), scenarioBefore);
        QCOMPARE(readAll(scenarioFile(name, "agents.xml")), agentsBefore);
        // Exactly the two files, so no temporary file from the refused write remains.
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
        // A separate folder per row, named after its damage.
        const QString name = "damaged_" + damage;
        setWeather(stormy);
        QVERIFY(saveDirectly(toStdString(name)));
        const QString agents = scenarioFile(name, "agents.xml");
        // The good agents.xml is removed in every row. The "missing" row stops there, and the
        // others put something unreadable in its place.
        QVERIFY(QFile::remove(agents));
        if (damage == "garbage") {
            QVERIFY(writeText(agents, "<<< this is not xml"));
        } else if (damage == "folder") {
            // A directory now stands where the file was.
            QVERIFY(QDir().mkpath(agents));
        } else if (damage == "other") {
            // Well-formed XML, but a document of another kind.
            QVERIFY(writeText(agents, "<?xml version=\"1.0\"?>\n<inventory/>\n"));
        }
        setWeather(frosty);
        // Without a current name, a title showing the name afterwards can only come from the open.
        Application::instance()->setScenarioName("");

        tessar::agent::AgentNode* root = Application::instance()->getAgentRoot();
        // Children other than PlacedModels are counted before the open. This shows the failed read
        // removes only the placed models and adds nothing else.
        const int othersBefore = root->getNumChildren() - childrenNamed(root, "PlacedModels");
        context().log->clear();

        // Yes for the open prompt, then OK on the message about agents.xml.
        ModalScript prompt({clickStandard(QMessageBox::Yes), clickStandard(QMessageBox::Ok)});
        QAction entry(name);
        context().shell->onActionOpenRecent(&entry);

        // Exactly one problem is logged for the one file that did not read.
        QCOMPARE(problems(*context().log), 1);
        // The failed read leaves no PlacedModels node, not even an empty one.
        QCOMPARE(childrenNamed(root, "PlacedModels"), 0);
        QCOMPARE(root->getNumChildren(), othersBefore);
        // The rest of the open went ahead, and the user is told what is missing.
        QCOMPARE(currentWeather(), stormy);
        QCOMPARE(title(), "Kestrin Testbed - [" + name + "]");
        QCOMPARE(int(prompt.shown().size()), 2);
        QCOMPARE(prompt.shown()[1].type, QString("message"));
        QVERIFY2(prompt.shown()[1].text.contains(agents), qPrintable(prompt.shown()[1].text));
    }

    // A scenario file that cannot be read is reported with its file, line and
    // reason; nothing of the scenario open before stays; a later save asks
    // before it replaces files that might still be repaired.
    void damagedScenarioIsReported_data()
    {
        QTest::addColumn<QString>("damaged"); // the file
        QTest::addColumn<QString>("damage");
        QTest::newRow("scenario truncated") << QString("scenario.xml") << QString("truncated");
        QTest::newRow("scenario binary") << QString("scenario.xml") << QString("binary");
        QTest::newRow("scenario missing") << QString("scenario.xml") << QString("missing");
        QTest::newRow("agents truncated") << QString("agents.xml") << QString("truncated");
    }

    void damagedScenarioIsReported()
    {
        QFETCH(QString, damaged);
        QFETCH(QString, damage);
        // The data tag gives a unique folder per row: "scenario truncated" becomes
        // hurt_scenario_truncated.
        const QString name = "hurt_" + QString(QTest::currentDataTag()).replace(' ', '_');
        setWeather(stormy);
        QVERIFY(setSoil("clay"));
        dropOn({QUrl::fromLocalFile(modelsFolder() + "/first.obj")}, viewCentre());
        // One placed model is saved, so agents.xml has a record for the damage to hit.
        QVERIFY(renderUntil([]() { return placedRecords().size() == 1; }));
        QVERIFY(saveDirectly(toStdString(name)));

        const QString path = scenarioFile(name, damaged);
        const QByteArray whole = readAll(path);
        if (damage == "truncated") {
            // Keeps the first two thirds in integer arithmetic: a 900-byte file becomes 600 bytes.
            QVERIFY(writeText(path, whole.left(whole.size() * 2 / 3)));
        } else if (damage == "binary") {
            // The explicit length of 16 keeps the zero bytes inside the literal, which a plain C
            // string would cut short.
            QVERIFY(writeText(path, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
        } else {
            QVERIFY(QFile::remove(path));
        }
        // Line and reason come from parsing the damaged file with XMLNodeCreator, so the expected
        // message is not hard-coded. For a missing file they stay 0 and empty, and those checks
        // are skipped.
        int line = 0;
        QString reason;
        if (damage != "missing") {
            tessar::xml_parser::XMLNodeCreator reader;
            std::ifstream stream(toStdString(path));
            QVERIFY(reader.parse(stream) != 0);
            line = reader.getErrorLine();
            reason = toQString(reader.getErrorString());
        }
        // The bytes now on disk, to prove a declined save leaves the damaged pair exactly as it
        // is.
        const QByteArray scenarioBytes = readAll(scenarioFile(name, "scenario.xml"));
        const QByteArray agentsBytes = readAll(scenarioFile(name, "agents.xml"));

        // The scenario open before has other weather, soil and models.
        QVERIFY(restoreBaseline());
        // Weather, soil and model all differ from the damaged scenario's, so anything left over
        // would show.
        setWeather(frosty);
        QVERIFY(setSoil("sand"));
        dropOn({QUrl::fromLocalFile(modelsFolder() + "/second.obj")}, viewCentre());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 1; }));
        context().log->clear();

        // Yes for the open prompt, then OK on the message about the damaged file.
        ModalScript open({clickStandard(QMessageBox::Yes), clickStandard(QMessageBox::Ok)});
        QAction entry(name);
        context().shell->onActionOpenRecent(&entry);
        QCOMPARE(int(open.shown().size()), 2);
        const ShownModal& box = open.shown()[1];
        QCOMPARE(box.type, QString("message"));
        QVERIFY2(box.text.contains(path), qPrintable(box.text));
        if (line > 0) {
            QVERIFY2(box.text.contains(QString("line %1").arg(line)), qPrintable(box.text));
        }
        if (!reason.isEmpty()) {
            QVERIFY2(box.text.contains(reason), qPrintable(box.text));
        }
        QVERIFY(problems(*context().log) >= 1);
        QVERIFY2(statusText().contains(path), qPrintable(statusText())); // stays after the box
        // The status bar holds one line with no "::" in it.
        QVERIFY2(!statusText().contains('\n') && !statusText().contains("::"), qPrintable(statusText()));

        QCOMPARE(title(), "Kestrin Testbed - [" + name + "]");
        if (damaged == "scenario.xml") { // defaults, not the previous scenario's
            // These are the values an empty folder also opens with. The agents.xml that still
            // reads brings back first.obj.
            QCOMPARE(currentWeather(), (Weather{3.0f, 0.0f, 270.0f, 0.0f, 20.0f, 0.0f, 0.0f}));
            QCOMPARE(currentSoil(), std::string("loam"));
            const QStringList expected{modelsFolder() + "/first.obj"};
            QVERIFY(renderUntil([&expected]() { return placedNodeFiles() == expected; }));
        } else {
            // scenario.xml read, so its weather and soil are back. The damaged agents.xml leaves
            // no records and no models in the scene.
            QCOMPARE(currentWeather(), stormy);
            QCOMPARE(currentSoil(), std::string("clay"));
            QVERIFY(placedRecords().empty());
            QVERIFY(renderUntil([]() { return placedNodeFiles().isEmpty(); }));
        }

        // Save asks first; Cancel keeps the damaged files as they are.
        ModalScript declined({clickStandard(QMessageBox::Cancel)});
        // The first Save after a damaged open asks, under the title "Save", naming the damaged
        // file.
        context().shell->onActionSave();
        QCOMPARE(int(declined.shown().size()), 1);
        QCOMPARE(declined.shown()[0].title, QString("Save"));
        QVERIFY2(declined.shown()[0].text.contains(path), qPrintable(declined.shown()[0].text));
        QCOMPARE(readAll(scenarioFile(name, "scenario.xml")), scenarioBytes);
        QCOMPARE(readAll(scenarioFile(name, "agents.xml")), agentsBytes);

        // Agreeing writes whole files, and the next save asks no more.
        ModalScript agreed({clickStandard(QMessageBox::Save)});
        context().shell->onActionSave();
        QCOMPARE(int(agreed.shown().size()), 1);
        tessar::xml_parser::XMLNodeCreator creator;
        QVERIFY(parseScenarioFile(creator, name));
        QVERIFY(parseAgentsFile(name));
        // A script with no answers: the save after that must show no modal at all.
        ModalScript none;
        context().shell->onActionSave();
        QVERIFY(none.shown().empty());
    }

    // Names that are fine but whose folder cannot be made: the user learns
    // which folder and why, and is offered the typed name again.
    void folderThatCannotBeMadeIsNamed_data()
    {
        QTest::addColumn<QString>("root");   // the scenario root, relative to the installation
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder"); // the folder named in the message; empty: the save works
        QTest::addColumn<QString>("reason");
        // 300 characters, more than a single name may have on common Linux file systems, so the
        // system reports "File name too long".
        const QString longName(300, QChar('n'));
        // plain_file is written as a regular file before the save, so the root path leads through
        // a file.
        QTest::newRow("root is a file") << QString("plain_file/") << QString("kept") << QString("plain_file/")
                                        << QString("not a folder");
        // Neither gone nor gone/deeper exists.
        QTest::newRow("root's parent missing") << QString("gone/deeper/") << QString("kept")
                                               << QString("gone/deeper/") << QString("No such file or directory");
        QTest::newRow("name too long") << QString("long_root/") << longName << "long_root/" + longName
                                       << QString("File name too long");
        // A root that does not exist yet, under an existing folder: the save creates it and works.
        QTest::newRow("root removed") << QString("removed_root/") << QString("kept") << QString()
                                      << QString();
        // The user's data folder, the default of an installation the user
        // cannot write to, is made with its parents on first use.
        QTest::newRow("root in a fresh user data folder")
            << QString("userdata/Tessar LLC/Kestrin Testbed/scenarios/") << QString("kept") << QString()
            << QString();
    }

    void folderThatCannotBeMadeIsNamed()
    {
        QFETCH(QString, root);
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QFETCH(QString, reason);
        // The guard puts the configured root back at every exit: the early return, and any failing
        // QVERIFY or QCOMPARE, which return from the function.
        const std::string previousRoot = tessar::utility::CoreConfiguration::getScenarioPath();
        struct RootBack {
            std::string path;
            ~RootBack() { tessar::utility::CoreConfiguration::setScenarioPath(path); }
        } back{previousRoot};
        const QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
        // XDG_DATA_HOME is restored the same way. It is unset again if it had no value before.
        struct DataHomeBack {
            QByteArray value;
            ~DataHomeBack() { value.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", value); }
        } dataHomeBack{previousDataHome};
        // Points the user data folder into the installation, so the fresh-data-folder row writes
        // only inside the test's own tree.
        qputenv("XDG_DATA_HOME", QFile::encodeName(context().installation->path("userdata")));
        // The user data path follows XDG_DATA_HOME and appends the organisation and application
        // folders, which the last row's root repeats.
        QCOMPARE(QString::fromStdString(tessar::utility::CoreConfiguration::getUserDataPath() + "scenarios/"),
                 context().installation->path("userdata/Tessar LLC/Kestrin Testbed/scenarios/"));
        QVERIFY(writeText(context().installation->path("plain_file"), "a file, not a folder"));
        // long_root exists, so only the length of the name can fail.
        if (root == "long_root/") {
            QVERIFY(QDir().mkpath(context().installation->path(root)));
        }
        tessar::utility::CoreConfiguration::setScenarioPath(toStdString(context().installation->path(root)));
        context().log->clear();

        // An empty folder column marks a row where the save must work on the first answer.
        if (folder.isEmpty()) {
            ModalScript script({enterText(name)});
            QVERIFY(context().shell->createAndSaveScenario());
            QCOMPARE(int(script.shown().size()), 1);
            // The tree lists the new folder and its two files, so the root was made, with any
            // missing parents.
            QCOMPARE(treeOf(context().installation->path(root)),
                     QStringList({name, name + "/agents.xml", name + "/scenario.xml"}));
            return;
        }
        // The typed name, OK on the message, then cancelling the dialog shown again.
        ModalScript script({enterText(name), clickStandard(QMessageBox::Ok), cancelDialog()});
        QVERIFY(!context().shell->createAndSaveScenario());
        QCOMPARE(int(script.shown().size()), 3);
        const ShownModal& box = script.shown()[1];
        QCOMPARE(box.type, QString("message"));
        QVERIFY2(box.text != "Invalid scenario name!", "the name is not what is wrong");
        QVERIFY2(box.text.contains(context().installation->path(folder)), qPrintable(box.text));
        QVERIFY2(box.text.contains(reason), qPrintable(box.text));
        QCOMPARE(script.shown()[2].type, QString("input"));
        // Unlike a refused name, a folder that could not be made offers the typed name again.
        QCOMPARE(script.shown()[2].value, name); // what the user typed is kept
        // The failure is logged once, naming the same folder as the message.
        QCOMPARE(mentioning(*context().log, context().installation->path(folder)), 1);
    }

    // A save whose temporary files were left by a crash removes them; other
    // files in the folder stay.
    void saveRemovesLeftoversOfAnInterruptedSave()
    {
        QVERIFY(saveDirectly("tidy"));
        const QString folder = scenarioRoot() + "tidy/";
        // Leftovers of a save (scenario.xml or agents.xml with a six-character suffix, or with
        // .saving) lie beside unrelated files.
        for (const char* leftover : {"scenario.xml.Ab12Cd", "agents.xml.q9Z8x7", "scenario.xml.saving",
                                     "agents.xml.saving", "scenario.xml.bak", "notes.txt"}) {
            QVERIFY(writeText(folder + leftover, "<half"));
        }
        ModalScript none;
        context().shell->saveScenario();
        // Removing leftovers asks nothing.
        QVERIFY(none.shown().empty());
        // The suffixed and .saving files are gone. scenario.xml.bak and notes.txt stay, and both
        // real files are present.
        QCOMPARE(treeOf(folder), QStringList({"agents.xml", "notes.txt", "scenario.xml", "scenario.xml.bak"}));
        tessar::xml_parser::XMLNodeCreator creator;
        QVERIFY(parseScenarioFile(creator, "tidy"));
    }

    // Two saves of one scenario, the second with other weather and a model;
    // then the folder is put into the state a crash between the two renames
    // leaves: the new agents.xml beside the old scenario.xml.
    void interruptedSaveIsFinishedOrReported_data()
    {
        QTest::addColumn<bool>("pendingLeft"); // the complete new scenario.xml waits beside them
        QTest::newRow("new scenario.xml pending") << true;
        QTest::newRow("nothing pending") << false;
    }

    void interruptedSaveIsFinishedOrReported()
    {
        QFETCH(bool, pendingLeft);
        // A separate folder per row.
        const QString name = pendingLeft ? "crashed_pending" : "crashed_lost";
        // The first save, with frosty and no models, gives the old pair.
        setWeather(frosty);
        QVERIFY(saveDirectly(toStdString(name)));
        const QByteArray oldScenario = readAll(scenarioFile(name, "scenario.xml"));
        setWeather(stormy);
        dropOn({QUrl::fromLocalFile(modelsFolder() + "/first.obj")}, viewCentre());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 1; }));
        // The second save, with stormy and one model, gives the new pair. Its bytes are kept to
        // compare after the open.
        context().shell->saveScenario();
        const QByteArray newScenario = readAll(scenarioFile(name, "scenario.xml"));
        const QByteArray newAgents = readAll(scenarioFile(name, "agents.xml"));
        QVERIFY(newScenario != oldScenario);
        // The old scenario.xml beside the new agents.xml is the state a crash between the renames
        // leaves.
        QVERIFY(writeText(scenarioFile(name, "scenario.xml"), oldScenario));
        if (pendingLeft) {
            // Only in this row does the complete new scenario.xml wait under its .saving name.
            QVERIFY(writeText(scenarioFile(name, "scenario.xml.saving"), newScenario));
        }
        QVERIFY(restoreBaseline());

        // Yes for the open prompt. OK is used only by the row whose open is reported.
        ModalScript script({clickStandard(QMessageBox::Yes), clickStandard(QMessageBox::Ok)});
        QAction entry(name);
        context().shell->onActionOpenRecent(&entry);
        QCOMPARE(title(), "Kestrin Testbed - [" + name + "]");
        if (pendingLeft) { // finished: the second save, whole
            // One modal, the open prompt: finishing the save is silent.
            QCOMPARE(int(script.shown().size()), 1);
            QCOMPARE(currentWeather(), stormy);
            QCOMPARE(int(placedRecords().size()), 1);
            QCOMPARE(readAll(scenarioFile(name, "scenario.xml")), newScenario);
            QCOMPARE(readAll(scenarioFile(name, "agents.xml")), newAgents);
            // The pending .saving file was used up, not left beside the pair.
            QCOMPARE(treeOf(scenarioRoot() + name), QStringList({"agents.xml", "scenario.xml"}));
            return;
        }
        // Not whole: the user is told, and a save asks first.
        QCOMPARE(int(script.shown().size()), 2);
        // The message says the files come from different saves, and names scenario.xml.
        QVERIFY2(script.shown()[1].text.contains("different saves"), qPrintable(script.shown()[1].text));
        QVERIFY2(script.shown()[1].text.contains(scenarioFile(name, "scenario.xml")),
                 qPrintable(script.shown()[1].text));
        // Declining the save that asks first leaves the mixed pair as it is.
        ModalScript declined({clickStandard(QMessageBox::Cancel)});
        context().shell->onActionSave();
        QCOMPARE(int(declined.shown().size()), 1);
        QCOMPARE(readAll(scenarioFile(name, "scenario.xml")), oldScenario);
        QCOMPARE(readAll(scenarioFile(name, "agents.xml")), newAgents);
    }

    // A scenario folder without files (made by hand) has nothing to lose: it
    // opens as an empty scenario, without a warning and without leftovers.
    void emptyFolderOpensAsAnEmptyScenario()
    {
        // A folder with no files in it.
        QVERIFY(QDir(scenarioRoot()).mkpath("bare"));
        setWeather(stormy);
        QVERIFY(setSoil("clay"));
        dropOn({QUrl::fromLocalFile(modelsFolder() + "/first.obj")}, viewCentre());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 1; }));

        // Only the open prompt: the empty folder brings no warning.
        ModalScript script({clickStandard(QMessageBox::Yes)});
        QAction entry("bare");
        context().shell->onActionOpenRecent(&entry);
        QCOMPARE(int(script.shown().size()), 1);
        QCOMPARE(title(), QString("Kestrin Testbed - [bare]"));
        // The same defaults a damaged scenario.xml falls back to, so nothing from the scenario
        // open before remains.
        QCOMPARE(currentWeather(), (Weather{3.0f, 0.0f, 270.0f, 0.0f, 20.0f, 0.0f, 0.0f}));
        QCOMPARE(currentSoil(), std::string("loam"));
        QVERIFY(placedRecords().empty());
        QVERIFY(renderUntil([]() { return placedNodeFiles().isEmpty(); }));

        ModalScript none;
        // A plain save of the empty scenario asks nothing and writes both files.
        context().shell->saveScenario();
        QVERIFY(none.shown().empty());
        QCOMPARE(treeOf(scenarioRoot() + "bare"), QStringList({"agents.xml", "scenario.xml"}));
    }

    // Files saved before the save marker existed open as they are, without
    // any warning.
    void pairWithoutSaveMarkerOpens()
    {
        QVERIFY(QDir(scenarioRoot()).mkpath("old_pair"));
        // A hand-written pair holding stormy weather and clay soil on the current terrain, with an
        // agents.xml of an empty PlacedModels node.
        QVERIFY(writeText(scenarioFile("old_pair", "scenario.xml"),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<scenario name=\"old_pair\">\n"
                          "  <terrainEntry name=\"" +
                              QByteArray::fromStdString(currentTerrain()) +
                              "\">\n    <soilProfile name=\"clay\"/>\n  </terrainEntry>\n"
                              "  <weatherEntry fog=\"40\" horizonal_wind_speed=\"7.25\" "
                              "precipitation_percentage=\"60\" precipitation_rate=\"2.75\" temp=\"12.5\" "
                              "vertical_wind_speed=\"-0.5\" wind_direction=\"135\"/>\n"
                              "</scenario>\n"));
        QVERIFY(writeText(scenarioFile("old_pair", "agents.xml"),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<agent name=\"PlacedModels\"/>\n"));
        ModalScript script({clickStandard(QMessageBox::Yes)});
        QAction entry("old_pair");
        context().shell->onActionOpenRecent(&entry);
        QCOMPARE(int(script.shown().size()), 1);
        QCOMPARE(currentWeather(), stormy);
        QCOMPARE(currentSoil(), std::string("clay"));
        // The open logs no problem for files without the marker.
        QCOMPARE(problems(*context().log), 0);
    }

    // A save that fails for one file of the pair changes neither: a reader
    // never finds a new scenario.xml beside an old agents.xml.
    void failedSaveKeepsTheWholeOldPair()
    {
        setWeather(frosty);
        QVERIFY(saveDirectly("half"));
        const QByteArray scenarioBefore = readAll(scenarioFile("half", "scenario.xml"));
        const QByteArray agentsBefore = readAll(scenarioFile("half", "agents.xml"));
        // Thirty drops of the same file make agents.xml larger than the limit below allows, while
        // scenario.xml stays small.
        QList<QUrl> many;
        for (int i = 0; i < 30; ++i) {
            many << QUrl::fromLocalFile(modelsFolder() + "/second.obj");
        }
        dropOn(many, viewCentre());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 30; }));
        setWeather(stormy);

        ModalScript script({clickStandard(QMessageBox::Ok)});
        {
            FileSizeLimit limit(2048); // room for scenario.xml, not for thirty models
            QVERIFY(limit.isActive());
            context().shell->saveScenario();
        }
        // One message, naming agents.xml: that write is the one that failed.
        QCOMPARE(int(script.shown().size()), 1);
        QVERIFY2(script.shown()[0].text.contains(scenarioFile("half", "agents.xml")),
                 qPrintable(script.shown()[0].text));
        // scenario.xml did fit, yet it too keeps its old bytes, and no temporary file is left.
        QCOMPARE(readAll(scenarioFile("half", "scenario.xml")), scenarioBefore);
        QCOMPARE(readAll(scenarioFile("half", "agents.xml")), agentsBefore);
        QCOMPARE(treeOf(scenarioRoot() + "half"), QStringList({"agents.xml", "scenario.xml"}));
    }

    // The scenario root and the scenario name need not be ASCII: start-up
    // finds the root, Save makes the folder, the title shows the name, Open
    // Recent lists it and opens it again.
    void nonAsciiRootAndName()
    {
        // The root path must contain a code point above the ASCII range, or this test would prove
        // nothing.
        QVERIFY2(scenarioRoot().contains(QChar(0xe9)), qPrintable(scenarioRoot()));
        // Every start-up record about the scenario folder must have a level above WARN.
        for (const shelltest::LogRecord& record : context().startupRecords) {
            const bool aboutTheRoot = toQString(record.message).contains("scenario folder");
            QVERIFY2(!aboutTheRoot || record.level > tessar::logging::WARN, record.message.c_str());
        }
        // The UTF-8 bytes of this name are also used for the on-disk path and the name check
        // below. The name must therefore stay UTF-8 from dialog to disk and back.
        const QString name = QString::fromUtf8("H\xc3\xb6he");
        setWeather(stormy);
        ModalScript save({enterText(name)});
        context().shell->onActionSave();
        QCOMPARE(int(save.shown().size()), 1);
        QCOMPARE(title(), "Kestrin Testbed - [" + name + "]");
        struct stat info;
        // stat on the raw byte path shows the folder was created with the UTF-8 bytes of both root
        // and name.
        const std::string onDisk = tessar::utility::CoreConfiguration::getScenarioPath() + "H\xc3\xb6he/scenario.xml";
        QVERIFY2(::stat(onDisk.c_str(), &info) == 0, onDisk.c_str());

        QVERIFY(restoreBaseline());
        // The Open Recent submenu is looked up by object name inside the File menu.
        QMenu* recent = context().shell->mainWindowForm.menuFile->findChild<QMenu*>("menuOpenRecent");
        QVERIFY(recent);
        // Emitting aboutToShow fills the menu the way opening it would, so its entries reflect the
        // folders now on disk.
        emit recent->aboutToShow();
        QAction* entry = nullptr;
        for (QAction* action : recent->actions()) {
            // The last entry whose text equals the name wins. entry stays null if none does.
            entry = action->text() == name ? action : entry;
        }
        QVERIFY2(entry, "Open Recent does not list the scenario");
        ModalScript open({clickStandard(QMessageBox::Yes)});
        // Triggering the listed entry opens the scenario the same way choosing it in the menu
        // would.
        entry->trigger();
        QCOMPARE(int(open.shown().size()), 1);
        QCOMPARE(Application::instance()->getScenarioName(), std::string("H\xc3\xb6he"));
        QCOMPARE(title(), "Kestrin Testbed - [" + name + "]");
        QCOMPARE(currentWeather(), stormy);
    }
};

} // namespace

// Hands the test object, whose class is in an unnamed namespace, to the runner as a QObject the
// caller owns.
std::unique_ptr<QObject> makeScenarioFilesTest()
{
    return std::make_unique<ScenarioFilesTest>();
}

} // namespace scenariotest

#include "ScenarioFilesTest.moc"
