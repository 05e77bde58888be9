/*
 * Keeps a list of named states with one current, and moves through them by cycling or by index.
 * Each change updates the label text to the current name and then calls the change handler. An
 * empty list becomes one unnamed, inactive state, so there is always a current state to return.
 */
#include <tessar/application/EnumStateLabel.h>
#include <tessar/qtutils/Strings.h>

EnumStateLabel::EnumState::EnumState(const std::string& name, bool active)
    : name(name), active(active)
{
}

EnumStateLabel::EnumStateLabel(const std::vector<EnumState>& states, const osg::Vec4f& colour)
    : states(states.empty() ? std::vector<EnumState>{EnumState("", false)} : states),
      current(0),
      colour(colour)
{
    // Reads the member rather than the parameter, so an empty input still shows the placeholder's
    // name.
    textLabel.text = tessar::qtutils::toQString(this->states.front().name);
}

EnumStateLabel::~EnumStateLabel() = default;

bool EnumStateLabel::changeState()
{
    // With a single state there is nothing to move to, so the handler is not called.
    if (states.size() < 2) {
        return false;
    }
    // Wraps around: with three states, index 2 goes to 0.
    return setStateIndex((current + 1) % states.size());
}

bool EnumStateLabel::setStateIndex(std::size_t index)
{
    if (index >= states.size()) {
        return false;
    }
    current = index;
    textLabel.text = tessar::qtutils::toQString(states[current].name);
    // Runs after the index and text are set, even when the index is the same as before.
    if (changeHandler) {
        changeHandler(*this);
    }
    return true;
}

std::size_t EnumStateLabel::getStateIndex() const
{
    return current;
}

const EnumStateLabel::EnumState& EnumStateLabel::getState() const
{
    return states[current];
}

const std::vector<EnumStateLabel::EnumState>& EnumStateLabel::getStates() const
{
    return states;
}

const osg::Vec4f& EnumStateLabel::getColour() const
{
    return colour;
}

tessar::application::hud::TextLabel& EnumStateLabel::getTextLabel()
{
    return textLabel;
}

const tessar::application::hud::TextLabel& EnumStateLabel::getTextLabel() const
{
    return textLabel;
}

void EnumStateLabel::setChangeHandler(ChangeHandler handler)
{
    changeHandler = std::move(handler);
}
