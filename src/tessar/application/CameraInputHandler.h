#pragma once

#include <tessar/application/InputHandler.h>

#include <osg/Node>
#include <osg/ref_ptr>

namespace osgGA {
class KeySwitchMatrixManipulator;
}

namespace tessar {
namespace application {

// Moves the camera in and out along its line of sight on the wheel. The camera
// never passes through the terrain: it stops a clearance short of the first
// terrain point ahead (or behind, moving out) and never sinks below the ground.
class CameraInputHandler : public InputHandler {
public:
    // How far one wheel notch (120 eighths of a degree) moves the camera, as a
    // share of the distance to the terrain point in the middle of the view.
    static constexpr double stepPerNotch = 0.15;
    // The closest the camera comes to the terrain, in metres.
    static constexpr double clearance = 2.0;

    CameraInputHandler(osgGA::KeySwitchMatrixManipulator* manipulator, osg::Node* terrain);

    void wheelEvent(QWheelEvent* event, QGraphicsScene* scene) override;

    // Moves the camera by that many notches: positive in, negative out.
    // Returns the distance actually travelled (negative when moving out).
    double dolly(double notches);

private:
    osg::ref_ptr<osgGA::KeySwitchMatrixManipulator> manipulator;
    osg::ref_ptr<osg::Node> terrain;
};

} // namespace application
} // namespace tessar
