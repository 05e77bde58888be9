// Plug-in docks: opened from the toolbars on the right, tabified with the
// newest plug-in dock there and brought to the front, hidden and restored,
// never closable.

#include "PluginsTest.h"

#include <tessar/application/Application.h>

#include <QAbstractButton>
#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QTabBar>
#include <QToolBar>

namespace pluginstest {

namespace {

// Each test starts with empty form toolbars and no plug-in dock, then loads
// Alpha, Beta and Gamma onto the plug-in toolbar.
class DockTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests. The plug-in path is set with a trailing slash, and the window
    // and plug-in toolbar are cached from the shared shell. The window must already be visible,
    // because the dock tests wait on isVisible(), which stays false for children of a hidden
    // window.
    void initTestCase();
    void init();

    // Qt Test runs these slots in the order they are declared, with init() before each one. A slot
    // ending in _data supplies the rows for the slot of the same name.
    void firstOnTheRightSecondTabifiedAndRaised();
    void tabifiedWithTheNewestRightDockEvenWhenHidden();
    void notTabifiedOutsideTheRightArea();
    void uncheckHidesCheckRestoresTheSameDock();
    void noCloseButton();
    void sameNameFirstInTheLoaderWins_data();
    void sameNameFirstInTheLoaderWins();
    void actionsWithoutADock();

private:
    // A null toolbar means the plug-in toolbar. Only the twin test passes the interaction toolbar.
    QDockWidget* toggle(const QString& pluginName, QToolBar* on = nullptr);
    QAction* action(const QString& pluginName) const;
    QDockWidget* dock(const QString& pluginName) const;

    // Set once in initTestCase and owned by the shell. The test only reads them.
    QMainWindow* window = nullptr;
    QToolBar* toolbar = nullptr;
};

// Along with init's check, the three groups put Alpha, Beta and Gamma on the plug-in toolbar, with
// a separator between each neighbouring pair.
const QByteArray dockLayout = layoutWithGroups(
    "<toolbars><toolbar name=\"pluginToolbar\">"
    "<group>first</group><group>second</group><group>third</group>"
    "</toolbar></toolbars><menubars/>");

// The title of the front tab among the dock tabs that show this dock.
QString frontTab(QMainWindow* window, QDockWidget* dock)
{
    // Only visible tab bars count, and a dock is matched by its title. The result is the current
    // tab of the first bar that holds the dock, or an empty string when no visible bar does.
    for (QTabBar* bar : window->findChildren<QTabBar*>()) {
        for (int i = 0; i < bar->count(); ++i) {
            if (bar->isVisible() && bar->tabText(i) == dock->windowTitle()) {
                return bar->tabText(bar->currentIndex());
            }
        }
    }
    return QString();
}

void DockTest::initTestCase()
{
    tessar::application::Application::instance()->setPluginPath(TEST_PLUGIN_DIR "/");
    window = context().shell->mainWindow;
    toolbar = context().shell->mainWindowForm.pluginToolbar;
    QVERIFY(window->isVisible());
}

void DockTest::init()
{
    // Clears both form toolbars. Only actions the toolbar owns are deleted; the others are just
    // taken off, so nothing owned elsewhere is freed twice.
    Ui::QtApplicationMainWindowLOOM& form = context().shell->mainWindowForm;
    for (QToolBar* formToolbar : {form.pluginToolbar, form.interactionToolbar}) {
        for (QAction* action : formToolbar->actions()) {
            formToolbar->removeAction(action);
            if (action->parent() == formToolbar) {
                delete action;
            }
        }
    }
    // Every dock except the console is deleted, so each test begins with no plug-in dock at all.
    for (QDockWidget* each : window->findChildren<QDockWidget*>()) {
        if (each != form.consoleWindow) {
            delete each; // with the plug-in widget it shows
        }
    }
    QVERIFY(writeLayout("docks.xml", dockLayout));
    QCOMPARE(populate("docks.xml"), std::string());
    QCOMPARE(describeActions(toolbar->actions()), QString("Alpha | Beta | Gamma"));
}

QDockWidget* DockTest::dock(const QString& pluginName) const
{
    // Docks are named after the plug-in plus "dock", for example "Alphadock". The lookup is
    // recursive, and it returns null before the dock is first opened.
    return window->findChild<QDockWidget*>(pluginName + "dock");
}

QAction* DockTest::action(const QString& pluginName) const
{
    // A plug-in's action has the plug-in's name as its object name.
    return window->findChild<QAction*>(pluginName);
}

// Clicks the plug-in's toolbar button, as the user does; the plug-in's dock after it.
QDockWidget* DockTest::toggle(const QString& pluginName, QToolBar* on)
{
    QAction* pluginAction = action(pluginName);
    // Returns null when the action is missing or the click does not happen. Otherwise it returns
    // whatever dock then carries the name, which may also be null.
    if (!pluginAction || !clickToolbarAction(on ? on : toolbar, pluginAction)) {
        return nullptr;
    }
    return dock(pluginName);
}

void DockTest::firstOnTheRightSecondTabifiedAndRaised()
{
    // The first dock lands in the right area, shows the plug-in's own widget under its title, and
    // is tabified with nothing.
    QDockWidget* alpha = toggle("Alpha");
    QVERIFY(alpha);
    QCOMPARE(alpha->parent(), window);
    QCOMPARE(window->dockWidgetArea(alpha), Qt::RightDockWidgetArea);
    QCOMPARE(alpha->widget(), context().shell->pluginLoader.getPluginByFileName("good_alpha")->getWidget());
    QCOMPARE(alpha->windowTitle(), QString("Alpha"));
    QTRY_VERIFY(alpha->isVisible());
    QVERIFY(window->tabifiedDockWidgets(alpha).isEmpty());

    QDockWidget* beta = toggle("Beta");
    QVERIFY(beta);
    QCOMPARE(window->dockWidgetArea(beta), Qt::RightDockWidgetArea);
    // The second dock joins the first as a tab and comes to the front.
    QTRY_COMPARE(window->tabifiedDockWidgets(beta), QList<QDockWidget*>{alpha});
    QTRY_COMPARE(frontTab(window, beta), QString("Beta"));
    QVERIFY(beta->isVisible());

    // Alpha's tab is still there, behind.
    QTRY_COMPARE(frontTab(window, alpha), QString("Beta"));
}

void DockTest::tabifiedWithTheNewestRightDockEvenWhenHidden()
{
    QDockWidget* alpha = toggle("Alpha");
    QDockWidget* beta = toggle("Beta");
    QVERIFY(alpha && beta);
    QTRY_COMPARE(window->tabifiedDockWidgets(beta), QList<QDockWidget*>{alpha});

    // The user puts Beta below Alpha, then closes Beta from the toolbar.
    window->removeDockWidget(beta);
    // Re-adding Beta with a vertical split puts it below Alpha. The y check below proves this:
    // Beta's top lies past Alpha's middle.
    window->addDockWidget(Qt::RightDockWidgetArea, beta, Qt::Vertical);
    beta->show();
    QTRY_VERIFY(beta->isVisible() && beta->y() > alpha->y() + alpha->height() / 2);
    QVERIFY(window->tabifiedDockWidgets(alpha).isEmpty());
    QCOMPARE(window->dockWidgetArea(beta), Qt::RightDockWidgetArea);
    QVERIFY(toggle("Beta"));
    QTRY_VERIFY(!beta->isVisible());

    // Gamma joins hidden Beta, the newer dock, not Alpha.
    QDockWidget* gamma = toggle("Gamma");
    QVERIFY(gamma);
    QVERIFY(toggle("Beta"));
    QTRY_VERIFY(beta->isVisible());
    QTRY_COMPARE(window->tabifiedDockWidgets(gamma), QList<QDockWidget*>{beta});
    QVERIFY(window->tabifiedDockWidgets(alpha).isEmpty());
}

void DockTest::notTabifiedOutsideTheRightArea()
{
    // The console sits in the bottom area. It must stay untouched, and it must never become a tab
    // partner.
    QDockWidget* console = context().shell->mainWindowForm.consoleWindow;
    QCOMPARE(window->dockWidgetArea(console), Qt::BottomDockWidgetArea);

    QDockWidget* alpha = toggle("Alpha");
    QVERIFY(alpha);
    QTRY_VERIFY(alpha->isVisible());
    QCOMPARE(window->dockWidgetArea(alpha), Qt::RightDockWidgetArea);
    QVERIFY(window->tabifiedDockWidgets(alpha).isEmpty());
    QVERIFY(window->tabifiedDockWidgets(console).isEmpty());

    // The user moves Alpha to the left; Beta gets the right area to itself.
    window->addDockWidget(Qt::LeftDockWidgetArea, alpha);
    // With Alpha moved to the left, no plug-in dock is left on the right, so Beta gets no tab
    // partner.
    QDockWidget* beta = toggle("Beta");
    QVERIFY(beta);
    QTRY_VERIFY(beta->isVisible());
    QCOMPARE(window->dockWidgetArea(beta), Qt::RightDockWidgetArea);
    QCOMPARE(window->dockWidgetArea(alpha), Qt::LeftDockWidgetArea);
    QVERIFY(window->tabifiedDockWidgets(beta).isEmpty());
    QVERIFY(window->tabifiedDockWidgets(alpha).isEmpty());
    QCOMPARE(window->dockWidgetArea(console), Qt::BottomDockWidgetArea);
}

void DockTest::uncheckHidesCheckRestoresTheSameDock()
{
    QDockWidget* alpha = toggle("Alpha");
    QVERIFY(alpha);
    QTRY_VERIFY(alpha->isVisible());
    QWidget* widget = alpha->widget();

    // Unchecking returns the same dock pointer: the dock is hidden, not destroyed.
    QCOMPARE(toggle("Alpha"), alpha);
    QVERIFY(!action("Alpha")->isChecked());
    QTRY_VERIFY(!alpha->isVisible());
    QCOMPARE(window->dockWidgetArea(alpha), Qt::RightDockWidgetArea);

    // Checking again shows the same dock with the same widget, and there is still exactly one
    // "Alphadock".
    QCOMPARE(toggle("Alpha"), alpha);
    QTRY_VERIFY(alpha->isVisible());
    QCOMPARE(alpha->widget(), widget);
    QCOMPARE(window->dockWidgetArea(alpha), Qt::RightDockWidgetArea);
    QCOMPARE(window->findChildren<QDockWidget*>("Alphadock").size(), 1);
}

void DockTest::noCloseButton()
{
    QDockWidget* alpha = toggle("Alpha");
    QVERIFY(alpha);
    QTRY_VERIFY(alpha->isVisible());
    // In Qt, Movable is 0x2 and Floatable is 0x4, which gives 6. Closable (0x1) is left out.
    QCOMPARE(alpha->features(), QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    QCOMPARE(int(alpha->features()), 6);

    // This is Qt's internal object name for the title bar's close button. The button exists but is
    // hidden, both while docked and while floating.
    auto* close = alpha->findChild<QAbstractButton*>("qt_dockwidget_closebutton");
    QVERIFY(close);
    QVERIFY(!close->isVisibleTo(alpha));

    alpha->setFloating(true);
    QTRY_VERIFY(alpha->isFloating() && alpha->isVisible());
    QVERIFY(!close->isVisibleTo(alpha));
    QCOMPARE(alpha->features(), QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    // Docks Alpha again so that it does not stay a floating window.
    alpha->setFloating(false);
}

void DockTest::sameNameFirstInTheLoaderWins_data()
{
    QTest::addColumn<QByteArray>("files");
    QTest::addColumn<QString>("winner");
    QTest::addColumn<QString>("loser");

    // Two plug-in files share the name "Twin". The rows swap their order in the layout, and the
    // one listed first must win each time.
    QTest::newRow("first listed first")
        << QByteArray("<plugin>twin_first</plugin><plugin>twin_second</plugin>") << "twin_first"
        << "twin_second";
    QTest::newRow("second listed first")
        << QByteArray("<plugin>twin_second</plugin><plugin>twin_first</plugin>") << "twin_second"
        << "twin_first";
}

void DockTest::sameNameFirstInTheLoaderWins()
{
    QFETCH(QByteArray, files);
    QFETCH(QString, winner);
    QFETCH(QString, loser);

    QVERIFY(writeLayout("twins.xml", "<layout><plugins><group name=\"twins\">" + files +
                                         "</group></plugins><toolbars><toolbar name=\"interactionToolbar\">"
                                         "<group>twins</group></toolbar></toolbars><menubars/></layout>"));
    QCOMPARE(populate("twins.xml"), std::string());
    QToolBar* interaction = context().shell->mainWindowForm.interactionToolbar;
    // The toolbar shows one "Twin" action, not one per file.
    QCOMPARE(describeActions(interaction->actions()), QString("Twin"));

    auto* first = context().shell->pluginLoader.getPluginByFileName(winner.toStdString());
    auto* second = context().shell->pluginLoader.getPluginByFileName(loser.toStdString());
    QVERIFY(first && second && first != second);
    // The winner heads the loader's list of plug-ins.
    QCOMPARE(context().shell->pluginLoader.getPlugins().front(), first);

    QDockWidget* twin = toggle("Twin", interaction);
    QVERIFY(twin);
    QCOMPARE(twin->widget(), first->getWidget());
    // The loser's widget is never put in a parent, and the loser is never initialized.
    QVERIFY(!second->getWidget()->parentWidget());
    QCOMPARE(initializeCount(winner.toStdString()), 1);
    QCOMPARE(initializeCount(loser.toStdString()), 0);
}

void DockTest::actionsWithoutADock()
{
    // Checked at the end: neither click below may add a dock.
    const int docksBefore = window->findChildren<QDockWidget*>().size();

    // An action that names no plug-in.
    auto* stranger = new QAction("Stranger", toolbar);
    stranger->setObjectName("Stranger");
    stranger->setCheckable(true);
    toolbar->addAction(stranger);
    QVERIFY(clickToolbarAction(toolbar, stranger));
    QVERIFY(stranger->isChecked());

    // Unchecking a plug-in whose dock was never opened.
    QAction* beta = action("Beta");
    // Beta is set checked without its dock ever being opened, so the click unchecks it while there
    // is no dock to hide.
    beta->setChecked(true);
    QVERIFY(clickToolbarAction(toolbar, beta));
    QVERIFY(!beta->isChecked());

    QCOMPARE(window->findChildren<QDockWidget*>().size(), docksBefore);
    QVERIFY(!dock("Beta"));
}

} // namespace

std::unique_ptr<QObject> makeDockTest()
{
    // Returns a new DockTest, owned by the caller.
    return std::make_unique<DockTest>();
}

} // namespace pluginstest

#include "DockTest.moc"
