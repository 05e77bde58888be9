/*
 * Holds the current terrain mesh as a child of this group, together with its height samples, and
 * owns the dig marker. The constructor installs the dig callback as the group's update callback,
 * adds the marker, and loads the default terrain. loadTerrain builds new heights and a new mesh
 * before touching the group, then swaps the mesh child. getHeightAt interpolates bilinearly in the
 * stored heights.
 */
#include <tessar/terrain/TerrainManager.h>

#include <tessar/logging/Logger.h>
#include <tessar/terrain/DigUpdateCallback.h>
#include <tessar/terrain/TerrainGenerator.h>

#include <algorithm>
#include <cmath>

namespace tessar {
namespace terrain {

namespace {

// A 600 m square sampled 129 times per side: 128 cells of 4.6875 m.
constexpr double kTerrainSize = 600.0;
constexpr int kTerrainResolution = 129;

void logTerrain(logging::_Level level, int line, const std::string& message)
{
    logging::Logger::instance()->write("terrain", level, "src/tessar/terrain/TerrainManager", line,
                                        message);
}

} // namespace

TerrainManager::TerrainManager()
    : size(kTerrainSize)
    , resolution(kTerrainResolution)
    , digCallback(new DigUpdateCallback)
{
    setName("TerrainManager");
    setUpdateCallback(digCallback);
    addChild(digCallback->getMarker());
    loadTerrain(getDefaultTerrainName());
}

TerrainManager::~TerrainManager() = default;

osg::ref_ptr<TerrainManager> TerrainManager::instance()
{
    // Created on first call. The static ref_ptr keeps one reference, so the manager lives until
    // static destruction.
    static osg::ref_ptr<TerrainManager> manager = new TerrainManager;
    return manager;
}

const std::vector<std::string>& TerrainManager::getTerrainNames()
{
    return generator::terrainNames();
}

const std::string& TerrainManager::getDefaultTerrainName()
{
    return getTerrainNames().front();
}

// Swaps a node under the scene, so it belongs to the render thread like every
// other scene change.
bool TerrainManager::loadTerrain(const std::string& name)
{
    const std::vector<std::string>& names = getTerrainNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        logTerrain(logging::WARN, __LINE__, "unknown terrain '" + name + "', keeping '" + terrainName + "'");
        return false;
    }
    // Both steps finish before the group changes, so a failure leaves the old terrain and heights
    // in place.
    std::vector<float> newHeights = generator::generateHeights(name, resolution, size);
    osg::ref_ptr<osg::Node> newNode = generator::buildTerrainNode(newHeights, resolution, size);
    if (!newNode) {
        logTerrain(logging::ERROR, __LINE__, "could not build terrain '" + name + "'");
        return false;
    }
    newNode->setName("Terrain:" + name);

    if (terrainNode) {
        replaceChild(terrainNode.get(), newNode.get());
    } else {
        // Index 0 puts the terrain before the marker, which the constructor added first.
        insertChild(0, newNode.get());
    }
    terrainNode = newNode;
    // The heights change together with the node, so getHeightAt always answers for the mesh on
    // show.
    heights.swap(newHeights);
    terrainName = name;
    logTerrain(logging::INFO, __LINE__, "loaded terrain '" + name + "'");
    return true;
}

const std::string& TerrainManager::getTerrainName() const
{
    return terrainName;
}

bool TerrainManager::getHeightAt(double x, double y, double& height) const
{
    const double half = size / 2.0;
    // Written so that NaN coordinates fall outside too.
    if (!(x >= -half && x <= half && y >= -half && y <= half) || resolution < 2
        || heights.size() != static_cast<size_t>(resolution) * resolution) {
        return false;
    }
    const double spacing = size / (resolution - 1);
    const double fx = (x + half) / spacing;
    const double fy = (y + half) / spacing;
    // The east and north borders belong to the last cell.
    const int i = std::min(static_cast<int>(std::floor(fx)), resolution - 2);
    const int j = std::min(static_cast<int>(std::floor(fy)), resolution - 2);
    const double tx = fx - i;
    const double ty = fy - j;
    auto at = [this](int col, int row) {
        return static_cast<double>(heights[static_cast<size_t>(row) * resolution + col]);
    };
    // Bilinear interpolation: blend along x on the south and north rows, then blend the two
    // results along y.
    const double south = at(i, j) * (1.0 - tx) + at(i + 1, j) * tx;
    const double north = at(i, j + 1) * (1.0 - tx) + at(i + 1, j + 1) * tx;
    height = south * (1.0 - ty) + north * ty;
    return true;
}

double TerrainManager::getSize() const
{
    return size;
}

DigUpdateCallback* TerrainManager::getDigUpdateCallback() const
{
    return digCallback.get();
}

const osg::Node* TerrainManager::getTerrainNode() const
{
    return terrainNode.get();
}

} // namespace terrain
} // namespace tessar
