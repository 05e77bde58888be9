#pragma once

#include <tessar/widget/WidgetPlugin.h>

#include <map>
#include <string>
#include <vector>

namespace tessar {
namespace widget {

// Loads the GUI plug-ins of an installation and knows which plug-in files the
// GUI layout groups together.
class WidgetPluginLoader {
public:
    WidgetPluginLoader();
    virtual ~WidgetPluginLoader();

    virtual void loadPlugins(const std::string& pluginPath);
    virtual std::vector<plugin::WidgetPlugin*> getPlugins();
    // The plug-in loaded from that file name, or null.
    plugin::WidgetPlugin* getPluginByFileName(const std::string& fileName);

    // Group name -> plug-in file names, in layout order.
    std::map<std::string, std::vector<std::string>> pluginGroups;
    // Every plug-in file the layout names.
    std::vector<std::string> layoutPluginFiles;

protected:
    std::vector<std::pair<std::string, plugin::WidgetPlugin*>> loaded;
};

} // namespace widget
} // namespace tessar
