#include <tessar/qtapplication/QtApplication.h>

#include <tessar/qtapplication/LogBridge.h>
#include <tessar/qtapplication/MyLogListener.h>
#include <tessar/qtapplication/StatusFeedback.h>
#include <tessar/qtapplication/Workspace.h>
#include <tessar/qtapplication/edit/ModelEditor.h>
#include <tessar/qtapplication/hud/GuiElement.h>

#include <tessar/application/Application.h>
#include <tessar/dis/DISInterface.h>
#include <tessar/logging/Logger.h>
#include <tessar/qtutils/FileUtils.h>
#include <tessar/qtutils/Strings.h>
#include <tessar/terrain/DigUpdateCallback.h>
#include <tessar/terrain/TerrainManager.h>
#include <tessar/utils/CoreConfiguration.h>
#include <tessar/weather/WeatherManager.h>
#include <tessar/xml_parser/XMLNode.h>

#include <osg/Camera>
#include <osgViewer/Viewer>

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QGLFormat>
#include <QGLWidget>
#include <QGuiApplication>
#include <QGraphicsProxyWidget>
#include <QIcon>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QThreadPool>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

namespace tessar {
namespace qtapplication {

using application::Application;

namespace {

// How long a pass of the frame loop rests while the window is minimised.
const unsigned long minimizedPassMs = 100;

} // namespace

QtApplication::QtApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      QtApplicationController(),
      restoreMaximized(false),
      openScenarioDialog(nullptr),
      openScenarioButton(nullptr),
      openScenarioList(nullptr),
      saveAsButton(nullptr),
      cancelButton(nullptr),
      scenarioNode(nullptr),
      weatherEntryNode(nullptr),
      terrainEntryNode(nullptr),
      saveAsWarning(nullptr),
      promptToSaveBox(nullptr),
      pluginLoader(),
      windowPosition{0, 0},
      windowWidth(1024),
      windowHeight(768),
      mainWindowForm(),
      view(QtApplicationController::instance()),
      scene(this, &hudHandler, &helpHandler),
      scenarioGenMode(false),
      mainWindow(new QMainWindow(nullptr, Qt::WindowFlags())),
      topLevelWidget(nullptr),
      application(Application::instance()),
      disInterface(nullptr),
      terrainManager(),
      disThread(),
      guiElements(),
      helpHandler(application->getViewer()),
      hudHandler(application->getViewer()),
      previousMessageHandler(nullptr),
      lastDroppedFile()
{
    qtutils::useUtf8FileNames();
    QtApplicationController::instance()->setQtApplication(this);
    // Every window of the shell, and the desktop entry that starts it, show our icon.
    setWindowIcon(QIcon(QStringLiteral(":/kestrin/kestrin.png")));
    setDesktopFileName(QStringLiteral("kestrin"));

    mainWindowForm.setupUi(mainWindow);

    openScenarioList = new QListWidget(nullptr);
    openScenarioDialog = new QDialog(nullptr);
    openScenarioDialog->setWindowFlags(openScenarioDialog->windowFlags() &
                                       ~Qt::WindowContextHelpButtonHint);
    openScenarioDialog->setWindowTitle("Open");
    auto* outerLayout = new QVBoxLayout;
    outerLayout->addWidget(openScenarioList, 0, Qt::Alignment());
    openScenarioButton = new QPushButton("Open");
    auto* buttonHolder = new QWidget;
    auto* buttonLayout = new QVBoxLayout(buttonHolder);
    buttonLayout->addWidget(openScenarioButton, 0, Qt::Alignment());
    outerLayout->addWidget(buttonHolder, 0, Qt::Alignment());
    openScenarioDialog->setLayout(outerLayout); // the dialog owns the layout and its widgets

    saveAsButton = saveAsWarning.addButton(tr("Save As"), QMessageBox::ActionRole);
    cancelButton = saveAsWarning.addButton(tr("Cancel"), QMessageBox::ActionRole);
    saveAsWarning.setText("File already exist!\nDo you want to OVERWRITE?");
    saveAsWarning.setIcon(QMessageBox::Warning);
    saveAsWarning.setWindowTitle("Save As");

    scenarioNode = new xml_parser::XMLNode("scenario", nullptr);

    connect(mainWindowForm.interactionToolbar, SIGNAL(actionTriggered( QAction*)), this,
            SLOT(on_toolbar_action_triggered( QAction*)));
    connect(mainWindowForm.pluginToolbar, SIGNAL(actionTriggered( QAction*)), this,
            SLOT(on_toolbar_action_triggered( QAction*)));
    connect(mainWindowForm.menubar, SIGNAL(triggered( QAction*)), this,
            SLOT(on_menubar_triggered( QAction*)));

    placeScenarioCommands();
    attachConsole();
    attachStatusFeedback();
    modelEditor = new ModelEditor(application, mainWindowForm.menubar, mainWindowForm.menuFile,
                                  statusFeedback->statusBar());
}

QtApplication::~QtApplication()
{
    if (workspace) {
        workspace->saveIfShown();
        delete workspace; // before the window it watches starts going
        workspace = nullptr;
    }
    if (disInterface && disInterface->disEnabled) {
        disThread.stop();
        disThread.join();
    }
    // Drops still being handed over write lastDroppedFile; model loads of the
    // engine log. Both end before the members and the console go.
    QThreadPool::globalInstance()->waitForDone();
    application->waitForModelLoads();
    application->setModelLoadListener(nullptr);
    logging::Logger::instance()->removeListener(&consoleListener());
    consoleListener().setTextEdit(nullptr);
    // Plug-in docks and the console live in the main window; the embedded
    // elements' proxies belong to the scene.
    view.setScene(nullptr);
    if (view.parentWidget()) {
        view.setParent(nullptr); // the view is a member, not the main window's to delete
    }
    qDeleteAll(guiElements);
    qDeleteAll(layoutMenus);
    delete openScenarioDialog;
    delete mainWindow;
    delete scenarioNode;
}

bool QtApplication::initialize(int, char**, unsigned int width, unsigned int height)
{
    createScenarioRoot(nullptr); // logs what it cannot do

    disInterface = dis::DISInterface::instance();
    terrainManager = terrain::TerrainManager::instance();
    scenarioGenMode = application->getScenarioGenMode();

    initializeQtView(width, height);
    setupHUD();

    previousMessageHandler = qInstallMessageHandler(qtMessageHandler);

    if (disInterface->startsNewSimulation) {
        const std::string& decalPath = utility::CoreConfiguration::getDecalPath();
        const QString decals = qtutils::toQString(decalPath);
        if (!QDir(decals).exists()) {
            logRecord(logging::NOTICE, __LINE__,
                      "The decal folder " + decalPath + " does not exist: no decals to clear");
        } else if (!qtutils::FileUtils::deleteDirectory(decals)) {
            logRecord(logging::WARN, __LINE__,
                      "Cannot delete the decal folder " + decalPath +
                          ": some of its files cannot be removed");
        }
    }

    const std::string logoPath = utility::CoreConfiguration::getImagePath() + "tessar_logo.png";
    QPixmap logo(qtutils::toQString(logoPath));
    if (logo.isNull()) {
        logRecord(logging::WARN, __LINE__, "Cannot load the watermark " + logoPath +
                                 ": the file is missing or not an image");
    }
    scene.setWaterMark(logo);
    scene.setWaterMarkWidth(application->getWaterMarkWidth());
    return true;
}

MyLogListener& QtApplication::consoleListener()
{
    static MyLogListener listener;
    return listener;
}

void QtApplication::attachConsole()
{
    // The console dock shows every log record of the process, live.
    auto* console = new QTextEdit(mainWindowForm.dockWidgetContents);
    console->setObjectName("consoleText");
    console->setReadOnly(true);
    console->setLineWrapMode(QTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(mainWindowForm.dockWidgetContents);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(console);
    consoleListener().setTextEdit(console);
    logging::Logger::instance()->addListener(&consoleListener());
}

void QtApplication::placeScenarioCommands()
{
    // The form creates the scenario actions but places only Exit; the File
    // menu and the file toolbar give the user the rest.
    Ui::QtApplicationMainWindowLOOM& form = mainWindowForm;
    QMenu* file = form.menuFile;
    file->insertAction(form.menuActionExit, form.menuActionNew);
    file->insertAction(form.menuActionExit, form.menuActionOpen);
    QMenu* recent = new QMenu("Open &Recent", file);
    recent->setObjectName("menuOpenRecent");
    file->insertMenu(form.menuActionExit, recent);
    connect(recent, &QMenu::aboutToShow, this, [recent]() {
        recent->clear();
        const QStringList folders = scenarioFolderNames();
        for (const QString& folder : folders) {
            recent->addAction(folder); // dispatched by text through the menu bar
        }
        if (folders.isEmpty()) {
            recent->addAction("(no scenarios)")->setEnabled(false);
        }
    });
    file->insertAction(form.menuActionExit, form.menuActionSave);
    file->insertAction(form.menuActionExit, form.menuActionSaveAs);
    file->insertSeparator(form.menuActionExit);

    QToolBar* toolbar = new QToolBar("File", mainWindow);
    toolbar->setObjectName("fileModificationToolbar");
    toolbar->addAction(form.toolbarActionNew);
    toolbar->addAction(form.toolbarActionOpen);
    toolbar->addAction(form.toolbarActionSave);
    toolbar->addAction(form.toolbarActionResetTerrain);
    mainWindow->insertToolBar(form.pluginToolbar, toolbar);
    connect(toolbar, SIGNAL(actionTriggered( QAction*)), this,
            SLOT(on_fileModificationToolbar_action_triggered( QAction*)));

    connect(openScenarioButton, SIGNAL(clicked( bool)), this,
            SLOT(on_openScenario_button_clicked( bool)));
    connect(&saveAsWarning, SIGNAL(buttonClicked( QAbstractButton*)), this,
            SLOT(on_save_as_warning_clicked( QAbstractButton*)));
}

void QtApplication::initializeQtView(unsigned int width, unsigned int height)
{
    topLevelWidget = setupGUI(scenarioGenMode);
    windowWidth = static_cast<int>(width);
    windowHeight = static_cast<int>(height);

    // Made inside the view: a viewport without a parent starts at Qt's default
    // 640x480 and may keep that size until the user resizes the window.
    QGLFormat format(QGL::SampleBuffers);
    const int samples = application->getMultiSamples();
    if (samples == 0) {
        format.setSampleBuffers(false);
    } else if (samples > 0) {
        format.setSamples(samples);
    }
    auto* viewport = new QGLWidget(format, &view, nullptr, Qt::WindowFlags());
    view.setViewport(viewport); // the view owns its viewport
    // The scroll area has its viewport fill its background, which on a GL
    // widget clears the colour buffer whenever a painter begins: a second
    // full-view clear every frame, before the engine's own.
    viewport->setAutoFillBackground(false);
    view.setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    // The paint engine's stencil shares the frame's depth buffer. Cleared
    // with the depth at the start of every frame, both are set in one pass;
    // a depth clear alone makes a software renderer keep every pixel's
    // stencil bits one by one. The paint engine clears the stencil itself
    // before it uses it.
    if (viewport->format().stencil()) {
        osg::Camera* camera = application->getViewer()->getCamera();
        camera->setClearMask(camera->getClearMask() | GL_STENCIL_BUFFER_BIT);
    }

    auto* element = new hud::GuiElement(Qt::Dialog);
    element->getProxy()->hide();

    populateGUIPlugins(application->getGuiLayoutFile());

    guiElements.append(element);
    for (hud::GuiElement* each : guiElements) {
        scene.addItem(each->getProxy()); // the scene owns the proxies
    }

    view.setScene(&scene);
    topLevelWidget->resize(windowWidth, windowHeight);
    restoreWorkspace();
    const bool clamped = fitOnScreen(topLevelWidget);

    if (!scenarioGenMode && application->getFullScreen()) {
        view.showFullScreen();
    }
    topLevelWidget->show();
    if (clamped) {
        fitFrameOnScreen(topLevelWidget);
    }
}

void QtApplication::attachStatusFeedback()
{
    statusFeedback = new StatusFeedback(mainWindow);
    StatusFeedback* feedback = statusFeedback;
    // Called on the loading threads; the status bar takes the reports over.
    application->setModelLoadListener([feedback](const std::string& file, Application::ModelLoad stage) {
        switch (stage) {
        case Application::ModelLoad::Started:
            feedback->postModelLoadStarted(file);
            break;
        case Application::ModelLoad::Placed:
            feedback->postModelLoadFinished(file, true);
            break;
        case Application::ModelLoad::Unreadable:
            feedback->postModelLoadFinished(file, false, "the file is missing or not a model file");
            break;
        case Application::ModelLoad::NotPlaced:
            feedback->postModelLoadFinished(file, false, "no terrain under the drop point");
            break;
        case Application::ModelLoad::Abandoned:
            feedback->postModelLoadAbandoned(file);
            break;
        }
    });
}

void QtApplication::restoreWorkspace()
{
    // A plug-in's dock opens from its toolbar action; the dock is named after it.
    workspace = new Workspace(mainWindow, [this]() {
        Workspace::PluginDocks docks;
        for (QToolBar* toolbar : {mainWindowForm.pluginToolbar, mainWindowForm.interactionToolbar}) {
            for (QAction* action : toolbar->actions()) {
                for (widget::plugin::WidgetPlugin* plugin : pluginLoader.getPlugins()) {
                    if (plugin->getName() == action->text()) {
                        docks.insert(plugin->getName() + "dock", action);
                        break;
                    }
                }
            }
        }
        return docks;
    });
    if (application->getResetLayout()) {
        Workspace::forget();
    } else {
        workspace->restore();
    }
}

bool QtApplication::fitOnScreen(QWidget* window)
{
    // A window larger than the screen hides its own edges; the minimum size
    // (the toolbar's) still wins over the screen.
    QScreen* screen = window->screen();
    if (!screen) {
        return false;
    }
    const QRect available = screen->availableGeometry();
    const QSize size = window->size().boundedTo(available.size()).expandedTo(window->minimumSize());
    const bool clamped = size != window->size();
    if (clamped) {
        window->resize(size);
    }
    if (window->testAttribute(Qt::WA_Moved) && !available.contains(window->geometry())) {
        window->move(available.topLeft());
    }
    return clamped;
}

void QtApplication::fitFrameOnScreen(QWidget* window)
{
    // The window manager's frame is known only once it has framed the window.
    QElapsedTimer waited;
    waited.start();
    while (window->frameGeometry() == window->geometry() && waited.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(10);
    }
    QScreen* screen = window->screen();
    const QRect frame = window->frameGeometry();
    if (!screen || screen->availableGeometry().contains(frame)) {
        return;
    }
    const QRect available = screen->availableGeometry();
    const QRect client = window->geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    window->resize(available.marginsRemoved(margins)
                       .size()
                       .boundedTo(client.size())
                       .expandedTo(window->minimumSize()));
    window->move(available.topLeft()); // the frame's corner
}

QWidget* QtApplication::setupGUI(bool gui)
{
    if (gui) {
        scenarioGenMode = true;
        mainWindowForm.displayLayout->addWidget(&view);
        view.setFocus(Qt::OtherFocusReason);
        return mainWindow;
    }
    scenarioGenMode = false;
    view.setParent(nullptr);
    mainWindow->hide();
    return &view;
}

bool QtApplication::isScenarioGenMode()
{
    return scenarioGenMode;
}

void QtApplication::start()
{
    run();
}

void QtApplication::run()
{
    if (disInterface->disEnabled) {
        disThread.start();
        if (!disInterface->startsNewSimulation) {
            application->joinSimulation();
        }
    }
    // Publishes the local entity (heartbeats, threshold updates) 50 times a
    // second: each pass of the frame loop runs the timer when due, and so
    // does a dialog's own event loop while it holds the frame loop, and the
    // minimised loop, which draws nothing.
    if (!findChild<QTimer*>("disPublisher", Qt::FindDirectChildrenOnly)) {
        auto* publisher = new QTimer(this);
        publisher->setObjectName("disPublisher");
        publisher->setInterval(20);
        auto* dis = disInterface;
        connect(publisher, &QTimer::timeout, [dis]() { dis->publish(); });
        publisher->start();
    }
    if (application->isDone()) {
        return;
    }
    do {
        if (application->isExitConfirmed()) {
            exitScenario();
            continue;
        }

        osg::ref_ptr<application::SunSource> sun = application->getSunSource();
        application->timeLabel->getTextLabel().text =
            qtutils::toQString(sun->getTimeAsString());
        sun = nullptr;

        const std::string temperature =
            weather::WeatherManager::instance()->getTemperatureController()->getTemperatureAsString();
        application->temperatureLabel->getTextLabel().text =
            "Temperature: " + qtutils::toQString(temperature);

        application->getDigUpdateCallback()->setDrawTerrainModifier(cursorOverView());

        if (scenarioGenMode) {
            statusFeedback->showDis(disInterface->disEnabled, disInterface->getRemoteEntityCount());
        }

        if (!topLevelWidget->testAttribute(Qt::WA_WState_Visible)) {
            if (!exitScenario()) {
                topLevelWidget->show();
            }
        }

        if (!application->isDone()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (topLevelWidget->isMinimized()) {
                // Nobody sees a frame: spend nothing on one until the window
                // comes back. Events, the clock and the DIS thread go on.
                QThread::msleep(minimizedPassMs);
            } else {
                scene.update(QRectF());
            }
        }
    } while (!application->isDone());
}

bool QtApplication::cursorOverView()
{
    // Qt follows the pointer in and out of the view from X's enter and leave
    // events; asking X where the pointer is would cost a round trip to the
    // display every frame. While a button is held X reports no leave until
    // the button is released, so a drag out of the view asks.
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        return qtutils::isCursorOverWidget(&view);
    }
    return view.isVisible() && view.underMouse();
}

QtApplicationQGraphicsScene& QtApplication::getGraphicsScene()
{
    return scene;
}

Ui::QtApplicationMainWindowLOOM* QtApplication::getMainWindow()
{
    return &mainWindowForm;
}

QMainWindow* QtApplication::getQMainWindow()
{
    return mainWindow;
}

StatusFeedback* QtApplication::getStatusFeedback()
{
    return statusFeedback;
}

ModelEditor* QtApplication::getModelEditor()
{
    return modelEditor;
}

void QtApplication::switchHUD(bool on)
{
    if (hudHandler.isEnabled() != on) {
        hudHandler.toggleHUD();
    }
}

void QtApplication::switchHelp(bool on)
{
    if (helpHandler.isEnabled() != on) {
        helpHandler.toggleHelp();
    }
}

bool QtApplication::areGuiElementsActive()
{
    for (hud::GuiElement* element : guiElements) {
        if (element->getProxy() && element->getProxy()->hasFocus()) {
            return true;
        }
    }
    return application->hasActiveGuiElements();
}

void QtApplication::cleanup()
{
    application->quit();
}

void QtApplication::setupHUD()
{
    std::vector<EnumStateLabel::EnumState> states;
    states.push_back(EnumStateLabel::EnumState("Tessar LLC", false));
    // Lives as long as the process: the HUD keeps showing it.
    static EnumStateLabel* companyLabel =
        new EnumStateLabel(states, osg::Vec4f(1.0f, 1.0f, 1.0f, 0.1f));

    hudHandler.addStateLabel(companyLabel);
    hudHandler.addStateLabel(application->mKeyLabel);
    hudHandler.addStateLabel(application->thirdHudLabel);
    hudHandler.addStateLabel(application->ctrlLKeyLabel);
    hudHandler.addStateLabel(application->temperatureLabel);
    hudHandler.addStateLabel(application->timeLabel);
}

} // namespace qtapplication
} // namespace tessar
