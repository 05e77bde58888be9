/*
 * Wraps the key-switch camera manipulator so the active camera is picked by index rather than by
 * key, and the chosen index is remembered in `selected`. `holdUntilRelease` sets a flag that makes
 * `handle` ignore button presses and drags until every button is up. All other events still go to
 * the base manipulator.
 */
#include <tessar/application/StateLabelSwitchCameraManipulator.h>

namespace tessar {
namespace application {

StateLabelSwitchCameraManipulator::StateLabelSwitchCameraManipulator()
    : selected(0)
{
}

StateLabelSwitchCameraManipulator::~StateLabelSwitchCameraManipulator() = default;

// An index past the last added manipulator leaves both `selected` and the active manipulator
// unchanged. For example, with three manipulators, index 3 is dropped.
void StateLabelSwitchCameraManipulator::selectCameraManipulator(unsigned int index)
{
    if (index >= getNumMatrixManipulators()) {
        return;
    }
    selected = index;
    selectMatrixManipulator(index); // carries the current pose over
}

unsigned int StateLabelSwitchCameraManipulator::getSelectedIndex() const
{
    return selected;
}

void StateLabelSwitchCameraManipulator::holdUntilRelease()
{
    held = true;
}

bool StateLabelSwitchCameraManipulator::isHeld() const
{
    return held;
}

bool StateLabelSwitchCameraManipulator::handle(const osgGA::GUIEventAdapter& event,
                                               osgGA::GUIActionAdapter& action)
{
    // A release that still reports another button down keeps the hold and is dropped like the
    // rest. Returning false leaves these events to other handlers instead of moving the camera.
    if (held) {
        switch (event.getEventType()) {
        case osgGA::GUIEventAdapter::RELEASE:
            if (event.getButtonMask() == 0) {
                held = false;
            }
            return false;
        case osgGA::GUIEventAdapter::PUSH:
        case osgGA::GUIEventAdapter::DRAG:
            return false;
        default:
            break;
        }
    }
    // Key, frame, scroll and move events go on to the base manipulator even while held.
    return osgGA::KeySwitchMatrixManipulator::handle(event, action);
}

} // namespace application
} // namespace tessar
