#pragma once

#include <osg/Vec3d>

#include <QObject>
#include <QPoint>
#include <QString>

#include <string>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QUndoStack;

namespace tessar {
namespace agent {
class AgentNode;
}
namespace application {
class Application;
}
namespace qtapplication {

// Editing the placed models of the open scenario: selecting one with the
// pointer (outlined in the scene, named in the status bar), moving it over
// the terrain, deleting it, and the undo stack of drops, deletes and moves
// behind the Edit menu. GUI thread only; window positions are pixels with
// the origin bottom-left, as the engine counts them.
class ModelEditor : public QObject {
    Q_OBJECT

public:
    // Puts the Edit menu into the menu bar after the menu given, and the
    // selection's name into the status bar. Qt parents own what is made.
    ModelEditor(application::Application* engine, QMenuBar* menuBar, QMenu* after, QStatusBar* statusBar);
    ~ModelEditor() override;

    QUndoStack* undoStack() const;
    QMenu* menu() const;
    QAction* undoAction() const;
    QAction* redoAction() const;
    QAction* deleteAction() const;
    // The actions of the Edit menu, which the menu bar's dispatch leaves alone.
    bool ownsAction(const QAction* action) const;

    agent::AgentNode* selected() const;
    void select(agent::AgentNode* record);
    // The text the status bar shows for the selection ("" when none).
    QString selectionText() const;

    // Pointer input on the view. A left press on a placed model selects it
    // and holds the camera until the release, elsewhere clears the selection;
    // dragging the selected model moves it over the terrain; the release
    // records the move as a command.
    void pointerPressed(Qt::MouseButton button, const QPoint& window);
    void pointerMoved(Qt::MouseButtons buttons, const QPoint& window);
    void pointerReleased(Qt::MouseButton button, const QPoint& window);
    // Delete, Ctrl+Z and Ctrl+Shift+Z; true when the key was an edit command.
    bool keyPressed(int key, Qt::KeyboardModifiers modifiers);

    // A new or opened scenario: no selection, nothing to undo.
    void clear();

public slots:
    void deleteSelected();
    void undo();
    void redo();

private:
    // A drop placed by the engine becomes an undoable command.
    void modelDropped(agent::AgentNode* record);
    // Drops the selection when its model left the scene.
    void followSelection();
    void showSelection();

    application::Application* engine;
    QUndoStack* stack;
    QMenu* editMenu;
    QAction* undo_;
    QAction* redo_;
    QAction* delete_;
    QLabel* selectionLabel;
    agent::AgentNode* current = nullptr;

    // A press on the selected model, and the move it may become.
    struct Drag {
        bool pressed = false;
        bool moving = false;
        QPoint start;
        std::string from;        // the recorded position at the press
        osg::Vec3d origin;       // the model's position at the press
        osg::Vec3d grab;         // model position minus the terrain point grabbed
        bool grabbed = false;    // the press had terrain under it
        osg::Vec3d shown;
    } drag;
};

} // namespace qtapplication
} // namespace tessar
