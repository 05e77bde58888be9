// Construction and initialize: the window arrangement, the folders, the
// watermark, the embedded GUI element and the constructor's connections.

#include "ShellRun.h"

#include <tessar/application/Application.h>
#include <tessar/qtapplication/hud/GuiElement.h>

#include <QGLWidget>
#include <QGraphicsProxyWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QToolBar>
#include <QWindow>

namespace shellrun {
namespace {

// Each private slot is a QtTest case that inspects the one shell built for this process's
// SHELL_MODE, through the shared Context that main fills before and during initialize, instead of
// building a shell of its own.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void categoriesFetchedAtLoad();
    void constructorShowsNoWindow();
    void windowArrangement();
    void viewportRendersEveryRepaint();
    void scenarioRoot();
    void decalFolder();
    void watermark();
    void oneHiddenGuiElement();
    void windowIcon();
    void constructorConnections_data();
    void constructorConnections();
    void menubarActionReachesDispatch();
};

void StartupTest::categoriesFetchedAtLoad()
{
    // main asks the logger for both categories with the second argument false before any listener
    // is added or the shell is built, and the flag holds only if both calls returned something.
    QVERIFY(context().categoriesFetchedAtLoad);
}

void StartupTest::constructorShowsNoWindow()
{
    // main ORs isVisible over every top-level widget between constructing the shell and calling
    // initialize, so any widget shown in that interval fails this check.
    QVERIFY(!context().windowVisibleAfterConstruction);
}

void StartupTest::windowArrangement()
{
    const Context& run = context();
    shelltest::TestShell& shell = *run.shell;

    QCOMPARE(shell.isScenarioGenMode(), run.config.scenarioGenMode);
    // The host size is what main passed to initialize: 1100 by 960 in scenario-generation mode, to
    // fit the main window's toolbar, menu and console, and 800 by 600 otherwise.
    QCOMPARE(shell.windowWidth, run.hostSize.width());
    QCOMPARE(shell.windowHeight, run.hostSize.height());
    QCOMPARE(shell.view.scene(), static_cast<QGraphicsScene*>(&shell.scene));
    QVERIFY(shell.view.isVisible());

    // Scenario-generation mode embeds the view in the main window's form; every other mode makes
    // the view its own top-level window and keeps the main window hidden.
    if (run.config.scenarioGenMode) {
        // The full-screen setting does not apply to the main window.
        QCOMPARE(shell.topLevelWidget, static_cast<QWidget*>(shell.mainWindow));
        QVERIFY(shell.mainWindow->isVisible());
        QVERIFY(!shell.mainWindow->isFullScreen());
        QVERIFY(!shell.view.isFullScreen());
        QCOMPARE(shell.mainWindow->size(), run.hostSize);
        QVERIFY(!shell.view.isWindow());
        // Both the parent and the layout index are checked, so a view that is reparented but never
        // added to displayLayout still fails.
        QCOMPARE(shell.view.parentWidget(), shell.mainWindowForm.verticalLayoutWidget);
        QVERIFY(shell.mainWindowForm.displayLayout->indexOf(&shell.view) >= 0);
    } else {
        QCOMPARE(shell.topLevelWidget, static_cast<QWidget*>(&shell.view));
        QVERIFY(shell.view.isWindow());
        QVERIFY(!shell.mainWindow->isVisible());
        // Without a window manager the full-screen state is all there is to see.
        QCOMPARE(shell.view.isFullScreen(), run.config.fullScreen);
        // A full-screen window takes the screen's size rather than the host size, so the size is
        // compared only when full screen is off.
        if (!run.config.fullScreen) {
            QCOMPARE(shell.view.size(), run.hostSize);
        }
    }
}

void StartupTest::viewportRendersEveryRepaint()
{
    shelltest::TestShell& shell = *context().shell;
    QVERIFY(qobject_cast<QGLWidget*>(shell.view.viewport()));
    QCOMPARE(shell.view.viewportUpdateMode(), QGraphicsView::FullViewportUpdate);
    // The frame is drawn only after the top-level window is exposed, so the counter step below
    // measures a render of a shown window.
    QVERIFY(QTest::qWaitForWindowExposed(shell.topLevelWidget));

    // Exactly one frame per renderFrame call is expected: a count of 41 before must read 42 after.
    const unsigned int before = shell.application->getFrameCount();
    shelltest::renderFrame(shell);
    QCOMPARE(shell.application->getFrameCount(), before + 1);
}

void StartupTest::scenarioRoot()
{
    const Context& run = context();
    const QDir root(run.scenarioPath);
    // countRecords keeps "qtapplication" records whose message contains the path; the second count
    // adds the WARN argument, which admits only records whose level compares at most WARN.
    const int recordsNamingRoot =
        countRecords(run.startupRecords, run.scenarioPath, "qtapplication");
    const int problemsNamingRoot =
        countRecords(run.startupRecords, run.scenarioPath, "qtapplication", tessar::logging::WARN);

    // prepareFolders sets up each case: Missing leaves data/scenarios/ absent, Existing writes the
    // marker file into it, and ParentMissing points at no/such/parent/scenarios/.
    switch (run.config.scenarioRoot) {
    case ScenarioRoot::Missing:
        // In the Missing case start-up must create the root, leave it empty and raise no warning
        // that names it.
        QVERIFY(root.exists());
        QVERIFY(root.isEmpty());
        QCOMPARE(problemsNamingRoot, 0);
        break;
    case ScenarioRoot::Existing: {
        QFile marker(root.filePath(markerName));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), markerText);
        // The exact entry list means any file or folder that start-up adds beside the marker fails
        // the Existing case.
        QCOMPARE(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{markerName});
        QCOMPARE(recordsNamingRoot, 0);
        break;
    }
    case ScenarioRoot::ParentMissing:
        // One mkdir, no parents made; the operator is told once and start-up went on.
        QVERIFY(!root.exists());
        // Checking the topmost folder of no/such/parent/scenarios/ shows that not even the first
        // missing level was created.
        QVERIFY(!QDir(run.installation->path("no")).exists());
        QCOMPARE(recordsNamingRoot, 1);
        QVERIFY(run.shell->view.isVisible());
        break;
    }
}

void StartupTest::decalFolder()
{
    const Context& run = context();
    const int recordsNamingFolder =
        countRecords(run.startupRecords, run.decalPath, "qtapplication");

    // Only the "nodecals" run removes the decal folder, and that run starts a new simulation,
    // which the next check confirms.
    if (run.config.decalFolder == DecalFolder::Missing) {
        // Nothing to clear: the operator is told once and start-up went on.
        QVERIFY(run.config.startsNewSimulation);
        QVERIFY(!QDir(run.decalPath).exists());
        QCOMPARE(recordsNamingFolder, 1);
        QVERIFY(run.shell->view.isVisible());
        return;
    }
    // Only a new simulation clears the decals, whether DIS is enabled or not.
    const bool kept = !run.config.startsNewSimulation;
    // decalPath ends in a separator, so the marker path lies inside the folder; e.g. "offline" and
    // "fullscreen" keep folder and marker, while "bare" and "maingui" lose both.
    QCOMPARE(QDir(run.decalPath).exists(), kept);
    QCOMPARE(QFile::exists(run.decalPath + markerName), kept);
    QCOMPARE(recordsNamingFolder, 0);
}

void StartupTest::watermark()
{
    const Context& run = context();
    const QPixmap& logo = run.shell->scene.getWaterMark();
    const int recordsNamingFile =
        countRecords(run.startupRecords, run.watermarkFile, "qtapplication");

    // The "maingui" run points the image path at data/no_images/, so no logo loads and exactly one
    // record names the expected file.
    if (run.config.watermark == Watermark::Missing) {
        QVERIFY(logo.isNull());
        QCOMPARE(recordsNamingFile, 1);
    } else {
        // The logo of the run-on name is found although no folder of that name exists.
        QVERIFY(QFile::exists(run.watermarkFile));
        QVERIFY(!logo.isNull());
        // main passes 120 to setWaterMarkWidth and stores the same value in the context, so the
        // loaded logo must be exactly that wide.
        QCOMPARE(logo.width(), run.waterMarkWidth);
        QCOMPARE(recordsNamingFile, 0);
    }
}

void StartupTest::oneHiddenGuiElement()
{
    shelltest::TestShell& shell = *context().shell;
    QCOMPARE(shell.guiElements.size(), 1);
    QGraphicsProxyWidget* proxy = shell.guiElements.first()->getProxy();
    QVERIFY(proxy);
    QVERIFY(!proxy->isVisible());
    QCOMPARE(proxy->scene(), static_cast<QGraphicsScene*>(&shell.scene));
    // Masking with WindowType_Mask compares only the window type and ignores hint flags, so extra
    // hints on the proxy do not fail the check.
    QCOMPARE(proxy->windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(!shell.areGuiElementsActive());
}

// The window shows the application's icon, in Qt and in the property X gives
// window managers and task bars.
void StartupTest::windowIcon()
{
    shelltest::TestShell& shell = *context().shell;
    const QImage expected(":/kestrin/kestrin.png");
    // The pixel indices below assume a 256 by 256 image, so a resource of another size stops the
    // test here.
    QCOMPARE(expected.size(), QSize(256, 256));
    QWidget* window = shell.topLevelWidget;
    QVERIFY(window && window->windowHandle());
    const QIcon icon = window->windowHandle()->icon();
    QVERIFY(!icon.isNull());
    // Both images are converted to the same premultiplied format, so the comparison fails only on
    // pixel content and not on format.
    QCOMPARE(icon.pixmap(256, 256).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));

    // X holds the icon as width, height and then one ARGB value per pixel.
    QProcess xprop;
    // The -len limit exceeds the 65,538 values one 256 by 256 icon needs, and -f ... 32c makes
    // xprop print the property as 32-bit cardinals separated by commas.
    xprop.start("xprop", {"-len", "1000000", "-id", QString::number(window->winId()), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
    QVERIFY2(xprop.waitForFinished(10000), "xprop (x11-utils) did not run");
    const QString property = QString::fromLocal8Bit(xprop.readAllStandardOutput());
    // Everything after the first '=' is the comma-separated list of values.
    const int equals = property.indexOf('=');
    QVERIFY2(equals > 0, qPrintable(property.left(200)));
    const QStringList values = property.mid(equals + 1).split(',');
    // At least 2 + 65,536 = 65,538 values are required; more are allowed, since further icon sizes
    // may follow the first.
    QVERIFY2(values.size() >= 2 + 256 * 256, qPrintable(property.left(200)));
    QCOMPARE(values[0].trimmed().toUInt(), 256u);
    QCOMPARE(values[1].trimmed().toUInt(), 256u);
    for (const QPoint& point : {QPoint(128, 78), QPoint(128, 30), QPoint(40, 230), QPoint(0, 0)}) {
        // A transparent pixel's colour does not survive Qt's premultiplied images.
        const uint pixel = values[2 + point.y() * 256 + point.x()].trimmed().toUInt();
        const QRgb wanted = expected.pixel(point);
        QCOMPARE(qAlpha(pixel), qAlpha(wanted));
        // Alpha is compared for every sampled pixel, colour only where the expected pixel is fully
        // opaque.
        if (qAlpha(wanted) == 255) {
            QCOMPARE(pixel, uint(wanted));
        }
    }
}

void StartupTest::constructorConnections_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QByteArray>("slot");

    const QByteArray toolbarSignal = SIGNAL(actionTriggered(QAction*));
    const QByteArray toolbarSlot = SLOT(on_toolbar_action_triggered(QAction*));
    QTest::newRow("interaction toolbar") << "interactionToolbar" << toolbarSignal << toolbarSlot;
    QTest::newRow("plug-in toolbar") << "pluginToolbar" << toolbarSignal << toolbarSlot;
    // The toolbars report through actionTriggered while the menu bar uses triggered, each with its
    // own slot on the shell.
    QTest::newRow("menu bar") << "menubar" << QByteArray(SIGNAL(triggered(QAction*)))
                              << QByteArray(SLOT(on_menubar_triggered(QAction*)));
}

void StartupTest::constructorConnections()
{
    QFETCH(QString, sender);
    QFETCH(QByteArray, signal);
    QFETCH(QByteArray, slot);

    shelltest::TestShell& shell = *context().shell;
    // The sender is looked up by object name among the main window's descendants.
    QObject* source = shell.mainWindow->findChild<QObject*>(sender);
    QVERIFY(source);
    // Disconnecting succeeds only for a connection that exists; put it back.
    QVERIFY(QObject::disconnect(source, signal.constData(), &shell, slot.constData()));
    // Reconnecting with the same string signatures keeps the connection for the form and
    // frame-loop tests that main runs later in this process.
    QVERIFY(QObject::connect(source, signal.constData(), &shell, slot.constData()));
}

void StartupTest::menubarActionReachesDispatch()
{
    shelltest::TestShell& shell = *context().shell;
    QString question;
    // The handler answers the next modal dialog: it records the dialog's title and clicks No on
    // its message box.
    shelltest::answerNextModal([&question](QWidget* modal) {
        question = modal->windowTitle();
        shelltest::clickMessageBoxButton(modal, QMessageBox::No);
    });
    // Exit sits in the File menu; the menu bar reports it on.
    shell.mainWindowForm.menuActionExit->trigger();
    // The "Exit" title shows that the action went through the menu bar's dispatch and reached the
    // exit question.
    QCOMPARE(question, QStringLiteral("Exit"));
    // Answering No must leave the application running, since the form and frame-loop tests still
    // use this shell afterwards.
    QVERIFY(!shell.application->isDone());
}

} // namespace

// The class sits in an anonymous namespace, so main reaches it only through this factory and runs
// it with QTest::qExec.
std::unique_ptr<QObject> makeStartupTest()
{
    return std::make_unique<StartupTest>();
}

} // namespace shellrun

#include "StartupTest.moc"
