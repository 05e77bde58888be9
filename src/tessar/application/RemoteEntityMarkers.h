#pragma once

#include <tessar/dis/DISEndpoint.h>

#include <osg/Camera>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/ref_ptr>

#include <cstddef>
#include <utility>
#include <vector>

namespace osgText {
class Text;
}

namespace tessar {
namespace application {

// The markers of the entities other simulators announce over DIS, where each
// entity is dead-reckoned this frame: every entity's symbol in one geometry,
// so a crowd costs one draw, and the markings of the nearest few, each on a
// scene node of its own. Used on the render thread only.
class RemoteEntityMarkers {
public:
    // Markings shown at most; beyond that only the nearest entities are
    // named, so a crowd stays readable and cheap to draw.
    static constexpr std::size_t maxLabels = 25;

    RemoteEntityMarkers();
    ~RemoteEntityMarkers();
    RemoteEntityMarkers(const RemoteEntityMarkers&) = delete;
    RemoteEntityMarkers& operator=(const RemoteEntityMarkers&) = delete;

    // One child per named entity, named by its marking, placed and turned as
    // the entity.
    osg::Group* getLabelsNode() const;
    // The symbols of all entities.
    osg::Node* getSymbolsNode() const;

    // Follows the table of remote entities, seen from `camera` as its last
    // frame left it, at `pixelRatio` device pixels per logical pixel.
    void update(const osg::Camera& camera, double pixelRatio);

private:
    // The marking of one named entity, and the transforms that place it.
    struct Label {
        dis::EntityId id;
        bool shown = false;
        int force = -1;
        double ratio = 0.0;
        osg::ref_ptr<osg::MatrixTransform> node;
        osg::ref_ptr<osg::MatrixTransform> screenSized; // logical pixels, under a pixel-sized AutoTransform
        osg::ref_ptr<osgText::Text> text;
    };
    // Where an entity of the table stands this frame.
    struct Place {
        osg::Vec3d position;
        double heading = 0.0;
    };

    static Label makeLabel();
    void chooseLabels();
    void placeLabels(double pixelRatio);
    void drawSymbols(const osg::Camera& camera, double pixelRatio);

    osg::ref_ptr<osg::Group> labelsNode;
    osg::ref_ptr<osg::Geode> symbolsNode;
    osg::ref_ptr<osg::Geometry> symbols;
    osg::ref_ptr<osg::Drawable::ComputeBoundingBoxCallback> symbolsBound;

    // Kept from frame to frame so that following the table allocates nothing.
    std::vector<dis::RemoteEntitySnapshot> entities;
    std::vector<Place> places;
    std::vector<std::pair<double, std::size_t>> nearest; // squared distance from the eye, index into entities
    std::vector<std::size_t> named;   // indices into entities, in table order
    std::vector<std::size_t> labelOf; // for each of named, its index into labels
    std::vector<Label> labels;        // at most maxLabels, reused
};

} // namespace application
} // namespace tessar
