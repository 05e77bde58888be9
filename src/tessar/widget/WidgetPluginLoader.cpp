/*
 * Turns the layout's plugins section into group lists and a list of file names without duplicates,
 * then loads each listed file as a Qt plug-in from one folder. loadPlugins always starts with
 * unloadPlugins, then rereads the layout file when one is set; otherwise it uses what readLayout
 * last stored. A file is rejected at the first check it fails (name, metadata IID, instantiation,
 * interface), with one error record. The loads that succeed fill loaded, which getPlugins and
 * getPluginByFileName read.
 */
#include <tessar/widget/WidgetPluginLoader.h>
#include <tessar/qtutils/Strings.h>

#include <tessar/logging/Logger.h>
#include <tessar/xml_parser/XMLNode.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <QJsonObject>
#include <QPluginLoader>

#include <algorithm>
#include <fstream>

namespace tessar {
namespace widget {

namespace {

// Each record carries the component "widget" and this file's tag; callers pass __LINE__ so the
// record points at the line that reported it.
void logRecord(logging::_Level level, int line, const std::string& message)
{
    logging::Logger::instance()->write("widget", level, "src/tessar/widget/WidgetPluginLoader", line,
                                        message);
}

} // namespace

WidgetPluginLoader::WidgetPluginLoader() = default;

WidgetPluginLoader::~WidgetPluginLoader()
{
    unloadPlugins();
}

void WidgetPluginLoader::setLayoutFile(const std::string& path)
{
    layoutFile = path;
}

const std::string& WidgetPluginLoader::getLayoutFile() const
{
    return layoutFile;
}

void WidgetPluginLoader::unloadPlugins()
{
    // The plug-ins' widgets may live on in docks of the main window, so the
    // libraries stay loaded; only the root objects are released.
    for (QObject* instance : instances) {
        delete instance;
    }
    instances.clear();
    // This is cleared along with instances, because its pointers refer to the objects just
    // deleted.
    loaded.clear();
}

void WidgetPluginLoader::readLayout(const xml_parser::XMLNode* layoutRoot)
{
    // Both lists are cleared first, so a missing section or null root leaves no groups, and a
    // second call replaces the old lists instead of adding to them.
    pluginGroups.clear();
    layoutPluginFiles.clear();
    const xml_parser::XMLNode* plugins = layoutRoot ? layoutRoot->getChild("plugins", true) : nullptr;
    if (!plugins) {
        return;
    }
    for (int i = 0; i < plugins->getNumChildren(); ++i) {
        const xml_parser::XMLNode* group = plugins->getChild(i);
        // Groups with the same name share one entry, and the later group's files are appended to
        // it.
        std::vector<std::string>& files = pluginGroups[group->getAttributeValue("name")];
        for (int j = 0; j < group->getNumChildren(); ++j) {
            const std::string& file = group->getChild(j)->text;
            files.push_back(file);
            // Each name is kept once, at its first position: groups a [x, y] and b [y, z] give x,
            // y, z, while pluginGroups keeps y in both.
            if (std::find(layoutPluginFiles.begin(), layoutPluginFiles.end(), file) ==
                layoutPluginFiles.end()) {
                layoutPluginFiles.push_back(file);
            }
        }
    }
}

void WidgetPluginLoader::loadPlugins(const std::string& pluginPath)
{
    unloadPlugins();
    if (!layoutFile.empty()) {
        std::ifstream stream(layoutFile.c_str());
        xml_parser::XMLNodeCreator reader;
        reader.setSourceName(layoutFile);
        reader.parse(stream); // a bad file is logged by the reader; what was read is used
        readLayout(reader.getRoot());
    }

    for (const std::string& file : layoutPluginFiles) {
        // A layout names files inside the plug-in folder, never a path elsewhere.
        if (file.empty() || file.find('/') != std::string::npos ||
            file.find('\\') != std::string::npos || file == "." || file == "..") {
            logRecord(logging::ERROR, __LINE__,
                      "GUI plug-in \"" + file + "\" skipped: not a file name in " + pluginPath);
            continue;
        }
        // pluginPath is joined to the file name directly, so it must end with a separator.
        const QString path = qtutils::toQString(pluginPath + file);
        QPluginLoader loader(path);
        // metaData() reads the plug-in's embedded metadata without loading the library.
        const QString iid = loader.metaData().value("IID").toString();
        if (iid.isEmpty()) {
            // Rejected on its metadata alone: the library is never loaded.
            logRecord(logging::ERROR, __LINE__,
                      "GUI plug-in " + qtutils::toStdString(path) + " skipped: " +
                          qtutils::toStdString(loader.errorString()));
            continue;
        }
        if (iid != TessarWidgetPlugin_iid) {
            logRecord(logging::ERROR, __LINE__,
                      "GUI plug-in " + qtutils::toStdString(path) + " skipped: it implements " +
                          qtutils::toStdString(iid) + ", not " + TessarWidgetPlugin_iid);
            continue;
        }
        QObject* instance = loader.instance();
        if (!instance) {
            logRecord(logging::ERROR, __LINE__,
                      "GUI plug-in " + qtutils::toStdString(path) + " skipped: " +
                          qtutils::toStdString(loader.errorString()));
            continue;
        }
        auto* plugin = qobject_cast<plugin::WidgetPlugin*>(instance);
        if (!plugin) {
            logRecord(logging::ERROR, __LINE__,
                      "GUI plug-in " + qtutils::toStdString(path) +
                          " skipped: its object does not implement the widget plug-in interface");
            continue;
        }
        loaded.emplace_back(file, plugin);
        // Two names that resolve to the same library, such as with and without the platform
        // prefix, get the same root object from Qt. It is therefore recorded once and deleted
        // once, while loaded gets an entry for each name.
        if (std::find(instances.begin(), instances.end(), instance) == instances.end()) {
            instances.push_back(instance);
        }
        logRecord(logging::INFO, __LINE__,
                  "GUI plug-in " + qtutils::toStdString(plugin->getName()) + " loaded from " + qtutils::toStdString(path));
    }
}

std::vector<plugin::WidgetPlugin*> WidgetPluginLoader::getPlugins()
{
    std::vector<plugin::WidgetPlugin*> plugins;
    for (const auto& entry : loaded) {
        plugins.push_back(entry.second);
    }
    return plugins;
}

plugin::WidgetPlugin* WidgetPluginLoader::getPluginByFileName(const std::string& fileName)
{
    for (const auto& entry : loaded) {
        // Matches the name exactly as the layout wrote it, not the resolved library path; the
        // first match wins.
        if (entry.first == fileName) {
            return entry.second;
        }
    }
    return nullptr;
}

} // namespace widget
} // namespace tessar
