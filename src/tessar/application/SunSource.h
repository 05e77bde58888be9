#pragma once

#include <osg/LightSource>

#include <string>

namespace tessar {
namespace application {

// The sun: the scene's directional light, placed by the time of day, which
// advances with simulation time.
class SunSource : public osg::LightSource {
public:
    SunSource();

    // Hours since midnight, 0 <= h < 24.
    void setTimeOfDay(double hours);
    double getTimeOfDay() const;
    // Simulated seconds per real second.
    void setTimeScale(double scale);
    double getTimeScale() const;
    // A stopped clock keeps the time of day (and the sun) where it is.
    void setRunning(bool running);
    bool isRunning() const;

    // "Time: 10:00:00".
    std::string getTimeAsString() const;

    // Advances the clock to the given simulation time (seconds) and moves the light.
    void advanceTo(double simulationTime);

protected:
    ~SunSource() override;

private:
    void placeLight();

    double timeOfDay;
    double timeScale;
    bool running;
    double lastSimulationTime;
};

} // namespace application
} // namespace tessar
