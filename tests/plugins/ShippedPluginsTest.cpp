// The plug-ins we ship, placed by the default layout at start-up: the weather
// panel and the terrain panel, on the toolbars, in the menus and in docks.

#include "PluginsTest.h"

#include <tessar/dt/DynamicTerrainManager.h>
#include <tessar/terrain/TerrainManager.h>
#include <tessar/weather/WeatherManager.h>

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMainWindow>
#include <QToolBar>

namespace pluginstest {

namespace {

// Tests the shipped panels; runs before any other layout replaces them.
class ShippedPluginsTest : public QObject {
    Q_OBJECT

private slots:
    void defaultLayoutPlacesThePanels();
    void weatherPanelSetsAndRereadsTheControllers();
    void terrainPanelShowsTheTerrainAndSetsTheSoil();
};

// Clicks the plug-in's action on the given toolbar and returns the dock named after the plug-in
// with "dock" appended. It returns nullptr if no action has that object name or its button never
// became visible; the dock is looked up straight after the click.
QDockWidget* openDock(QToolBar* toolbar, const QString& pluginName)
{
    QMainWindow* window = context().shell->mainWindow;
    auto* action = window->findChild<QAction*>(pluginName);
    if (!action || !clickToolbarAction(toolbar, action)) {
        return nullptr;
    }
    return window->findChild<QDockWidget*>(pluginName + "dock");
}

void ShippedPluginsTest::defaultLayoutPlacesThePanels()
{
    shelltest::TestShell& shell = *context().shell;
    Ui::QtApplicationMainWindowLOOM& form = shell.mainWindowForm;

    // problems() with no category keeps every record at WARN level or more severe. Only the
    // shell's, widget and XML parser categories fail the test, and the message lists every startup
    // problem so the log shows what went wrong.
    const std::vector<Record> startupProblems = problems(context().startupRecords);
    for (const Record& record : startupProblems) {
        QVERIFY2(record.category != "qtapplication" && record.category != "widget" &&
                     record.category != "xml_parser",
                 qPrintable(recordsText(startupProblems)));
    }
    // Exactly two plug-ins, the weather and the terrain panel, so the layout shown below is the
    // only one loaded.
    QCOMPARE(shell.pluginLoader.getPlugins().size(), std::size_t(2));

    // describeActions writes object names separated by spaces and a separator as "|". "Weather |
    // Terrain" is two actions with a separator between them.
    QCOMPARE(describeActions(form.pluginToolbar->actions()), QString("Weather | Terrain"));
    QCOMPARE(describeActions(form.interactionToolbar->actions()), QString("Terrain"));
    // Both toolbars hold the same QAction object, not a copy, so clicking either button toggles
    // one shared action.
    QCOMPARE(form.interactionToolbar->actions().first(), form.pluginToolbar->actions().last());

    // The layout's menus follow the shell's own File and Edit menus.
    const QStringList menus = describeMenus(form.menubar);
    // Index 0 is the shell's File menu and index 1 is Edit, so the layout's menus start at index
    // 2. Submenus nest as title(contents): Ground is a submenu of Simulation that holds Terrain.
    QCOMPARE(form.menubar->actions().at(1)->menu()->objectName(), QString("menuEdit"));
    QCOMPARE(menus.mid(2), QStringList({"Simulation(Weather Ground(Terrain))",
                                        "Help(menuActionAbout | Weather | Terrain)"}));
    QAction* weather = form.pluginToolbar->actions().first();
    // The Simulation menu's first entry is the same QAction as the toolbar's Weather button, so
    // menu and toolbar share its checked state.
    QCOMPARE(form.menubar->actions().at(2)->menu()->actions().first(), weather);
    QVERIFY(weather->isCheckable());
    QVERIFY(!weather->icon().isNull());
}

void ShippedPluginsTest::weatherPanelSetsAndRereadsTheControllers()
{
    shelltest::TestShell& shell = *context().shell;
    tessar::weather::WeatherManager* weather = tessar::weather::WeatherManager::instance();
    // Starts from the reset weather so the panel's values are known. The test resets again at the
    // end so later tests see the same weather.
    weather->reset();

    QDockWidget* dock = openDock(shell.mainWindowForm.pluginToolbar, "Weather");
    QVERIFY(dock);
    QTRY_VERIFY(dock->isVisible());
    QCOMPARE(shell.mainWindow->dockWidgetArea(dock), Qt::RightDockWidgetArea);
    QWidget* panel = dock->widget();
    QCOMPARE(panel->objectName(), QString("weatherPanel"));
    // The panel reads the controllers only when this signal is emitted, not on its own.
    emit shell.synchronizeWidgets(); // shows the weather as reset

    auto* windSpeed = panel->findChild<QDoubleSpinBox*>("windSpeed");
    auto* windDirection = panel->findChild<QDoubleSpinBox*>("windDirection");
    auto* fog = panel->findChild<QDoubleSpinBox*>("fog");
    auto* temperature = panel->findChild<QDoubleSpinBox*>("temperature");
    auto* precipitationRate = panel->findChild<QDoubleSpinBox*>("precipitationRate");
    QVERIFY(windSpeed && windDirection && fog && temperature && precipitationRate);

    // What the user enters reaches the controllers.
    windSpeed->setValue(12.5);
    fog->setValue(35.0);
    precipitationRate->setValue(4.5);
    float horizontal = 0.0f;
    float vertical = 0.0f;
    float direction = 0.0f;
    // Only the speed was entered, yet the direction is 270. The panel writes the wind with the
    // direction it shows after the reset.
    weather->getAirController()->getWind(horizontal, vertical, direction);
    QCOMPARE(horizontal, 12.5f);
    QCOMPARE(direction, 270.0f);
    QCOMPARE(weather->getPrecipitationController()->getFogPercentage(), 35.0f);
    QCOMPARE(weather->getPrecipitationController()->getPrecipitationRate(), 4.5f);

    // A scenario changed the weather: the panel shows it once told to.
    weather->getAirController()->setWind(6.0f, 1.0f, 90.0f);
    weather->getTemperatureController()->setTemperature(-12.5f);
    // Still 20, the value shown after the reset: changing the controller alone does not update the
    // panel until the next synchronizeWidgets.
    QCOMPARE(temperature->value(), 20.0);
    emit shell.synchronizeWidgets();
    QCOMPARE(windSpeed->value(), 6.0);
    QCOMPARE(windDirection->value(), 90.0);
    QCOMPARE(temperature->value(), -12.5);
    // The fog was not changed by the scenario, so it keeps the 35 entered above.
    QCOMPARE(fog->value(), 35.0);
    // Re-reading does not write back what it shows.
    QCOMPARE(weather->getTemperatureController()->getTemperature(), -12.5f);

    weather->reset();
}

void ShippedPluginsTest::terrainPanelShowsTheTerrainAndSetsTheSoil()
{
    shelltest::TestShell& shell = *context().shell;
    osg::ref_ptr<tessar::terrain::TerrainManager> terrain = tessar::terrain::TerrainManager::instance();
    tessar::dt::SoilAttributeMapManager* soil =
        tessar::dt::DynamicTerrainManager::instance()->getSoilAttributeMapManager();
    // Saved so the soil and terrain can be compared and put back afterwards.
    const std::string soilBefore = soil->getCurrentSoilProfile()->getName();
    const std::string terrainBefore = terrain->getTerrainName();

    // Terrain is on the interaction toolbar too; its dock joins the weather dock.
    QDockWidget* dock = openDock(shell.mainWindowForm.interactionToolbar, "Terrain");
    QVERIFY(dock);
    QTRY_VERIFY(dock->isVisible());
    auto* weatherDock = shell.mainWindow->findChild<QDockWidget*>("Weatherdock");
    QVERIFY(weatherDock);
    // This depends on the weather test running first, since QTest runs slots in declaration order
    // and the weather dock must already be open. QTRY_ retries because the docks may be tabbed
    // together only after further events.
    QTRY_COMPARE(shell.mainWindow->tabifiedDockWidgets(dock), QList<QDockWidget*>{weatherDock});

    QWidget* panel = dock->widget();
    auto* terrainName = panel->findChild<QLabel*>("terrainName");
    auto* soilProfile = panel->findChild<QComboBox*>("soilProfile");
    QVERIFY(terrainName && soilProfile);
    QCOMPARE(terrainName->text(), QString::fromStdString(terrainBefore));
    QCOMPARE(soilProfile->count(), int(soil->getSoilProfiles().size()));
    // At least two profiles are needed so the next index picks a different soil.
    QVERIFY(soilProfile->count() >= 2);
    QCOMPARE(soilProfile->currentText(), QString::fromStdString(soilBefore));

    // The user picks another soil.
    const int other = (soilProfile->currentIndex() + 1) % soilProfile->count();
    soilProfile->setCurrentIndex(other);
    QCOMPARE(QString::fromStdString(soil->getCurrentSoilProfile()->getName()),
             soilProfile->itemText(other));

    // A new scenario loaded another terrain with the former soil.
    const std::vector<std::string>& names = tessar::terrain::TerrainManager::getTerrainNames();
    QVERIFY(names.size() >= 2);
    // Takes whichever end of the name list differs from the current terrain, which the size check
    // makes possible.
    const std::string otherTerrain = names.front() == terrainBefore ? names.back() : names.front();
    QVERIFY(terrain->loadTerrain(otherTerrain));
    // Restores the former soil in the controller so the combo box must follow the controller
    // rather than keep the user's pick.
    QVERIFY(soil->setCurrentSoilProfile(soilBefore));
    emit shell.synchronizeWidgets();
    QCOMPARE(terrainName->text(), QString::fromStdString(otherTerrain));
    QCOMPARE(soilProfile->currentText(), QString::fromStdString(soilBefore));
    // Showing the soil does not choose it again.
    QCOMPARE(soil->getCurrentSoilProfile()->getName(), soilBefore);

    // The soil was already put back above; only the terrain still needs restoring, and only if it
    // had a name.
    if (!terrainBefore.empty()) {
        terrain->loadTerrain(terrainBefore);
    }
}

} // namespace

// Factory that main() uses to run this test in its fixed order.
std::unique_ptr<QObject> makeShippedPluginsTest()
{
    return std::make_unique<ShippedPluginsTest>();
}

} // namespace pluginstest

#include "ShippedPluginsTest.moc"
