#pragma once

#include <osg/Group>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace tessar {
namespace terrain {

class DigUpdateCallback;

// The loaded terrain: a generated height field (a few hundred metres of hills,
// coloured by height, lit by the scene's light) under one group node. A
// process-wide, reference-counted singleton.
class TerrainManager : public osg::Group {
public:
    static osg::ref_ptr<TerrainManager> instance();

    // Names accepted by loadTerrain, the default first.
    static const std::vector<std::string>& getTerrainNames();
    static const std::string& getDefaultTerrainName();

    // Replaces the terrain by the named one; an unknown name loads nothing and
    // returns false (the current terrain stays).
    bool loadTerrain(const std::string& name);
    virtual const std::string& getTerrainName() const;

    // Ground height at (x, y) in local metres; false outside the terrain.
    bool getHeightAt(double x, double y, double& height) const;
    // Extent of the terrain in local metres (centred on the origin).
    double getSize() const;

    DigUpdateCallback* getDigUpdateCallback() const;

    // The node holding the current terrain mesh (a child of this group).
    const osg::Node* getTerrainNode() const;

protected:
    TerrainManager();
    ~TerrainManager() override;

private:
    std::string terrainName;
    double size;
    int resolution;
    std::vector<float> heights;
    osg::ref_ptr<osg::Node> terrainNode;
    osg::ref_ptr<DigUpdateCallback> digCallback;
};

} // namespace terrain
} // namespace tessar
