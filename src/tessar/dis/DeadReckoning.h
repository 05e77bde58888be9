#pragma once

#include <tessar/dis/PDU.h>

#include <osg/Vec3d>

namespace tessar {
namespace dis {

// Where an entity is, in the network's frames: geocentric metres and
// (psi, theta, phi) radians.
struct DeadReckonedPose {
    osg::Vec3d location;
    osg::Vec3d orientation;
};

// What dead reckoning reads of an entity state: plain values, cheap to copy.
struct EntityMotion {
    osg::Vec3d location;          // geocentric, m
    osg::Vec3f linearVelocity;    // geocentric, m/s
    osg::Vec3f linearAcceleration; // geocentric, m/s^2
    osg::Vec3f orientation;       // psi, theta, phi, radians
    osg::Vec3f angularVelocity;   // body axes, rad/s
    uint8_t deadReckoningAlgorithm = kDeadReckoningFPW;

    static EntityMotion of(const EntityState& state);
};

// The pose `seconds` after the state was sent, by the algorithm the state
// names. Static, "other" and unknown algorithms stand still. The linear
// velocity and acceleration of an entity state are world (geocentric)
// quantities whatever the algorithm, so the body-axis algorithms move as their
// world-axis counterparts. The rotating ones (R) turn at the state's body
// rates; the others keep the orientation.
DeadReckonedPose deadReckon(const EntityMotion& motion, double seconds);
// Whether the algorithm turns the entity as time goes on; the others keep the
// orientation the state gave.
bool turnsWhileReckoned(uint8_t deadReckoningAlgorithm);
DeadReckonedPose deadReckon(const EntityState& state, double seconds);

} // namespace dis
} // namespace tessar
