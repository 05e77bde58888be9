#pragma once

#include <string>

namespace tessar {
namespace dt {

// The mechanical properties of one kind of soil.
class SoilProfile {
public:
    SoilProfile(const std::string& name, double density, double cohesion, double frictionAngle);

    const std::string& getName() const;
    double getDensity() const;       // kg/m^3
    double getCohesion() const;      // kPa
    double getFrictionAngle() const; // degrees

private:
    std::string name;
    double density;
    double cohesion;
    double frictionAngle;
};

} // namespace dt
} // namespace tessar
