// The scenario commands as the user reaches them: the File menu, the file
// toolbar, Open recent by folder name, the open dialog, the exit prompt before
// leaving a scenario, New, About and Exit answered No.

#include "ScenarioSupport.h"

#include <tessar/agent/AgentNode.h>
#include <tessar/application/Application.h>
#include <tessar/dt/DynamicTerrainManager.h>
#include <tessar/terrain/TerrainManager.h>

#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>

#include <fstream>

namespace scenariotest {

namespace {

using tessar::application::Application;
using tessar::qtapplication::QtApplication;

// The three saved weathers differ from one another in every field, so comparing currentWeather()
// against one of them shows which scenario was really loaded. siteA goes to site_a, siteB to
// site_b, and hidden to a dot folder that the lists must skip.
const Weather siteA{4.5f, 0.5f, 90.0f, 10.0f, 18.0f, 1.0f, 20.0f};
const Weather siteB{9.0f, -1.0f, 200.0f, 55.0f, 5.5f, 3.0f, 70.0f};
const Weather hidden{1.0f, 0.0f, 45.0f, 99.0f, -10.0f, 0.0f, 0.0f};
// The weather of a fresh installation.
const Weather defaultWeather{3.0f, 0.0f, 270.0f, 0.0f, 20.0f, 0.0f, 0.0f};

// How the exit prompt looked when it came up.
struct PromptLook {
    // These fields are filled by answerPrompt from the QMessageBox as it was shown, before it is
    // answered.
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    // hasDefault starts true and icon starts at NoIcon. If the modal turns out not to be a
    // QMessageBox, the later !look.hasDefault and Question icon checks therefore fail instead of
    // passing on stale values.
    bool hasDefault = true;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Builds a ModalScript step that first copies the box's title, text, buttons, default button and
// icon into *look, then answers with clickStandard(answer). look is a raw pointer, so it must
// outlive the script. When two steps share one look, the second prompt overwrites the first.
ModalScript::Step answerPrompt(QMessageBox::StandardButton answer, PromptLook* look)
{
    return [answer, look](QWidget* modal) {
        // A modal that is not a QMessageBox leaves look untouched but is still answered, so the
        // script never stalls on it.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            look->title = box->windowTitle();
            look->text = box->text();
            look->buttons = box->standardButtons();
            look->hasDefault = box->defaultButton() != nullptr;
            look->icon = box->icon();
        }
        clickStandard(answer)(modal);
    };
}

std::string scenarioName()
{
    // Returned as std::string so QCOMPARE can compare it directly with std::string("site_a") and
    // toStdString(text).
    return Application::instance()->getScenarioName();
}

QToolBar* fileToolbar()
{
    // Found by object name under the main window. This is null if no such toolbar exists, and
    // clickOnToolbar copes with that.
    return context().shell->mainWindow->findChild<QToolBar*>("fileModificationToolbar");
}

// Clicks the action's button on the toolbar, as the user would.
bool clickOnToolbar(QAction* action)
{
    QToolBar* toolbar = fileToolbar();
    // widgetForAction gives null when the action has no button on this toolbar. A false result
    // therefore means "not on the toolbar", and callers wrap it in QVERIFY.
    auto* button = toolbar ? qobject_cast<QToolButton*>(toolbar->widgetForAction(action)) : nullptr;
    if (!button) {
        return false;
    }
    button->click();
    return true;
}

// Separators are skipped and '&' mnemonic markers are removed, so "&Open..." compares as
// "Open...". This lets menus be checked against plain labels in order.
QStringList actionTexts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (QAction* action : actions) {
        if (!action->isSeparator()) {
            texts << action->text().remove('&');
        }
    }
    return texts;
}

QListWidgetItem* listItem(const QString& text)
{
    // Searches the open dialog's list. With duplicates, the first hit is returned; with no hit,
    // null is returned. Callers assert absence with !listItem(...).
    const QList<QListWidgetItem*> found =
        context().shell->openScenarioList->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.front();
}

// Each test starts from the restored baseline with the exit prompt enabled and an empty log. The
// three scenarios saved once in initTestCase must keep their weather, so any test that re-saves
// site_a or site_b restores the weather afterwards.
class ScenarioCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once for the whole class. notes.txt is a plain file at the scenario root, used to
        // prove that lists show only folders.
        setWeather(siteA);
        QVERIFY(saveDirectly("site_a"));
        setWeather(siteB);
        QVERIFY(saveDirectly("site_b"));
        setWeather(hidden);
        QVERIFY(saveDirectly(".hidden_site"));
        QVERIFY(writeText(scenarioRoot() + "notes.txt", "not a scenario"));
    }

    void init()
    {
        QVERIFY(restoreBaseline());
        // With confirmation off, every command that leaves a scenario must raise the Exit prompt,
        // which the tests answer through ModalScript.
        Application::instance()->setExitConfirmed(false);
        context().log->clear();
    }

    void cleanup()
    {
        // Hidden after every test so that a dialog left open cannot satisfy the next test's
        // isVisible checks.
        context().shell->openScenarioDialog->hide();
    }

    void openRecentMatchesOnlyVisibleFolderNames_data()
    {
        // Only the exact, visible folder name opens. Case changes, prefixes, trailing blanks or
        // separators, dot folders, "." and "..", an empty text and a plain file name are all
        // rejected.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opens");
        QTest::newRow("exact") << QString("site_a") << true;
        QTest::newRow("other case") << QString("Site_A") << false;
        QTest::newRow("prefix") << QString("site") << false;
        QTest::newRow("trailing blank") << QString("site_a ") << false;
        QTest::newRow("with separator") << QString("site_a/") << false;
        QTest::newRow("hidden folder") << QString(".hidden_site") << false;
        QTest::newRow("dot") << QString(".") << false;
        QTest::newRow("dot dot") << QString("..") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("a file") << QString("notes.txt") << false;
    }

    void openRecentMatchesOnlyVisibleFolderNames()
    {
        QFETCH(QString, text);
        QFETCH(bool, opens);
        // The weather and a spy on synchronizeWidgets are captured first, so a rejected name can
        // be shown to have changed nothing.
        const Weather before = currentWeather();
        QSignalSpy synchronized(context().shell, &QtApplication::synchronizeWidgets);

        // A Yes answer is ready, yet for rejected names no modal may appear at all. The name is
        // thus checked before the exit prompt is raised.
        ModalScript script({clickStandard(QMessageBox::Yes)});
        // A standalone QAction stands in for a recent entry; onActionOpenRecent goes by its text.
        QAction entry(text);
        context().shell->onActionOpenRecent(&entry);

        if (!opens) {
            QVERIFY(script.shown().empty()); // not even the prompt
            QVERIFY(!Application::instance()->hasScenario());
            QCOMPARE(title(), QString("Kestrin Testbed"));
            QCOMPARE(synchronized.count(), 0);
            QCOMPARE(currentWeather(), before);
            return;
        }
        QCOMPARE(int(script.shown().size()), 1);
        // A successful open sets the name, the title "Kestrin Testbed - [site_a]", exactly one
        // synchronize, and the weather saved in initTestCase.
        QCOMPARE(scenarioName(), toStdString(text));
        QCOMPARE(title(), "Kestrin Testbed - [" + text + "]");
        QCOMPARE(synchronized.count(), 1);
        QCOMPARE(currentWeather(), siteA);
    }

    void promptBeforeLeavingScenario_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("yes");
        // Six rows such as "new, no" and "open recent, yes": each of the three ways to leave a
        // scenario, answered both ways.
        for (const char* command : {"new", "open recent", "open from list"}) {
            QTest::addRow("%s, no", command) << QString(command) << false;
            QTest::addRow("%s, yes", command) << QString(command) << true;
        }
    }

    void promptBeforeLeavingScenario()
    {
        QFETCH(QString, command);
        QFETCH(bool, yes);
        // Starting inside site_a gives the command a scenario to leave, which is what raises the
        // prompt.
        openDirectly("site_a");
        shelltest::TestShell* shell = context().shell;
        QSignalSpy synchronized(shell, &QtApplication::synchronizeWidgets);

        PromptLook look;
        // Both answers go through answerPrompt, so the prompt's look is checked in every row.
        ModalScript script({answerPrompt(yes ? QMessageBox::Yes : QMessageBox::No, &look)});
        if (command == "new") {
            context().shell->onActionNew(currentTerrain());
        } else if (command == "open recent") {
            QAction entry("site_b");
            context().shell->onActionOpenRecent(&entry);
        } else {
            // The list path asks only when Open is pressed with site_b selected, not when the
            // dialog is shown.
            context().shell->onActionOpen();
            QVERIFY(context().shell->openScenarioDialog->isVisible());
            QListWidgetItem* item = listItem("site_b");
            QVERIFY(item);
            context().shell->openScenarioList->setCurrentItem(item);
            context().shell->openScenarioButton->click();
        }

        QCOMPARE(int(script.shown().size()), 1);
        QCOMPARE(look.title, QString("Exit"));
        QCOMPARE(look.text, QString("Are you sure you want to exit?"));
        // Exactly Yes and No, no default button and a question icon. With no default button, Enter
        // does not pick an answer for the user.
        QCOMPARE(look.buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(!look.hasDefault);
        QCOMPARE(look.icon, QMessageBox::Question);

        // On No, the scenario, title and weather stay as they were and nothing is synchronized.
        if (!yes) { // the user stays
            QCOMPARE(scenarioName(), std::string("site_a"));
            QCOMPARE(title(), QString("Kestrin Testbed - [site_a]"));
            QCOMPARE(currentWeather(), siteA);
            QCOMPARE(synchronized.count(), 0);
            return;
        }
        QCOMPARE(synchronized.count(), 1);
        // On Yes, New leaves no scenario and a bare title. The two open commands load site_b with
        // its weather and close the dialog.
        if (command == "new") {
            QVERIFY(!Application::instance()->hasScenario());
            QCOMPARE(title(), QString("Kestrin Testbed"));
            return;
        }
        QCOMPARE(scenarioName(), std::string("site_b"));
        QCOMPARE(title(), QString("Kestrin Testbed - [site_b]"));
        QCOMPARE(currentWeather(), siteB);
        QVERIFY(!context().shell->openScenarioDialog->isVisible());
    }

    void newSynchronizesAfterTheTitle_data()
    {
        QTest::addColumn<bool>("fromToolbar");
        QTest::newRow("menu") << false;
        QTest::newRow("toolbar") << true;
    }

    void newSynchronizesAfterTheTitle()
    {
        QFETCH(bool, fromToolbar);
        openDirectly("site_a");
        // A different terrain is loaded after opening site_a, so the last check shows New keeps
        // the terrain in use rather than reverting.
        Application::instance()->resetAndLoadTerrain("ridge_valley");
        QCOMPARE(title(), QString("Kestrin Testbed - [site_a]"));

        QStringList titlesSeen;
        // Each synchronize records the title at that moment. One entry without brackets proves the
        // title was cleared before the single synchronize. The connection is dropped before the
        // asserts so later signals cannot reach the local list.
        const QMetaObject::Connection watch =
            QObject::connect(context().shell, &QtApplication::synchronizeWidgets,
                             [&titlesSeen]() { titlesSeen << title(); });
        ModalScript script({clickStandard(QMessageBox::Yes)});
        Ui::QtApplicationMainWindowLOOM& form = context().shell->mainWindowForm;
        if (fromToolbar) {
            QVERIFY(clickOnToolbar(form.toolbarActionNew));
        } else {
            form.menuActionNew->trigger();
        }
        QObject::disconnect(watch);

        QCOMPARE(int(script.shown().size()), 1);
        QCOMPARE(titlesSeen, QStringList({"Kestrin Testbed"}));
        QVERIFY(!Application::instance()->hasScenario());
        QCOMPARE(currentTerrain(), std::string("ridge_valley")); // New keeps the loaded terrain
    }

    // New leaves nothing of the scenario before it: no placed models, the
    // default weather and soil, the terrain reloaded; a save writes just that.
    void newStartsAnEmptyScenario()
    {
        openDirectly("site_a");
        // Non-default soil and one dropped model, rendered into one placed node, give New
        // something to clear.
        QVERIFY(setSoil("clay"));
        const QString model = context().installation->path("new_cube.obj");
        QVERIFY(writeModel(model));
        dropOn({QUrl::fromLocalFile(model)}, viewCentre());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 1 && placedNodeFiles().size() == 1; }));
        osg::ref_ptr<tessar::terrain::TerrainManager> terrain = tessar::terrain::TerrainManager::instance();
        const std::string terrainBefore = terrain->getTerrainName();
        // The terrain name and mesh pointer are kept so the test can prove New reloads the same
        // terrain as a new node.
        const osg::Node* meshBefore = terrain->getTerrainNode();

        ModalScript prompt({clickStandard(QMessageBox::Yes)});
        context().shell->mainWindowForm.menuActionNew->trigger();
        QCOMPARE(int(prompt.shown().size()), 1);

        QVERIFY(placedRecords().empty());
        QVERIFY(renderUntil([]() { return placedNodeFiles().isEmpty(); }));
        QCOMPARE(currentWeather(), defaultWeather);
        QCOMPARE(currentSoil(), std::string("loam"));
        QCOMPARE(currentTerrain(), terrainBefore);
        // Same name but a different node means the terrain was rebuilt, not kept as it was.
        QVERIFY(terrain->getTerrainNode() != meshBefore);

        // Save As with a typed name writes a fresh folder. Its contents show what New left:
        // agents.xml with no children, and scenario.xml with the default weather and loam soil.
        ModalScript save({enterText("after_new")});
        context().shell->onActionSaveAs();
        QCOMPARE(int(save.shown().size()), 1);
        std::ifstream agents(toStdString(scenarioFile("after_new", "agents.xml")));
        // createFromXml gives an owned pointer, null if agents.xml cannot be parsed, which the
        // QVERIFY catches.
        std::unique_ptr<tessar::agent::AgentNode> models(tessar::agent::AgentNode::createFromXml(agents));
        QVERIFY(models);
        QCOMPARE(models->getNumChildren(), 0);
        const QByteArray scenario = readAll(scenarioFile("after_new", "scenario.xml"));
        QVERIFY2(scenario.contains("temp=\"20\"") && scenario.contains("fog=\"0\"") &&
                     scenario.contains("<soilProfile name=\"loam\""),
                 scenario.constData());
    }

    // Plug-ins re-read the services when told to synchronize: by then they
    // hold the opened scenario's terrain, weather and soil (or New's defaults).
    void synchronizedReceiversReadTheNewScenario_data()
    {
        QTest::addColumn<bool>("fromNew");
        QTest::newRow("open") << false;
        QTest::newRow("new") << true;
    }

    void synchronizedReceiversReadTheNewScenario()
    {
        QFETCH(bool, fromNew);
        // "synced" is saved with ridge_valley, siteB and gravel, then the baseline is restored.
        // For the New row it is opened first so New has a scenario to leave.
        Application::instance()->resetAndLoadTerrain("ridge_valley");
        setWeather(siteB);
        QVERIFY(setSoil("gravel"));
        QVERIFY(saveDirectly("synced"));
        QVERIFY(restoreBaseline());
        if (fromNew) {
            openDirectly("synced");
        }

        // The snapshot is taken inside the signal, so it holds exactly what a receiver re-reading
        // the services during synchronize would see.
        struct Seen {
            Weather weather;
            std::string soil;
            std::string terrain;
        };
        std::vector<Seen> seen;
        const QMetaObject::Connection watch = QObject::connect(
            context().shell, &QtApplication::synchronizeWidgets,
            [&seen]() { seen.push_back(Seen{currentWeather(), currentSoil(), currentTerrain()}); });
        ModalScript prompt({clickStandard(QMessageBox::Yes)});
        if (fromNew) {
            context().shell->onActionNew(currentTerrain());
        } else {
            QAction entry("synced");
            context().shell->onActionOpenRecent(&entry);
        }
        QObject::disconnect(watch);

        QCOMPARE(int(prompt.shown().size()), 1);
        QCOMPARE(int(seen.size()), 1);
        QCOMPARE(seen.front().weather, fromNew ? defaultWeather : siteB);
        QCOMPARE(seen.front().soil, std::string(fromNew ? "loam" : "gravel"));
        // ridge_valley in both rows: New keeps the terrain that synced had loaded, and open brings
        // back the saved terrain.
        QCOMPARE(seen.front().terrain, std::string("ridge_valley"));
    }

    void openDialogListsScenarioFolders()
    {
        shelltest::TestShell* shell = context().shell;
        shell->onActionOpen();
        // Only visible folders are listed. site_a and site_b appear; dot folders, including
        // .baseline, and plain files do not.
        QVERIFY(shell->openScenarioDialog->isVisible());
        QCOMPARE(shell->openScenarioDialog->windowTitle(), QString("Open"));
        QVERIFY(listItem("site_a") && listItem("site_b"));
        QVERIFY(!listItem(".hidden_site") && !listItem(".baseline"));
        QVERIFY(!listItem("notes.txt"));

        // Without a chosen scenario the button does nothing.
        shell->openScenarioList->setCurrentItem(nullptr);
        // With no current item the Open button raises nothing, loads nothing and leaves the dialog
        // open.
        ModalScript script;
        shell->openScenarioButton->click();
        QVERIFY(script.shown().empty());
        QVERIFY(!Application::instance()->hasScenario());
        QVERIFY(shell->openScenarioDialog->isVisible());

        // The list is read again each time the dialog is shown.
        QVERIFY(!listItem("late_site"));
        QVERIFY(saveDirectly("late_site"));
        Application::instance()->setScenarioName("");
        shell->onActionOpen();
        // late_site, saved after the first show, appears once the dialog is shown again.
        QCOMPARE(shell->openScenarioList->findItems("late_site", Qt::MatchExactly).size(), 1);
        // Refilled, not appended to.
        QCOMPARE(shell->openScenarioList->findItems("site_a", Qt::MatchExactly).size(), 1);
    }

    void toolbarIgnoresOtherActions_data()
    {
        // The toolbar handler dispatches by object name and never opens by text. A plug-in entry
        // named site_a, menu actions and a Save As that the toolbar lacks all do nothing.
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("text");
        QTest::newRow("plug-in entry naming a scenario") << QString("pluginEntry") << QString("site_a");
        QTest::newRow("menu New") << QString("menuActionNew") << QString("New");
        QTest::newRow("menu Save As") << QString("menuActionSaveAs") << QString("Save As...");
        QTest::newRow("menu Exit") << QString("menuActionExit") << QString("Exit");
        QTest::newRow("no Save As on the toolbar") << QString("toolbarActionSaveAs") << QString("Save As");
    }

    void toolbarIgnoresOtherActions()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, text);
        openDirectly("site_b");
        const QStringList treeBefore = treeOf(scenarioRoot());
        QSignalSpy synchronized(context().shell, &QtApplication::synchronizeWidgets);

        QAction action(text);
        action.setObjectName(objectName);
        ModalScript script;
        context().shell->on_fileModificationToolbar_action_triggered(&action);

        // Ignored means no modal, the same scenario, no synchronize, no file written, no dialog
        // and no exit.
        QVERIFY(script.shown().empty());
        QCOMPARE(scenarioName(), std::string("site_b"));
        QCOMPARE(synchronized.count(), 0);
        QCOMPARE(treeOf(scenarioRoot()), treeBefore);
        QVERIFY(!context().shell->openScenarioDialog->isVisible());
        QVERIFY(!Application::instance()->isDone());
    }

    // Unlike the toolbar handler, the menubar handler passes unknown actions on to open recent by
    // their text.
    void menuHandsOtherActionsToOpenRecent()
    {
        // A plug-in's menu entry whose text names a scenario folder opens it.
        QAction entry("site_b");
        entry.setObjectName("pluginEntry");
        ModalScript script({clickStandard(QMessageBox::Yes)});
        context().shell->on_menubar_triggered(&entry);
        QCOMPARE(int(script.shown().size()), 1);
        QCOMPARE(scenarioName(), std::string("site_b"));
        QCOMPARE(currentWeather(), siteB);

        // One naming no folder does nothing at all.
        QAction other("Layers");
        other.setObjectName("pluginLayers");
        ModalScript none;
        context().shell->on_menubar_triggered(&other);
        // "Layers" names no folder, so no prompt appears and site_b stays open.
        QVERIFY(none.shown().empty());
        QCOMPARE(scenarioName(), std::string("site_b"));
    }

    void fileMenuHoldsTheCommands()
    {
        Ui::QtApplicationMainWindowLOOM& form = context().shell->mainWindowForm;
        // The File menu's order, with separators and mnemonics removed, and the shortcuts of four
        // commands.
        QCOMPARE(actionTexts(form.menuFile->actions()),
                 QStringList({"New", "Open...", "Open Recent", "Save", "Save As...", "Exit"}));
        QCOMPARE(form.menuActionNew->shortcut(), QKeySequence("Ctrl+N"));
        QCOMPARE(form.menuActionOpen->shortcut(), QKeySequence("Ctrl+O"));
        QCOMPARE(form.menuActionSave->shortcut(), QKeySequence("Ctrl+S"));
        QCOMPARE(form.menuActionSaveAs->shortcut(), QKeySequence("Ctrl+Shift+S"));

        // Open Recent lists the scenario folders when it opens; its entries
        // reach the menu dispatch by text.
        QMenu* recent = form.menuFile->findChild<QMenu*>("menuOpenRecent");
        QVERIFY(recent);
        // Emitting aboutToShow fills Open Recent without showing the menu, as happens when the
        // user opens it.
        emit recent->aboutToShow();
        const QStringList listed = actionTexts(recent->actions());
        QVERIFY(listed.contains("site_a") && listed.contains("site_b"));
        QVERIFY(!listed.contains(".hidden_site") && !listed.contains("notes.txt"));
        QAction* siteEntry = nullptr;
        for (QAction* action : recent->actions()) {
            // The last action whose text is exactly site_a is kept; it stays null if none matches.
            siteEntry = action->text() == "site_a" ? action : siteEntry;
        }
        QVERIFY(siteEntry);
        ModalScript script({clickStandard(QMessageBox::Yes)});
        siteEntry->trigger();
        QCOMPARE(int(script.shown().size()), 1);
        QCOMPARE(scenarioName(), std::string("site_a"));

        // Save with a scenario writes it at once.
        setWeather(siteB);
        ModalScript none;
        form.menuActionSave->trigger();
        QVERIFY(none.shown().empty());
        QVERIFY(readAll(scenarioFile("site_a", "scenario.xml")).contains("horizonal_wind_speed=\"9\""));
        setWeather(siteA);
        context().shell->saveScenario(); // site_a as it was

        // Open shows the dialog.
        form.menuActionOpen->trigger();
        QVERIFY(context().shell->openScenarioDialog->isVisible());
    }

    void fileToolbarHoldsTheCommands()
    {
        Ui::QtApplicationMainWindowLOOM& form = context().shell->mainWindowForm;
        QToolBar* toolbar = fileToolbar();
        QVERIFY(toolbar);
        QVERIFY(toolbar->isVisible());
        QStringList names;
        for (QAction* action : toolbar->actions()) {
            names << action->objectName();
        }
        // The toolbar holds exactly these four actions, in this order, and no Save As.
        QCOMPARE(names, QStringList({"toolbarActionNew", "toolbarActionOpen", "toolbarActionSave",
                                     "toolbarActionResetTerrain"}));

        openDirectly("site_b");
        tessar::dt::DynamicTerrainManager* dynamicTerrain = tessar::dt::DynamicTerrainManager::instance();
        // Reset Terrain must bump the dynamic terrain's reset count by exactly one while keeping
        // the scenario and its title.
        const unsigned int resets = dynamicTerrain->getResetCount();
        ModalScript none;
        QVERIFY(clickOnToolbar(form.toolbarActionResetTerrain));
        QCOMPARE(dynamicTerrain->getResetCount(), resets + 1);
        QCOMPARE(title(), QString("Kestrin Testbed - [site_b]"));
        QCOMPARE(scenarioName(), std::string("site_b"));

        const QByteArray before = readAll(scenarioFile("site_b", "scenario.xml"));
        // The hidden weather makes the toolbar Save change site_b's file. siteB is then saved back
        // for the tests that follow.
        setWeather(hidden);
        QVERIFY(clickOnToolbar(form.toolbarActionSave));
        QVERIFY(readAll(scenarioFile("site_b", "scenario.xml")) != before);
        setWeather(siteB);
        context().shell->saveScenario(); // site_b as it was

        QVERIFY(clickOnToolbar(form.toolbarActionOpen));
        QVERIFY(context().shell->openScenarioDialog->isVisible());
        // One script spans the reset, the save and the open, and none of them may raise a modal.
        QVERIFY(none.shown().empty());
    }

    // The About box has three lines: the product name, a line with a dotted version number, and a
    // non-empty third line. It is parented to the central widget.
    void aboutShowsThreeLines()
    {
        QAction about("About");
        about.setObjectName("menuActionAbout");
        ModalScript script({clickStandard(QMessageBox::Ok)});
        context().shell->on_menubar_triggered(&about);

        QCOMPARE(int(script.shown().size()), 1);
        const ShownModal& box = script.shown().front();
        const QStringList lines = box.text.split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QString("Kestrin Testbed"));
        QVERIFY2(lines[1].contains(QRegularExpression("\\d+\\.\\d+")), qPrintable(lines[1]));
        QVERIFY(!lines[2].trimmed().isEmpty());
        QCOMPARE(box.parent, context().shell->mainWindowForm.centralwidget);
    }

    // exitScenario returns false on No, and menu Exit also asks. Two prompts are shown, look holds
    // the second, and the engine keeps running.
    void exitAnsweredNoStays()
    {
        openDirectly("site_a");
        PromptLook look;
        ModalScript script({answerPrompt(QMessageBox::No, &look),
                            answerPrompt(QMessageBox::No, &look)});
        QVERIFY(!context().shell->exitScenario());
        context().shell->mainWindowForm.menuActionExit->trigger();

        QCOMPARE(int(script.shown().size()), 2);
        QCOMPARE(look.title, QString("Exit"));
        QVERIFY(!Application::instance()->isDone());
        QCOMPARE(scenarioName(), std::string("site_a"));
    }
};

} // namespace

// Builds the test object for the scenario runner, which takes ownership through the unique_ptr.
std::unique_ptr<QObject> makeScenarioCommandsTest()
{
    return std::make_unique<ScenarioCommandsTest>();
}

} // namespace scenariotest

#include "ScenarioCommandsTest.moc"
