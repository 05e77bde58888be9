/*
 * Shows the loaded terrain's name and lets the user pick its soil profile from those the dynamic
 * terrain manager knows. The combo box is filled once, at construction. refresh is connected to
 * the shell's synchronizeWidgets signal and updates the name and the selection. Choosing a profile
 * makes it the current one.
 */
#include "TerrainPanelPlugin.h"
#include <tessar/qtutils/Strings.h>

#include <tessar/dt/DynamicTerrainManager.h>
#include <tessar/terrain/TerrainManager.h>

#include <QApplication>
#include <QFormLayout>
#include <QSignalBlocker>

namespace tessar {
namespace plugins {

TerrainPanel::TerrainPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("terrainPanel");
    terrainName = new QLabel;
    terrainName->setObjectName("terrainName");
    soilProfile = new QComboBox;
    soilProfile->setObjectName("soilProfile");
    for (const dt::SoilProfile& profile :
         dt::DynamicTerrainManager::instance()->getSoilAttributeMapManager()->getSoilProfiles()) {
        soilProfile->addItem(qtutils::toQString(profile.getName()));
    }

    auto* form = new QFormLayout(this);
    form->addRow(tr("Terrain"), terrainName);
    form->addRow(tr("Soil"), soilProfile);

    // Called before the connection below, so selecting the current profile at start does not go
    // through chooseSoil and set it again.
    refresh();
    connect(soilProfile, &QComboBox::currentTextChanged, this, &TerrainPanel::chooseSoil);
}

void TerrainPanel::refresh()
{
    osg::ref_ptr<terrain::TerrainManager> terrain = terrain::TerrainManager::instance();
    terrainName->setText(qtutils::toQString(terrain->getTerrainName()));
    // setCurrentText emits currentTextChanged; while it is blocked, the shell's update is not sent
    // back to the manager as if the user had chosen it.
    const QSignalBlocker blocker(soilProfile);
    soilProfile->setCurrentText(qtutils::toQString(dt::DynamicTerrainManager::instance()
                                                           ->getSoilAttributeMapManager()
                                                           ->getCurrentSoilProfile()
                                                           ->getName()));
}

void TerrainPanel::chooseSoil(const QString& name)
{
    dt::DynamicTerrainManager::instance()->getSoilAttributeMapManager()->setCurrentSoilProfile(
        qtutils::toStdString(name));
}

TerrainPanelPlugin::TerrainPanelPlugin()
    : icon(":/assets/visualizers/images/icons/pictoset_silk/icons/map.png")
{
}

TerrainPanelPlugin::~TerrainPanelPlugin()
{
    // A docked panel belongs to its parent, so only one that was never docked is deleted here.
    if (panel && !panel->parent()) {
        delete panel.data();
    }
}

QWidget* TerrainPanelPlugin::getWidget()
{
    if (!panel) {
        panel = new TerrainPanel;
    }
    return panel;
}

// UniqueConnection keeps a repeated initialize from connecting refresh twice.
void TerrainPanelPlugin::initialize()
{
    // New and opened scenarios may change the terrain and its soil.
    QObject::connect(qApp, SIGNAL(synchronizeWidgets()), getWidget(), SLOT(refresh()),
                     Qt::UniqueConnection);
}

QString TerrainPanelPlugin::getName()
{
    return QStringLiteral("Terrain");
}

QIcon& TerrainPanelPlugin::getIcon()
{
    return icon;
}

} // namespace plugins
} // namespace tessar
