// The remembered workspace: the main window's size, position, maximised state,
// toolbars and docks, and which plug-in docks were open, kept across runs in
// the user's settings. Window positions are checked as X shows them.

#include "LogRecorder.h"
#include "ShellTest.h"

#include <tessar/application/Application.h>
#include <tessar/qtapplication/Workspace.h>
#include <tessar/qtutils/Strings.h>

#include <QAction>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QToolBar>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

using tessar::application::Application;
using tessar::qtapplication::Workspace;

namespace {

// Appends "-" and the variant to the root when TESTSAR_TEST_VARIANT is set, so a root R with
// variant "hidpi" gives "R-hidpi" and each variant keeps its own saved settings.
QString configRoot()
{
    // Runs of another variant (HiDPI) are another user's desktop.
    const QString variant = qEnvironmentVariable("TESSAR_TEST_VARIANT");
    return QStringLiteral(WORKSPACE_CONFIG_ROOT) + (variant.isEmpty() ? QString() : "-" + variant);
}

// A fresh, empty settings folder for this run, or a copy of another run's.
bool useConfig(const QString& name, const QString& copyOf = QString())
{
    QDir folder(configRoot() + "/" + name);
    // The folder is emptied when copying, when it is not the "restart" folder, or in the "first"
    // phase. So the "restart" folder survives from the first phase into the second, and the second
    // start reads what the first one saved.
    if (!copyOf.isEmpty() || name != "restart" || qgetenv("WORKSPACE_PHASE") == "first") {
        folder.removeRecursively();
    }
    // Creates the folder whether it was just removed or kept.
    folder.mkpath(".");
    // Copying puts another run's saved settings file into the freshly emptied folder. The
    // destination cannot already exist here, so a failed copy means the source run saved nothing,
    // and main then exits with 2.
    if (!copyOf.isEmpty()) {
        const QString source = configRoot() + "/" + copyOf + "/Tessar LLC/Kestrin Testbed.conf";
        folder.mkpath("Tessar LLC");
        if (!QFile::copy(source, folder.filePath("Tessar LLC/Kestrin Testbed.conf"))) {
            std::cerr << "tst_workspace: nothing saved in " << qPrintable(source) << std::endl;
            return false;
        }
    }
    // Points XDG_CONFIG_HOME at the folder, so user-scope native QSettings resolve under it.
    // settingsLiveInTheUsersConfigurationFolder checks this.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    return true;
}

// The client area of a top-level window as X shows it, and whether X has it mapped.
struct XWindow {
    QRect geometry;
    bool viewable = false;
};

// Runs xwininfo on the window's id, waiting up to 10 seconds, then reads the absolute position and
// size from its text.
XWindow xView(QWidget* window)
{
    QProcess info;
    info.start("xwininfo", {"-id", QString::number(window->winId())});
    info.waitForFinished(10000);
    const QString text = QString::fromLocal8Bit(info.readAllStandardOutput());
    // Matches "label:" followed by an optionally negative integer. A label that is absent gives
    // -100000, a value no real geometry matches, so settledInX keeps waiting instead of passing on
    // a failed query.
    auto number = [&text](const QString& label) {
        const QRegularExpressionMatch match = QRegularExpression(label + ":\\s*(-?\\d+)").match(text);
        return match.hasMatch() ? match.captured(1).toInt() : -100000;
    };
    XWindow view;
    view.geometry = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                          number("Height"));
    // The window counts as mapped only when xwininfo reports it as viewable.
    view.viewable = text.contains("Map State: IsViewable");
    return view;
}

// A rectangle in Qt's logical pixels as X counts it, in device pixels.
QRect inDevicePixels(const QRect& logical, qreal ratio)
{
    // Each of the four values is scaled and rounded on its own. With ratio 1.5, the rectangle
    // 60,50 640x480 becomes 90,75 960x720.
    return QRect(QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)),
                 QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)));
}

// Waits until X shows the window mapped with the client geometry Qt has for it.
bool settledInX(QWidget* window)
{
    // A lambda, so Qt's view is read afresh on each poll while the window is still moving or
    // resizing.
    const auto qtView = [window]() {
        return inDevicePixels(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()), window->devicePixelRatioF());
    };
    // Scaled, Qt rounds an odd device pixel (a frame 19 pixels high) to a
    // logical one: allow that much.
    const int slack = window->devicePixelRatioF() > 1.0 ? int(std::ceil(window->devicePixelRatioF())) - 1 : 0;
    // Polls for up to 5 seconds. The window must be mapped, and all four of left, top, width and
    // height must be within the slack.
    const bool settled = QTest::qWaitFor([window, &qtView, slack]() {
        const XWindow x = xView(window);
        const QRect qt = qtView();
        return x.viewable && std::abs(x.geometry.left() - qt.left()) <= slack &&
               std::abs(x.geometry.top() - qt.top()) <= slack &&
               std::abs(x.geometry.width() - qt.width()) <= slack &&
               std::abs(x.geometry.height() - qt.height()) <= slack;
    }, 5000);
    // On timeout, logs both views once so a failure shows how far X and Qt disagree.
    if (!settled) {
        const XWindow x = xView(window);
        qWarning("X shows %d,%d %dx%d%s; Qt has %d,%d %dx%d", x.geometry.x(), x.geometry.y(), x.geometry.width(),
                 x.geometry.height(), x.viewable ? "" : " unmapped", qtView().x(), qtView().y(), qtView().width(),
                 qtView().height());
    }
    return settled;
}

// Keeps the records whose level is WARN or a lower value, in recorded order.
std::vector<shelltest::LogRecord> warnings(const shelltest::LogRecorder& log)
{
    std::vector<shelltest::LogRecord> found;
    for (const shelltest::LogRecord& record : log.records()) {
        if (record.level <= tessar::logging::WARN) {
            found.push_back(record);
        }
    }
    return found;
}

// Joins the record messages one per line, for use as a failure message.
QString describe(const std::vector<shelltest::LogRecord>& records)
{
    QStringList lines;
    for (const auto& record : records) {
        lines << tessar::qtutils::toQString(record.message);
    }
    return lines.join("\n");
}

// A main window like the shell's: a toolbar whose checkable plug-in actions
// make their dock the first time they are checked, and a console dock.
class PluginWindow : public QMainWindow {
public:
    // Builds the central label, a bottom console dock and a top toolbar with checkable Alpha and
    // Beta actions. Each action is stored under its dock's object name, "Alphadock" or "Betadock",
    // in docks, which is the map each test hands to Workspace.
    PluginWindow()
    {
        setObjectName("window");
        setCentralWidget(new QLabel("centre"));
        auto* console = new QDockWidget("Console", this);
        console->setObjectName("consoleWindow");
        console->setWidget(new QLabel("console"));
        addDockWidget(Qt::BottomDockWidgetArea, console);
        tools = new QToolBar("Plugins", this);
        tools->setObjectName("pluginToolbar");
        addToolBar(Qt::TopToolBarArea, tools);
        for (const QString& name : {QStringLiteral("Alpha"), QStringLiteral("Beta")}) {
            QAction* action = tools->addAction(name);
            action->setObjectName(name);
            action->setCheckable(true);
            docks.insert(name + "dock", action);
        }
        // The dock is found by object name. On the first check it is created in the right dock
        // area and counted. Later triggers show or hide it to match the check state. An uncheck
        // while no dock exists does nothing.
        connect(tools, &QToolBar::actionTriggered, this, [this](QAction* action) {
            QDockWidget* dock = findChild<QDockWidget*>(action->text() + "dock");
            if (!dock && action->isChecked()) {
                dock = new QDockWidget(action->text(), this);
                dock->setObjectName(action->text() + "dock");
                dock->setWidget(new QLabel(action->text()));
                addDockWidget(Qt::RightDockWidgetArea, dock);
                ++docksMade;
            } else if (dock) {
                dock->setVisible(action->isChecked());
            }
        });
        // The default geometry that tests record as defaultGeometry, to prove a rejected restore
        // left the window untouched.
        resize(640, 480);
        move(60, 50);
    }

    // Null until the action has been checked once or a restore has made the dock.
    QDockWidget* dock(const QString& name) const { return findChild<QDockWidget*>(name + "dock"); }

    QToolBar* tools;
    // Dock object name to its action; tests remove an entry to mimic a plug-in that is gone.
    Workspace::PluginDocks docks;
    int docksMade = 0;
};

// True only when both the geometry and the state keys are present in the user-scope settings.
bool savedArrangementExists()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Tessar LLC", "Kestrin Testbed");
    return settings.contains("mainWindow/geometry") && settings.contains("mainWindow/state");
}

} // namespace

// Workspace on windows of its own, with the shell's plug-in dock scheme.
class WorkspaceUnitTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function, so each starts with no saved arrangement.
    void init()
    {
        Workspace::forget();
        QFile::remove(Workspace::settingsFile());
    }

    void restoresWhatWasSaved_data()
    {
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<bool>("betaToo");
        QTest::newRow("normal window, one dock") << false << false;
        QTest::newRow("normal window, two docks") << false << true;
        QTest::newRow("maximised window") << true << false;
    }

    // The first window lives in an inner scope, so it and its Workspace are destroyed before the
    // second pair is built. The X geometry recorded just before saving is what the restored window
    // must match.
    void restoresWhatWasSaved()
    {
        QFETCH(bool, maximised);
        QFETCH(bool, betaToo);
        XWindow savedX;
        {
            PluginWindow first;
            Workspace workspace(&first, [&first]() { return first.docks; });
            first.setGeometry(170, 140, 720, 520);
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            QVERIFY(settledInX(&first));
            // trigger() checks the action, and the toolbar's actionTriggered then makes the dock
            // through the handler.
            first.docks.value("Alphadock")->trigger();
            QVERIFY(first.dock("Alpha"));
            QTRY_VERIFY(first.dock("Alpha")->isVisible()); // the layout shows it on its next pass
            // Moved to the left so the restored area differs from the default right area.
            first.addDockWidget(Qt::LeftDockWidgetArea, first.dock("Alpha"));
            if (betaToo) {
                first.docks.value("Betadock")->trigger();
                QTRY_VERIFY(first.dock("Beta")->isVisible());
                first.dock("Beta")->setFloating(true);
            }
            // The bottom area differs from the top one the constructor uses, so restoring the
            // toolbar is tested too.
            first.addToolBar(Qt::BottomToolBarArea, first.tools);
            if (maximised) {
                first.showMaximized();
                QVERIFY(QTest::qWaitFor([&first]() { return first.isMaximized(); }));
            }
            // Waits again because docking, floating and maximising can change the frame X reports.
            QVERIFY(settledInX(&first));
            savedX = xView(&first);
            workspace.save();
        }
        QVERIFY(savedArrangementExists());

        PluginWindow second;
        Workspace workspace(&second, [&second]() { return second.docks; });
        // Restore happens before show, as at a real start.
        QVERIFY(workspace.restore());
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QVERIFY(settledInX(&second));

        QCOMPARE(second.isMaximized(), maximised);
        // Compares what X shows, so a position shifted by window-manager framing would fail even
        // if Qt's own geometry agreed.
        QCOMPARE(xView(&second).geometry, savedX.geometry);
        QVERIFY(second.dock("Alpha"));
        QVERIFY(second.dock("Alpha")->isVisible());
        QCOMPARE(second.dockWidgetArea(second.dock("Alpha")), Qt::LeftDockWidgetArea);
        QVERIFY(second.docks.value("Alphadock")->isChecked());
        QCOMPARE(second.docks.value("Betadock")->isChecked(), betaToo);
        // Beta's dock exists only if it was opened before saving; the restore must create it,
        // since the second window never triggered it.
        QCOMPARE(second.dock("Beta") != nullptr, betaToo);
        if (betaToo) {
            QVERIFY(second.dock("Beta")->isFloating());
            QVERIFY(second.dock("Beta")->isVisible());
        }
        QCOMPARE(second.toolBarArea(second.tools), Qt::BottomToolBarArea);
    }

    // Showing alone writes nothing; hiding the window is what saves.
    void hidingTheWindowSavesIt()
    {
        PluginWindow window;
        Workspace workspace(&window, [&window]() { return window.docks; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!savedArrangementExists());
        window.hide();
        QVERIFY(savedArrangementExists());
    }

    // saveIfShown on a window that was never shown must not write an arrangement.
    void aWindowNeverShownSavesNothing()
    {
        PluginWindow window;
        Workspace workspace(&window, [&window]() { return window.docks; });
        workspace.saveIfShown();
        QVERIFY(!savedArrangementExists());
    }

    // A forgotten arrangement makes restore return false without any warning: it is not treated as
    // damage.
    void forgottenArrangementIsNotRestored()
    {
        {
            PluginWindow first;
            Workspace workspace(&first, [&first]() { return first.docks; });
            first.docks.value("Alphadock")->trigger();
            workspace.save();
        }
        Workspace::forget();
        shelltest::LogRecorder log;
        PluginWindow second;
        Workspace workspace(&second, [&second]() { return second.docks; });
        QVERIFY(!workspace.restore());
        QVERIFY(!second.dock("Alpha"));
        QVERIFY(warnings(log).empty());
    }

    void aDockNoPluginOffersIsIgnored()
    {
        {
            PluginWindow first;
            Workspace workspace(&first, [&first]() { return first.docks; });
            // The size differs from the default, so a partly applied restore would show up in the
            // geometry comparison below.
            first.resize(500, 400);
            first.docks.value("Alphadock")->trigger();
            first.docks.value("Betadock")->trigger();
            workspace.save();
        }
        shelltest::LogRecorder log;
        PluginWindow second; // Beta is gone
        // The saved list still names Betadock, but no plug-in offers it now.
        second.docks.remove("Betadock");
        const QRect defaultGeometry = second.geometry();
        Workspace workspace(&second, [&second]() { return second.docks; });
        // Restore fails as a whole: exactly one warning naming the dock, Alpha not reopened, and
        // the default geometry kept.
        QVERIFY(!workspace.restore());

        const auto records = warnings(log);
        QCOMPARE(records.size(), std::size_t(1));
        QVERIFY2(records[0].message.find("Betadock") != std::string::npos, records[0].message.c_str());
        QVERIFY(!second.dock("Alpha"));
        QVERIFY(!second.docks.value("Alphadock")->isChecked());
        QCOMPARE(second.geometry(), defaultGeometry);
    }

    void corruptSettingsAreIgnored_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("state is garbage") << "state";
        QTest::newRow("geometry is garbage") << "geometry";
        QTest::newRow("state is missing") << "no state";
        QTest::newRow("state of another program version") << "version";
        QTest::newRow("the file is binary garbage") << "file";
        QTest::newRow("the file is cut off") << "truncated";
    }

    // Each row damages the saved settings differently. Restore must then fail with one warning
    // naming the settings file, leave the default arrangement, and let the next save replace the
    // damage.
    void corruptSettingsAreIgnored()
    {
        QFETCH(QString, damage);
        {
            PluginWindow first;
            Workspace workspace(&first, [&first]() { return first.docks; });
            first.setGeometry(300, 200, 500, 350);
            first.docks.value("Alphadock")->trigger();
            first.addDockWidget(Qt::LeftDockWidgetArea, first.dock("Alpha"));
            workspace.save();
        }
        {
            // Scoped so QSettings writes its changes and is destroyed before the file itself is
            // touched below.
            QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Tessar LLC", "Kestrin Testbed");
            if (damage == "state") {
                // The explicit length 16 keeps the leading zero bytes, which a plain C-string
                // constructor would stop at.
                settings.setValue("mainWindow/state", QByteArray("\x00\x00\x00\xffnot a layout", 16));
            } else if (damage == "geometry") {
                settings.setValue("mainWindow/geometry", QByteArray("nor is this a geometry"));
            } else if (damage == "no state") {
                settings.remove("mainWindow/state");
            } else if (damage == "version") {
                PluginWindow other;
                // A state saved by a fresh window but tagged with version 99.
                settings.setValue("mainWindow/state", other.saveState(99));
            }
        }
        // File-level damage comes after QSettings has closed the file.
        QFile file(Workspace::settingsFile());
        if (damage == "file") {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QByteArray junk;
            for (int i = 0; i < 4096; ++i) {
                // Byte i is (i * 7919) mod 256, so i = 1 gives 239 and i = 2 gives 222, spreading
                // across byte values.
                junk.append(char((i * 7919) % 256));
            }
            file.write(junk);
            file.close();
        } else if (damage == "truncated") {
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            file.close();
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Keeps the text up to 20 bytes past the start of "state=", that is the key and 14
            // bytes of its value. If "state=" is at byte 100, the first 120 bytes remain.
            file.write(text.left(text.indexOf("state=") + 20));
            file.close();
        }

        shelltest::LogRecorder log;
        PluginWindow second;
        const QRect defaultGeometry = second.geometry();
        Workspace workspace(&second, [&second]() { return second.docks; });
        // Restore returns false and reports exactly once, naming the settings file so the user can
        // find it.
        QVERIFY(!workspace.restore());
        const auto records = warnings(log);
        QVERIFY2(records.size() == 1, qPrintable(describe(records)));
        QVERIFY2(tessar::qtutils::toQString(records[0].message).contains(Workspace::settingsFile()),
                 records[0].message.c_str());
        QCOMPARE(second.geometry(), defaultGeometry);
        QVERIFY(!second.docks.value("Alphadock")->isChecked());
        // A dock may exist, but it must not be shown inside the window.
        QVERIFY(!second.dock("Alpha") || !second.dock("Alpha")->isVisibleTo(&second));
        QCOMPARE(second.toolBarArea(second.tools), Qt::TopToolBarArea);

        // Reported once: the next save replaces the damage for good.
        workspace.save();
        // Cleared so only warnings from the third window's restore are counted.
        log.clear();
        PluginWindow third;
        Workspace again(&third, [&third]() { return third.docks; });
        // The save above replaced the damaged data, so this restore succeeds without any warning.
        QVERIFY(again.restore());
        QVERIFY2(warnings(log).empty(), qPrintable(describe(warnings(log))));
    }

    void aWindowOffEveryScreenIsMovedOntoOne_data()
    {
        QTest::addColumn<QPoint>("position");
        QTest::newRow("far right and below") << QPoint(6000, 5000);
        QTest::newRow("far left and above") << QPoint(-5000, -4000);
        QTest::newRow("title bar above the screen") << QPoint(200, -300);
    }

    // The first window is never shown; its geometry is set directly to a spot off every screen and
    // saved.
    void aWindowOffEveryScreenIsMovedOntoOne()
    {
        QFETCH(QPoint, position);
        {
            PluginWindow first; // a window once shown on a screen since gone
            Workspace workspace(&first, [&first]() { return first.docks; });
            first.setGeometry(QRect(position, QSize(500, 400)));
            workspace.save();
        }
        PluginWindow second;
        Workspace workspace(&second, [&second]() { return second.docks; });
        QVERIFY(workspace.restore());
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QVERIFY(settledInX(&second));
        const QRect shown = xView(&second).geometry;
        const qreal ratio = second.devicePixelRatioF();
        // The primary screen is converted to device pixels so it compares with X's numbers.
        const QRect screen = inDevicePixels(QGuiApplication::primaryScreen()->geometry(), ratio);
        // The top-left corner must lie on the screen, with at least 64 device pixels of width
        // overlapping it.
        QVERIFY2(screen.contains(shown.topLeft()) && shown.intersected(screen).width() >= 64,
                 qPrintable(QString("X shows the window at %1,%2 %3x%4")
                                .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        // Only the position is corrected; the saved 500x400 size is kept, scaled by the ratio.
        QCOMPARE(shown.size(), inDevicePixels(QRect(0, 0, 500, 400), ratio).size());
    }

    void settingsLiveInTheUsersConfigurationFolder()
    {
        const QString folder = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
        // main's useConfig("unit") set XDG_CONFIG_HOME, so the settings file must sit under that
        // folder.
        QCOMPARE(Workspace::settingsFile(), folder + "/Tessar LLC/Kestrin Testbed.conf");
    }
};

// The shell's starts, one per run; see CMakeLists.txt.
class ShellStartTest : public QObject {
    Q_OBJECT

public:
    // Holds references to the shell and log owned by main, which outlive qExec.
    ShellStartTest(shelltest::TestShell& shell, const QByteArray& phase, shelltest::LogRecorder& log)
        : shell(shell),
          phase(phase),
          log(log)
    {
    }

private:
    // Found by object name, so null until the plug-in's dock has been created.
    QDockWidget* weatherDock() const { return shell.mainWindow->findChild<QDockWidget*>("Weatherdock"); }
    QAction* weatherAction() const { return shell.mainWindow->findChild<QAction*>("Weather"); }
    // Always in the "restart" folder, even in the reset, missing_plugin and corrupt phases.
    // useConfig copies from that folder but never clears it there, so later phases can read what
    // the first phase recorded.
    QString expectedFile() const { return configRoot() + "/restart/expected.ini"; }

    void checkDefaultArrangement()
    {
        QVERIFY(!weatherDock() || !weatherDock()->isVisible());
        QVERIFY(!weatherAction()->isChecked());
        QCOMPARE(shell.mainWindow->toolBarArea(shell.mainWindowForm.pluginToolbar), Qt::TopToolBarArea);
        QVERIFY(!shell.mainWindow->isMaximized());
        // The size the first start had before the user changed it.
        QSettings expected(expectedFile(), QSettings::IniFormat);
        // Only the first phase records the default size. Later phases compare against it, and if
        // it was never recorded, toSize gives an invalid size and the comparison fails.
        if (phase == "first") {
            expected.setValue("defaultSize", shell.mainWindow->size());
        }
        QCOMPARE(shell.mainWindow->size(), expected.value("defaultSize").toSize());
    }

private slots:
    void initTestCase()
    {
        // Every phase needs the main window shown and settled in X before its checks, and needs
        // the weather action to exist.
        QVERIFY(QTest::qWaitForWindowExposed(shell.mainWindow));
        QVERIFY(settledInX(shell.mainWindow));
        QVERIFY(weatherAction());
    }

    void firstStartArrangesTheWindow()
    {
        if (phase != "first") {
            QSKIP("the first start only");
        }
        QVERIFY2(warnings(log).empty(), qPrintable(describe(warnings(log))));
        checkDefaultArrangement();

        // What a user does: move and resize the window, open the weather
        // panel from its toolbar button, put it on the left, move the toolbar.
        const QRect screen = shell.mainWindow->screen()->availableGeometry();
        // The position is taken relative to the available area, not to absolute zero.
        shell.mainWindow->move(screen.topLeft() + QPoint(140, 60));
        // Bounded so the window fits with a margin. An available area of 1920x1080 keeps 1120x930,
        // and one of 1280x800 gives 1120x720.
        shell.mainWindow->resize(QSize(1120, 930).boundedTo(screen.size() - QSize(160, 80)));
        QVERIFY(settledInX(shell.mainWindow));
        // Clicks the toolbar button rather than triggering the action, as a user would.
        auto* button = qobject_cast<QToolButton*>(
            shell.mainWindowForm.pluginToolbar->widgetForAction(weatherAction()));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(weatherDock());
        QTRY_VERIFY(weatherDock()->isVisible());
        shell.mainWindow->addDockWidget(Qt::LeftDockWidgetArea, weatherDock());
        shell.mainWindow->addToolBar(Qt::BottomToolBarArea, shell.mainWindowForm.pluginToolbar);
        QVERIFY(settledInX(shell.mainWindow));

        // Leaving the main window (K) saves the arrangement already.
        QVERIFY(!savedArrangementExists());
        // The second K returns to the main window, which must be shown and settled again before
        // its X geometry is recorded.
        QTest::keyClick(&shell.view, Qt::Key_K);
        QVERIFY(savedArrangementExists());
        QTest::keyClick(&shell.view, Qt::Key_K);
        QVERIFY(QTest::qWaitForWindowExposed(shell.mainWindow));
        QVERIFY(settledInX(shell.mainWindow));

        QSettings expected(expectedFile(), QSettings::IniFormat);
        // The geometry as X shows it after returning, which the second phase must reproduce.
        expected.setValue("x", xView(shell.mainWindow).geometry);
    }

    void laterStartRestoresIt()
    {
        if (phase != "second") {
            QSKIP("the second start only");
        }
        QVERIFY2(warnings(log).empty(), qPrintable(describe(warnings(log))));
        // A missing value gives an invalid rectangle, which the next check rejects.
        const QRect saved = QSettings(expectedFile(), QSettings::IniFormat).value("x").toRect();
        QVERIFY(saved.isValid());
        QCOMPARE(xView(shell.mainWindow).geometry, saved);
        QVERIFY(weatherDock());
        QTRY_VERIFY(weatherDock()->isVisible());
        QVERIFY(weatherAction()->isChecked());
        QCOMPARE(shell.mainWindow->dockWidgetArea(weatherDock()), Qt::LeftDockWidgetArea);
        QCOMPARE(shell.mainWindow->toolBarArea(shell.mainWindowForm.pluginToolbar), Qt::BottomToolBarArea);
        // The dock's panel is drawn where the layout put it: left of the view.
        QVERIFY(weatherDock()->mapTo(shell.mainWindow, QPoint(0, 0)).x() <
                shell.view.mapTo(shell.mainWindow, QPoint(0, 0)).x());
        // Unchecking still hides the restored dock, as for one the user opened.
        weatherAction()->trigger();
        // Triggering the action again hides the dock at once, without waiting for a layout pass.
        QVERIFY(!weatherDock()->isVisible());
        weatherAction()->trigger();
        QVERIFY(weatherDock()->isVisible());
    }

    void resetLayoutStartsFromTheDefault()
    {
        if (phase != "reset") {
            QSKIP("the --reset-layout start only");
        }
        QVERIFY2(warnings(log).empty(), qPrintable(describe(warnings(log))));
        checkDefaultArrangement();
        // The arrangement copied from the restart run is gone by the time the tests run.
        QVERIFY(!savedArrangementExists());
    }

    void aPluginGoneIgnoresTheSavedArrangement()
    {
        if (phase != "missing_plugin") {
            QSKIP("the start without a plug-in only");
        }
        const auto records = warnings(log);
        QVERIFY2(records.size() == 1, qPrintable(describe(records)));
        // main appended Ghostdock to the saved dock list; exactly one warning names it, and the
        // default arrangement is kept.
        QVERIFY2(records[0].message.find("Ghostdock") != std::string::npos, records[0].message.c_str());
        checkDefaultArrangement();
    }

    void corruptSettingsAreIgnoredOnce()
    {
        if (phase != "corrupt") {
            QSKIP("the start with corrupt settings only");
        }
        const auto records = warnings(log);
        // The file hand-written in main yields exactly one warning, and it names the settings
        // file.
        QVERIFY2(records.size() == 1, qPrintable(describe(records)));
        QVERIFY(tessar::qtutils::toQString(records[0].message).contains(Workspace::settingsFile()));
        checkDefaultArrangement();
    }

private:
    shelltest::TestShell& shell;
    QByteArray phase;
    shelltest::LogRecorder& log;
};

int main(int argc, char** argv)
{
    // Before the phase's settings folder: the installation names one of its own.
    shelltest::LogRecorder log;
    // Created before useConfig changes XDG_CONFIG_HOME.
    shelltest::Installation installation;

    // The environment picks the phase: each phase picks a settings folder, and some add a reset
    // flag or damage.
    const QByteArray phase = qgetenv("WORKSPACE_PHASE");
    bool ready = true;
    if (phase == "unit") {
        ready = useConfig("unit");
    } else if (phase == "first" || phase == "second") {
        ready = useConfig("restart");
    } else if (phase == "reset") {
        // Starts from a copy of the restart run's saved settings, with the layout reset requested.
        ready = useConfig("reset", "restart");
        Application::instance()->setResetLayout(true);
    } else if (phase == "missing_plugin") {
        ready = useConfig("missing_plugin", "restart");
        // Adds a dock name that no plug-in offers to the copied list of open plug-in docks.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Tessar LLC", "Kestrin Testbed");
        settings.setValue("mainWindow/openPluginDocks",
                          settings.value("mainWindow/openPluginDocks").toStringList() << "Ghostdock");
    } else if (phase == "corrupt") {
        ready = useConfig("corrupt");
        // The folder is made by hand because no QSettings has written to it yet.
        QDir(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))).mkpath("Tessar LLC");
        QFile file(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/Tessar LLC/Kestrin Testbed.conf");
        // ready stays false if either the folder copy or the file open failed.
        ready = ready && file.open(QIODevice::WriteOnly);
        // A file written by hand with short values in QSettings' byte-array notation.
        file.write("[mainWindow]\ngeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3)\nstate=@ByteArray(\\0\\0\\0\\xff)\n");
    } else {
        // A missing or unknown phase exits with 2 before any test runs.
        std::cerr << "tst_workspace: WORKSPACE_PHASE must name the run" << std::endl;
        return 2;
    }
    if (!ready) {
        return 2;
    }

    QFile::copy(QStringLiteral(SHIPPED_PLUGIN_DIR "/gui_layout.xml"), installation.path("plugins/gui_layout.xml"));
    Application* engine = Application::instance();
    engine->setScenarioGenMode(phase != "unit");
    engine->setGuiLayoutFile("gui_layout.xml");
    engine->setPluginPath(SHIPPED_PLUGIN_DIR "/");

    shelltest::TestShell shell(argc, argv);
    // The unit phase runs its own windows under the constructed shell, without initialize.
    if (phase == "unit") {
        WorkspaceUnitTest test;
        return QTest::qExec(&test, argc, argv);
    }
    shell.initialize(argc, argv, 1100, 900);
    ShellStartTest test(shell, phase, log);
    // Returns qExec's result, the number of failed tests, as the exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_workspace.moc"
