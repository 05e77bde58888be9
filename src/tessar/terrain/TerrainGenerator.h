#pragma once

#include <osg/Node>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace tessar {
namespace terrain {

// Procedural height fields for the named terrains and the lit, height-coloured
// mesh that shows them. Internal to the terrain library.
namespace generator {

// The terrains we can generate, the default first.
const std::vector<std::string>& terrainNames();

// Heights of a resolution x resolution grid spanning size metres centred on the
// origin, row-major with rows running north (index j * resolution + i). The
// same name always gives the same heights; the lowest point is at 0 m.
std::vector<float> generateHeights(const std::string& name, int resolution, double size);

// The mesh of a height field: per-vertex normals and colours, a material that
// takes the colours so the scene's light shades them.
osg::ref_ptr<osg::Node> buildTerrainNode(const std::vector<float>& heights, int resolution,
                                         double size);

} // namespace generator
} // namespace terrain
} // namespace tessar
