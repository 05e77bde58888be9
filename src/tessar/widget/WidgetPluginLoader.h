#pragma once

#include <tessar/widget/WidgetPlugin.h>

#include <QObject>

#include <map>
#include <string>
#include <vector>

namespace tessar {
namespace xml_parser {
class XMLNode;
}
namespace widget {

// Loads the GUI plug-ins that the GUI layout file names and knows how the
// layout groups them. The layout's "plugins" section declares the groups:
//   <plugins>
//     <group name="environment"><plugin>weather_panel</plugin></group>
//   </plugins>
// A plug-in is a Qt plug-in library implementing WidgetPlugin; its file name
// may leave out the platform's prefix and suffix ("weather_panel" finds
// libweather_panel.so). A file that is no such plug-in is skipped with one
// log record naming the loader's reason.
class WidgetPluginLoader {
public:
    WidgetPluginLoader();
    virtual ~WidgetPluginLoader();

    // Takes the groups from the "plugins" section of a parsed layout.
    void readLayout(const xml_parser::XMLNode* layoutRoot);
    // A layout file for loadPlugins to read the groups from itself.
    void setLayoutFile(const std::string& path);
    const std::string& getLayoutFile() const;

    // Loads each plug-in file the layout names from that folder, in layout
    // order (reading the layout file first when one is set). Loading again
    // starts over.
    virtual void loadPlugins(const std::string& pluginPath);
    virtual std::vector<plugin::WidgetPlugin*> getPlugins();
    // The plug-in loaded from that file name, or null.
    plugin::WidgetPlugin* getPluginByFileName(const std::string& fileName);

    // Group name -> plug-in file names, in layout order.
    std::map<std::string, std::vector<std::string>> pluginGroups;
    // Every plug-in file the layout names.
    std::vector<std::string> layoutPluginFiles;

protected:
    void unloadPlugins();

    std::string layoutFile;
    // File name -> plug-in, in load order; the instances belong to Qt's
    // plug-in loaders, which keep them until the library is unloaded.
    std::vector<std::pair<std::string, plugin::WidgetPlugin*>> loaded;
    std::vector<QObject*> instances;
};

} // namespace widget
} // namespace tessar
