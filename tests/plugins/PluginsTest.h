#pragma once

#include "LogRecorder.h"

// Shared by the plug-in test objects: the one shell, the log records, layout
// files written into the installation's plug-in folder, and toolbars and
// menus drawn as short texts.

#include "ShellTest.h"

#include <tessar/logging/LogListener.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QObject;
class QToolBar;

namespace pluginstest {

using Record = shelltest::LogRecord;
using RecordingListener = shelltest::LogRecorder;

struct Context {
    shelltest::TestShell* shell = nullptr;
    shelltest::Installation* installation = nullptr;
    RecordingListener* log = nullptr;
    std::vector<Record> startupRecords;
    // The Qt message handler in place once initialize returned (the test
    // library puts its own in place while it runs the tests).
    QtMessageHandler startupHandler = nullptr;
};

Context& context();

// Full path of a layout file in the installation's plug-in folder.
QString layoutPath(const QString& fileName);
bool writeLayout(const QString& fileName, const QByteArray& content);
// A layout document: the test plug-ins' groups, then the given sections.
//   first: good_alpha   second: good_beta   third: good_gamma
//   empty: nothing      ghosts: a file that does not exist
QByteArray layoutWithGroups(const QByteArray& sections);
// Calls populateGUIPlugins with the file and returns what it wrote to standard output.
std::string populate(const QString& fileName);

// "Alpha | Beta Sub(Gamma)": object names in order, "|" for a separator,
// "Title(...)" for a sub-menu.
QString describeActions(const QList<QAction*>& actions);
QString describeMenu(const QMenu* menu);
// The menus of a menu bar, described.
QStringList describeMenus(const QWidget* menuBar);

// Records at WARN or worse, of one category or of all.
std::vector<Record> problems(const std::vector<Record>& records, const std::string& category = {});
QString recordsText(const std::vector<Record>& records);

// How often the plug-in loaded from that file ran initialize(); -1 when none is loaded.
int initializeCount(const std::string& fileName);

// Clicks the action's button on the toolbar, as the user does.
bool clickToolbarAction(QToolBar* toolbar, QAction* action);

std::unique_ptr<QObject> makeShippedPluginsTest();
std::unique_ptr<QObject> makeLayoutTest();
std::unique_ptr<QObject> makeDockTest();
std::unique_ptr<QObject> makeLogBridgeTest();

} // namespace pluginstest
