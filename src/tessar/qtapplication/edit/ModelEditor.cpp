/*
 * Maintains the Edit menu, the selection and the undo stack for placed models. The constructor
 * builds undo, redo and delete actions on one QUndoStack, inserts the menu after a given one, adds
 * a hidden status-bar label and registers for the engine's drop notices. A left press selects
 * through the engine's pick, and the move and release that follow drive the `drag` state, which
 * becomes a MoveModelCommand when the model ends somewhere new. Delete and drop push their own
 * commands. Each stack index change re-checks that the selection still has a model in the scene.
 * Undo, redo and delete are all refused while a drag is moving.
 */
#include <tessar/qtapplication/edit/ModelEditor.h>

#include <tessar/agent/AgentNode.h>
#include <tessar/application/Application.h>
#include <tessar/qtapplication/edit/PlacedModelCommands.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QUndoStack>

namespace tessar {
namespace qtapplication {

namespace {

// A shortcut shown in the menu that fires only inside the menu: the view
// takes these keys itself, so that the engine still sees every key press.
void showShortcut(QAction* action, const QKeySequence& keys)
{
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WidgetShortcut);
}

} // namespace

ModelEditor::ModelEditor(application::Application* engine, QMenuBar* menuBar, QMenu* after,
                         QStatusBar* statusBar)
    : QObject(menuBar), engine(engine), stack(new QUndoStack(this))
{
    editMenu = new QMenu("&Edit", menuBar);
    editMenu->setObjectName("menuEdit");
    // Qt's undo action enables itself and retitles itself from the stack, showing "Undo" followed
    // by the next command's text.
    undo_ = stack->createUndoAction(editMenu, "Undo");
    undo_->setObjectName("editActionUndo");
    showShortcut(undo_, QKeySequence("Ctrl+Z"));
    redo_ = stack->createRedoAction(editMenu, "Redo");
    redo_->setObjectName("editActionRedo");
    showShortcut(redo_, QKeySequence("Ctrl+Shift+Z"));
    delete_ = new QAction("&Delete", editMenu);
    delete_->setObjectName("editActionDelete");
    showShortcut(delete_, QKeySequence(Qt::Key_Delete));
    // Stays disabled until showSelection sees a selection.
    delete_->setEnabled(false);
    connect(delete_, &QAction::triggered, this, &ModelEditor::deleteSelected);
    editMenu->addAction(undo_);
    editMenu->addAction(redo_);
    editMenu->addSeparator();
    editMenu->addAction(delete_);

    // The Edit menu goes right after `after`. With [File, View, Help] and `after` being File, `at`
    // is 0 and Edit lands before View. A null or unknown `after` gives -1, and a last `after` has
    // no follower; both give a null `before`, which appends.
    const QList<QAction*> menus = menuBar->actions();
    const int at = menus.indexOf(after ? after->menuAction() : nullptr);
    QAction* before = at >= 0 && at + 1 < menus.size() ? menus[at + 1] : nullptr;
    menuBar->insertMenu(before, editMenu);

    selectionLabel = new QLabel(statusBar);
    selectionLabel->setObjectName("selectionLabel");
    selectionLabel->hide();
    statusBar->addPermanentWidget(selectionLabel);

    // Every push, undo and redo changes the index, so the selection is re-checked after each one.
    connect(stack, &QUndoStack::indexChanged, this, &ModelEditor::followSelection);
    // The lambda holds `this`, which is why the destructor clears the listener.
    engine->setModelDroppedListener(
        [this](agent::AgentNode* record, const std::string&) { modelDropped(record); });
}

ModelEditor::~ModelEditor()
{
    // Clears the engine's link to this editor and removes the outline it asked for.
    engine->setModelDroppedListener(nullptr);
    engine->setHighlightedModel(nullptr);
}

QUndoStack* ModelEditor::undoStack() const
{
    return stack;
}

QMenu* ModelEditor::menu() const
{
    return editMenu;
}

QAction* ModelEditor::undoAction() const
{
    return undo_;
}

QAction* ModelEditor::redoAction() const
{
    return redo_;
}

QAction* ModelEditor::deleteAction() const
{
    return delete_;
}

bool ModelEditor::ownsAction(const QAction* action) const
{
    return action == undo_ || action == redo_ || action == delete_;
}

agent::AgentNode* ModelEditor::selected() const
{
    return current;
}

void ModelEditor::select(agent::AgentNode* record)
{
    // Only a record with a placed node in the scene can be selected; anything else clears the
    // selection.
    if (record && !engine->getPlacedModelNode(record)) {
        record = nullptr;
    }
    current = record;
    engine->setHighlightedModel(record);
    showSelection();
}

QString ModelEditor::selectionText() const
{
    return current ? QString("Selected: %1").arg(placedModelName(current)) : QString();
}

void ModelEditor::showSelection()
{
    selectionLabel->setText(selectionText());
    selectionLabel->setVisible(current != nullptr);
    delete_->setEnabled(current != nullptr);
}

void ModelEditor::pointerPressed(Qt::MouseButton button, const QPoint& window)
{
    if (button != Qt::LeftButton) {
        return;
    }
    // Each left press starts from an empty drag, so nothing from an earlier press carries over.
    drag = Drag();
    agent::AgentNode* hit = engine->pickPlacedModel(window.x(), window.y());
    select(hit);
    if (!current) {
        return;
    }
    // The camera is held only when the press hit a model; a miss leaves camera control alone.
    engine->holdCameraUntilRelease();
    drag.pressed = true;
    drag.start = window;
    drag.from = current->getProperty("position");
    if (!application::Application::parsePosition(drag.from, drag.origin)) {
        drag.pressed = false; // a record without a position stays where it is
        return;
    }
    osg::Vec3d ground;
    // The grab offset keeps the model at the same place relative to the pointer. With origin (100,
    // 50) and ground (98, 49), grab is (2, 1), and a later ground point (120, 60) puts the model
    // at (122, 61). Only x and y of the offset are used later.
    if (engine->terrainPointAt(window.x(), window.y(), ground)) {
        drag.grab = drag.origin - ground;
        drag.grabbed = true;
    }
    // `shown` starts at the origin, so a press that never moves compares equal at the release and
    // records nothing.
    drag.shown = drag.origin;
}

void ModelEditor::pointerMoved(Qt::MouseButtons buttons, const QPoint& window)
{
    if (!drag.pressed || !current || !(buttons & Qt::LeftButton)) {
        return;
    }
    // Small jitter is ignored until the pointer first travels the platform's drag distance. With a
    // distance of 10, an offset of (3, 4) has Manhattan length 7 and does nothing. After the first
    // larger move, `moving` stays true.
    if (!drag.moving && (window - drag.start).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    drag.moving = true;
    osg::Vec3d ground;
    if (!engine->terrainPointAt(window.x(), window.y(), ground)) {
        return; // off the terrain: the model waits at its last place
    }
    osg::Vec3d target = ground;
    if (drag.grabbed) {
        target.x() += drag.grab.x();
        target.y() += drag.grab.y();
    }
    double height = 0.0;
    // Without a terrain height at the target, the model keeps its last shown place.
    if (!engine->terrainHeightAt(target.x(), target.y(), height)) {
        return;
    }
    target.z() = height; // on the ground, as a drop stands
    drag.shown = target;
    // Only the shown place changes here. The recorded position is written by the MoveModelCommand
    // at release, whose redo runs when it is pushed.
    engine->showPlacedModelAt(current, target);
}

void ModelEditor::pointerReleased(Qt::MouseButton button, const QPoint&)
{
    if (button != Qt::LeftButton) {
        return;
    }
    // The drag is copied and then reset, so the editor is idle again on every path below.
    const Drag ended = drag;
    drag = Drag();
    // Nothing is recorded when the press never became a move, when the selection was lost, or when
    // the model came back exactly to its origin.
    if (!ended.pressed || !ended.moving || !current || ended.shown == ended.origin) {
        return;
    }
    // `from` keeps the position text read at the press, so undo restores exactly that text.
    stack->push(new MoveModelCommand(engine, current, ended.from,
                                     application::Application::positionText(ended.shown)));
}

// Delete and the Z chords are reported as handled even when nothing happens, so the view does not
// act on them too.
bool ModelEditor::keyPressed(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_Delete) {
        deleteSelected();
        return true;
    }
    if (key == Qt::Key_Z && (modifiers & Qt::ControlModifier)) {
        if (modifiers & Qt::ShiftModifier) {
            redo();
        } else {
            undo();
        }
        return true;
    }
    return false;
}

void ModelEditor::clear()
{
    drag = Drag();
    select(nullptr);
    stack->clear();
}

void ModelEditor::deleteSelected()
{
    // Refused during a drag, so a model being dragged is not taken out from under the move.
    if (!current || drag.moving) {
        return;
    }
    agent::AgentNode* record = current;
    // The selection is cleared before the push, because pushing runs the command's redo, which
    // takes the model out of the scene.
    select(nullptr);
    stack->push(new DeleteModelCommand(engine, record));
}

void ModelEditor::undo()
{
    // Refused during a drag, so the stack does not change under an unfinished move.
    if (!drag.moving) {
        stack->undo();
    }
}

void ModelEditor::redo()
{
    if (!drag.moving) {
        stack->redo();
    }
}

void ModelEditor::modelDropped(agent::AgentNode* record)
{
    // The engine has already placed the model, so the command's first redo, run by the push, does
    // nothing.
    stack->push(new DropModelCommand(engine, record));
}

void ModelEditor::followSelection()
{
    // An undone drop or a redone delete leaves the selected record without a scene node, so the
    // selection is cleared. Otherwise the outline is set again.
    if (current && !engine->getPlacedModelNode(current)) {
        select(nullptr);
    } else if (current) {
        engine->setHighlightedModel(current); // the outline follows an undone move
    }
}

} // namespace qtapplication
} // namespace tessar
