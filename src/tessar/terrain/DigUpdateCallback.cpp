/*
 * Builds an orange ring marker and keeps it in step with a draw flag and a position that other
 * code sets. The constructor puts the ring under a transform and the transform under a switch that
 * starts hidden. operator() runs as an update callback: it copies the atomic flag into the switch,
 * moves the transform to the mutex-guarded position plus a small lift, then carries on with the
 * traversal. The setters touch only the atomic and the mutex-guarded vector; the scene nodes
 * change only inside operator().
 */
#include <tessar/terrain/DigUpdateCallback.h>

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PrimitiveSet>
#include <osg/StateSet>

#include <cmath>

namespace tessar {
namespace terrain {

namespace {

// The ring is one unit wide, from 2.5 to 3.5 around the modifier position, in the same units as
// that position.
constexpr double kInnerRadius = 2.5;
constexpr double kOuterRadius = 3.5;
constexpr int kSegments = 64;
// Lifts the ring off the ground so the terrain does not swallow it.
constexpr double kLift = 0.4;

osg::ref_ptr<osg::Geode> makeRing()
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    // The loop runs kSegments + 1 times, so the last pair repeats the first angle (2π) and closes
    // the ring: 130 vertices for 64 segments.
    vertices->reserve(2 * (kSegments + 1));
    for (int n = 0; n <= kSegments; ++n) {
        const double angle = 2.0 * 3.14159265358979323846 * n / kSegments;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        // Outer and inner points alternate, so the triangle strip zigzags between the two circles.
        vertices->push_back(osg::Vec3(kOuterRadius * c, kOuterRadius * s, 0.0));
        vertices->push_back(osg::Vec3(kInnerRadius * c, kInnerRadius * s, 0.0));
    }
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1.0f, 0.55f, 0.0f, 1.0f)); // signal orange

    osg::ref_ptr<osg::Geometry> ring = new osg::Geometry;
    ring->setName("TerrainModifierRing");
    ring->setVertexArray(vertices);
    // BIND_OVERALL gives every vertex this single colour.
    ring->setColorArray(colours, osg::Array::BIND_OVERALL);
    ring->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(vertices->size())));

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(ring);
    osg::StateSet* state = geode->getOrCreateStateSet();
    // A flat, unlit colour reads at any sun angle, from above or below.
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    // Both faces are drawn, because the strip's winding faces only one way.
    state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    // A flat ring on a slope dips into the ground; drawn last without the depth
    // test it stays whole around the cursor.
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    // Bin 11 sorts after the default opaque bin (0) and transparent bin (10).
    state->setRenderBinDetails(11, "RenderBin");
    return geode;
}

} // namespace

DigUpdateCallback::DigUpdateCallback()
    : drawTerrainModifier(false)
    , marker(new osg::Switch)
    , markerTransform(new osg::MatrixTransform)
{
    marker->setName("TerrainModifierMarker");
    markerTransform->addChild(makeRing());
    // Added with value false, so the ring stays hidden until an update sees the flag switched on.
    marker->addChild(markerTransform, false);
}

DigUpdateCallback::~DigUpdateCallback() = default;

void DigUpdateCallback::setDrawTerrainModifier(bool draw)
{
    drawTerrainModifier.store(draw);
}

bool DigUpdateCallback::getDrawTerrainModifier() const
{
    return drawTerrainModifier.load();
}

void DigUpdateCallback::setModifierPosition(const osg::Vec3d& position)
{
    std::lock_guard<std::mutex> lock(positionMutex);
    modifierPosition = position;
}

osg::Vec3d DigUpdateCallback::getModifierPosition() const
{
    std::lock_guard<std::mutex> lock(positionMutex);
    return modifierPosition;
}

osg::Switch* DigUpdateCallback::getMarker() const
{
    return marker.get();
}

void DigUpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    marker->setValue(0, drawTerrainModifier.load());
    // The position is read through the locked getter, so x, y and z come from the same write.
    markerTransform->setMatrix(osg::Matrixd::translate(getModifierPosition() + osg::Vec3d(0.0, 0.0, kLift)));
    // Without this call the update traversal would stop here and skip the children's own
    // callbacks.
    traverse(node, visitor);
}

} // namespace terrain
} // namespace tessar
