#include <tessar/application/RemoteEntityMarkers.h>

#include <tessar/dis/DISInterface.h>

#include <osg/AutoTransform>
#include <osg/Geode>
#include <osg/PolygonMode>
#include <osg/Viewport>
#include <osgText/Text>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tessar {
namespace application {

namespace {

// The height of a marking, in logical pixels.
constexpr float labelPixels = 15.0f;
// The farthest any part of a symbol stands from its entity on screen, in
// logical pixels: the pin is 26 tall, the arrow 16 long.
constexpr double symbolReach = 32.0;

// Friendly blue, opposing red, neutral green, any other force yellow.
osg::Vec4 forceColour(int force)
{
    switch (force) {
    case 1:
        return osg::Vec4(0.2f, 0.45f, 1.0f, 1.0f);
    case 2:
        return osg::Vec4(0.95f, 0.12f, 0.08f, 1.0f);
    case 3:
        return osg::Vec4(0.1f, 0.8f, 0.25f, 1.0f);
    default:
        return osg::Vec4(1.0f, 0.85f, 0.1f, 1.0f);
    }
}

// Markers and symbols are drawn over the terrain, unlit and without fog, so
// they stay visible behind hills and far away. One state for all of them
// keeps a crowd to few state changes.
void setMarkerState(osg::Node* markers)
{
    osg::StateSet* state = markers->getOrCreateStateSet();
    const auto forced = osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED;
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF | forced);
    state->setMode(GL_FOG, osg::StateAttribute::OFF | forced);
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF | forced);
    state->setAttributeAndModes(
        new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL),
        osg::StateAttribute::ON | osg::StateAttribute::PROTECTED);
    state->setRenderBinDetails(50, "RenderBin");
}

// The symbols' box, gathered while their corners are written: the geometry
// need not walk its vertices again.
class KnownBound : public osg::Drawable::ComputeBoundingBoxCallback {
public:
    osg::BoundingBox box;

    osg::BoundingBox computeBound(const osg::Drawable&) const override { return box; }
};

} // namespace

RemoteEntityMarkers::RemoteEntityMarkers()
    : labelsNode(new osg::Group)
    , symbolsNode(new osg::Geode)
    , symbols(new osg::Geometry)
    , symbolsBound(new KnownBound)
{
    labelsNode->setName("entityMarkers");
    setMarkerState(labelsNode.get());
    symbols->setName("entitySymbols");
    symbols->setDataVariance(osg::Object::DYNAMIC);
    symbols->setUseDisplayList(false);
    symbols->setUseVertexBufferObjects(true);
    symbols->setVertexArray(new osg::Vec3Array);
    symbols->setColorArray(new osg::Vec4Array, osg::Array::BIND_PER_VERTEX);
    symbols->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 0));
    symbols->setComputeBoundingBoxCallback(symbolsBound.get());
    symbolsNode->addDrawable(symbols.get());
    setMarkerState(symbolsNode.get());
}

RemoteEntityMarkers::~RemoteEntityMarkers() = default;

osg::Group* RemoteEntityMarkers::getLabelsNode() const
{
    return labelsNode.get();
}

osg::Node* RemoteEntityMarkers::getSymbolsNode() const
{
    return symbolsNode.get();
}

void RemoteEntityMarkers::update(const osg::Camera& camera, double pixelRatio)
{
    dis::DISInterface* dis = dis::DISInterface::instance();
    const bool wasEmpty = entities.empty();
    dis->copyRemoteEntities(entities);
    if (entities.empty() && wasEmpty) {
        return;
    }
    const dis::DISSettings settings = dis->getSettings();
    // The origin's frame once for the whole crowd, not once an entity.
    const dis::LocalFrame frame(settings.originLatitude, settings.originLongitude, settings.originAltitude);
    const auto now = std::chrono::steady_clock::now();
    const osg::Vec3d eye = osg::Vec3d() * camera.getInverseViewMatrix();
    places.resize(entities.size());
    nearest.clear();
    for (std::size_t i = 0; i < entities.size(); ++i) {
        osg::Vec3d headingPitchRoll;
        entities[i].poseAt(now, frame, places[i].position, headingPitchRoll);
        places[i].heading = headingPitchRoll.x();
        nearest.emplace_back((places[i].position - eye).length2(), i);
    }
    chooseLabels();
    placeLabels(pixelRatio);
    drawSymbols(camera, pixelRatio);
}

// The nearest entities keep or get a label; labels of the others are given
// back, and the group's children change only when who is named changes.
void RemoteEntityMarkers::chooseLabels()
{
    if (nearest.size() > maxLabels) {
        std::nth_element(nearest.begin(), nearest.begin() + maxLabels, nearest.end());
        nearest.resize(maxLabels);
    }
    named.clear();
    for (const auto& item : nearest) {
        named.push_back(item.second);
    }
    // The table comes ordered by entity, and so do the children.
    std::sort(named.begin(), named.end());

    bool changed = false;
    for (Label& label : labels) {
        if (label.shown && std::none_of(named.begin(), named.end(),
                                        [&](std::size_t i) { return entities[i].id == label.id; })) {
            label.shown = false;
            changed = true;
        }
    }
    labelOf.clear();
    for (std::size_t i : named) {
        const dis::EntityId& id = entities[i].id;
        auto label = std::find_if(labels.begin(), labels.end(),
                                  [&id](const Label& l) { return l.shown && l.id == id; });
        if (label == labels.end()) {
            label = std::find_if(labels.begin(), labels.end(), [](const Label& l) { return !l.shown; });
            if (label == labels.end()) {
                labels.push_back(makeLabel());
                label = labels.end() - 1;
            }
            label->id = id;
            label->shown = true;
            changed = true;
        }
        labelOf.push_back(static_cast<std::size_t>(label - labels.begin()));
    }
    if (changed) {
        labelsNode->removeChildren(0, labelsNode->getNumChildren());
        for (std::size_t index : labelOf) {
            labelsNode->addChild(labels[index].node.get());
        }
    }
}

void RemoteEntityMarkers::placeLabels(double pixelRatio)
{
    for (std::size_t k = 0; k < named.size(); ++k) {
        const dis::RemoteEntitySnapshot& entity = entities[named[k]];
        const Place& place = places[named[k]];
        Label& label = labels[labelOf[k]];
        label.node->setMatrix(osg::Matrix::rotate(-place.heading, osg::Vec3d(0, 0, 1)) *
                              osg::Matrix::translate(place.position));
        if (label.node->getName() != entity.marking.data()) {
            label.node->setName(entity.marking.data());
            label.text->setText(entity.marking.data());
        }
        if (label.ratio != pixelRatio) {
            label.ratio = pixelRatio;
            label.screenSized->setMatrix(osg::Matrix::scale(pixelRatio, pixelRatio, pixelRatio));
            label.text->setCharacterSize(labelPixels * pixelRatio);
        }
        if (label.force != entity.forceId) {
            label.force = entity.forceId;
            label.text->setColor(forceColour(label.force));
        }
    }
}

// Every entity's symbol: a pin whose point stands on the entity, facing the
// camera, and an arrow on the ground along its heading, both sized in logical
// pixels at the entity's distance from the camera. Entities out of sight get
// none: in a crowd around the camera most are behind it or off to the sides,
// and each symbol costs the rasteriser even where nothing of it is seen.
void RemoteEntityMarkers::drawSymbols(const osg::Camera& camera, double pixelRatio)
{
    osg::Vec3Array* corners = static_cast<osg::Vec3Array*>(symbols->getVertexArray());
    osg::Vec4Array* colours = static_cast<osg::Vec4Array*>(symbols->getColorArray());
    corners->clear();
    colours->clear();
    const osg::Matrixd toWorld = camera.getInverseViewMatrix();
    const osg::Vec3d eye = osg::Vec3d() * toWorld;
    const osg::Vec3d right = osg::Matrixd::transform3x3(osg::Vec3d(1, 0, 0), toWorld);
    const osg::Vec3d up = osg::Matrixd::transform3x3(osg::Vec3d(0, 1, 0), toWorld);
    const osg::Vec3d forward = osg::Matrixd::transform3x3(osg::Vec3d(0, 0, -1), toWorld);
    double fovy = 45.0, aspect = 1.0, zNear = 1.0, zFar = 1.0;
    camera.getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
    const double width = camera.getViewport() ? camera.getViewport()->width() : 1024.0;
    const double height = camera.getViewport() ? camera.getViewport()->height() : 768.0;
    // Metres per logical pixel at unit depth.
    const double perPixel = 2.0 * std::tan(osg::DegreesToRadians(fovy) / 2.0) / height * pixelRatio;
    // How far outside the view, in normalised device coordinates, an
    // entity's symbol may still reach into it. The camera is last frame's, so
    // the view is widened by a quarter on every side: a turn of the camera
    // this frame brings no symbol in late.
    const osg::Matrixd toClip = camera.getViewMatrix() * camera.getProjectionMatrix();
    const double reachX = 1.5 + 2.0 * symbolReach * pixelRatio / std::max(width, 1.0);
    const double reachY = 1.5 + 2.0 * symbolReach * pixelRatio / std::max(height, 1.0);
    osg::BoundingBox box;
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const osg::Vec3d& at = places[i].position;
        const osg::Vec4d clip = osg::Vec4d(at, 1.0) * toClip;
        if (clip.w() <= 0.0 || std::abs(clip.x()) > reachX * clip.w() || std::abs(clip.y()) > reachY * clip.w()) {
            continue; // behind the camera or well beside the view
        }
        const double heading = places[i].heading;
        const double size = std::max((at - eye) * forward, 0.1) * perPixel;
        const osg::Vec3d ahead(std::sin(heading), std::cos(heading), 0.0);
        const osg::Vec3d side(ahead.y(), -ahead.x(), 0.0);
        const osg::Vec3 points[6] = {
            osg::Vec3(at), osg::Vec3(at + (up * 26.0 - right * 8.0) * size),
            osg::Vec3(at + (up * 26.0 + right * 8.0) * size),
            osg::Vec3(at + (side * -6.0 - ahead * 5.0) * size),
            osg::Vec3(at + (side * 6.0 - ahead * 5.0) * size), osg::Vec3(at + ahead * 16.0 * size)};
        for (const osg::Vec3& point : points) {
            box.expandBy(point);
        }
        corners->insert(corners->end(), points, points + 6);
        colours->insert(colours->end(), 6, forceColour(entities[i].forceId));
    }
    corners->dirty();
    colours->dirty();
    static_cast<osg::DrawArrays*>(symbols->getPrimitiveSet(0))->setCount(corners->size());
    static_cast<KnownBound*>(symbolsBound.get())->box = box;
    symbols->dirtyBound();
}

// The marker of one named entity: placed and turned by its transform, then
// scaled so that one unit is one logical pixel, so the marking keeps its size
// on screen at any distance.
RemoteEntityMarkers::Label RemoteEntityMarkers::makeLabel()
{
    Label label;
    label.text = new osgText::Text;
    // Text sizes itself in device pixels, whatever transforms it.
    label.text->setCharacterSizeMode(osgText::Text::SCREEN_COORDS);
    label.text->setCharacterSize(labelPixels);
    label.text->setAxisAlignment(osgText::Text::SCREEN);
    label.text->setAlignment(osgText::Text::CENTER_BOTTOM);
    label.text->setPosition(osg::Vec3(0.0f, 0.0f, 30.0f));
    label.text->setBackdropType(osgText::Text::DROP_SHADOW_BOTTOM_RIGHT);
    label.text->setBackdropColor(osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(label.text.get());
    label.screenSized = new osg::MatrixTransform;
    label.screenSized->addChild(geode.get());
    osg::ref_ptr<osg::AutoTransform> devicePixels = new osg::AutoTransform;
    devicePixels->setAutoScaleToScreen(true);
    devicePixels->addChild(label.screenSized.get());
    label.node = new osg::MatrixTransform;
    label.node->addChild(devicePixels.get());
    return label;
}

} // namespace application
} // namespace tessar
