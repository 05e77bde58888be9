/*
 * Saves and restores the main window's geometry, its toolbar and dock layout, and the names of its
 * open plug-in docks in the user's native settings. restore checks the stored values for
 * completeness and for docks that no plug-in offers, and opens the saved docks before applying the
 * layout. It undoes both on any failure, then pulls a window lying off every screen back onto one.
 * An event filter on the window records whether the window was ever shown and saves when the
 * program hides it. Unreadable or foreign settings files are deleted so that the next save
 * replaces them.
 */
#include <tessar/qtapplication/Workspace.h>

#include <tessar/qtapplication/LogBridge.h>

#include <tessar/qtutils/Strings.h>

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <limits>
#include <memory>

namespace tessar {
namespace qtapplication {

namespace {

// All three keys sit in the "mainWindow" group, which forget removes in one call.
const char* const geometryKey = "mainWindow/geometry";
const char* const stateKey = "mainWindow/state";
const char* const openDocksKey = "mainWindow/openPluginDocks";
// Bumped when the toolbars or docks the program makes change in a way an
// older arrangement would no longer fit.
const int stateVersion = 1;

std::unique_ptr<QSettings> openSettings()
{
    // Each call opens a fresh object, so reads see the file's current content.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Tessar LLC"), QStringLiteral("Kestrin Testbed"));
}

void ignoreSaved(const QString& why)
{
    // The warning names the settings file and the reason, and says that the default arrangement is
    // kept.
    logRecord(logging::WARN, __LINE__,
              qtutils::toStdString("The saved window arrangement in " + Workspace::settingsFile() + " " + why +
                                   "; starting from the default arrangement"));
}

// A file that is not settings at all would be read, reported and kept
// forever: it goes, and the next save writes a sound one.
void discardUnreadable(QSettings& settings)
{
    ignoreSaved("cannot be read");
    // Removing the file lets the next save write a fresh one instead of reporting the same file at
    // every start.
    QFile::remove(settings.fileName());
}

// How much of the window's top edge (where the title bar is) a screen shows.
int titleVisibleOn(const QRect& window, const QRect& screen)
{
    // The top strip is at most 32 pixels high; a window shorter than that counts whole.
    const QRect title(window.left(), window.top(), window.width(), std::min(window.height(), 32));
    const QRect shown = title.intersected(screen);
    // Example: an 800 pixel wide window whose left edge is at -790, over a screen starting at x 0,
    // shows a 10 by 32 strip, so this returns 320.
    return shown.isEmpty() ? 0 : shown.width() * shown.height();
}

} // namespace

Workspace::Workspace(QMainWindow* window, PluginDocksSource pluginDocks)
    : QObject(window),
      window(window),
      pluginDocks(std::move(pluginDocks))
{
    window->installEventFilter(this);
    // A window already visible when the filter is installed has missed its Show event, so it
    // counts as shown now.
    everShown = window->isVisible();
}

QString Workspace::settingsFile()
{
    return openSettings()->fileName();
}

bool Workspace::restore()
{
    // Without a source there are no plug-in docks, so any saved open dock name fails the check
    // below.
    const PluginDocks docks = pluginDocks ? pluginDocks() : PluginDocks();
    std::unique_ptr<QSettings> settings = openSettings();
    // Any status other than NoError, such as a file that cannot be parsed, deletes the file.
    if (settings->status() != QSettings::NoError) {
        discardUnreadable(*settings);
        return false;
    }
    const bool hasGeometry = settings->contains(geometryKey);
    const bool hasState = settings->contains(stateKey);
    if (!hasGeometry && !hasState) {
        // Nothing saved yet; but this program writes nothing else there, so a
        // file with content and without the arrangement is not one it wrote.
        if (QFileInfo(settings->fileName()).size() > 0) {
            // Only a non-empty file is removed; a missing or empty one just means a first start.
            discardUnreadable(*settings);
        }
        return false;
    }
    // One key without the other is only reported; the file is kept, and the next save overwrites
    // both keys.
    if (!hasGeometry || !hasState) {
        ignoreSaved("is incomplete");
        return false;
    }
    const QByteArray geometry = settings->value(geometryKey).toByteArray();
    const QByteArray state = settings->value(stateKey).toByteArray();
    const QStringList open = settings->value(openDocksKey).toStringList();
    for (const QString& name : open) {
        // A saved name with no action rejects the whole arrangement before anything on the window
        // changes.
        if (!docks.value(name)) {
            ignoreSaved("names the plug-in dock \"" + name + "\", which no plug-in offers now");
            return false;
        }
    }

    // Docks are laid out only when they exist: open the saved ones first, and
    // take everything back when the saved layout turns out unreadable.
    const QByteArray defaultState = window->saveState(stateVersion);
    QList<QAction*> opened;
    for (const QString& name : open) {
        QAction* action = docks.value(name);
        // Docks already open are left alone and are not recorded, so undo closes only the docks
        // this call opened.
        if (!action->isChecked()) {
            action->trigger();
            opened.append(action);
        }
    }
    auto undo = [this, &opened, &defaultState]() {
        for (QAction* action : opened) {
            // Triggering toggles the action, so only still-checked actions are triggered;
            // otherwise a dock would reopen.
            if (action->isChecked()) {
                action->trigger();
            }
        }
        window->restoreState(defaultState, stateVersion);
    };
    // restoreState also returns false for a version other than stateVersion, so an arrangement
    // saved under another layout version is rejected here.
    if (!window->restoreState(state, stateVersion)) {
        undo();
        ignoreSaved("has an unreadable toolbar and dock layout");
        return false;
    }
    // Taken after the layout is restored but before the geometry, so a failed restoreGeometry can
    // put the window back where it was.
    const QRect defaultGeometry = window->geometry();
    if (!window->restoreGeometry(geometry)) {
        undo();
        window->setGeometry(defaultGeometry);
        ignoreSaved("has an unreadable window geometry");
        return false;
    }
    keepOnScreen();
    return true;
}

void Workspace::save()
{
    const PluginDocks docks = pluginDocks ? pluginDocks() : PluginDocks();
    QStringList open;
    for (auto dock = docks.constBegin(); dock != docks.constEnd(); ++dock) {
        // Null actions and unchecked docks are skipped, so only open docks are saved, under their
        // keys.
        if (dock.value() && dock.value()->isChecked()) {
            open << dock.key();
        }
    }
    std::unique_ptr<QSettings> settings = openSettings();
    settings->setValue(geometryKey, window->saveGeometry());
    settings->setValue(stateKey, window->saveState(stateVersion));
    settings->setValue(openDocksKey, open);
    settings->sync();
    // Only an access error is logged.
    if (settings->status() == QSettings::AccessError) {
        logRecord(logging::WARN, __LINE__,
                  qtutils::toStdString("Cannot save the window arrangement in " + settings->fileName()));
    }
}

void Workspace::saveIfShown()
{
    if (everShown) {
        save();
    }
}

void Workspace::forget()
{
    std::unique_ptr<QSettings> settings = openSettings();
    // Removing the group drops geometry, layout and open docks together, so the next restore finds
    // nothing.
    settings->remove(QStringLiteral("mainWindow"));
    settings->sync();
}

bool Workspace::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window) {
        if (event->type() == QEvent::Show) {
            everShown = true;
        } else if (event->type() == QEvent::Hide && !event->spontaneous() && everShown) {
            save(); // the program leaves the main window (K, closing)
        }
    }
    return QObject::eventFilter(watched, event);
}

void Workspace::keepOnScreen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        return;
    }
    // A maximised or full-screen window is judged by its normal geometry, the place it returns to.
    const QRect placed = window->isMaximized() || window->isFullScreen() ? window->normalGeometry()
                                                                          : window->geometry();
    QScreen* nearest = screens.first();
    int nearestDistance = std::numeric_limits<int>::max();
    for (QScreen* screen : screens) {
        const QRect available = screen->availableGeometry();
        // One screen showing at least a 64 by 16 area of the title strip is enough (less for
        // smaller windows). In the example above, 320 is below 64*16 = 1024, so the window is
        // moved.
        if (titleVisibleOn(placed, available) >= std::min(placed.width(), 64) * std::min(placed.height(), 16)) {
            return;
        }
        const QPoint offset = available.center() - placed.center();
        // Otherwise the screen whose centre is nearest by Manhattan distance is picked; on a tie
        // the earlier screen is kept.
        if (offset.manhattanLength() < nearestDistance) {
            nearestDistance = offset.manhattanLength();
            nearest = screen;
        }
    }
    const QRect available = nearest->availableGeometry();
    QRect moved = placed;
    // Shrinking first keeps the clamp range non-empty.
    moved.setSize(placed.size().boundedTo(available.size()));
    // On a 1920 pixel wide screen starting at 0, an 800 pixel window may start at 1120 at most, so
    // its right edge stays on screen.
    moved.moveLeft(std::clamp(placed.left(), available.left(), available.right() - moved.width() + 1));
    moved.moveTop(std::clamp(placed.top(), available.top(), available.bottom() - moved.height() + 1));
    logRecord(logging::NOTICE, __LINE__, "The saved window position lies off every screen; the window is moved onto one");
    if (window->isMaximized() || window->isFullScreen()) {
        // The normal geometry comes back when the window leaves that state.
        const Qt::WindowStates states = window->windowState();
        // Dropping the state first makes setGeometry apply to the normal geometry; the old state
        // is then set again.
        window->setWindowState(Qt::WindowNoState);
        window->setGeometry(moved);
        window->setWindowState(states);
    } else {
        window->setGeometry(moved);
    }
}

} // namespace qtapplication
} // namespace tessar
