// Tests of the GUI plug-ins on toolbars, menus and docks, and of the bridge
// from the logger and Qt's messages to the console. The shell starts with the
// shipped plug-ins and the default layout; later tests load the test plug-ins
// with layout files of their own.

#include "PluginsTest.h"

#include <tessar/application/Application.h>
#include <tessar/logging/Logger.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <iostream>
#include <sstream>

namespace pluginstest {

// A function-local static shared by every test object. main() fills in its pointers before the
// tests run.
Context& context()
{
    static Context instance;
    return instance;
}

QString layoutPath(const QString& fileName)
{
    return context().installation->path("plugins/" + fileName);
}

// Truncates any existing file. It returns true only if the file opened and all bytes were written.
bool writeLayout(const QString& fileName, const QByteArray& content)
{
    QFile file(layoutPath(fileName));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == qint64(content.size());
}

// The plugins element holds three groups of one test plug-in each, one empty group and one naming
// a plug-in that does not exist. The caller's sections follow it inside the layout element.
QByteArray layoutWithGroups(const QByteArray& sections)
{
    return QByteArray("<layout>\n"
                      "  <plugins>\n"
                      "    <group name=\"first\"><plugin>good_alpha</plugin></group>\n"
                      "    <group name=\"second\"><plugin>good_beta</plugin></group>\n"
                      "    <group name=\"third\"><plugin>good_gamma</plugin></group>\n"
                      "    <group name=\"empty\"/>\n"
                      "    <group name=\"ghosts\"><plugin>no_such_plugin</plugin></group>\n"
                      "  </plugins>\n") +
           sections + "\n</layout>\n";
}

// Redirects std::cout into a string while the shell populates its plug-ins, restores the previous
// buffer, and returns what was printed.
std::string populate(const QString& fileName)
{
    std::ostringstream out;
    std::streambuf* previous = std::cout.rdbuf(out.rdbuf());
    context().shell->populateGUIPlugins(fileName.toStdString());
    std::cout.rdbuf(previous);
    return out.str();
}

// Example: action A, a separator, then a submenu M holding B gives "A | M(B)". Submenus recurse
// through describeMenu.
QString describeActions(const QList<QAction*>& actions)
{
    QStringList entries;
    for (const QAction* action : actions) {
        if (action->isSeparator()) {
            entries << "|";
        } else if (action->menu()) {
            entries << describeMenu(action->menu());
        } else {
            entries << action->objectName();
        }
    }
    return entries.join(' ');
}

QString describeMenu(const QMenu* menu)
{
    return menu->title() + "(" + describeActions(menu->actions()) + ")";
}

// Menu bar entries without a menu are listed by their object name.
QStringList describeMenus(const QWidget* menuBar)
{
    QStringList menus;
    for (const QAction* action : menuBar->actions()) {
        menus << (action->menu() ? describeMenu(action->menu()) : action->objectName());
    }
    return menus;
}

// An empty category matches records of every category.
std::vector<Record> problems(const std::vector<Record>& records, const std::string& category)
{
    std::vector<Record> found;
    for (const Record& record : records) {
        if (record.level <= tessar::logging::WARN && (category.empty() || record.category == category)) {
            found.push_back(record);
        }
    }
    return found;
}

// Writes one line per record as "level [category] file:line message". The two-argument arg() fills
// %2 and %3 together.
QString recordsText(const std::vector<Record>& records)
{
    QStringList lines;
    for (const Record& record : records) {
        lines << QString("%1 [%2] %3:%4 %5")
                     .arg(record.level)
                     .arg(QString::fromStdString(record.category), QString::fromStdString(record.file))
                     .arg(record.line)
                     .arg(QString::fromStdString(record.message));
    }
    return lines.join('\n');
}

// Returns -1 when no plug-in came from that file. Otherwise it asks for the widget, which creates
// it if it does not exist yet.
int initializeCount(const std::string& fileName)
{
    tessar::widget::plugin::WidgetPlugin* plugin =
        context().shell->pluginLoader.getPluginByFileName(fileName);
    return plugin ? plugin->getWidget()->property("initializeCount").toInt() : -1;
}

bool clickToolbarAction(QToolBar* toolbar, QAction* action)
{
    // widgetForAction gives null when the action is not on this toolbar. The function then returns
    // false without clicking.
    auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
    // A button added to a shown toolbar appears with the next layout pass.
    if (!button || !QTest::qWaitFor([button]() { return button->isVisible(); })) {
        return false;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

} // namespace pluginstest

int main(int argc, char** argv)
{
    using namespace pluginstest;
    using tessar::application::Application;
    using tessar::logging::Logger;

    // Registered before the shell starts so its startup records are captured. It is removed only
    // after the shell has been destroyed.
    RecordingListener log;
    Logger::instance()->addListener(&log);
    Context& run = context();
    run.log = &log;

    shelltest::Installation installation;
    run.installation = &installation;
    // The default layout as installed beside the shipped plug-ins.
    if (!QFile::copy(QStringLiteral(SHIPPED_PLUGIN_DIR "/gui_layout.xml"),
                     installation.path("plugins/gui_layout.xml"))) {
        std::cerr << "tst_plugins: no default layout in " SHIPPED_PLUGIN_DIR << std::endl;
        return 2;
    }

    Application* engine = Application::instance();
    // The engine is configured before the shell is constructed, which reads these settings.
    engine->setScenarioGenMode(true);
    engine->setGuiLayoutFile("gui_layout.xml");
    engine->setPluginPath(SHIPPED_PLUGIN_DIR "/");

    int result = 0;
    {
        // The shell lives in its own scope so it is destroyed before the listener is removed.
        shelltest::TestShell shell(argc, argv);
        run.shell = &shell;
        // Room for the toolbars, the menu bar, the console and the plug-in docks.
        shell.initialize(argc, argv, 1100, 960);
        // A snapshot of the startup records that the shipped-plug-ins test checks later.
        run.startupRecords = log.records();
        // Installing a null handler returns the current one. Reinstalling it at once only reads
        // the handler and leaves it in place.
        run.startupHandler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(run.startupHandler);

        // The shipped test must come first, before the later tests load other layouts.
        const std::unique_ptr<QObject> tests[] = {makeShippedPluginsTest(), makeLayoutTest(),
                                                  makeDockTest(), makeLogBridgeTest()};
        for (const std::unique_ptr<QObject>& test : tests) {
            // ORs the exit codes so any failure makes the result non-zero, while every test still
            // runs.
            result |= QTest::qExec(test.get(), argc, argv);
        }
        // Cleared before the shell leaves scope so the context holds no dangling pointer.
        run.shell = nullptr;
    }
    Logger::instance()->removeListener(&log);
    return result;
}
