/*
 * Keeps the simulation's weather in three controllers reached through one process-wide
 * WeatherManager. Each controller has its own mutex, taken for one access at a time, and its
 * setters clamp input on the way in. No lock spans controllers, so a reader may see one controller
 * updated and another not yet.
 */
#include <tessar/weather/WeatherManager.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessar {
namespace weather {

using Lock = std::lock_guard<std::mutex>;

void AirController::getWind(float& horizontal, float& vertical, float& from) const
{
    Lock lock(mutex);
    horizontal = horizontalSpeed;
    vertical = verticalSpeed;
    from = direction;
}

void AirController::setWind(float horizontal, float vertical, float from)
{
    Lock lock(mutex);
    horizontalSpeed = std::max(0.0f, horizontal);
    verticalSpeed = vertical;
    // fmod keeps the sign of its argument, so a negative remainder is shifted up: -90 stays -90
    // and then becomes 270, and 725 becomes 5.
    from = static_cast<float>(std::fmod(from, 360.0f));
    direction = from < 0.0f ? from + 360.0f : from;
}

float PrecipitationController::getFogPercentage() const
{
    Lock lock(mutex);
    return fog;
}

void PrecipitationController::setFogPercentage(float value)
{
    Lock lock(mutex);
    fog = std::clamp(value, 0.0f, 100.0f);
}

float PrecipitationController::getPrecipitationRate() const
{
    Lock lock(mutex);
    return rate;
}

void PrecipitationController::setPrecipitationRate(float value)
{
    Lock lock(mutex);
    rate = std::max(0.0f, value);
}

float PrecipitationController::getPrecipitationPercentage() const
{
    Lock lock(mutex);
    return percentage;
}

void PrecipitationController::setPrecipitationPercentage(float value)
{
    Lock lock(mutex);
    percentage = std::clamp(value, 0.0f, 100.0f);
}

float TemperatureController::getTemperature() const
{
    Lock lock(mutex);
    return celsius;
}

void TemperatureController::setTemperature(float value)
{
    Lock lock(mutex);
    celsius = value;
}

// There is no lock here because getTemperature takes the non-recursive mutex itself, and locking
// it twice would deadlock.
std::string TemperatureController::getTemperatureAsString() const
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f C", static_cast<double>(getTemperature()));
    return text;
}

WeatherManager* WeatherManager::instance()
{
    // This function-local static is built once, on the first call, and thread-safe since C++11;
    // the private constructor makes it the only instance.
    static WeatherManager manager;
    return &manager;
}

AirController* WeatherManager::getAirController()
{
    return &air;
}

PrecipitationController* WeatherManager::getPrecipitationController()
{
    return &precipitation;
}

TemperatureController* WeatherManager::getTemperatureController()
{
    return &temperature;
}

void WeatherManager::reset()
{
    // Going through the setters applies the same clamping and locking; the values equal the
    // fields' initial values.
    air.setWind(3.0f, 0.0f, 270.0f);
    precipitation.setFogPercentage(0.0f);
    precipitation.setPrecipitationRate(0.0f);
    precipitation.setPrecipitationPercentage(0.0f);
    temperature.setTemperature(20.0f);
}

} // namespace weather
} // namespace tessar
