/*
 * Edits the simulation's wind, fog, temperature and precipitation through spin boxes tied to the
 * weather manager's air, precipitation and temperature controllers. refresh copies the
 * controllers' values into the boxes and is connected to the shell's synchronizeWidgets signal. A
 * change in any box calls apply, which writes every box back, so the boxes and the controllers
 * hold one set of values.
 */
#include "WeatherPanelPlugin.h"

#include <tessar/weather/WeatherManager.h>

#include <QApplication>
#include <QFormLayout>
#include <QSignalBlocker>

namespace tessar {
namespace plugins {

namespace {

QDoubleSpinBox* makeBox(double minimum, double maximum, double step, const QString& suffix,
                        const QString& name)
{
    auto* box = new QDoubleSpinBox;
    box->setObjectName(name);
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    // Every box keeps one decimal, so a value of 12.34 is shown as 12.3 and is written back that
    // way.
    box->setDecimals(1);
    box->setSuffix(suffix);
    box->setKeyboardTracking(false); // apply once the value is entered
    return box;
}

} // namespace

WeatherPanel::WeatherPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("weatherPanel");
    windSpeed = makeBox(0.0, 60.0, 0.5, " m/s", "windSpeed");
    windDirection = makeBox(0.0, 359.9, 5.0, QString::fromUtf8(" \u00b0"), "windDirection");
    // With wrapping on, stepping past 359.9 continues from 0, as a bearing does.
    windDirection->setWrapping(true);
    verticalWind = makeBox(-20.0, 20.0, 0.5, " m/s", "verticalWind");
    fog = makeBox(0.0, 100.0, 5.0, " %", "fog");
    temperature = makeBox(-50.0, 60.0, 0.5, QString::fromUtf8(" \u00b0C"), "temperature");
    precipitationRate = makeBox(0.0, 200.0, 0.5, " mm/h", "precipitationRate");
    precipitationPercentage = makeBox(0.0, 100.0, 5.0, " %", "precipitationPercentage");

    auto* form = new QFormLayout(this);
    form->addRow(tr("Wind speed"), windSpeed);
    form->addRow(tr("Wind from"), windDirection);
    form->addRow(tr("Vertical wind"), verticalWind);
    form->addRow(tr("Fog"), fog);
    form->addRow(tr("Temperature"), temperature);
    form->addRow(tr("Precipitation rate"), precipitationRate);
    form->addRow(tr("Precipitation"), precipitationPercentage);

    // The boxes are filled before they are connected, so their initial values are not written back
    // through apply.
    refresh();
    // findChildren finds the boxes because the form layout has reparented them to the panel.
    for (QDoubleSpinBox* box : findChildren<QDoubleSpinBox*>()) {
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &WeatherPanel::apply);
    }
}

void WeatherPanel::refresh()
{
    weather::WeatherManager* manager = weather::WeatherManager::instance();
    float horizontal = 0.0f;
    float vertical = 0.0f;
    float direction = 0.0f;
    manager->getAirController()->getWind(horizontal, vertical, direction);
    const QList<QDoubleSpinBox*> boxes = findChildren<QDoubleSpinBox*>();
    // Every box stays blocked until the function returns. Otherwise the first setValue would call
    // apply, which would write the other boxes' old values to the controllers before those boxes
    // are refreshed.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QDoubleSpinBox* box : boxes) {
        blockers.push_back(std::make_unique<QSignalBlocker>(box));
    }
    // setValue clamps to the box's range. For example, a temperature of 75 shows as 60, and the
    // next apply writes 60.
    windSpeed->setValue(horizontal);
    windDirection->setValue(direction);
    verticalWind->setValue(vertical);
    fog->setValue(manager->getPrecipitationController()->getFogPercentage());
    temperature->setValue(manager->getTemperatureController()->getTemperature());
    precipitationRate->setValue(manager->getPrecipitationController()->getPrecipitationRate());
    precipitationPercentage->setValue(manager->getPrecipitationController()->getPrecipitationPercentage());
}

void WeatherPanel::apply()
{
    weather::WeatherManager* manager = weather::WeatherManager::instance();
    // setWind takes horizontal speed, vertical speed and direction, the same order in which
    // getWind fills them in refresh.
    manager->getAirController()->setWind(static_cast<float>(windSpeed->value()),
                                         static_cast<float>(verticalWind->value()),
                                         static_cast<float>(windDirection->value()));
    manager->getPrecipitationController()->setFogPercentage(static_cast<float>(fog->value()));
    manager->getTemperatureController()->setTemperature(static_cast<float>(temperature->value()));
    manager->getPrecipitationController()->setPrecipitationRate(
        static_cast<float>(precipitationRate->value()));
    manager->getPrecipitationController()->setPrecipitationPercentage(
        static_cast<float>(precipitationPercentage->value()));
}

WeatherPanelPlugin::WeatherPanelPlugin()
    : icon(":/assets/visualizers/images/icons/pictoset_silk/icons/weather_clouds.png")
{
}

WeatherPanelPlugin::~WeatherPanelPlugin()
{
    // Only a panel never given a parent is deleted here; a docked one is deleted with its parent.
    if (panel && !panel->parent()) {
        delete panel.data();
    }
}

QWidget* WeatherPanelPlugin::getWidget()
{
    if (!panel) {
        panel = new WeatherPanel;
    }
    return panel;
}

// getWidget creates the panel if needed, and UniqueConnection keeps a repeated call from
// connecting refresh twice.
void WeatherPanelPlugin::initialize()
{
    // The shell announces opened and new scenarios; the panel shows their weather.
    QObject::connect(qApp, SIGNAL(synchronizeWidgets()), getWidget(), SLOT(refresh()),
                     Qt::UniqueConnection);
}

QString WeatherPanelPlugin::getName()
{
    return QStringLiteral("Weather");
}

QIcon& WeatherPanelPlugin::getIcon()
{
    return icon;
}

} // namespace plugins
} // namespace tessar
