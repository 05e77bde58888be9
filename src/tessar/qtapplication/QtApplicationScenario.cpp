/*
 * Runs the File menu and toolbar commands: new, open, open recent, save, save as, exit, reset
 * terrain and about. Commands that leave the current scenario ask first through promptToSave, and
 * "No" stops them. openScenario clears the model editor, then reads and applies the scenario
 * files. If any part could not be read, it keeps that scenario's name and problems in
 * unreadScenarioName and unreadScenarioProblems, so that a later save asks before replacing those
 * files. Menu and toolbar actions are told apart by object name.
 */
#include <tessar/qtapplication/QtApplication.h>
#include <tessar/qtapplication/edit/ModelEditor.h>
#include <tessar/qtapplication/StatusFeedback.h>

#include <tessar/qtapplication/LogBridge.h>

#include <tessar/application/Application.h>
#include <tessar/dt/DynamicTerrainManager.h>
#include <tessar/qtutils/Strings.h>
#include <tessar/terrain/TerrainManager.h>
#include <tessar/utils/CoreConfiguration.h>

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>

#include <sys/stat.h>

namespace tessar {
namespace qtapplication {

namespace {

// QStringLiteral needs a literal, so KESTRIN_VERSION must expand to a string literal.
QString aboutText()
{
    return QStringLiteral("Kestrin Testbed\nVersion %1\nDeveloped by the Kestrin Testbed team")
        .arg(QStringLiteral(KESTRIN_VERSION));
}

// New keeps the terrain that is loaded now.
std::string currentTerrainName()
{
    osg::ref_ptr<terrain::TerrainManager> manager = terrain::TerrainManager::instance();
    return manager->getTerrainName();
}

// A scenario folder without any of its files (made by hand, or by a save that
// could not write) holds nothing that could be lost: it opens empty.
bool holdsScenarioFiles(const std::string& name)
{
    const std::string folder = utility::CoreConfiguration::getScenarioPath() + name + "/";
    // The ".saving" names count too: a folder holding only a save's leftover is read, so
    // completeInterruptedSave can finish the rename.
    for (const char* file : {"scenario.xml", "agents.xml", "scenario.xml.saving", "agents.xml.saving"}) {
        struct stat info;
        // lstat counts any entry with that name, a dangling link included.
        if (::lstat((folder + file).c_str(), &info) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

QStringList scenarioFolderNames()
{
    // A missing root gives an empty list rather than an error. NoSort leaves the names in the file
    // system's order.
    QDir root(qtutils::toQString(utility::CoreConfiguration::getScenarioPath()));
    if (!root.exists()) {
        return QStringList();
    }
    return root.entryList(QDir::AllDirs | QDir::NoDotAndDotDot, QDir::NoSort);
}

// The box is a member and is reconfigured on every call. Its only buttons are Yes and No, and none
// is made the default.
int QtApplication::promptToSave()
{
    promptToSaveBox.setWindowTitle("Exit");
    promptToSaveBox.setText("Are you sure you want to exit?");
    promptToSaveBox.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    promptToSaveBox.setIcon(QMessageBox::Question);
    promptToSaveBox.setDefaultButton(static_cast<QPushButton*>(nullptr));
    return promptToSaveBox.exec();
}

// Answers other than Save pass through unchanged. When a Save As is cancelled, Save turns into
// Cancel, so the caller does not go on.
int QtApplication::handlePromptToSave(int answer)
{
    if (answer != QMessageBox::Save) {
        return answer;
    }
    if (application->hasScenario()) {
        saveScenario();
        return QMessageBox::Save;
    }
    return createAndSaveScenario() ? QMessageBox::Save : QMessageBox::Cancel;
}

bool QtApplication::hasScenarioChanged() const
{
    return true;
}

// Before New and every way of opening a scenario: "No" means the user stays
// in the current scenario, so the command stops there.
bool QtApplication::confirmLeavingScenario()
{
    return promptToSave() != QMessageBox::No;
}

// The prompt is skipped once the application has confirmed the exit; false only when the user
// answers No.
bool QtApplication::exitScenario()
{
    if (!application->isExitConfirmed() && promptToSave() == QMessageBox::No) {
        return false;
    }
    application->quit();
    return true;
}

bool QtApplication::onActionNew(const std::string& terrainName)
{
    // Declining still returns true: the command was handled, just not carried out.
    if (!confirmLeavingScenario()) {
        return true;
    }
    application->setScenarioName("");
    // An empty scenario: nothing of the one left behind is shown, saved or undone.
    modelEditor->clear();
    application->clearScenario();
    unreadScenarioName.clear();
    // The terrain is reloaded only after the scenario and unread state are cleared.
    application->resetAndLoadTerrain(terrainName);
    updateTitleBar();
    emit synchronizeWidgets();
    if (statusFeedback) {
        statusFeedback->showMessage("New scenario");
    }
    return true;
}

// With setName false the name already set is reopened, as loadScenario does.
void QtApplication::openScenario(const std::string& name, bool setName)
{
    if (setName) {
        application->setScenarioName(name);
    }
    modelEditor->clear(); // the edits were made to the scenario left behind
    if (!holdsScenarioFiles(application->getScenarioName())) {
        logRecord(logging::NOTICE, __LINE__,
                  "The scenario folder of " + application->getScenarioName() + " holds no files: it opens empty");
        application->clearScenario();
        unreadScenarioName.clear();
        emit synchronizeWidgets();
        application->applyScenario();
        updateTitleBar();
        return;
    }
    QStringList problems;
    QString pairProblem;
    // Interrupted saves are finished before parsing, so the parser reads the renamed pair. Each
    // failure is collected and reading goes on.
    if (!completeInterruptedSave(&pairProblem)) {
        problems << pairProblem;
    }
    if (!application->parseScenarioXML()) {
        const application::ScenarioState& state = application->getScenarioState();
        problems << describeReadError(qtutils::toQString(state.file), state.errorLine,
                                      qtutils::toQString(state.error));
    }
    // The widgets are synchronised with the parsed state before it is applied, and the placed
    // models are read only after that.
    emit synchronizeWidgets();
    application->applyScenario();
    QString modelsProblem;
    if (!readPlacedModels(&modelsProblem)) {
        problems << modelsProblem;
    }
    updateTitleBar();

    if (problems.isEmpty()) {
        // A full read clears the unread state, so the next save writes without asking.
        unreadScenarioName.clear();
        if (statusFeedback) {
            statusFeedback->showMessage("Scenario " + qtutils::toQString(application->getScenarioName()) + " opened");
        }
        return;
    }
    // What could be read is shown; the rest starts empty. A later save asks
    // before it replaces the files, which may still be repaired by hand.
    unreadScenarioName = application->getScenarioName();
    // Joined with newlines, they are shown now and again in confirmReplacingUnreadFiles's
    // question.
    unreadScenarioProblems = problems.join("\n");
    reportScenarioProblem("Open", "The scenario " + qtutils::toQString(unreadScenarioName) +
                                      " could not be read completely:\n\n" + unreadScenarioProblems);
}

void QtApplication::loadScenario()
{
    openScenario(application->getScenarioName(), false);
}

void QtApplication::onActionOpen()
{
    populate_open_scenario();
    openScenarioDialog->show();
}

void QtApplication::populate_open_scenario()
{
    openScenarioList->clear();
    openScenarioList->addItems(scenarioFolderNames());
}

// The action's text must match an existing folder name exactly. A stale entry does nothing and
// asks nothing, because the prompt comes only after a match.
void QtApplication::onActionOpenRecent(QAction* action)
{
    const QStringList folders = scenarioFolderNames();
    const QString wanted = action->text();
    for (const QString& folder : folders) {
        if (folder == wanted) {
            if (confirmLeavingScenario()) {
                openScenario(qtutils::toStdString(folder), true);
            }
            return;
        }
    }
}

void QtApplication::on_openScenario_button_clicked(bool)
{
    QListWidgetItem* item = openScenarioList->currentItem();
    if (!item) {
        return;
    }
    // With no selection or a "No" answer, the dialog stays open.
    if (!confirmLeavingScenario()) {
        return;
    }
    openScenario(qtutils::toStdString(item->text()), true);
    openScenarioDialog->hide();
}

void QtApplication::onActionSave()
{
    // A save without a scenario name goes through Save As.
    if (application->hasScenario()) {
        saveScenario();
    } else {
        createAndSaveScenario();
    }
}

void QtApplication::onActionSaveAs()
{
    createAndSaveScenario();
}

void QtApplication::onActionExit()
{
    exitScenario();
}

void QtApplication::onActionResetTerrain()
{
    dt::DynamicTerrainManager::instance()->reset();
}

void QtApplication::onActionAbout()
{
    // Parented to the central widget, so it is modal over the main window.
    QMessageBox about(mainWindowForm.centralwidget);
    about.setWindowTitle("About");
    about.setText(aboutText());
    about.setIcon(QMessageBox::Information);
    about.exec();
}

void QtApplication::on_save_as_warning_clicked(QAbstractButton* button)
{
    // pendingScenarioName is set only while createAndSaveScenario runs saveAsWarning, so clicks
    // outside that time, or on any button but "Save As", do nothing.
    if (!button || button->text() != "Save As" || pendingScenarioName.empty()) {
        return;
    }
    application->setScenarioName(pendingScenarioName);
    pendingScenarioName.clear();
    unreadScenarioName.clear(); // the user has just agreed to replace that folder's files
    saveScenario();
}

void QtApplication::updateTitleBar()
{
    // The name appears in brackets only when the application reports a scenario.
    QString title = "Kestrin Testbed";
    if (application->hasScenario()) {
        title += " - [" + qtutils::toQString(application->getScenarioName()) + "]";
    }
    mainWindow->setWindowTitle(title);
}

void QtApplication::on_menubar_triggered(QAction* action)
{
    const QString name = action->objectName();
    if (name == "menuActionNew") {
        onActionNew(currentTerrainName());
    } else if (name == "menuActionOpen") {
        onActionOpen();
    } else if (name == "menuActionSave") {
        onActionSave();
    } else if (name == "menuActionSaveAs") {
        onActionSaveAs();
    } else if (name == "menuActionExit") {
        onActionExit();
    } else if (name == "menuActionAbout") {
        onActionAbout();
    } else if (modelEditor->ownsAction(action)) {
        // the Edit menu's entries act by themselves; their texts name no scenario
    } else {
        // Any action that is not named above and not owned by the model editor is treated as a
        // recent-scenario entry, its text a folder name.
        onActionOpenRecent(action);
    }
}

void QtApplication::on_fileModificationToolbar_action_triggered(QAction* action)
{
    const QString name = action->objectName();
    // Unlike the menu, the toolbar has no Save As, Exit or About, and it ignores unknown names.
    if (name == "toolbarActionNew") {
        onActionNew(currentTerrainName());
    } else if (name == "toolbarActionOpen") {
        onActionOpen();
    } else if (name == "toolbarActionSave") {
        onActionSave();
    } else if (name == "toolbarActionResetTerrain") {
        onActionResetTerrain();
    }
}

} // namespace qtapplication
} // namespace tessar
