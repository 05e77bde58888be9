/*
 * Extrapolates an entity's network pose from its last state by the algorithm the state names.
 * Position advances by velocity times time, plus half the acceleration times time squared for the
 * V algorithms. Orientation turns at the body rates for the R algorithms. The EntityState
 * overloads copy just the motion fields and reuse the EntityMotion path.
 */
#include <tessar/dis/DeadReckoning.h>

#include <tessar/dis/Geocentric.h>

namespace tessar {
namespace dis {

EntityMotion EntityMotion::of(const EntityState& state)
{
    EntityMotion motion;
    motion.location = state.location;
    motion.linearVelocity = state.linearVelocity;
    motion.linearAcceleration = state.linearAcceleration;
    motion.orientation = state.orientation;
    motion.angularVelocity = state.angularVelocity;
    motion.deadReckoningAlgorithm = state.deadReckoningAlgorithm;
    return motion;
}

DeadReckonedPose deadReckon(const EntityState& state, double seconds)
{
    return deadReckon(EntityMotion::of(state), seconds);
}

bool turnsWhileReckoned(uint8_t deadReckoningAlgorithm)
{
    // Lists the same four rotating algorithms that set rotates in deadReckon; the two must change
    // together.
    switch (deadReckoningAlgorithm) {
    case kDeadReckoningRPW:
    case kDeadReckoningRPB:
    case kDeadReckoningRVW:
    case kDeadReckoningRVB:
        return true;
    default:
        return false;
    }
}

DeadReckonedPose deadReckon(const EntityMotion& state, double seconds)
{
    // Starts from the state as sent, so the default case returns it unchanged.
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
    // Example: under FVW, velocity (10, 0, 0) m/s, acceleration (2, 0, 0) m/s^2 and 3 s give 30 +
    // 0.5·2·9 = 39 m along x.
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
