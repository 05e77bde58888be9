/*
 * Keeps the soil choices for deformable terrain and resets the terrain. SoilAttributeMapManager
 * holds four fixed profiles and the index of the current one, guarded by a mutex.
 * DynamicTerrainManager is a single process-wide instance that owns one such manager and reloads
 * the loaded terrain by name on reset.
 */
#include <tessar/dt/DynamicTerrainManager.h>

#include <tessar/terrain/TerrainManager.h>

namespace tessar {
namespace dt {

SoilProfile::SoilProfile(const std::string& name, double density, double cohesion,
                         double frictionAngle)
    : name(name), density(density), cohesion(cohesion), frictionAngle(frictionAngle)
{
}

const std::string& SoilProfile::getName() const
{
    return name;
}

double SoilProfile::getDensity() const
{
    return density;
}

double SoilProfile::getCohesion() const
{
    return cohesion;
}

double SoilProfile::getFrictionAngle() const
{
    return frictionAngle;
}

// Loam, at index 0, is current until another is chosen; no method here changes the list, so the
// pointers and references it returns stay valid.
SoilAttributeMapManager::SoilAttributeMapManager()
    : profiles{SoilProfile("loam", 1600.0, 10.0, 30.0), SoilProfile("clay", 1800.0, 25.0, 20.0),
               SoilProfile("sand", 1700.0, 0.5, 35.0), SoilProfile("gravel", 2000.0, 0.0, 40.0)},
      current(0)
{
}

const std::vector<SoilProfile>& SoilAttributeMapManager::getSoilProfiles() const
{
    return profiles;
}

const SoilProfile* SoilAttributeMapManager::getCurrentSoilProfile() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return &profiles[current];
}

bool SoilAttributeMapManager::setCurrentSoilProfile(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A linear search by exact name; an unknown name returns false and current keeps its value.
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (profiles[i].getName() == name) {
            current = i;
            return true;
        }
    }
    return false;
}

DynamicTerrainManager* DynamicTerrainManager::instance()
{
    static DynamicTerrainManager manager;
    return &manager;
}

SoilAttributeMapManager* DynamicTerrainManager::getSoilAttributeMapManager()
{
    return &soil;
}

void DynamicTerrainManager::reset()
{
    // Loads the terrain again under the name it already has; the counter rises by one on every
    // call.
    osg::ref_ptr<terrain::TerrainManager> terrain = terrain::TerrainManager::instance();
    const std::string name = terrain->getTerrainName();
    terrain->loadTerrain(name);
    ++resets;
}

unsigned int DynamicTerrainManager::getResetCount() const
{
    return resets;
}

} // namespace dt
} // namespace tessar
