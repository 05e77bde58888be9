#pragma once

#include <tessar/widget/WidgetPlugin.h>

#include <QDoubleSpinBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tessar {
namespace plugins {

// The weather panel: wind, fog, temperature and precipitation of the
// simulation, read from and written to the weather controllers.
class WeatherPanel : public QWidget {
    Q_OBJECT

public:
    explicit WeatherPanel(QWidget* parent = nullptr);

    QDoubleSpinBox* windSpeed;
    QDoubleSpinBox* windDirection;
    QDoubleSpinBox* verticalWind;
    QDoubleSpinBox* fog;
    QDoubleSpinBox* temperature;
    QDoubleSpinBox* precipitationRate;
    QDoubleSpinBox* precipitationPercentage;

public slots:
    // Shows the controllers' current values (after a scenario was opened).
    void refresh();

private slots:
    void apply();
};

// The plug-in that offers the weather panel.
class WeatherPanelPlugin : public QObject, public widget::plugin::WidgetPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TessarWidgetPlugin_iid FILE "weather_panel.json")
    Q_INTERFACES(tessar::widget::plugin::WidgetPlugin)

public:
    WeatherPanelPlugin();
    ~WeatherPanelPlugin() override;

    QWidget* getWidget() override;
    void initialize() override;
    QString getName() override;
    QIcon& getIcon() override;

private:
    QPointer<WeatherPanel> panel; // ours until a dock takes it
    QIcon icon;
};

} // namespace plugins
} // namespace tessar
