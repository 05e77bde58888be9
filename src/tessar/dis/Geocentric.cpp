/*
 * Converts between geodetic places, geocentric (earth-centred, earth-fixed) coordinates on the WGS
 * 84 ellipsoid and a local east-north-up frame in metres. It also converts between local
 * heading/pitch/roll and DIS Euler angles (psi, theta, phi). All orientation work goes through 3x3
 * rotation matrices built from Z-Y-X angles by fromAngles and read back by toAngles. LocalFrame
 * keeps the origin and east-north-up axes so repeated conversions skip the trigonometry; the free
 * functions taking latitude and longitude build a frame or matrix on every call.
 */
#include <tessar/dis/Geocentric.h>

#include <algorithm>
#include <cmath>

namespace tessar {
namespace dis {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSemiMajorAxis = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257223563;
// First eccentricity squared, e² = f(2 − f), about 0.00669.
constexpr double kEccentricitySquared = kFlattening * (2.0 - kFlattening);

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

// Row-major 3x3 rotation; columns are the rotated frame's axes.
struct Rotation {
    double m[3][3];

    Rotation operator*(const Rotation& other) const
    {
        Rotation result{};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                double sum = 0.0;
                for (int k = 0; k < 3; ++k) {
                    // (A·B)[row][column] = Σk A[row][k]·B[k][column]; applied to a vector, A*B
                    // applies B first, then A.
                    sum += m[row][k] * other.m[k][column];
                }
                result.m[row][column] = sum;
            }
        }
        return result;
    }

    // A rotation's inverse is its transpose, which vectorToLocal, headingPitchRoll and
    // angleBetweenEuler rely on.
    Rotation transposed() const
    {
        Rotation result{};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                result.m[row][column] = m[column][row];
            }
        }
        return result;
    }

    osg::Vec3d apply(const osg::Vec3d& v) const
    {
        return osg::Vec3d(m[0][0] * v.x() + m[0][1] * v.y() + m[0][2] * v.z(),
                          m[1][0] * v.x() + m[1][1] * v.y() + m[1][2] * v.z(),
                          m[2][0] * v.x() + m[2][1] * v.y() + m[2][2] * v.z());
    }
};

Rotation fromRows(const double (&rows)[3][3])
{
    Rotation rotation;
    std::copy(&rows[0][0], &rows[0][0] + 9, &rotation.m[0][0]);
    return rotation;
}

// Columns east, north, up at the given place, in geocentric coordinates.
Rotation geocentricFromEnu(double latitude, double longitude)
{
    const double sinLat = std::sin(radians(latitude));
    const double cosLat = std::cos(radians(latitude));
    const double sinLon = std::sin(radians(longitude));
    const double cosLon = std::cos(radians(longitude));
    // Example: at latitude 0, longitude 0 the columns are east (0, 1, 0), north (0, 0, 1) and up
    // (1, 0, 0), so up lies along the geocentric x axis.
    return Rotation{{{-sinLon, -sinLat * cosLon, cosLat * cosLon},
                     {cosLon, -sinLat * sinLon, cosLat * sinLon},
                     {0.0, cosLat, sinLat}}};
}

// Columns north, east, down: the frame heading/pitch/roll are measured in.
Rotation nedFromEnu(const Rotation& enu)
{
    Rotation ned{};
    for (int row = 0; row < 3; ++row) {
        // Swapping the first two columns and negating up turns east-north-up into north-east-down.
        ned.m[row][0] = enu.m[row][1];
        ned.m[row][1] = enu.m[row][0];
        ned.m[row][2] = -enu.m[row][2];
    }
    return ned;
}

Rotation geocentricFromNed(double latitude, double longitude)
{
    return nedFromEnu(geocentricFromEnu(latitude, longitude));
}

// Rz(yaw) * Ry(pitch) * Rx(roll).
Rotation fromAngles(double yaw, double pitch, double roll)
{
    const double ca = std::cos(yaw), sa = std::sin(yaw);
    const double cb = std::cos(pitch), sb = std::sin(pitch);
    const double cc = std::cos(roll), sc = std::sin(roll);
    // Intrinsic Z-Y-X: yaw about z, then pitch about the new y, then roll about the new x;
    // toAngles reads pitch from the bottom row's −sin(pitch).
    return Rotation{{{ca * cb, ca * sb * sc - sa * cc, ca * sb * cc + sa * sc},
                     {sa * cb, sa * sb * sc + ca * cc, sa * sb * cc - ca * sc},
                     {-sb, cb * sc, cb * cc}}};
}

osg::Vec3d toAngles(const Rotation& r)
{
    // horizontal is |cos(pitch)|, never negative, so the recovered pitch stays within ±π/2.
    const double horizontal = std::hypot(r.m[0][0], r.m[1][0]);
    const double pitch = std::atan2(-r.m[2][0], horizontal);
    if (horizontal < 1e-12) {
        // Pointing straight up or down: yaw and roll turn about the same axis,
        // so all of it goes into yaw.
        return osg::Vec3d(std::atan2(-r.m[0][1], r.m[1][1]), pitch, 0.0);
    }
    // Example: fromAngles(0.5, 0.2, 0.1) reads back as (0.5, 0.2, 0.1); the cos(pitch) factors
    // cancel in both atan2 calls while it is positive.
    return osg::Vec3d(std::atan2(r.m[1][0], r.m[0][0]), pitch, std::atan2(r.m[2][1], r.m[2][2]));
}

// Rotation by `angle` radians about the unit vector `axis` (Rodrigues).
Rotation aboutAxis(const osg::Vec3d& axis, double angle)
{
    // t = 1 − cos(angle) scales the axis's outer product; the axis must be unit length, which
    // turnEulerByBodyRates ensures by dividing by the rate.
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    const double x = axis.x(), y = axis.y(), z = axis.z();
    return Rotation{{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                     {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                     {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

} // namespace

osg::Vec3d geodeticToGeocentric(double latitude, double longitude, double altitude)
{
    const double sinLat = std::sin(radians(latitude));
    const double cosLat = std::cos(radians(latitude));
    // Prime vertical radius of curvature N = a / √(1 − e² sin² lat); at the equator N = a.
    const double primeVertical =
        kSemiMajorAxis / std::sqrt(1.0 - kEccentricitySquared * sinLat * sinLat);
    // Example: latitude 0, longitude 0, altitude 0 gives (6378137, 0, 0); at a pole the z term N(1
    // − e²) lands on the shorter polar radius.
    return osg::Vec3d((primeVertical + altitude) * cosLat * std::cos(radians(longitude)),
                      (primeVertical + altitude) * cosLat * std::sin(radians(longitude)),
                      (primeVertical * (1.0 - kEccentricitySquared) + altitude) * sinLat);
}

osg::Vec3d localToGeocentric(const osg::Vec3d& enu, double latitude, double longitude,
                             double altitude)
{
    // The origin's geocentric position plus the offset rotated out of east-north-up axes;
    // geocentricToLocal undoes it.
    return geodeticToGeocentric(latitude, longitude, altitude)
        + geocentricFromEnu(latitude, longitude).apply(enu);
}

osg::Vec3d geocentricToLocal(const osg::Vec3d& geocentric, double latitude, double longitude,
                             double altitude)
{
    return LocalFrame(latitude, longitude, altitude).toLocal(geocentric);
}

osg::Vec3d localVectorToGeocentric(const osg::Vec3d& enu, double latitude, double longitude)
{
    return geocentricFromEnu(latitude, longitude).apply(enu);
}

osg::Vec3d geocentricVectorToLocal(const osg::Vec3d& geocentric, double latitude,
                                   double longitude)
{
    // Altitude 0: a direction needs only the axes, not the origin.
    return LocalFrame(latitude, longitude, 0.0).vectorToLocal(geocentric);
}

osg::Vec3d headingPitchRollToEuler(const osg::Vec3d& headingPitchRoll, double latitude,
                                   double longitude)
{
    // Body to NED, then NED to geocentric; read as Z-Y-X angles, the product gives psi, theta, phi
    // about the geocentric axes.
    const Rotation body =
        fromAngles(headingPitchRoll.x(), headingPitchRoll.y(), headingPitchRoll.z());
    return toAngles(geocentricFromNed(latitude, longitude) * body);
}

osg::Vec3d eulerToHeadingPitchRoll(const osg::Vec3d& psiThetaPhi, double latitude,
                                   double longitude)
{
    return LocalFrame(latitude, longitude, 0.0).headingPitchRoll(psiThetaPhi);
}

osg::Vec3d turnEulerByBodyRates(const osg::Vec3d& psiThetaPhi, const osg::Vec3d& bodyRates,
                                double seconds)
{
    const double rate = bodyRates.length();
    // A turn under 1e-12 radians returns the angles as given, which also keeps the division by a
    // zero rate below from happening.
    if (rate * std::abs(seconds) < 1e-12) {
        return psiThetaPhi;
    }
    // Example: angles (0, 0, 0) with body rates (0, 0, 0.1) rad/s for 10 s turn 1 radian about
    // body z, giving yaw 1.
    const Rotation body = fromAngles(psiThetaPhi.x(), psiThetaPhi.y(), psiThetaPhi.z());
    // Rates about the body's axes turn the body frame itself: the turn comes after.
    return toAngles(body * aboutAxis(bodyRates / rate, rate * seconds));
}

LocalFrame::LocalFrame(double latitude, double longitude, double altitude)
    : origin(geodeticToGeocentric(latitude, longitude, altitude))
{
    const Rotation rotation = geocentricFromEnu(latitude, longitude);
    // Kept as a plain array; fromRows rebuilds the Rotation when it is needed.
    std::copy(&rotation.m[0][0], &rotation.m[0][0] + 9, &enu[0][0]);
}

osg::Vec3d LocalFrame::toLocal(const osg::Vec3d& geocentric) const
{
    return vectorToLocal(geocentric - origin);
}

osg::Vec3d LocalFrame::vectorToLocal(const osg::Vec3d& geocentric) const
{
    // The transpose projects a geocentric vector onto the east, north and up axes.
    return fromRows(enu).transposed().apply(geocentric);
}

osg::Vec3d LocalFrame::headingPitchRoll(const osg::Vec3d& psiThetaPhi) const
{
    const Rotation body = fromAngles(psiThetaPhi.x(), psiThetaPhi.y(), psiThetaPhi.z());
    // Undoes the NED-to-geocentric rotation, leaving the body in NED, then reads heading, pitch
    // and roll from it.
    return toAngles(nedFromEnu(fromRows(enu)).transposed() * body);
}

double angleBetweenEuler(const osg::Vec3d& a, const osg::Vec3d& b)
{
    const Rotation first = fromAngles(a.x(), a.y(), a.z());
    const Rotation second = fromAngles(b.x(), b.y(), b.z());
    // difference is the rotation taking a to b; its trace is 1 + 2cos(angle), so equal angles give
    // trace 3 and angle 0.
    const Rotation difference = first.transposed() * second;
    const double trace = difference.m[0][0] + difference.m[1][1] + difference.m[2][2];
    // Clamped because rounding can push the cosine just past ±1, where acos returns NaN; the
    // result lies in [0, π] radians.
    return std::acos(std::max(-1.0, std::min(1.0, (trace - 1.0) / 2.0)));
}

} // namespace dis
} // namespace tessar
