#pragma once

#include <osgGA/KeySwitchMatrixManipulator>

#include <atomic>

namespace tessar {
namespace application {

// Switches between the camera manipulators of the testbed by index:
// 0 terrain, 1 tether (orbit), 2 cab (first person). Keys never switch it.
class StateLabelSwitchCameraManipulator : public osgGA::KeySwitchMatrixManipulator {
public:
    enum Index { Terrain = 0, Tether = 1, Cab = 2 };

    StateLabelSwitchCameraManipulator();

    // Selects the manipulator at that index and carries the camera pose over,
    // so switching does not make the view jump. Out-of-range indices are ignored.
    void selectCameraManipulator(unsigned int index);
    unsigned int getSelectedIndex() const;

    // Button presses, drags and releases pass the camera by until a release
    // with no button held arrives: the pointer is moving something else.
    void holdUntilRelease();
    bool isHeld() const;

    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) override;

protected:
    ~StateLabelSwitchCameraManipulator() override;

private:
    unsigned int selected;
    std::atomic<bool> held{false};
};

} // namespace application
} // namespace tessar
