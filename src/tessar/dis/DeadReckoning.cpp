#include <tessar/dis/DeadReckoning.h>

#include <tessar/dis/Geocentric.h>

namespace tessar {
namespace dis {

DeadReckonedPose deadReckon(const EntityState& state, double seconds)
{
    DeadReckonedPose pose{state.location, osg::Vec3d(state.orientation)};
    bool accelerates = false;
    bool rotates = false;
    switch (state.deadReckoningAlgorithm) {
    case kDeadReckoningFPW:
    case kDeadReckoningFPB:
        break;
    case kDeadReckoningRPW:
    case kDeadReckoningRPB:
        rotates = true;
        break;
    case kDeadReckoningRVW:
    case kDeadReckoningRVB:
        rotates = true;
        accelerates = true;
        break;
    case kDeadReckoningFVW:
    case kDeadReckoningFVB:
        accelerates = true;
        break;
    default:
        return pose;
    }
    pose.location += osg::Vec3d(state.linearVelocity) * seconds;
    if (accelerates) {
        pose.location += osg::Vec3d(state.linearAcceleration) * (0.5 * seconds * seconds);
    }
    if (rotates) {
        pose.orientation =
            turnEulerByBodyRates(pose.orientation, osg::Vec3d(state.angularVelocity), seconds);
    }
    return pose;
}

} // namespace dis
} // namespace tessar
