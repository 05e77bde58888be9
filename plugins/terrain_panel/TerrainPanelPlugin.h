#pragma once

#include <tessar/widget/WidgetPlugin.h>

#include <QComboBox>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tessar {
namespace plugins {

// The terrain panel: the loaded terrain's name and the soil it is made of.
class TerrainPanel : public QWidget {
    Q_OBJECT

public:
    explicit TerrainPanel(QWidget* parent = nullptr);

    QLabel* terrainName;
    QComboBox* soilProfile;

public slots:
    // Shows the loaded terrain and the current soil profile.
    void refresh();

private slots:
    void chooseSoil(const QString& name);
};

// The plug-in that offers the terrain panel.
class TerrainPanelPlugin : public QObject, public widget::plugin::WidgetPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TessarWidgetPlugin_iid FILE "terrain_panel.json")
    Q_INTERFACES(tessar::widget::plugin::WidgetPlugin)

public:
    TerrainPanelPlugin();
    ~TerrainPanelPlugin() override;

    QWidget* getWidget() override;
    void initialize() override;
    QString getName() override;
    QIcon& getIcon() override;

private:
    QPointer<TerrainPanel> panel; // ours until a dock takes it
    QIcon icon;
};

} // namespace plugins
} // namespace tessar
