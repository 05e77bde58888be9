#pragma once

#include <tessar/application/Application.h>

#include <QUndoCommand>

#include <string>

namespace tessar {
namespace agent {
class AgentNode;
}
namespace qtapplication {

// The name a placed model goes by in the edit commands: its file's name.
QString placedModelName(const agent::AgentNode* record);

// A dropped model, placed already when the command is made: undo takes it
// out of the scene and the agent tree, redo puts the same model back.
class DropModelCommand : public QUndoCommand {
public:
    DropModelCommand(application::Application* engine, agent::AgentNode* record);
    void undo() override;
    void redo() override;

private:
    application::Application* engine;
    agent::AgentNode* record; // observed; owned by the agent tree or by taken
    application::TakenModel taken;
    bool placed = true;
};

// Deletes a placed model; undo puts the same record and node back where
// they stood.
class DeleteModelCommand : public QUndoCommand {
public:
    DeleteModelCommand(application::Application* engine, agent::AgentNode* record);
    void undo() override;
    void redo() override;

private:
    application::Application* engine;
    agent::AgentNode* record;
    application::TakenModel taken;
};

// Moves a placed model from one recorded position to another (the record's
// position texts, so undo writes back exactly what was there).
class MoveModelCommand : public QUndoCommand {
public:
    MoveModelCommand(application::Application* engine, agent::AgentNode* record, std::string from,
                     std::string to);
    void undo() override;
    void redo() override;

private:
    application::Application* engine;
    agent::AgentNode* record;
    std::string from;
    std::string to;
};

} // namespace qtapplication
} // namespace tessar
