#pragma once

#include <mutex>
#include <string>

namespace tessar {
namespace weather {

// Wind over the terrain.
class AirController {
public:
    // Horizontal speed (m/s), vertical speed (m/s) and direction (degrees the
    // wind blows from, 0 north, clockwise).
    void getWind(float& horizontalSpeed, float& verticalSpeed, float& direction) const;
    void setWind(float horizontalSpeed, float verticalSpeed, float direction);

private:
    mutable std::mutex mutex;
    float horizontalSpeed = 3.0f;
    float verticalSpeed = 0.0f;
    float direction = 270.0f;
};

// Fog and precipitation.
class PrecipitationController {
public:
    // Percentages are clamped to 0..100, the rate (mm/h) to 0 and above.
    float getFogPercentage() const;
    void setFogPercentage(float percentage);
    float getPrecipitationRate() const;
    void setPrecipitationRate(float millimetresPerHour);
    float getPrecipitationPercentage() const;
    void setPrecipitationPercentage(float percentage);

private:
    mutable std::mutex mutex;
    float fog = 0.0f;
    float rate = 0.0f;
    float percentage = 0.0f;
};

// Air temperature.
class TemperatureController {
public:
    float getTemperature() const; // degrees Celsius
    void setTemperature(float celsius);
    // "21.5 C": one decimal, ASCII only.
    std::string getTemperatureAsString() const;

private:
    mutable std::mutex mutex;
    float celsius = 20.0f;
};

// The weather of the simulation: one controller per quantity.
class WeatherManager {
public:
    static WeatherManager* instance();

    AirController* getAirController();
    PrecipitationController* getPrecipitationController();
    TemperatureController* getTemperatureController();

    // Back to the calm defaults.
    void reset();

private:
    WeatherManager() = default;

    AirController air;
    PrecipitationController precipitation;
    TemperatureController temperature;
};

} // namespace weather
} // namespace tessar
