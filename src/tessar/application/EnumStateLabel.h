#pragma once

#include <tessar/application/TextLabel.h>

#include <osg/Vec4f>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A HUD label that cycles through named states; it displays the current
// state's name until someone replaces the text.
class EnumStateLabel {
public:
    class EnumState {
    public:
        EnumState(const std::string& name, bool active);
        std::string name;
        bool active;
    };

    using ChangeHandler = std::function<void(const EnumStateLabel&)>;

    EnumStateLabel(const std::vector<EnumState>& states, const osg::Vec4f& colour);
    virtual ~EnumStateLabel();

    // Moves to the next state (after the last comes the first), shows its name
    // and runs the change handler. False when there is nothing to cycle to.
    bool changeState();
    // Selects a state directly; false for an index out of range.
    bool setStateIndex(std::size_t index);

    std::size_t getStateIndex() const;
    const EnumState& getState() const;
    const std::vector<EnumState>& getStates() const;
    const osg::Vec4f& getColour() const;

    tessar::application::hud::TextLabel& getTextLabel();
    const tessar::application::hud::TextLabel& getTextLabel() const;

    // Runs after every state change, with the label in its new state.
    void setChangeHandler(ChangeHandler handler);

private:
    std::vector<EnumState> states;
    std::size_t current;
    osg::Vec4f colour;
    tessar::application::hud::TextLabel textLabel;
    ChangeHandler changeHandler;
};
