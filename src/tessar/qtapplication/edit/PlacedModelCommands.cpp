/*
 * Undo commands that act through the engine. A drop and a delete move a model between the scene
 * and a TakenModel held by the command: the drop's undo takes it and its redo restores it, while
 * the delete does the reverse. A move writes one of two stored position texts.
 */
#include <tessar/qtapplication/edit/PlacedModelCommands.h>

#include <tessar/agent/AgentNode.h>
#include <tessar/qtutils/Strings.h>

#include <QFileInfo>

#include <utility>

namespace tessar {
namespace qtapplication {

QString placedModelName(const agent::AgentNode* record)
{
    // The last path part of the record's "file" property, e.g. "models/tank.osgb" gives
    // "tank.osgb".
    return QFileInfo(qtutils::toQString(record->getProperty("file"))).fileName();
}

DropModelCommand::DropModelCommand(application::Application* engine, agent::AgentNode* record)
    : QUndoCommand(QString("Drop %1").arg(placedModelName(record))), engine(engine), record(record)
{
}

void DropModelCommand::undo()
{
    // The model is taken into `taken`, and `placed` is cleared so the next redo puts it back.
    taken = engine->takePlacedModel(record);
    placed = false;
}

void DropModelCommand::redo()
{
    if (placed) {
        return; // pushed once the drop stands in the scene
    }
    engine->restorePlacedModel(std::move(taken));
    placed = true;
}

DeleteModelCommand::DeleteModelCommand(application::Application* engine, agent::AgentNode* record)
    : QUndoCommand(QString("Delete %1").arg(placedModelName(record))), engine(engine), record(record)
{
}

void DeleteModelCommand::undo()
{
    // Hands back what redo took, so the same record and node return.
    engine->restorePlacedModel(std::move(taken));
}

void DeleteModelCommand::redo()
{
    // The first redo runs when the command is pushed, taking the model out at once.
    taken = engine->takePlacedModel(record);
}

MoveModelCommand::MoveModelCommand(application::Application* engine, agent::AgentNode* record,
                                   std::string from, std::string to)
    : QUndoCommand(QString("Move %1").arg(placedModelName(record))),
      engine(engine),
      record(record),
      from(std::move(from)),
      to(std::move(to))
{
}

void MoveModelCommand::undo()
{
    engine->setPlacedModelPosition(record, from);
}

void MoveModelCommand::redo()
{
    engine->setPlacedModelPosition(record, to);
}

} // namespace qtapplication
} // namespace tessar
