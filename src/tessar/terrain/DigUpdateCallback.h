#pragma once

#include <osg/Callback>
#include <osg/MatrixTransform>
#include <osg/Switch>
#include <osg/Vec3d>

#include <atomic>
#include <mutex>

namespace tessar {
namespace terrain {

// Update callback of the terrain: shows the terrain-modifier marker (the ring
// that shows where a dig would happen) at the modifier position, only while
// drawing is switched on.
class DigUpdateCallback : public osg::NodeCallback {
public:
    DigUpdateCallback();

    void setDrawTerrainModifier(bool draw);
    bool getDrawTerrainModifier() const;

    // Where the marker stands, in local metres (set from the cursor's terrain point).
    void setModifierPosition(const osg::Vec3d& position);
    osg::Vec3d getModifierPosition() const;

    // The marker's switch node, child of the terrain; its value follows the
    // draw flag at every update traversal.
    osg::Switch* getMarker() const;

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;

protected:
    ~DigUpdateCallback() override;

private:
    std::atomic<bool> drawTerrainModifier;
    // The cursor handling writes the position on the GUI thread while the update
    // traversal may read it, so the mutex keeps the three coordinates together.
    mutable std::mutex positionMutex;
    osg::Vec3d modifierPosition;
    osg::ref_ptr<osg::Switch> marker;
    osg::ref_ptr<osg::MatrixTransform> markerTransform;
};

} // namespace terrain
} // namespace tessar
