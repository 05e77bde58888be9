/*
 * Drives the scene's directional light (light number 0) from a clock in hours. The clock advances
 * by simulation-time deltas passed to `advanceTo`, scaled by `timeScale`. Every change of the hour
 * goes through `setTimeOfDay`, which keeps the hour in [0, 24) and calls `placeLight` to recompute
 * the light's direction and colour.
 */
#include <tessar/application/SunSource.h>

#include <osg/Light>
#include <osg/Math>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessar {
namespace application {

SunSource::SunSource()
    : timeOfDay(10.0), timeScale(1.0), running(true), lastSimulationTime(-1.0)
{
    getLight()->setLightNum(0);
    // Relative to the scene root, which is world space: the sun stays put
    // when the camera moves (absolute would mean eye space, like a headlight).
    setReferenceFrame(osg::LightSource::RELATIVE_RF);
    // Places the light for the starting hour, 10:00, so it is right before the first `advanceTo`.
    placeLight();
}

SunSource::~SunSource() = default;

void SunSource::setTimeOfDay(double hours)
{
    hours = std::fmod(hours, 24.0);
    // `fmod` keeps the sign, so negative hours wrap forward: -1 gives 23, and 25 gives 1.
    timeOfDay = hours < 0.0 ? hours + 24.0 : hours;
    placeLight();
}

double SunSource::getTimeOfDay() const
{
    return timeOfDay;
}

void SunSource::setTimeScale(double scale)
{
    timeScale = std::max(0.0, scale);
}

double SunSource::getTimeScale() const
{
    return timeScale;
}

void SunSource::setRunning(bool on)
{
    running = on;
}

bool SunSource::isRunning() const
{
    return running;
}

std::string SunSource::getTimeAsString() const
{
    // Seconds are truncated, so 10.5 h becomes 37800 s and prints as 10:30:00.
    const int seconds = static_cast<int>(timeOfDay * 3600.0) % 86400;
    char text[32];
    std::snprintf(text, sizeof(text), "Time: %02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60,
                  seconds % 60);
    return text;
}

void SunSource::advanceTo(double simulationTime)
{
    // The first call only records the time, as does a step backwards, so neither moves the clock.
    // The time is recorded while stopped too, so restarting does not jump. With `timeScale` 3600,
    // one simulated second adds one hour.
    if (running && lastSimulationTime >= 0.0 && simulationTime > lastSimulationTime &&
        timeScale > 0.0) {
        setTimeOfDay(timeOfDay + (simulationTime - lastSimulationTime) * timeScale / 3600.0);
    }
    lastSimulationTime = simulationTime;
}

void SunSource::placeLight()
{
    // Sunrise at 6, noon high in the south, sunset at 18.
    const double dayFraction = (timeOfDay - 6.0) / 12.0;
    // At noon `dayFraction` is 0.5, so the elevation is 65°. At night the fraction falls outside
    // [0, 1], the sine turns negative and the sun goes below the horizon.
    const double elevation = std::sin(osg::PI * dayFraction) * osg::DegreesToRadians(65.0);
    const double azimuth = osg::PI_2 + osg::PI * dayFraction; // east -> south -> west
    // Noon gives azimuth π and direction (0, -0.42, 0.91). At 06:00 the azimuth is π/2 and the
    // direction is (1, 0, 0).
    const osg::Vec3 direction(std::cos(elevation) * std::sin(azimuth),
                              std::cos(elevation) * std::cos(azimuth), std::sin(elevation));
    // At noon 0.91 × 1.4 gives 1.27, which is clamped to 1. At 06:00 and through the night the
    // value is clamped up to 0.1, so the sunlit side never goes fully dark.
    const float strength = static_cast<float>(std::clamp(std::sin(elevation) * 1.4, 0.1, 1.0));

    osg::Light* light = getLight();
    // w = 0 makes the light directional, shining from `direction`.
    light->setPosition(osg::Vec4(direction, 0.0f));
    // Blue and green are scaled down a little, so the light is slightly warm.
    light->setDiffuse(osg::Vec4(strength, strength * 0.97f, strength * 0.9f, 1.0f));
    light->setAmbient(osg::Vec4(0.35f, 0.35f, 0.38f, 1.0f));
    // Black specular means the sun makes no highlights.
    light->setSpecular(osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
}

} // namespace application
} // namespace tessar
