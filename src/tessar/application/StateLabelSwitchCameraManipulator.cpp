#include <tessar/application/StateLabelSwitchCameraManipulator.h>

namespace tessar {
namespace application {

StateLabelSwitchCameraManipulator::StateLabelSwitchCameraManipulator()
    : selected(0)
{
}

StateLabelSwitchCameraManipulator::~StateLabelSwitchCameraManipulator() = default;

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

} // namespace application
} // namespace tessar
