#pragma once

#include <tessar/qtapplication/QtApplicationController.h>
#include <tessar/qtapplication/QtApplicationQGraphicsScene.h>
#include <tessar/qtapplication/QtApplicationQGraphicsView.h>
#include <tessar/qtapplication/hud/HUDHandler.h>
#include <tessar/qtapplication/hud/HelpHandler.h>
#include "ui_QtApplicationMainWindowLOOM.h"

#include <tessar/dis/DISThread.h>
#include <tessar/widget/WidgetPluginLoader.h>

#include <osg/ref_ptr>

#include <QApplication>
#include <QList>
#include <QRect>
#include <QMessageBox>
#include <QPoint>

#include <map>
#include <mutex>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QDialog;
class QDropEvent;
class QKeyEvent;
class QListWidget;
class QMainWindow;
class QMenu;
class QMouseEvent;
class QPushButton;
class QResizeEvent;
class QWheelEvent;
class QWidget;

namespace tessar {
namespace application {
class Application;
struct DropTarget;
}
namespace dis {
class DISInterface;
}
namespace terrain {
class TerrainManager;
}
namespace xml_parser {
class XMLNode;
}

namespace qtapplication {

namespace hud {
class GuiElement;
}
class ModelEditor;
class MyLogListener;
class StatusFeedback;
class Workspace;

// The desktop shell: the Qt application object, the window that shows the
// engine's 3-D frame with its overlays, and the frame loop that drives both.
// A host constructs it, calls initialize() and start(), and destroys it.
class QtApplication : public QApplication, public QtApplicationController {
    Q_OBJECT

    friend class QtApplicationController;

public:
    QtApplication(int& argc, char** argv);

    // The console's log listener (one per process).
    static MyLogListener& consoleListener();

    virtual ~QtApplication();

    // Always true; argc and argv are not read.
    bool initialize(int argc, char** argv, unsigned int width, unsigned int height);
    // Runs the frame loop until the engine is done.
    void start();

    QtApplicationQGraphicsScene& getGraphicsScene();
    Ui::QtApplicationMainWindowLOOM* getMainWindow();
    QMainWindow* getQMainWindow();

    bool onActionNew(const std::string& terrainName);

    // The main window's status bar: what just happened, and models loading.
    StatusFeedback* getStatusFeedback();
    // Selection, moves, deletes and their undo stack (the Edit menu).
    ModelEditor* getModelEditor();

    // For hosts: switch the overlays as U and H do, without a key press.
    void switchHUD(bool on);
    void switchHelp(bool on);

signals:
    void synchronizeWidgets();

public slots:
    void on_toolbar_action_triggered(QAction* action);

protected slots:
    void cleanup();
    void on_fileModificationToolbar_action_triggered(QAction* action);
    void on_menubar_triggered(QAction* action);
    void on_save_as_warning_clicked(QAbstractButton* button);
    void on_openScenario_button_clicked(bool value = false);

protected:
    void initializeQtView(unsigned int width, unsigned int height);
    QWidget* setupGUI(bool gui);
    bool isScenarioGenMode();

    void run();
    bool areGuiElementsActive();

    // Input (QtApplicationInput.cpp).
    void keyPressEvent(QKeyEvent* event);
    void keyReleaseEvent(QKeyEvent* event);
    void mousePressEvent(QMouseEvent* event);
    void mouseReleaseEvent(QMouseEvent* event);
    void mouseMoveEvent(QMouseEvent* event);
    void wheelEvent(QWheelEvent* event);
    void resizeEvent(QResizeEvent* event);
    // A view position in the engine's window pixels, which are device pixels:
    // as its event queue takes them (rows from the top) ...
    QPointF queuePoint(const QPoint& viewPoint) const;
    // ... and as the engine counts them (rows from the bottom).
    QPoint windowPoint(const QPoint& viewPoint) const;

    void setupHUD();
    // Whether the pointer is over the view, for the terrain marker.
    bool cursorOverView();

    // GUI plug-ins (QtApplicationPlugins.cpp).
    void populateGUIPlugins(const std::string& layoutFile);
    QMenu* createMenu(xml_parser::XMLNode* menuNode,
                      const std::map<std::string, std::vector<std::string>>& groups);

    // Scenario commands (QtApplicationScenario.cpp).
    void onActionAbout();
    void onActionExit();
    void onActionOpen();
    void onActionOpenRecent(QAction* action);
    void onActionResetTerrain();
    void onActionSave();
    void onActionSaveAs();
    void populate_open_scenario();
    int promptToSave();
    int handlePromptToSave(int answer);
    bool hasScenarioChanged() const;
    bool exitScenario();
    void updateTitleBar();

    // Scenario files (QtApplicationScenarioFiles.cpp).
    bool createAndSaveScenario();
    void saveScenario();
    void loadScenario();
    void loadModels();

    // Dropped models (QtApplicationDrop.cpp).
    void dropEvent(QDropEvent* event);
    void dropFiles(QList<std::string> files, float x, float y);
    // As dropFiles, for a drop whose camera and scenario were taken when it arrived.
    void dropFilesAt(QList<std::string> files, application::DropTarget target);

    bool restoreMaximized;
    QDialog* openScenarioDialog;
    QPushButton* openScenarioButton;
    QListWidget* openScenarioList;
    QPushButton* saveAsButton;
    QPushButton* cancelButton;
    xml_parser::XMLNode* scenarioNode;
    xml_parser::XMLNode* weatherEntryNode;
    xml_parser::XMLNode* terrainEntryNode;
    QMessageBox saveAsWarning;
    QMessageBox promptToSaveBox;
    widget::WidgetPluginLoader pluginLoader;
    struct {
        int x;
        int y;
    } windowPosition;
    int windowWidth;
    int windowHeight;
    Ui::QtApplicationMainWindowLOOM mainWindowForm;
    QtApplicationQGraphicsView view;
    QtApplicationQGraphicsScene scene;
    bool scenarioGenMode;
    QMainWindow* mainWindow;
    QWidget* topLevelWidget;
    application::Application* application;
    dis::DISInterface* disInterface;
    osg::ref_ptr<terrain::TerrainManager> terrainManager;
    dis::DISThread disThread;
    QList<hud::GuiElement*> guiElements;
    HelpHandler helpHandler;
    HUDHandler hudHandler;
    QtMessageHandler previousMessageHandler;
    std::string lastDroppedFile;
    std::mutex lastDroppedFileMutex; // drops run on pool threads
    // Both belong to the main window.
    StatusFeedback* statusFeedback = nullptr;
    Workspace* workspace = nullptr;
    ModelEditor* modelEditor = nullptr; // belongs to the menu bar

private:
    void placeScenarioCommands();
    void attachConsole();
    // The status bar, told by the engine's loading threads through queued calls.
    void attachStatusFeedback();
    // The remembered arrangement, once the plug-ins stand on their toolbars.
    void restoreWorkspace();
    // The window place F and K keep: the client area, never the frame.
    void saveWindowPosition(const QWidget* window);
    void restoreWindowGeometry(QWidget* window);
    // Gives the view the keyboard focus after F or K.
    void focusView();
    // Keeps a window that is larger than its screen within the screen: its
    // size before it is shown (true when that had to shrink), its frame after.
    static bool fitOnScreen(QWidget* window);
    static void fitFrameOnScreen(QWidget* window);
    // Runs the exit prompt unless the exit is confirmed already; true to go on.
    bool confirmLeavingScenario();
    void openScenario(const std::string& name, bool setName);
    // Before the current scenario's files are read: finishes a save that was
    // interrupted between its two renames; false with the reason when the
    // two files are from different saves and cannot be made whole.
    bool completeInterruptedSave(QString* problem);
    static QString describeReadError(const QString& file, int line, const QString& reason);
    // Reads the current scenario's agents.xml into the agent tree; false with
    // the reason (file, line) when it cannot.
    bool readPlacedModels(QString* problem);
    // Asks before a save replaces files that could not be read when the
    // scenario was opened; true to go on.
    bool confirmReplacingUnreadFiles();
    // Creates the scenario root when it is missing (one level: a missing
    // parent means a misconfigured installation); false with the reason.
    bool createScenarioRoot(QString* problem);
    // Tells the user in a message box; the caller has logged it.
    void reportScenarioProblem(const QString& title, const QString& text);

    QList<QMenu*> layoutMenus;
    // The main window's client area when K last hid it in a normal state.
    QRect mainWindowPlace;
    // The name typed for an existing folder, until the user confirms the overwrite.
    std::string pendingScenarioName;
    // The scenario whose files could not be read when it was opened, and why.
    std::string unreadScenarioName;
    QString unreadScenarioProblems;
};

// The scenario folders: the visible sub-folders of the scenario root, by name.
QStringList scenarioFolderNames();

} // namespace qtapplication
} // namespace tessar
