#pragma once

#include <osg/Vec3d>

namespace tessar {
namespace dis {

// Conversions between the terrain's local frame and the geocentric frame DIS uses.
//
// The local frame is the tangent plane at the terrain origin: x east, y north,
// z up, in metres, with the origin given as geodetic latitude and longitude in
// degrees and altitude in metres above the WGS-84 ellipsoid. Local orientation
// is heading (clockwise from north), pitch (nose up positive) and roll (right
// wing down positive), in radians, of a body whose axes are x forward, y right,
// z down. DIS orientation is psi, theta, phi: the same z-y-x rotation sequence
// applied to the geocentric axes.

osg::Vec3d geodeticToGeocentric(double latitude, double longitude, double altitude);

osg::Vec3d localToGeocentric(const osg::Vec3d& enu, double latitude, double longitude,
                             double altitude);
osg::Vec3d geocentricToLocal(const osg::Vec3d& geocentric, double latitude, double longitude,
                             double altitude);

// Directions only (velocities, accelerations): rotation without the origin offset.
osg::Vec3d localVectorToGeocentric(const osg::Vec3d& enu, double latitude, double longitude);
osg::Vec3d geocentricVectorToLocal(const osg::Vec3d& geocentric, double latitude,
                                   double longitude);

// (heading, pitch, roll) <-> (psi, theta, phi).
osg::Vec3d headingPitchRollToEuler(const osg::Vec3d& headingPitchRoll, double latitude,
                                   double longitude);
osg::Vec3d eulerToHeadingPitchRoll(const osg::Vec3d& psiThetaPhi, double latitude,
                                   double longitude);

// The local frame of one origin, worked out once: converting many places
// and orientations at the same origin then costs no trigonometry for the
// origin itself. The functions above into the local frame use it.
class LocalFrame {
public:
    LocalFrame(double latitude, double longitude, double altitude);

    osg::Vec3d toLocal(const osg::Vec3d& geocentric) const;
    osg::Vec3d vectorToLocal(const osg::Vec3d& geocentric) const;
    osg::Vec3d headingPitchRoll(const osg::Vec3d& psiThetaPhi) const;

private:
    osg::Vec3d origin; // geocentric
    double enu[3][3];  // columns east, north, up, in geocentric coordinates
};

// (psi, theta, phi) after turning for `seconds` at the given rates about the
// body's own axes (x forward, y right, z down), in radians per second.
osg::Vec3d turnEulerByBodyRates(const osg::Vec3d& psiThetaPhi, const osg::Vec3d& bodyRates,
                                double seconds);

// The smallest rotation, in radians (0 to pi), that takes one orientation to the other.
double angleBetweenEuler(const osg::Vec3d& a, const osg::Vec3d& b);

} // namespace dis
} // namespace tessar
