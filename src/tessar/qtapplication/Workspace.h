#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMainWindow;
class QSettings;

namespace tessar {
namespace qtapplication {

// The main window's arrangement kept across runs in the user's settings: size,
// position, maximised state, toolbars and docks, and which plug-in docks were
// open. Plug-in docks are made the first time their action is checked, so a
// restore checks those actions again before it lays the window out.
class Workspace : public QObject {
    Q_OBJECT

public:
    // The plug-in actions that open a dock, by the dock's object name.
    using PluginDocks = QMap<QString, QAction*>;
    // Asked at every restore and save, so it may change while the program runs.
    using PluginDocksSource = std::function<PluginDocks()>;

    // Saves whenever the window is hidden by the program (not minimised), so
    // the arrangement survives leaving the main window. The window is the parent.
    Workspace(QMainWindow* window, PluginDocksSource pluginDocks);

    // Lays the window out as saved. A saved arrangement that names a plug-in
    // dock no plug-in offers, or that cannot be read, is ignored with one log
    // record. A window that would lie off every screen is moved onto one.
    // False when nothing was restored.
    bool restore();
    // Writes the current arrangement.
    void save();
    // Writes it when the window has been shown in this run (the shell calls
    // it at shutdown); a window never shown has no arrangement of its own.
    void saveIfShown();
    // Forgets the saved arrangement (the next start uses the default one).
    static void forget();

    // The settings file: organisation "Tessar LLC", application "Kestrin
    // Testbed", in the user's configuration folder.
    static QString settingsFile();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Moves the window onto the nearest screen when no screen shows its title bar.
    void keepOnScreen();

    QMainWindow* window;
    PluginDocksSource pluginDocks;
    bool everShown = false;
};

} // namespace qtapplication
} // namespace tessar
