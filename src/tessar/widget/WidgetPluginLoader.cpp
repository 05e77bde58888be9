#include <tessar/widget/WidgetPluginLoader.h>

namespace tessar {
namespace widget {

WidgetPluginLoader::WidgetPluginLoader() = default;

WidgetPluginLoader::~WidgetPluginLoader() = default;

void WidgetPluginLoader::loadPlugins(const std::string&)
{
    // No plug-in format is read yet: the loader stays empty.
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
        if (entry.first == fileName) {
            return entry.second;
        }
    }
    return nullptr;
}

} // namespace widget
} // namespace tessar
