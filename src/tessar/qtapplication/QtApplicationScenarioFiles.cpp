#include <tessar/qtapplication/QtApplication.h>
#include <tessar/qtapplication/StatusFeedback.h>

#include <tessar/qtapplication/LogBridge.h>

#include <tessar/agent/AgentNode.h>
#include <tessar/application/Application.h>
#include <tessar/dt/DynamicTerrainManager.h>
#include <tessar/qtutils/Strings.h>
#include <tessar/terrain/TerrainManager.h>
#include <tessar/utils/CoreConfiguration.h>
#include <tessar/weather/WeatherManager.h>
#include <tessar/xml_parser/XMLNode.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <QCryptographicHash>
#include <QDir>
#include <QInputDialog>
#include <QMainWindow>
#include <QMessageBox>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tessar {
namespace qtapplication {

// A scenario is saved as a pair: scenario.xml and agents.xml. Both carry the
// same save marker, a processing instruction after the XML declaration that
// older readers skip: <?kestrin-save id="..."?>, the id a hash of the pair's
// content (so saving unchanged content writes the same bytes). A save writes
// both files as "<name>.saving" and flushes them to the disk before it renames
// either; a crash between the two renames leaves one renamed file and the
// other complete temporary file with the same marker, and the next open
// finishes the rename. Files without a marker (older saves) are read as they
// are; two files whose markers differ are from different saves.

namespace {

const char* const scenarioFileName = "scenario.xml";
const char* const agentsFileName = "agents.xml";
const char* const savingSuffix = ".saving";
const char* const markerStart = "<?kestrin-save id=\"";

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

// A scenario name must be one plain, visible folder name inside the scenario
// root: Open lists no hidden folder, so a name starting with a dot could never
// be opened again.
bool isValidScenarioName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith('.') && !name.contains('/') && !name.contains('\\');
}

void showInvalidName()
{
    QMessageBox box(nullptr);
    box.setText("Invalid scenario name!");
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle("Information");
    box.exec();
}

std::string reasonOf(int error)
{
    return std::strerror(error);
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::string withMarker(const std::string& document, const std::string& id)
{
    const std::string marker = markerStart + id + "\"?>\n";
    if (document.compare(0, 5, "<?xml") == 0) {
        const std::string::size_type lineEnd = document.find('\n');
        if (lineEnd != std::string::npos) {
            return document.substr(0, lineEnd + 1) + marker + document.substr(lineEnd + 1);
        }
    }
    return marker + document;
}

// Reads the file, or its first `limit` bytes; false with errno's reason
// (a folder in the file's place included).
bool readFile(const std::string& path, std::string& text, std::string& reason,
              std::size_t limit = std::string::npos)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = reasonOf(errno);
        return false;
    }
    char buffer[65536];
    while (text.size() < limit) {
        const ssize_t got = ::read(fd, buffer, std::min(sizeof(buffer), limit - text.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            reason = reasonOf(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

// The save marker near the start of the file; empty when it has none or
// cannot be read.
std::string markerOf(const std::string& path)
{
    std::string text;
    std::string reason;
    if (!readFile(path, text, reason, 512)) {
        return std::string();
    }
    const std::string::size_type start = text.find(markerStart);
    if (start == std::string::npos) {
        return std::string();
    }
    const std::string::size_type idStart = start + std::strlen(markerStart);
    const std::string::size_type idEnd = text.find('"', idStart);
    return idEnd == std::string::npos ? std::string() : text.substr(idStart, idEnd - idStart);
}

// Writes the whole text and flushes it to the disk; false with errno's reason.
bool writeDurably(const std::string& path, const std::string& content, std::string& reason)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = reasonOf(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            reason = written < 0 ? reasonOf(errno) : "nothing could be written";
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) {
        reason = reasonOf(errno);
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        reason = reasonOf(errno);
        return false;
    }
    return true;
}

// Makes the renames inside the folder durable.
void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Temporary files of a save that never finished: ours ("<file>.saving") and
// those of earlier versions ("<file>.XXXXXX", six letters or digits).
bool isSaveLeftover(const std::string& entry)
{
    for (const std::string file : {scenarioFileName, agentsFileName}) {
        const std::string prefix = file + ".";
        if (entry.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string suffix = entry.substr(prefix.size());
        if ("." + suffix == savingSuffix) {
            return true;
        }
        if (suffix.size() != 6) {
            return false;
        }
        for (char c : suffix) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
                return false;
            }
        }
        return true;
    }
    return false;
}

void removeSaveLeftovers(const std::string& folder)
{
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        return; // the writes below report a folder that is not there
    }
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing)) {
        if (isSaveLeftover(entry->d_name)) {
            leftovers.push_back(entry->d_name);
        }
    }
    ::closedir(listing);
    for (const std::string& leftover : leftovers) {
        const std::string path = folder + "/" + leftover;
        if (::unlink(path.c_str()) == 0) {
            logRecord(logging::NOTICE, __LINE__, "Removed " + path + ", left by a save that did not finish");
        }
    }
}

} // namespace

QString QtApplication::describeReadError(const QString& file, int line, const QString& reason)
{
    QString text = file;
    if (line > 0) {
        text += QString(", line %1").arg(line);
    }
    return text + ": " + reason;
}

void QtApplication::reportScenarioProblem(const QString& title, const QString& text)
{
    if (statusFeedback) {
        // One line: paragraphs joined, a heading's colon kept once.
        QString line = QString(text).replace(":\n\n", ": ").replace("\n\n", ": ").replace('\n', ' ');
        statusFeedback->showFailure(line);
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, mainWindow);
    box.exec();
}

bool QtApplication::createScenarioRoot(QString* problem)
{
    const std::string root = utility::CoreConfiguration::getScenarioPath();
    std::string folder = root;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back(); // "file/" would not say that the file is in the way
    }
    struct stat info;
    std::string reason;
    // The user's data folder is made on first use, with its parents; elsewhere
    // a missing parent is a mistake in the configured path.
    const std::string userData = utility::CoreConfiguration::getUserDataPath();
    const bool inUserData = root.compare(0, userData.size(), userData) == 0;
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return true;
        }
        reason = "it is a file, not a folder";
    } else if ((!inUserData || QDir().mkpath(qtutils::toQString(userData))) && ::mkdir(folder.c_str(), 0777) == 0) {
        logRecord(logging::NOTICE, __LINE__, "The scenario folder " + root + " was missing and has been created");
        return true;
    } else {
        reason = reasonOf(errno);
    }
    logRecord(logging::WARN, __LINE__, "Cannot create the scenario folder " + root + ": " + reason);
    if (problem) {
        *problem = "Cannot create the scenario folder\n" + qtutils::toQString(root) + "\n" +
                   qtutils::toQString(reason);
    }
    return false;
}

bool QtApplication::createAndSaveScenario()
{
    QString offered = qtutils::toQString(defaultScenarioName());
    for (;;) {
        bool accepted = false;
        const QString text = QInputDialog::getText(mainWindow, "Save As", "Scenario Name:", QLineEdit::Normal,
                                                   offered, &accepted, Qt::WindowFlags());
        if (!accepted) {
            return false; // nothing changes: the current scenario stays
        }
        if (!isValidScenarioName(text)) {
            showInvalidName();
            offered = qtutils::toQString(defaultScenarioName());
            continue;
        }
        const std::string name = qtutils::toStdString(text);
        QString problem;
        if (createScenarioRoot(&problem)) {
            const std::string folder = utility::CoreConfiguration::getScenarioPath() + name;
            if (exists(folder)) {
                // The overwrite happens only when the user picks "Save As".
                pendingScenarioName = name;
                saveAsWarning.exec();
                pendingScenarioName.clear();
                return true;
            }
            if (::mkdir(folder.c_str(), 0777) == 0) {
                application->setScenarioName(name);
                saveScenario();
                return true;
            }
            const std::string reason = reasonOf(errno);
            logRecord(logging::WARN, __LINE__, "Cannot create the scenario folder " + folder + ": " + reason);
            problem = "Cannot create the scenario folder\n" + qtutils::toQString(folder) + "\n" +
                      qtutils::toQString(reason);
        }
        // The name was fine; the folder could not be made. Say why, and offer
        // the typed name again for when the user has fixed it.
        reportScenarioProblem("Save As", problem);
        offered = text;
    }
}

bool QtApplication::confirmReplacingUnreadFiles()
{
    if (unreadScenarioName.empty() || unreadScenarioName != application->getScenarioName()) {
        return true;
    }
    QMessageBox box(QMessageBox::Warning, "Save",
                    "The files of the scenario " + qtutils::toQString(unreadScenarioName) +
                        " could not be read when it was opened:\n\n" + unreadScenarioProblems +
                        "\n\nSaving replaces them with the scenario as it is shown now. Save anyway?",
                    QMessageBox::Save | QMessageBox::Cancel, mainWindow);
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() == QMessageBox::Save) {
        return true;
    }
    logRecord(logging::NOTICE, __LINE__,
              "Not saved: the files of the scenario " + unreadScenarioName + " that could not be read stay");
    return false;
}

void QtApplication::saveScenario()
{
    if (!confirmReplacingUnreadFiles()) {
        return;
    }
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

    std::ostringstream scenarioText;
    scenarioText << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    scenarioNode->asXML(scenarioText, 1);
    std::ostringstream agentsText;
    application->getAgentRoot()->getOrAddChild("PlacedModels")->createXml(agentsText);

    QCryptographicHash hash(QCryptographicHash::Sha1);
    const std::string scenarioBody = scenarioText.str();
    const std::string agentsBody = agentsText.str();
    hash.addData(scenarioBody.data(), static_cast<int>(scenarioBody.size()));
    hash.addData("\0", 1);
    hash.addData(agentsBody.data(), static_cast<int>(agentsBody.size()));
    const std::string id = hash.result().toHex().left(16).toStdString();

    const std::string folder = utility::CoreConfiguration::getScenarioPath() + application->getScenarioName();
    const std::string files[2] = {folder + "/" + scenarioFileName, folder + "/" + agentsFileName};
    const std::string contents[2] = {withMarker(scenarioBody, id), withMarker(agentsBody, id)};
    removeSaveLeftovers(folder);

    // Both files are whole on the disk before either replaces its old self.
    bool written = true;
    for (int i = 0; i < 2; ++i) {
        std::string reason;
        if (!writeDurably(files[i] + savingSuffix, contents[i], reason)) {
            written = false;
            logRecord(logging::ERROR, __LINE__, "Cannot write " + files[i] + ": " + reason);
            reportScenarioProblem("Save", "Cannot save the scenario file\n" + qtutils::toQString(files[i]) +
                                              "\n" + qtutils::toQString(reason));
        }
    }
    if (written) {
        // agents.xml first: a crash between the renames leaves the complete
        // scenario.xml.saving beside the new agents.xml, and the next open
        // finishes the rename.
        for (int i : {1, 0}) {
            if (std::rename((files[i] + savingSuffix).c_str(), files[i].c_str()) != 0) {
                written = false;
                const std::string reason = reasonOf(errno);
                logRecord(logging::ERROR, __LINE__, "Cannot write " + files[i] + ": " + reason);
                reportScenarioProblem("Save", "Cannot save the scenario file\n" +
                                                  qtutils::toQString(files[i]) + "\n" + qtutils::toQString(reason));
                break;
            }
        }
        syncFolder(folder);
    } else {
        for (const std::string& file : files) {
            ::unlink((file + savingSuffix).c_str());
        }
    }
    if (written && unreadScenarioName == application->getScenarioName()) {
        unreadScenarioName.clear(); // its files are whole again
    }
    if (written && statusFeedback) {
        statusFeedback->showMessage("Scenario " + qtutils::toQString(application->getScenarioName()) + " saved");
    }
    updateTitleBar();
}

bool QtApplication::completeInterruptedSave(QString* problem)
{
    const std::string folder = utility::CoreConfiguration::getScenarioPath() + application->getScenarioName();
    const std::string files[2] = {folder + "/" + scenarioFileName, folder + "/" + agentsFileName};
    std::string markers[2] = {markerOf(files[0]), markerOf(files[1])};
    if (markers[0] == markers[1]) {
        return true; // one save, or both from before save markers
    }
    for (int i = 0; i < 2; ++i) {
        const std::string pending = files[i] + savingSuffix;
        const std::string& other = markers[1 - i];
        if (!other.empty() && exists(pending) && markerOf(pending) == other &&
            std::rename(pending.c_str(), files[i].c_str()) == 0) {
            syncFolder(folder);
            markers[i] = other;
            logRecord(logging::NOTICE, __LINE__, "Finished the interrupted save of " + files[i]);
        }
    }
    if (markers[0] == markers[1] || markers[0].empty() || markers[1].empty()) {
        // Whole again; or a file without a marker: missing, damaged (the
        // readers report it) or written by hand or by an older version.
        return true;
    }
    logRecord(logging::WARN, __LINE__,
              "The scenario files in " + folder + " are from different saves (a save was interrupted)");
    if (problem) {
        *problem = qtutils::toQString(files[0]) + " and " + qtutils::toQString(agentsFileName) +
                   ": the two files are from different saves (a save was interrupted)";
    }
    return false;
}

bool QtApplication::readPlacedModels(QString* problem)
{
    const std::string path = utility::CoreConfiguration::getScenarioPath() +
                             application->getScenarioName() + "/" + agentsFileName;
    auto fail = [problem, &path](int line, const std::string& reason) {
        if (problem) {
            *problem = describeReadError(qtutils::toQString(path), line, qtutils::toQString(reason));
        }
        return false;
    };
    std::string text;
    std::string reason;
    if (!readFile(path, text, reason)) {
        logRecord(logging::ERROR, __LINE__, "Cannot read the placed models file " + path + ": " + reason);
        return fail(0, reason);
    }
    // Read here, not by the agent library, for the line and reason of a
    // damage, which that library does not tell; the reader logs it. The tree
    // read is the one the records are built from: the file is parsed once.
    xml_parser::XMLNodeCreator reader;
    reader.setSourceName(path);
    std::istringstream document(text);
    if (reader.parse(document) != 0) {
        return fail(reader.getErrorLine(), reader.getErrorString());
    }
    agent::AgentNode* models = agent::AgentNode::createFromXml(*reader.getRoot(), path);
    if (!models) {
        return fail(0, "it does not hold placed models"); // the agent library has logged why
    }
    application->getAgentRoot()->addChild(models);
    return true;
}

void QtApplication::loadModels()
{
    readPlacedModels(nullptr);
}

} // namespace qtapplication
} // namespace tessar
