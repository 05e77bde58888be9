#include <tessar/qtapplication/QtApplication.h>

#include <tessar/qtapplication/LogBridge.h>

#include <tessar/agent/AgentNode.h>
#include <tessar/application/Application.h>
#include <tessar/dt/DynamicTerrainManager.h>
#include <tessar/terrain/TerrainManager.h>
#include <tessar/utils/CoreConfiguration.h>
#include <tessar/weather/WeatherManager.h>
#include <tessar/xml_parser/XMLNode.h>

#include <QDir>
#include <QInputDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QSaveFile>

#include <ctime>
#include <fstream>
#include <sstream>

namespace tessar {
namespace qtapplication {

namespace {

// The local time as "YYYY-MM-DD_HH-MM-SS", the name offered for a new scenario.
std::string defaultScenarioName()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[20];
    std::strftime(text, sizeof(text), "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

// A scenario name must be one plain folder name inside the scenario root.
bool isPlainFolderName(const QString& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\\') && !QDir::isAbsolutePath(name);
}

void showInvalidName()
{
    QMessageBox box(nullptr);
    box.setText("Invalid scenario name!");
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle("Information");
    box.exec();
}

} // namespace

bool QtApplication::createAndSaveScenario()
{
    for (;;) {
        bool accepted = false;
        const QString text = QInputDialog::getText(
            mainWindow, "Save As", "Scenario Name:", QLineEdit::Normal,
            QString::fromStdString(defaultScenarioName()), &accepted, Qt::WindowFlags());
        if (!accepted) {
            return false; // nothing changes: the current scenario stays
        }
        if (isPlainFolderName(text)) {
            const std::string name = text.toStdString();
            QDir root(QString::fromLatin1(utility::CoreConfiguration::getScenarioPath().c_str()));
            if (root.exists(text)) {
                // The overwrite happens only when the user picks "Save As".
                pendingScenarioName = name;
                saveAsWarning.exec();
                pendingScenarioName.clear();
                return true;
            }
            if (root.mkdir(text)) {
                application->setScenarioName(name);
                saveScenario();
                return true;
            }
        }
        showInvalidName();
    }
}

bool QtApplication::writeScenarioFile(const std::string& path, const std::string& content)
{
    QSaveFile file(QString::fromStdString(path));
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Text) &&
                         file.write(content.data(), static_cast<qint64>(content.size())) ==
                             static_cast<qint64>(content.size()) &&
                         file.flush() && // commit() alone misses a short write of the buffered tail
                         file.commit();
    if (written) {
        return true;
    }
    const QString reason = file.errorString();
    logRecord(logging::ERROR, __LINE__, "Cannot write " + path + ": " + reason.toStdString());
    QMessageBox box(QMessageBox::Warning, "Save", "Cannot save the scenario file\n" +
                                                    QString::fromStdString(path) + "\n" + reason,
                    QMessageBox::Ok, mainWindow);
    box.exec();
    return false;
}

void QtApplication::saveScenario()
{
    application->storeScenarioState();
    scenarioNode->releaseChildren();

    weather::WeatherManager* weather = weather::WeatherManager::instance();
    weatherEntryNode = new xml_parser::XMLNode("weatherEntry", nullptr);
    float horizontal = 0.0f;
    float vertical = 0.0f;
    float direction = 0.0f;
    weather->getAirController()->getWind(horizontal, vertical, direction);
    weatherEntryNode->setAttribute("wind_direction", direction);
    weatherEntryNode->setAttribute("horizonal_wind_speed", horizontal);
    weatherEntryNode->setAttribute("vertical_wind_speed", vertical);
    weatherEntryNode->setAttribute("fog", weather->getPrecipitationController()->getFogPercentage());
    weatherEntryNode->setAttribute("temp", weather->getTemperatureController()->getTemperature());
    weatherEntryNode->setAttribute("precipitation_rate",
                                   weather->getPrecipitationController()->getPrecipitationRate());
    weatherEntryNode->setAttribute(
        "precipitation_percentage", weather->getPrecipitationController()->getPrecipitationPercentage());

    terrainEntryNode = new xml_parser::XMLNode("terrainEntry", nullptr);
    {
        osg::ref_ptr<terrain::TerrainManager> manager = terrain::TerrainManager::instance();
        terrainEntryNode->attributes["name"] = manager->getTerrainName();
    }
    xml_parser::XMLNode* soil = terrainEntryNode->addChild("soilProfile");
    soil->attributes["name"] = dt::DynamicTerrainManager::instance()
                                   ->getSoilAttributeMapManager()
                                   ->getCurrentSoilProfile()
                                   ->getName();

    scenarioNode->addChild(terrainEntryNode);
    scenarioNode->addChild(weatherEntryNode);
    // Every save names the scenario it belongs to.
    scenarioNode->attributes["name"] = application->getScenarioName();

    const std::string folder =
        utility::CoreConfiguration::getScenarioPath() + application->getScenarioName();
    std::ostringstream scenarioText;
    scenarioText << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    scenarioNode->asXML(scenarioText, 1);
    std::ostringstream agentsText;
    application->getAgentRoot()->getOrAddChild("PlacedModels")->createXml(agentsText);

    writeScenarioFile(folder + "/scenario.xml", scenarioText.str());
    writeScenarioFile(folder + "/agents.xml", agentsText.str());
    updateTitleBar();
}

void QtApplication::loadModels()
{
    const std::string path = utility::CoreConfiguration::getScenarioPath() +
                             application->getScenarioName() + "/agents.xml";
    std::ifstream stream(path, std::ios::in);
    if (!stream.is_open()) {
        logRecord(logging::ERROR, __LINE__, "Cannot open the placed models file " + path);
        return;
    }
    agent::AgentNode* models = agent::AgentNode::createFromXml(stream);
    if (!models) {
        return; // the agent library has logged why
    }
    application->getAgentRoot()->addChild(models);
}

} // namespace qtapplication
} // namespace tessar
