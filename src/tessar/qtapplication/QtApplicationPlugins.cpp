/*
 * Builds the plug-in part of the main window from a layout XML file under the configured root's
 * plugins folder, and shows or hides each plug-in's widget in a dock. populateGUIPlugins reads the
 * layout, loads the plug-ins and fills the named toolbars first, then the named menu bars through
 * createMenu. pluginAction reuses an action by object name, so a plug-in placed on a toolbar
 * shares that one checkable action with its menu entries. on_toolbar_action_triggered finds the
 * plug-in by the action's text and docks its widget on the right the first time it is checked.
 */
#include <tessar/qtapplication/QtApplication.h>

#include <tessar/qtapplication/LogBridge.h>

#include <tessar/application/Application.h>
#include <tessar/logging/Logger.h>
#include <tessar/qtutils/Strings.h>
#include <tessar/utils/CoreConfiguration.h>
#include <tessar/xml_parser/XMLNode.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

namespace tessar {
namespace qtapplication {

using widget::plugin::WidgetPlugin;

// The last dock of the main window that lies in the wanted area, or null.
QDockWidget* findDockWidgetInArea(QMainWindow* mainWindow, Qt::DockWidgetArea area)
{
    // Each match overwrites found, so the last one in findChildren order wins.
    QDockWidget* found = nullptr;
    const QList<QDockWidget*> docks = mainWindow->findChildren<QDockWidget*>();
    for (QDockWidget* dock : docks) {
        // A dock counts when its area has every bit of the wanted mask.
        if ((mainWindow->dockWidgetArea(dock) & area) == area) {
            found = dock;
        }
    }
    return found;
}

namespace {

// The plug-in's action: the one a toolbar already made, or a new one.
QAction* pluginAction(QMainWindow* mainWindow, WidgetPlugin* plugin, QObject* parent)
{
    // The search covers the main window's whole tree, so an action a toolbar made is found again.
    // Actions parented to the parentless layout menus are not found.
    QAction* action = mainWindow->findChild<QAction*>(plugin->getName());
    if (action) {
        return action;
    }
    // initialize runs only on the path that makes a new action.
    plugin->initialize();
    action = new QAction(plugin->getIcon(), plugin->getName(), parent);
    // Checkable, because on_toolbar_action_triggered shows the dock when the action is checked and
    // hides it when it is not.
    action->setCheckable(true);
    // The object name is the plug-in name, which is what the findChild above looks for.
    action->setObjectName(plugin->getName());
    return action;
}

// A layout that parsed but lacks a "toolbars" or "menubars" section places
// nothing there; one record points at the closing root tag, where it belongs.
void reportMissingSections(const std::string& path, const xml_parser::XMLNode* root)
{
    std::string missing;
    for (const char* section : {"toolbars", "menubars"}) {
        if (!root->getChild(section, true)) {
            // With both sections missing, missing reads "toolbars" and "menubars", each in double
            // quotes.
            missing += (missing.empty() ? "\"" : " and \"") + std::string(section) + "\"";
        }
    }
    if (missing.empty()) {
        return;
    }
    // The file is read again only to count lines. A file that cannot be opened gives empty text,
    // both searches fail, stop is the end and the line is 1.
    std::ifstream file(path.c_str());
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::size_t end = text.rfind("</" + root->name);
    if (end == std::string::npos) {
        end = text.rfind("/>"); // an empty root element
    }
    const auto stop = end == std::string::npos ? text.end() : text.begin() + static_cast<long>(end);
    const long line = 1 + std::count(text.begin(), stop, '\n');
    logRecord(logging::WARN, __LINE__,
              "GUI layout " + path + ", line " + std::to_string(line) + ": no " + missing +
                  " section; the layout places no plug-in there");
}

} // namespace

void QtApplication::populateGUIPlugins(const std::string& layoutFile)
{
    const std::string path = utility::CoreConfiguration::getRootPath() + "/plugins/" + layoutFile;
    std::ifstream stream(path.c_str());
    xml_parser::XMLNodeCreator reader;
    reader.setSourceName(path);
    // A bad file is logged by the reader; what was read is used.
    const bool parsed = reader.parse(stream) == 0;
    xml_parser::XMLNode* root = reader.getRoot();

    pluginLoader.readLayout(root); // the groups come from the same file
    pluginLoader.loadPlugins(application->getPluginPath());

    // A mismatch is only logged. Placement goes on, and plug-ins that did not load are skipped by
    // the null checks below.
    if (pluginLoader.layoutPluginFiles.size() != pluginLoader.getPlugins().size()) {
        logging::Logger* logger = logging::Logger::instance();
        if (logger->isEnabled(qtApplicationCategory(), logging::ERROR)) {
            std::ostringstream message;
            message << "The number of loaded GUI plugins does not math the number of plugins "
                       "specified in the GUI layout file. "
                    << "The GUI might display incorrectly.";
            logger->log(qtApplicationCategory(), logging::ERROR,
                        "src/tessar/qtapplication/QtApplication", 923, message.str());
        }
    }

    // Missing sections are reported only for a file that parsed, since a broken file can lack them
    // for that reason alone.
    if (parsed) {
        reportMissingSections(path, root);
    }

    // Toolbars are filled before menus so that the menus' pluginAction calls reuse the toolbar
    // actions, which live under the main window.
    if (xml_parser::XMLNode* toolbars = root->getChild("toolbars", true)) {
        for (int i = 0; i < toolbars->getNumChildren(); ++i) {
            xml_parser::XMLNode* entry = toolbars->getChild(i);
            const std::string name = entry->getAttributeValue("name");
            QToolBar* toolbar = mainWindow->findChild<QToolBar*>(qtutils::toQString(name));
            // An unknown toolbar name is reported on standard output and skipped.
            if (!toolbar) {
                std::cout << "Toolbar " << name << " was not found" << std::endl;
                continue;
            }
            for (int j = 0; j < entry->getNumChildren(); ++j) {
                // Each child's text names a group, and unknown groups are skipped.
                const auto group = pluginLoader.pluginGroups.find(entry->getChild(j)->text);
                if (group == pluginLoader.pluginGroups.end()) {
                    continue;
                }
                // A separator goes in only between groups. The first non-empty group on an empty
                // toolbar gets none.
                if (!toolbar->actions().isEmpty() && !group->second.empty()) {
                    toolbar->addSeparator();
                }
                for (const std::string& fileName : group->second) {
                    WidgetPlugin* plugin = pluginLoader.getPluginByFileName(fileName);
                    if (!plugin) {
                        continue;
                    }
                    toolbar->addAction(pluginAction(mainWindow, plugin, toolbar));
                }
            }
        }
    }

    if (xml_parser::XMLNode* menubars = root->getChild("menubars", true)) {
        for (int i = 0; i < menubars->getNumChildren(); ++i) {
            xml_parser::XMLNode* entry = menubars->getChild(i);
            const std::string name = entry->getAttributeValue("name");
            QMenuBar* menubar = mainWindow->findChild<QMenuBar*>(qtutils::toQString(name));
            if (!menubar) {
                std::cout << "Menubar " << name << " was not found." << std::endl;
                continue;
            }
            for (int j = 0; j < entry->getNumChildren(); ++j) {
                // Each child of a menu bar entry becomes one top-level menu.
                menubar->addMenu(createMenu(entry->getChild(j), pluginLoader.pluginGroups));
            }
        }
    }
}

QMenu* QtApplication::createMenu(xml_parser::XMLNode* menuNode,
                                 const std::map<std::string, std::vector<std::string>>& groups)
{
    // Layout menus stand outside the main window's children, so a plug-in
    // action made in one menu is not found again by another; the application
    // deletes them.
    auto newMenu = [this](const xml_parser::XMLNode* node) {
        auto* menu = new QMenu(nullptr);
        layoutMenus.append(menu);
        const std::string title = node->getAttributeValue("name");
        menu->setTitle(qtutils::toQString(title));
        // A menu titled Help gets the About action before any plug-in action.
        if (title == "Help") {
            auto* about = new QAction("About", menu);
            about->setObjectName("menuActionAbout");
            menu->addAction(about);
        }
        return menu;
    };

    // Sub-menus are filled in document order from a stack of our own, so a
    // tree of any depth cannot exhaust the call stack.
    struct Open {
        xml_parser::XMLNode* node;
        QMenu* menu;
        // Index of the node's next child, which lets a parent resume after its sub-menu is done.
        int next; // the child to place next
    };
    QMenu* top = newMenu(menuNode);
    std::vector<Open> open{{menuNode, top, 0}};
    while (!open.empty()) {
        Open& current = open.back();
        // A node is popped once all its children are placed. Example: children A (group), B
        // (guiLocation holding group C) and D (group) are placed in the order A, C, D.
        if (current.next >= current.node->getNumChildren()) {
            open.pop_back();
            continue;
        }
        xml_parser::XMLNode* child = current.node->getChild(current.next++);
        // The menu is copied out before a push_back that may reallocate the vector and leave
        // current dangling.
        QMenu* menu = current.menu;
        if (child->name == "guiLocation") {
            QMenu* sub = newMenu(child);
            menu->addMenu(sub);
            open.push_back({child, sub, 0}); // current is not used after this
        } else if (child->name == "groupName") {
            const auto group = groups.find(child->text);
            if (group == groups.end()) {
                continue;
            }
            if (!menu->actions().isEmpty() && !group->second.empty()) {
                menu->addSeparator();
            }
            for (const std::string& fileName : group->second) {
                WidgetPlugin* plugin = pluginLoader.getPluginByFileName(fileName);
                if (!plugin) {
                    continue;
                }
                // A plug-in that is on no toolbar gets a new action parented to this menu, and
                // later menus will not find that action.
                menu->addAction(pluginAction(mainWindow, plugin, menu));
            }
        } else {
            std::cout << child->name << " is an invalid tag name." << std::endl;
        }
    }
    return top;
}

void QtApplication::on_toolbar_action_triggered(QAction* action)
{
    const std::vector<WidgetPlugin*> plugins = pluginLoader.getPlugins();
    WidgetPlugin* plugin = nullptr;
    for (WidgetPlugin* candidate : plugins) {
        // The first plug-in whose name equals the action's text is used, which matches the text
        // pluginAction gave the action.
        if (candidate->getName() == action->text()) {
            plugin = candidate;
            break;
        }
    }
    if (!plugin) {
        return;
    }
    QWidget* widget = plugin->getWidget();
    // The widget already has a dock if an earlier check put it in one. Otherwise the cast gives
    // null.
    auto* dock = qobject_cast<QDockWidget*>(widget->parentWidget());

    if (action->isChecked()) {
        if (dock) {
            // restoreDockWidget puts the dock back where a restored window state placed it, if
            // there is one. The dock is then shown on top.
            mainWindow->restoreDockWidget(dock);
            dock->setVisible(true);
            dock->show();
            dock->raise();
            return;
        }
        // The dock is movable and floatable but has no close button, so only unchecking the action
        // hides it.
        dock = new QDockWidget(mainWindow, Qt::WindowFlags());
        // The object name, the plug-in name plus "dock", is how a saved window state recognises
        // the dock.
        dock->setObjectName(plugin->getName() + "dock");
        dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        dock->setWidget(widget);
        dock->setWindowTitle(plugin->getName());
        // The neighbour is looked up before the new dock is added, so the dock cannot find itself.
        QDockWidget* neighbour = findDockWidgetInArea(mainWindow, Qt::RightDockWidgetArea);
        mainWindow->addDockWidget(Qt::RightDockWidgetArea, dock);
        if (neighbour) {
            // Right-hand docks stack as tabs, with the newest one raised. The first dock stands
            // alone.
            mainWindow->tabifyDockWidget(neighbour, dock);
            dock->show();
            dock->raise();
        }
    } else if (dock) {
        // Unchecking only hides the dock, and the widget stays in it for the next check.
        dock->setVisible(false);
    }
}

} // namespace qtapplication
} // namespace tessar
