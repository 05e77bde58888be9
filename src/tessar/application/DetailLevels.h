#pragma once

#include <osg/Geometry>
#include <osg/Node>
#include <osg/ref_ptr>

namespace tessar {
namespace application {

// Coarser copies of dense geometry for when it is small on screen. A model of
// a million triangles costs a software renderer a tenth of a second a frame
// however few pixels it covers; each coarser level has about a quarter of the
// triangles of the one before and is drawn only while the model is too small
// on screen for the finer one to show more, so up close the model is drawn
// whole and far away it costs what its pixels are worth.
namespace detail_levels {

// Geometry with more triangles than this gets coarser levels.
constexpr unsigned int denseTriangles = 65536;
// No level is made with fewer triangles than this.
constexpr unsigned int coarsestTriangles = 2048;
// A level is drawn while it has at most this many triangles per square pixel
// of the diameter its model spans on screen (the pixel size osg::LOD uses);
// the model's disc covers about 0.8 square pixels per square pixel of
// diameter, so a level shows about one triangle per pixel or more.
constexpr float trianglesPerSquarePixel = 0.6f;

// The triangles the geometry draws, in whatever primitive mode.
unsigned int countTriangles(const osg::Geometry& geometry);

// A copy of the geometry that draws its surface with the vertices of each
// cube of side cellSize merged into one of them (the one nearest their
// mean): triangles that fall within one cell vanish, and so do those with a
// vertex at NaN or infinity. The copy shares the
// geometry's arrays and state and has only a new list of triangles; null
// when the geometry cannot be clustered (no 3D vertex array, arrays bound
// other than per vertex or overall, indices out of range).
osg::ref_ptr<osg::Geometry> clusterVertices(const osg::Geometry& geometry, float cellSize);

// Gives every dense geometry of the model its coarser levels: the Geode that
// holds it (or the geometry itself, where it hangs under a group) is
// replaced in each parent by an osg::LOD of its full and coarser versions,
// ranged by pixel size on screen. Returns the node to place: the model, or
// the LOD that replaces it when the model itself was dense.
osg::ref_ptr<osg::Node> add(osg::Node* model);

} // namespace detail_levels
} // namespace application
} // namespace tessar
