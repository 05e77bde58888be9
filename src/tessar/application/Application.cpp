/*
 * Builds the embedded OpenSceneGraph scene the host draws into and keeps the application's state
 * in Private: a viewer whose root holds the sun, terrain, placed models, a selection outline and
 * DIS entity markers, plus camera manipulators and labels. Work from other threads reaches the
 * scene through a queue of operations that the root's update callback runs each frame on the
 * render thread, before it compiles and places models and follows the highlight, sun and weather.
 * A generation counter refuses placements that finish after a scenario change. Scenario files are
 * parsed into ScenarioState and applied to the services.
 */
#include <tessar/application/Application.h>
#include <tessar/application/OsgNotifyBridge.h>

#include <tessar/application/CameraInputHandler.h>
#include <tessar/application/ModelCompiler.h>
#include <tessar/application/RemoteEntityMarkers.h>

#include <tessar/agent/AgentNode.h>
#include <tessar/dis/DISInterface.h>
#include <tessar/dt/DynamicTerrainManager.h>
#include <tessar/logging/Logger.h>
#include <tessar/qtutils/Strings.h>
#include <tessar/terrain/DigUpdateCallback.h>
#include <tessar/terrain/TerrainManager.h>
#include <tessar/utils/CoreConfiguration.h>
#include <tessar/weather/WeatherManager.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <osg/ComputeBoundsVisitor>
#include <osg/Fog>
#include <osg/Geometry>
#include <osg/LineWidth>
#include <osg/GLExtensions>
#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osg/PolygonMode>
#include <osg/Program>
#include <osg/Shader>
#include <osg/Viewport>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osgGA/EventQueue>
#include <osgGA/FirstPersonManipulator>
#include <osgGA/OrbitManipulator>
#include <osgGA/TerrainManipulator>
#include <osgUtil/LineSegmentIntersector>
#include <osgViewer/ViewerEventHandlers>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace tessar {
namespace application {

namespace {

// Used as both the clear colour and the fog colour, so fogged distance fades into the background.
const osg::Vec4 skyColour(0.53f, 0.70f, 0.92f, 1.0f);
const char* const sourceFile = "src/tessar/application/Application";

// Logs on the "application" channel with this file's name and the caller's __LINE__.
void logRecord(logging::_Level level, int line, const std::string& message)
{
    logging::Logger::instance()->write("application", level, sourceFile, line, message);
}

// A missing or non-numeric attribute gives 0.0; only the leading number is read, so "3.5km" yields
// 3.5 while "x1" fails and yields 0.0.
float attributeAsFloat(const xml_parser::XMLNode* node, const std::string& name)
{
    std::istringstream stream(node->getAttributeValue(name));
    float value = 0.0f;
    stream >> value;
    return stream.fail() ? 0.0f : value;
}

// The nearest point where the intersections meet the terrain, if any.
bool firstTerrainPoint(const osgUtil::LineSegmentIntersector::Intersections& hits,
                       const osg::Node* terrain, osg::Vec3d& point)
{
    // Intersections come nearest first, so the first whose node path contains the terrain node is
    // the nearest terrain point; hits on other geometry in front of it are skipped.
    for (const auto& hit : hits) {
        if (std::find(hit.nodePath.begin(), hit.nodePath.end(), terrain) != hit.nodePath.end()) {
            point = hit.getWorldIntersectPoint();
            return true;
        }
    }
    return false;
}

// What the ray through window pixel (x, y) meets in the subgraph, nearest
// first; windowToWorld is the camera's window-to-world transform.
osgUtil::LineSegmentIntersector::Intersections hitsThrough(const osg::Matrixd& windowToWorld, double x,
                                                           double y, osg::Node* subgraph)
{
    // Window depths 0 and 1 map through the inverse transform to the near and far planes, so the
    // segment spans the whole view frustum; MODEL means its ends are in the subgraph root's
    // coordinates.
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(
        osgUtil::Intersector::MODEL, osg::Vec3d(x, y, 0.0) * windowToWorld, osg::Vec3d(x, y, 1.0) * windowToWorld);
    osgUtil::IntersectionVisitor visitor(intersector.get());
    subgraph->accept(visitor);
    return intersector->getIntersections();
}

// The twelve edges of the box as a bright line drawing that no light,
// fog or polygon mode changes.
osg::ref_ptr<osg::Geode> makeOutline(const osg::BoundingBox& box)
{
    // The eight corners, in the index order the edge table below refers to.
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    for (unsigned int i = 0; i < 8; ++i) {
        corners->push_back(box.corner(i));
    }
    // corner(i): bit 0 picks max x, bit 1 max y, bit 2 max z
    static const GLushort edges[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3,
                                     4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
    // Each pair of indices in the table is one line: 24 indices for 12 edges.
    osg::ref_ptr<osg::Geometry> lines = new osg::Geometry;
    lines->setVertexArray(corners.get());
    osg::ref_ptr<osg::Vec4Array> colour = new osg::Vec4Array;
    colour->push_back(osg::Vec4(1.0f, 0.85f, 0.1f, 1.0f));
    lines->setColorArray(colour.get(), osg::Array::BIND_OVERALL);
    lines->addPrimitiveSet(new osg::DrawElementsUShort(GL_LINES, 24, edges));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(lines.get());
    osg::StateSet* state = geode->getOrCreateStateSet();
    // PROTECTED keeps any OVERRIDE set higher in the scene from switching lighting or fog back on
    // for the outline.
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE |
                                    osg::StateAttribute::PROTECTED);
    state->setMode(GL_FOG, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE |
                               osg::StateAttribute::PROTECTED);
    state->setAttributeAndModes(new osg::LineWidth(3.0f), osg::StateAttribute::ON);
    // Filled mode is set here and protected, so an OVERRIDE from above cannot change it for the
    // outline.
    state->setAttributeAndModes(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL),
                                osg::StateAttribute::ON | osg::StateAttribute::PROTECTED);
    return geode;
}

} // namespace

// All of the application's state behind the d pointer, with the helpers the render thread runs;
// the member comments say which members other threads may touch.
struct Application::Private {
    osg::ref_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> graphicsWindow;
    osg::ref_ptr<osg::Group> root;
    // Parent of one MatrixTransform per placed model; its node mask is the shown/hidden switch of
    // the models label.
    osg::ref_ptr<osg::Group> placedModels;
    osg::ref_ptr<SunSource> sun;
    osg::ref_ptr<terrain::TerrainManager> terrain;
    // Switches between the terrain, tether and cab manipulators; the cab one is also kept here so
    // first-person mode can pose it directly.
    osg::ref_ptr<StateLabelSwitchCameraManipulator> manipulator;
    osg::ref_ptr<osgGA::FirstPersonManipulator> cabManipulator;
    // Set on the root and changed by the polygons label, so its mode applies to the whole scene.
    osg::ref_ptr<osg::PolygonMode> polygonMode;
    // Its density is rewritten every frame from the weather.
    osg::ref_ptr<osg::Fog> fog;
    // The terrain program now attached, so loading the shaders again can remove it.
    osg::ref_ptr<osg::Program> terrainProgram;

    // Settings, written by the host before the shell starts.
    bool scenarioGenMode = false;
    bool fullScreen = false;
    std::string guiLayoutFile = "gui_layout.xml";
    std::string pluginPath;
    int waterMarkWidth = 200;
    // Kept at -1 or above; setMultiSamples raises lower values to -1.
    int multiSamples = -1;
    bool showWaterMark = true;
    // Zero means no limit; otherwise isDone() turns true once this many frames have run.
    unsigned int frameLimit = 0;

    // Atomic because threads other than the render thread, which counts the frames, read and set
    // them.
    std::atomic<bool> done{false};
    std::atomic<bool> exitConfirmed{false};
    std::atomic<unsigned int> frames{0};
    std::atomic<bool> recordFrameTimes{false};
    // Guards frameTimes; recording is switched under it too, so the switch and the clearing happen
    // together.
    mutable std::mutex frameTimesMutex;
    std::vector<double> frameTimes;

    std::string scenarioName;
    ScenarioState scenarioState;
    std::unique_ptr<agent::AgentNode> agentRoot;

    std::vector<InputHandler*> inputHandlers;
    bool activeGuiElements = false;
    bool firstPerson = false;
    // The manipulator to go back to when cab mode ends.
    unsigned int manipulatorBeforeCab = StateLabelSwitchCameraManipulator::Terrain;
    // The pose before cab mode, given back when it ends.
    osg::Matrixd poseBeforeCab;
    // Orbit-type manipulators are given back their centre, rotation and distance rather than the
    // pose matrix.
    osg::Vec3d orbitCentreBeforeCab;
    osg::Quat orbitRotationBeforeCab;
    double orbitDistanceBeforeCab = 0.0;
    std::unique_ptr<CameraInputHandler> cameraHandler;
    bool resetLayout = false;

    // Held while the listener runs, so replacing it waits for a running call.
    std::mutex modelLoadMutex;
    ModelLoadListener modelLoadListener;

    std::mutex operationsMutex;
    // Work queued from any thread and run in order on the render thread at the start of the next
    // frame.
    std::vector<std::function<void()>> operations;

    // Read models wait here for their GL objects before they are placed.
    std::unique_ptr<ModelCompiler> compiler;

    // Markers of the entities other simulators announce over DIS.
    double pixelRatio = 1.0;
    std::unique_ptr<RemoteEntityMarkers> entityMarkers;

    void followRemoteEntities()
    {
        entityMarkers->update(*viewer->getCamera(), pixelRatio);
    }

    // Placed-model records of the agent tree and the scene nodes that show
    // them; the render thread alone reads and writes these.
    std::map<const agent::AgentNode*, osg::ref_ptr<osg::Node>> placedRecords;
    // Told of each model a drop placed, with its new record; models loaded from scenario records
    // do not call it.
    ModelDroppedListener modelDroppedListener;

    // The outline of the highlighted placed model; it follows the model's
    // node every frame and hides with the placed models.
    osg::ref_ptr<osg::MatrixTransform> highlight;
    // Null when nothing is highlighted; setHighlightedModel sets it only to records that have a
    // scene node.
    const agent::AgentNode* highlighted = nullptr;

    // Null for unknown records and for records still loading, whose entry holds a null node;
    // dynamic_cast also gives null if the node is not a MatrixTransform.
    osg::MatrixTransform* nodeOf(const agent::AgentNode* record) const
    {
        const auto it = placedRecords.find(record);
        return it == placedRecords.end() ? nullptr : dynamic_cast<osg::MatrixTransform*>(it->second.get());
    }

    // The record is a placed model of the open scenario now.
    bool isPlaced(const agent::AgentNode* record) const
    {
        // The tree mutex is recursive, so a caller that already holds it can call this.
        std::lock_guard<std::recursive_mutex> lock(agent::AgentNode::treeMutex());
        const agent::AgentNode* models = agentRoot->getChild("PlacedModels");
        // indexOfChild is negative when the record is not a direct child of PlacedModels.
        return record && models && models->indexOfChild(record) >= 0;
    }

    void followHighlight()
    {
        osg::MatrixTransform* node = highlighted ? nodeOf(highlighted) : nullptr;
        // The outline hides when nothing is highlighted, when the model's node has been taken out
        // of the placed-models group, or when the models label hides all placed models.
        if (!node || node->getNumParents() == 0 || placedModels->getNodeMask() == 0) {
            highlight->setNodeMask(0);
            return;
        }
        // Copying the node's matrix each frame keeps the outline on a model that moved; the
        // outline geometry itself is in the model's own frame.
        highlight->setMatrix(node->getMatrix());
        highlight->setNodeMask(~0u);
    }
    // Bumped, on the thread that opens or empties a scenario, whenever the
    // placed models are forgotten: drops and loads started before carry the
    // old value and are not placed when they finish.
    std::atomic<unsigned int> placementGeneration{0};

    // Tells the model-load listener; safe from any thread.
    void report(const std::string& file, ModelLoad stage)
    {
        // The listener runs while this lock is held, so it must not call setModelLoadListener,
        // which takes the same mutex.
        std::lock_guard<std::mutex> lock(modelLoadMutex);
        if (modelLoadListener) {
            modelLoadListener(file, stage);
        }
    }

    void queueOperation(std::function<void()> operation)
    {
        std::lock_guard<std::mutex> lock(operationsMutex);
        operations.push_back(std::move(operation));
    }

    osg::ref_ptr<osg::MatrixTransform> placeModel(osg::Node* model, const osg::Vec3d& position,
                                                  const std::string& file)
    {
        // Only a translation: the model's own orientation and scale are kept, and the file name
        // becomes the node's name.
        osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform;
        placed->setMatrix(osg::Matrix::translate(position));
        placed->addChild(model);
        placed->setName(file);
        // Added directly under the group, which pickPlacedModel relies on: the node right below
        // the group on a hit's path is this transform.
        placedModels->addChild(placed.get());
        return placed;
    }

    void abandonDrop(const std::string& file)
    {
        logRecord(logging::NOTICE, __LINE__,
                  "The model " + file +
                      " is not placed: another scenario was opened or started after it was dropped");
        report(file, ModelLoad::Abandoned);
    }

    // Reads the dropped model on the calling thread; on the render thread,
    // finds where the target's ray meets the terrain, has the model compiled
    // and places it there.
    void placeDrop(const std::string& file, std::shared_ptr<DropTarget> target)
    {
        // Started is reported before reading, so a listener hears of the drop even when the file
        // proves unreadable.
        report(file, ModelLoad::Started);
        // Read on the caller's thread, so a slow file does not hold up frames.
        osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(file);
        if (!model) {
            logRecord(logging::ERROR, __LINE__, "Cannot read the model file " + file);
            report(file, ModelLoad::Unreadable);
            return;
        }
        // The node prepare returns replaces the one read.
        model = ModelCompiler::prepare(model.get());
        // Captures by value, so the queued operation keeps its own references to the model and the
        // shared target.
        queueOperation([this, model, file, target]() {
            // Opening or clearing a scenario bumps the generation, so a mismatch means the drop
            // belongs to a scenario that is gone.
            if (target->scenario != placementGeneration) {
                abandonDrop(file);
                return;
            }
            osg::Vec3d position;
            // A target never aimed, like a ray that misses the terrain, leaves the model
            // NotPlaced.
            if (!target->aimed ||
                !firstTerrainPoint(hitsThrough(target->windowToWorld, target->x, target->y, terrain.get()),
                                   terrain.get(), position)) {
                logRecord(logging::WARN, __LINE__, "No terrain under the drop point of " + file);
                report(file, ModelLoad::NotPlaced);
                return;
            }
            // The generation is checked again in the callback, since the scenario may have changed
            // by the time it runs.
            compiler->compile(model.get(), [this, model, file, target, position](bool compiled) {
                if (!compiled || target->scenario != placementGeneration) {
                    abandonDrop(file);
                    return;
                }
                placeDropped(model.get(), position, file);
            });
        });
    }

    void placeDropped(osg::Node* model, const osg::Vec3d& position, const std::string& file)
    {
        osg::ref_ptr<osg::MatrixTransform> placed = placeModel(model, position, file);
        // Named "model" like every placed-model record; the pointer is also the key to its scene
        // node in placedRecords.
        auto* record = new agent::AgentNode("model");
        {
            std::lock_guard<std::recursive_mutex> lock(agent::AgentNode::treeMutex());
            // Created on first use, so the first drop into an empty scenario makes the
            // PlacedModels node.
            agent::AgentNode* models = agentRoot->getOrAddChild("PlacedModels");
            record->setProperty("file", file);
            // Stored as text at full precision, the form parsePosition and the record loader read
            // back.
            record->setProperty("position", positionText(position));
            placedRecords[record] = placed;
            models->addChild(record);
        }
        // Placed is reported, and the dropped listener told, only after the tree lock is released.
        report(file, ModelLoad::Placed);
        if (modelDroppedListener) {
            modelDroppedListener(record, file);
        }
    }

    // Runs on the render thread as a queued operation, after forgetPlacedModels has already
    // removed the records.
    void clearPlacedModels()
    {
        compiler->discardAll(); // each is told and refuses itself
        placedRecords.clear();
        highlighted = nullptr;
        followHighlight();
        // Resetting the scan state makes the next frame scan PlacedModels afresh, so a new
        // scenario's records load even if their count equals the old one.
        scannedRecords = nullptr;
        scannedCount = 0;
        placedModels->removeChildren(0, placedModels->getNumChildren());
    }

    // The placed models of the scenario that is left: the records go at once,
    // the scene nodes at the next frame; anything still arriving is refused.
    void forgetPlacedModels()
    {
        // Bumped first, so any drop or load whose check runs after this is refused.
        ++placementGeneration;
        {
            std::lock_guard<std::recursive_mutex> lock(agent::AgentNode::treeMutex());
            if (agent::AgentNode* models = agentRoot->getChild("PlacedModels")) {
                // Removing the whole node drops every record at once.
                agentRoot->removeChild(models);
            }
        }
        // The scene nodes and placedRecords belong to the render thread, so their clearing is
        // queued rather than done here.
        queueOperation([this]() { clearPlacedModels(); });
    }

    // Weather and soil as a fresh installation has them.
    static void defaultWeatherAndSoil()
    {
        weather::WeatherManager::instance()->reset();
        dt::SoilAttributeMapManager* soil = dt::DynamicTerrainManager::instance()->getSoilAttributeMapManager();
        // With no soil profiles the current one is left as it is; otherwise the first profile
        // becomes current.
        if (!soil->getSoilProfiles().empty()) {
            soil->setCurrentSoilProfile(soil->getSoilProfiles().front().getName());
        }
    }

    // Records that came from a scenario file have no scene node yet: one
    // loader thread per batch reads their models (each file once) off the
    // render thread, and they are placed in order as they are compiled. The
    // records are scanned only when the placed-model list changed.
    const agent::AgentNode* scannedRecords = nullptr;
    int scannedCount = 0;
    // Guards loaders: the render thread adds threads while waitForModelLoads may swap them out.
    std::mutex loadersMutex;
    std::vector<std::thread> loaders;

    // One record waiting for its model, with the file and position taken from the record's
    // properties.
    struct PendingModel {
        const agent::AgentNode* record;
        std::string file;
        osg::Vec3d position;
    };

    // Runs every frame on the render thread; the tree lock covers only the scan, and the reading
    // happens on a loader thread.
    void placeRecordedModels()
    {
        std::vector<PendingModel> pending;
        {
            std::lock_guard<std::recursive_mutex> lock(agent::AgentNode::treeMutex());
            const agent::AgentNode* records = agentRoot->getChild("PlacedModels");
            const int count = records ? records->getNumChildren() : 0;
            // Rescans only when the PlacedModels node or its child count differs from the last
            // scan: two records loaded and a third added gives 3 against 2 and a rescan.
            if (records == scannedRecords && count == scannedCount) {
                return;
            }
            scannedRecords = records;
            scannedCount = count;
            for (int i = 0; i < count; ++i) {
                const agent::AgentNode* record = records->getChild(i);
                // Records with any entry, whether loading, placed or failed, are skipped.
                if (placedRecords.count(record)) {
                    continue;
                }
                // The null entry marks the record as handled, so later scans do not start it again
                // while its file loads.
                placedRecords[record] = nullptr; // loading
                PendingModel model{record, record->getProperty("file"), osg::Vec3d()};
                std::istringstream coordinates(record->getProperty("position"));
                // A position such as "10 20 5.5" fills x, y and z; fewer than three numbers sets
                // the fail bit.
                coordinates >> model.position.x() >> model.position.y() >> model.position.z();
                if (model.file.empty() || coordinates.fail()) {
                    logRecord(logging::ERROR, __LINE__, "A placed model record has no file or position");
                    // The record keeps its null entry, so a broken record is logged once rather
                    // than at every scan.
                    continue;
                }
                pending.push_back(model);
            }
        }
        if (pending.empty()) {
            return;
        }
        // The loader carries the generation of this moment; a scenario change after it makes every
        // model of the batch abandoned.
        const unsigned int generation = placementGeneration;
        // The thread is stored so joinLoaders can wait for it; it captures pending by value
        // because this vector ends with the scan.
        std::lock_guard<std::mutex> lock(loadersMutex);
        loaders.emplace_back([this, pending, generation]() {
            std::map<std::string, osg::ref_ptr<osg::Node>> read;
            for (const PendingModel& model : pending) {
                // Every file of the batch is reported Started before any is read.
                report(model.file, ModelLoad::Started);
            }
            for (const PendingModel& model : pending) {
                // Maps each file to its node, so a file named by three records is read and
                // prepared once.
                auto known = read.find(model.file);
                if (known == read.end()) {
                    // A failed read is stored as null too, so other records naming that file are
                    // refused without reading it again.
                    known = read.emplace(model.file, osgDB::readRefNodeFile(model.file)).first;
                    if (!known->second) {
                        logRecord(logging::ERROR, __LINE__, "Cannot read the placed model " + model.file);
                    } else {
                        known->second = ModelCompiler::prepare(known->second.get());
                    }
                }
                if (!known->second) {
                    report(model.file, ModelLoad::Unreadable);
                    continue;
                }
                osg::ref_ptr<osg::Node> node = known->second; // shared by every copy of the file
                // Queued per model, so placements happen on the render thread in record order.
                queueOperation([this, model, node, generation]() {
                    if (generation != placementGeneration) {
                        report(model.file, ModelLoad::Abandoned); // the scenario changed meanwhile
                        return;
                    }
                    compiler->compile(node.get(), [this, model, node, generation](bool compiled) {
                        if (!compiled || generation != placementGeneration) {
                            report(model.file, ModelLoad::Abandoned);
                            return;
                        }
                        // Replaces the null loading marker with the placed transform; records of
                        // the same file get separate transforms over one shared node.
                        placedRecords[model.record] = placeModel(node.get(), model.position, model.file);
                        report(model.file, ModelLoad::Placed);
                    });
                });
            }
        });
    }

    void joinLoaders()
    {
        // Swapping under the lock and joining outside it lets the render thread add loaders
        // meanwhile without waiting; loaders added after the swap are not joined by this call.
        std::vector<std::thread> running;
        {
            std::lock_guard<std::mutex> lock(loadersMutex);
            running.swap(loaders);
        }
        for (std::thread& loader : running) {
            loader.join();
        }
    }

    void runOperations()
    {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard<std::mutex> lock(operationsMutex);
            // Swapped out so operations run without the lock: they may queue more work, which then
            // runs at the next frame.
            pending.swap(operations);
        }
        for (auto& operation : pending) {
            operation();
        }
    }

    // Fog density follows the weather's fog percentage; clear air switches it off.
    void followWeather()
    {
        const float percentage =
            weather::WeatherManager::instance()->getPrecipitationController()->getFogPercentage();
        osg::StateSet* state = root->getOrCreateStateSet();
        if (percentage <= 0.0f) {
            fog->setDensity(0.0f); // the terrain shader reads the density too
            state->setMode(GL_FOG, osg::StateAttribute::OFF);
            return;
        }
        // For a fog percentage of 10 this gives 0.00002 × 100 / 10 + 0.0002 × 10 = 0.0002 + 0.002
        // = 0.0022; the squared term grows faster at heavy fog.
        fog->setDensity(0.00002f * percentage * percentage / 10.0f + 0.0002f * percentage);
        state->setMode(GL_FOG, osg::StateAttribute::ON);
    }
};

namespace {

// Runs once per frame on the render thread, before the scene is traversed:
// applies queued scene changes, advances the sun and follows the weather.
class SceneUpdateCallback : public osg::NodeCallback {
public:
    explicit SceneUpdateCallback(Application::Private* d)
        : d(d)
    {
    }

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        // Queued operations, such as aiming a drop or clearing the placed models, run before the
        // compiler update and the record scan of the same frame, and the highlight follows after
        // nodes have moved.
        d->runOperations();
        if (const osg::FrameStamp* stamp = visitor->getFrameStamp()) {
            // Passes the frame's reference time to the compiler.
            d->compiler->update(stamp->getReferenceTime());
        }
        d->placeRecordedModels();
        d->followRemoteEntities();
        d->followHighlight();
        // Counted each frame; isDone() compares this count with the frame limit.
        ++d->frames;
        if (const osg::FrameStamp* stamp = visitor->getFrameStamp()) {
            // The sun follows simulation time, while the recorded frame times are reference times.
            d->sun->advanceTo(stamp->getSimulationTime());
            if (d->recordFrameTimes) {
                std::lock_guard<std::mutex> lock(d->frameTimesMutex);
                d->frameTimes.push_back(stamp->getReferenceTime());
            }
        }
        d->followWeather();
        // Children are traversed only after all of the above, so they see this frame's changes.
        traverse(node, visitor);
    }

private:
    Application::Private* d;
};

// Qt's painter shares the GL context with the viewer and changes state behind
// its back between frames. Before the viewer draws, bring its cache of the GL
// state in line with the real state: the modes are read back, everything else
// is put into the state the cache then assumes.
class AdoptContextState : public osg::Camera::DrawCallback {
public:
    void operator()(osg::RenderInfo& renderInfo) const override
    {
        osg::State* state = renderInfo.getState();
        const osg::GLExtensions* gl = state->get<osg::GLExtensions>();

        // For each mode the state already tracks, GL is asked whether it is enabled and the answer
        // recorded as applied, so the next apply changes only what differs.
        for (const auto& entry : state->getModeMap()) {
            state->haveAppliedMode(entry.first, glIsEnabled(entry.first) ? osg::StateAttribute::ON
                                                                          : osg::StateAttribute::OFF);
        }
        const osg::State::TextureModeMapList& textureModes = state->getTextureModeMapList();
        // Texture modes are per unit, so each unit is made active before glIsEnabled reads it; the
        // guard skips this where glActiveTexture is not available.
        for (unsigned int unit = 0; unit < textureModes.size(); ++unit) {
            if (gl->glActiveTexture) {
                gl->glActiveTexture(GL_TEXTURE0 + unit);
            }
            for (const auto& entry : textureModes[unit]) {
                state->haveAppliedTextureMode(unit, entry.first,
                                              glIsEnabled(entry.first) ? osg::StateAttribute::ON
                                                                       : osg::StateAttribute::OFF);
            }
        }
        // Unit 0 is left active both in GL and in the cache, so the two agree.
        if (gl->glActiveTexture) {
            gl->glActiveTexture(GL_TEXTURE0);
        }
        if (gl->glClientActiveTexture) {
            gl->glClientActiveTexture(GL_TEXTURE0);
        }
        state->setActiveTextureUnit(0);
        state->setClientActiveTextureUnit(0);

        // Attributes and arrays are not read back; marking them dirty makes the viewer apply them
        // anew.
        state->dirtyAllAttributes();
        state->dirtyAllVertexArrays();
        // No program is bound afterwards, matching the null last-applied program given to the
        // cache.
        if (gl->glUseProgram) {
            gl->glUseProgram(0);
        }
        state->setLastAppliedProgramObject(nullptr);
        state->unbindVertexBufferObject();
        state->unbindElementBufferObject();
        if (gl->glBindBuffer) {
            gl->glBindBuffer(GL_ARRAY_BUFFER_ARB, 0);
            gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        }
        // Forget the matrices: the next ones the viewer applies are loaded.
        state->applyProjectionMatrix(nullptr);
        state->applyModelViewMatrix(nullptr);
    }
};

// Leaves no buffer bound for the painter that draws over the frame.
class UnbindBuffers : public osg::Camera::DrawCallback {
public:
    void operator()(osg::RenderInfo& renderInfo) const override
    {
        osg::State* state = renderInfo.getState();
        state->unbindVertexBufferObject();
        state->unbindElementBufferObject();
        state->setActiveTextureUnit(0);
        // apply() without an argument brings GL to the state's default, which the painter then
        // starts from.
        state->apply();
    }
};

// Tracks the terrain point under the pointer for the terrain modifier marker.
class ModifierTracker : public osgGA::GUIEventHandler {
public:
    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) override
    {
        // Only pointer moves and drags update the marker, and every event is passed on by
        // returning false, so the camera handlers still see it.
        if (event.getEventType() != osgGA::GUIEventAdapter::MOVE &&
            event.getEventType() != osgGA::GUIEventAdapter::DRAG) {
            return false;
        }
        // Nothing is tracked when the action adapter is not a view.
        auto* view = dynamic_cast<osgViewer::View*>(&action);
        if (!view) {
            return false;
        }
        osg::ref_ptr<terrain::TerrainManager> terrain = terrain::TerrainManager::instance();
        osgUtil::LineSegmentIntersector::Intersections hits;
        if (!view->computeIntersections(event, hits)) {
            return false;
        }
        osg::Vec3d point;
        if (firstTerrainPoint(hits, terrain.get(), point)) {
            terrain->getDigUpdateCallback()->setModifierPosition(point);
        }
        return false;
    }
};

// One state per name, in the given order.
EnumStateLabel* makeLabel(std::initializer_list<const char*> names)
{
    std::vector<EnumStateLabel::EnumState> states;
    for (const char* name : names) {
        states.emplace_back(name, false);
    }
    return new EnumStateLabel(states, osg::Vec4f(1.0f, 1.0f, 1.0f, 1.0f));
}

} // namespace

Application* Application::instance()
{
    // Lives until the process ends: the shell and the plug-ins hold its labels.
    static Application* application = new Application();
    return application;
}

Application::Application()
    : d(new Private)
{
    OsgNotifyBridge::install();
    d->viewer = new osgViewer::Viewer;
    // Single-threaded: update, cull and draw run on one thread, the render thread the queued
    // operations run on.
    d->viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    d->viewer->setKeyEventSetsDone(0); // the shell decides when to quit
    d->viewer->setQuitEventSetsDone(false);
    // The context stays with the host between frames, since the host's painter draws in it too
    // (see AdoptContextState).
    d->viewer->setReleaseContextAtEndOfFrameHint(false);
    // The starting 1024×768 size matches the aspect of the projection set below; resizeWindow
    // reports later sizes.
    d->graphicsWindow = d->viewer->setUpViewerAsEmbeddedInWindow(0, 0, 1024, 768);
    // The host forwards pointer positions with rows counted from the top.
    d->graphicsWindow->getEventQueue()->getCurrentEventState()->setMouseYOrientation(
        osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS);

    osg::Camera* camera = d->viewer->getCamera();
    camera->setClearColor(skyColour);
    // Runs before each draw to bring the cached GL state in line; the final callback unbinds
    // buffers after it.
    camera->setInitialDrawCallback(new AdoptContextState);
    camera->setFinalDrawCallback(new UnbindBuffers);
    // 45° vertical field of view, near plane 1, far plane 20000.
    camera->setProjectionMatrixAsPerspective(45.0, 1024.0 / 768.0, 1.0, 20000.0);

    d->root = new osg::Group;
    d->root->setName("scene");
    d->sun = new SunSource;
    d->root->addChild(d->sun.get());
    d->terrain = terrain::TerrainManager::instance();
    d->root->addChild(d->terrain.get());
    d->placedModels = new osg::Group;
    d->placedModels->setName("placedModels");
    d->root->addChild(d->placedModels.get());
    d->highlight = new osg::MatrixTransform;
    d->highlight->setName("selectionOutline");
    // Hidden until a model is highlighted.
    d->highlight->setNodeMask(0);
    d->root->addChild(d->highlight.get());
    d->entityMarkers = std::make_unique<RemoteEntityMarkers>();
    d->root->addChild(d->entityMarkers->getLabelsNode());
    d->root->addChild(d->entityMarkers->getSymbolsNode());

    // The local entity other simulators see is the camera, until agents move it.
    // Its velocity is the camera's over the time since it was last asked
    // (a frame while published), so peers can dead-reckon it.
    struct CameraMotion {
        bool sampled = false;
        osg::Vec3d eye;
        std::chrono::steady_clock::time_point when;
        osg::Vec3f velocity;
    };
    // A raw pointer is enough: the Application, which holds the viewer, lives until the process
    // ends.
    osgViewer::Viewer* viewer = d->viewer.get();
    // Shared, so the last sample survives from one call of the source to the next.
    auto motion = std::make_shared<CameraMotion>();
    dis::DISInterface::instance()->setLocalEntitySource(
        [viewer, motion](osg::Vec3d& position, osg::Vec3d& headingPitchRoll, osg::Vec3f& velocity) {
            osg::Vec3d eye, centre, up;
            viewer->getCamera()->getViewMatrix().getLookAt(eye, centre, up);
            osg::Vec3d forward = centre - eye;
            forward.normalize();
            position = eye;
            // Heading runs from +y towards +x: looking along +x gives atan2(1, 0) = π/2. Pitch is
            // the asin of the forward z, clamped against rounding just past ±1; roll is always 0.
            headingPitchRoll.set(std::atan2(forward.x(), forward.y()),
                                 std::asin(std::clamp(forward.z(), -1.0, 1.0)), 0.0);
            const auto now = std::chrono::steady_clock::now();
            const double elapsed = std::chrono::duration<double>(now - motion->when).count();
            // Example: the eye moved 5 units 0.5 s after the last sample, so the velocity is 10
            // units per second along that move; on the first call, or after more than 1 s, it is
            // zero.
            if (!motion->sampled || elapsed > 1.0) {
                motion->velocity.set(0.0f, 0.0f, 0.0f); // too long ago to say
            } else if (elapsed >= 0.001) {
                motion->velocity = osg::Vec3f((eye - motion->eye) / elapsed);
            }
            // Calls less than 1 ms apart keep the old sample and velocity, so a tiny elapsed time
            // never divides the move.
            if (!motion->sampled || elapsed >= 0.001) {
                motion->sampled = true;
                motion->eye = eye;
                motion->when = now;
            }
            velocity = motion->velocity;
        });

    osg::StateSet* state = d->root->getOrCreateStateSet();
    d->sun->setStateSetModes(*state, osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::ON);
    d->polygonMode = new osg::PolygonMode;
    state->setAttributeAndModes(d->polygonMode.get(), osg::StateAttribute::ON);
    d->fog = new osg::Fog;
    // EXP2 fog with density 0 until the weather sets it; followWeather switches the mode on only
    // while there is fog.
    d->fog->setMode(osg::Fog::EXP2);
    d->fog->setColor(skyColour);
    state->setAttribute(d->fog.get());
    d->root->setUpdateCallback(new SceneUpdateCallback(d));

    d->viewer->setLightingMode(osg::View::NO_LIGHT); // the sun lights the scene
    d->viewer->setSceneData(d->root.get());
    d->compiler = std::make_unique<ModelCompiler>(*d->viewer);
    d->viewer->addEventHandler(new ModifierTracker);

    // The home eye looks at the terrain centre from behind and above: for a terrain of size 2000,
    // half is 1000 and the eye sits at (0, -1400, 550).
    const double half = d->terrain->getSize() / 2.0;
    const osg::Vec3d eye(0.0, -1.4 * half, 0.55 * half);
    const osg::Vec3d centre(0.0, 0.0, 0.0);
    const osg::Vec3d up(0.0, 0.0, 1.0);
    d->manipulator = new StateLabelSwitchCameraManipulator;
    osg::ref_ptr<osgGA::TerrainManipulator> terrainManipulator = new osgGA::TerrainManipulator;
    osg::ref_ptr<osgGA::OrbitManipulator> orbitManipulator = new osgGA::OrbitManipulator;
    d->cabManipulator = new osgGA::FirstPersonManipulator;
    // Keys far outside any character code: only selectCameraManipulator switches.
    d->manipulator->addMatrixManipulator(0x7fff0000, "Terrain", terrainManipulator.get());
    d->manipulator->addMatrixManipulator(0x7fff0001, "Tether", orbitManipulator.get());
    d->manipulator->addMatrixManipulator(0x7fff0002, "Cab", d->cabManipulator.get());
    // Each manipulator gets the same home, so going home in any of them shows the same view.
    d->manipulator->setHomePosition(eye, centre, up);
    terrainManipulator->setHomePosition(eye, centre, up);
    orbitManipulator->setHomePosition(eye, centre, up);
    d->cabManipulator->setHomePosition(eye, centre, up);
    d->viewer->setCameraManipulator(d->manipulator.get());
    d->manipulator->selectCameraManipulator(StateLabelSwitchCameraManipulator::Terrain);

    // The wheel and the statistics the key help promises.
    d->cameraHandler = std::make_unique<CameraInputHandler>(d->manipulator.get(), d->terrain.get());
    addInputHandler(d->cameraHandler.get());
    osg::ref_ptr<osgViewer::StatsHandler> stats = new osgViewer::StatsHandler;
    // The b key toggles the on-screen statistics.
    stats->setKeyEventTogglesOnScreenStats('b');
    stats->setKeyEventPrintsOutStats(0x7fff0100); // no key prints them: S is Shift+s, a move
    d->viewer->addEventHandler(stats.get());

    // The tree the agents read and write; placed-model records live under its PlacedModels child.
    d->agentRoot = std::make_unique<agent::AgentNode>("root");

    wireframeLabel = makeLabel({"Polygons: Filled", "Polygons: Lines", "Polygons: Points"});
    wireframeLabel->setChangeHandler([this](const EnumStateLabel& label) {
        static const osg::PolygonMode::Mode modes[] = {osg::PolygonMode::FILL, osg::PolygonMode::LINE,
                                                       osg::PolygonMode::POINT};
        // The modulo keeps any index within the three modes: index 4 gives LINE.
        d->polygonMode->setMode(osg::PolygonMode::FRONT_AND_BACK, modes[label.getStateIndex() % 3]);
    });
    mKeyLabel = makeLabel({"Models: Shown", "Models: Hidden"});
    mKeyLabel->setChangeHandler([this](const EnumStateLabel& label) {
        // State 0 shows the placed models and any other hides them, which also hides the outline
        // through followHighlight.
        d->placedModels->setNodeMask(label.getStateIndex() == 0 ? ~0u : 0u);
    });
    thirdHudLabel = makeLabel({"Terrain: "});
    // Set directly because the label has a single state; resetAndLoadTerrain rewrites it when the
    // terrain changes.
    thirdHudLabel->getTextLabel().text = qtutils::toQString("Terrain: " + d->terrain->getTerrainName());
    ctrlLKeyLabel = makeLabel({"Sun: Moving", "Sun: Fixed"});
    ctrlLKeyLabel->setChangeHandler([this](const EnumStateLabel& label) {
        d->sun->setRunning(label.getStateIndex() == 0);
    });
    temperatureLabel = makeLabel({"Temperature: "});
    timeLabel = makeLabel({"Time: "});
    adjustableScale = 1.0;
}

Application::~Application()
{
    delete d;
}

osgViewer::Viewer* Application::getViewer()
{
    return d->viewer.get();
}

osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> Application::getGraphicsWindow()
{
    return d->graphicsWindow;
}

void Application::resizeWindow(int width, int height)
{
    // resized() changes the window's size, and the queued resize event tells the event handlers
    // the new extent.
    d->graphicsWindow->resized(0, 0, width, height);
    osgGA::EventQueue* queue = d->graphicsWindow->getEventQueue();
    queue->windowResize(0, 0, width, height, queue->getTime());
}

void Application::setPixelRatio(double ratio)
{
    // Zero, negative, NaN and infinite ratios are ignored and the old ratio stays.
    if (ratio > 0.0 && std::isfinite(ratio)) {
        d->pixelRatio = ratio;
    }
}

osg::Group* Application::getSceneRoot()
{
    return d->root.get();
}

osg::Group* Application::getPlacedModelsNode()
{
    return d->placedModels.get();
}

osg::Group* Application::getEntityMarkersNode()
{
    // Only the labels node is handed out; the symbols node is a separate child of the root.
    return d->entityMarkers->getLabelsNode();
}

osg::ref_ptr<SunSource> Application::getSunSource()
{
    return d->sun;
}

terrain::DigUpdateCallback* Application::getDigUpdateCallback()
{
    return d->terrain->getDigUpdateCallback();
}

void Application::queueSceneOperation(std::function<void()> operation)
{
    d->queueOperation(std::move(operation));
}

unsigned int Application::getFrameCount() const
{
    return d->frames;
}

void Application::setFrameTimeRecording(bool on)
{
    // Switching recording either way empties the list, so each run starts from nothing.
    std::lock_guard<std::mutex> lock(d->frameTimesMutex);
    d->recordFrameTimes = on;
    d->frameTimes.clear();
}

std::vector<double> Application::getFrameTimes() const
{
    std::lock_guard<std::mutex> lock(d->frameTimesMutex);
    return d->frameTimes;
}

bool Application::getScenarioGenMode() const
{
    return d->scenarioGenMode;
}

void Application::setScenarioGenMode(bool on)
{
    d->scenarioGenMode = on;
}

bool Application::getFullScreen() const
{
    return d->fullScreen;
}

void Application::setFullScreen(bool on)
{
    d->fullScreen = on;
}

std::string Application::getGuiLayoutFile() const
{
    return d->guiLayoutFile;
}

void Application::setGuiLayoutFile(const std::string& fileName)
{
    d->guiLayoutFile = fileName;
}

std::string Application::getPluginPath() const
{
    // An unset path falls back to the configured plug-in path.
    if (d->pluginPath.empty()) {
        return utility::CoreConfiguration::getPluginPath();
    }
    return d->pluginPath;
}

void Application::setPluginPath(const std::string& path)
{
    d->pluginPath = path;
}

int Application::getWaterMarkWidth() const
{
    return d->waterMarkWidth;
}

void Application::setWaterMarkWidth(int width)
{
    // Negative widths become 0.
    d->waterMarkWidth = std::max(0, width);
}

bool Application::dumpScene(const std::string& file) const
{
    // Writes from the camera down, so the file holds the camera with the whole scene; osgDB picks
    // the format by the file's extension.
    return osgDB::writeNodeFile(*d->viewer->getCamera(), file, osgDB::Registry::instance()->getOptions());
}

int Application::getMultiSamples() const
{
    return d->multiSamples;
}

void Application::setMultiSamples(int samples)
{
    // Any value below -1 becomes -1.
    d->multiSamples = std::max(-1, samples);
}

bool Application::getShowWaterMark() const
{
    return d->showWaterMark;
}

void Application::setShowWaterMark(bool show)
{
    d->showWaterMark = show;
}

void Application::setFrameLimit(unsigned int frames)
{
    d->frameLimit = frames;
}

unsigned int Application::getFrameLimit() const
{
    return d->frameLimit;
}

bool Application::getResetLayout() const
{
    return d->resetLayout;
}

void Application::setResetLayout(bool reset)
{
    d->resetLayout = reset;
}

void Application::joinSimulation()
{
    dis::DISInterface* dis = dis::DISInterface::instance();
    // joinSimulation tells whether a running exercise was heard; either outcome only logs a
    // notice.
    const bool heard = dis->joinSimulation(0.5);
    std::ostringstream message;
    message << (heard ? "Joined a running exercise" : "No running exercise heard; starting alone");
    logRecord(logging::NOTICE, __LINE__, message.str());
}

bool Application::isDone() const
{
    // Done after quit(), or at the frame limit: with a limit of 500, the 500th frame makes this
    // true.
    return d->done || (d->frameLimit > 0 && d->frames >= d->frameLimit);
}

bool Application::isExitConfirmed() const
{
    return d->exitConfirmed;
}

void Application::setExitConfirmed(bool confirmed)
{
    d->exitConfirmed = confirmed;
}

void Application::quit()
{
    d->done = true;
}

std::vector<InputHandler*> Application::getInputHandlers()
{
    return d->inputHandlers;
}

bool Application::hasActiveGuiElements()
{
    return d->activeGuiElements;
}

InputHandler* Application::getCameraInputHandler()
{
    return d->cameraHandler.get();
}

void Application::addInputHandler(InputHandler* handler)
{
    // Null and already-added handlers are ignored, so each handler appears once.
    if (handler && std::find(d->inputHandlers.begin(), d->inputHandlers.end(), handler) ==
                       d->inputHandlers.end()) {
        d->inputHandlers.push_back(handler);
    }
}

void Application::removeInputHandler(InputHandler* handler)
{
    // Removes every occurrence; an unknown handler leaves the list as it is.
    d->inputHandlers.erase(std::remove(d->inputHandlers.begin(), d->inputHandlers.end(), handler),
                           d->inputHandlers.end());
}

void Application::setActiveGuiElements(bool active)
{
    d->activeGuiElements = active;
}

namespace {

// The window-to-world transform of the camera as its last frame showed it.
osg::Matrixd windowToWorldOf(const osg::Camera* camera)
{
    // OSG uses row vectors, so view, then projection, then window matrix maps world to window
    // coordinates; the inverse maps window back to world.
    osg::Matrixd toWindow = camera->getViewMatrix() * camera->getProjectionMatrix();
    // Without a viewport the result maps clip coordinates rather than pixels.
    if (const osg::Viewport* viewport = camera->getViewport()) {
        toWindow.postMult(viewport->computeWindowMatrix());
    }
    osg::Matrixd inverse;
    inverse.invert(toWindow);
    return inverse;
}

} // namespace

// Unlike dropModel, this reads the camera at once rather than at the next frame.
DropTarget Application::aimDrop(int x, int y) const
{
    DropTarget target;
    target.x = x;
    target.y = y;
    // The current generation, so a scenario change before the drop finishes refuses it.
    target.scenario = d->placementGeneration;
    target.windowToWorld = windowToWorldOf(d->viewer->getCamera());
    target.aimed = true;
    return target;
}

void Application::dropModel(const std::string& file, int x, int y)
{
    // Called on any thread: the camera belongs to the render thread, which
    // takes it at its next frame while this thread reads the file. The
    // placement is queued after that, so it sees the aimed target.
    auto target = std::make_shared<DropTarget>();
    target->x = x;
    target->y = y;
    target->scenario = d->placementGeneration;
    queueSceneOperation([this, target]() {
        target->windowToWorld = windowToWorldOf(d->viewer->getCamera());
        target->aimed = true;
    });
    d->placeDrop(file, target);
}

void Application::dropModelAt(const std::string& file, const DropTarget& target)
{
    // The copied target is used as given; one that was never aimed leaves the model NotPlaced.
    d->placeDrop(file, std::make_shared<DropTarget>(target));
}

void Application::waitForModelLoads()
{
    // Waits only for the loader threads; the placements and compiles they queued still finish at
    // later frames.
    d->joinLoaders();
}

unsigned int Application::getModelsCompiling() const
{
    return static_cast<unsigned int>(d->compiler->pending());
}

void Application::storeScenarioState()
{
    // Everything a save writes is read live from the services; make sure the
    // placed-model record exists so an empty scenario still saves it.
    d->agentRoot->getOrAddChild("PlacedModels");
}

void Application::applyScenario()
{
    // The opened scenario's terrain, weather and soil were applied when it was
    // parsed; its models come back through the agent tree, so clear what the
    // previous scenario placed: nothing stands twice, nothing stays behind.
    d->forgetPlacedModels();
}

TakenModel::TakenModel() = default;
TakenModel::~TakenModel() = default;
TakenModel::TakenModel(TakenModel&& other) noexcept = default;
TakenModel& TakenModel::operator=(TakenModel&& other) noexcept = default;

bool TakenModel::isEmpty() const
{
    // Empty when the take failed; restorePlacedModel refuses such a model.
    return !record;
}

const agent::AgentNode* TakenModel::getRecord() const
{
    return record.get();
}

agent::AgentNode* Application::pickPlacedModel(int x, int y) const
{
    // Hidden models (M) are not visited.
    const osgUtil::LineSegmentIntersector::Intersections hits =
        hitsThrough(windowToWorldOf(d->viewer->getCamera()), x, y, d->placedModels.get());
    for (const auto& hit : hits) { // nearest first
        // The placed transform is the node right below the group on the path; a hit whose path
        // ends at the group has no such node and is skipped.
        const auto top = std::find(hit.nodePath.begin(), hit.nodePath.end(), d->placedModels.get());
        if (top == hit.nodePath.end() || top + 1 == hit.nodePath.end()) {
            continue;
        }
        const osg::Node* placed = *(top + 1);
        // Each record has its own transform, so at most one entry matches the node.
        for (const auto& entry : d->placedRecords) {
            // isPlaced filters out records no longer under PlacedModels.
            if (entry.second.get() == placed && d->isPlaced(entry.first)) {
                return const_cast<agent::AgentNode*>(entry.first);
            }
        }
    }
    return nullptr;
}

osg::MatrixTransform* Application::getPlacedModelNode(const agent::AgentNode* record) const
{
    return d->nodeOf(record);
}

bool Application::terrainPointAt(int x, int y, osg::Vec3d& point) const
{
    return firstTerrainPoint(hitsThrough(windowToWorldOf(d->viewer->getCamera()), x, y, d->terrain.get()),
                             d->terrain.get(), point);
}

bool Application::terrainHeightAt(double x, double y, double& height) const
{
    return d->terrain->getHeightAt(x, y, height);
}

void Application::showPlacedModelAt(const agent::AgentNode* record, const osg::Vec3d& position)
{
    // Only the scene node moves; setPlacedModelPosition also writes the record.
    if (osg::MatrixTransform* node = d->nodeOf(record)) {
        // Replaces the whole matrix with a translation, the same form placeModel gives.
        node->setMatrix(osg::Matrix::translate(position));
        d->followHighlight();
    }
}

std::string Application::positionText(const osg::Vec3d& position)
{
    std::ostringstream coordinates;
    // 17 significant digits: 0.1 is written as 0.10000000000000001, which parses back to the same
    // double.
    coordinates.precision(17); // every double reads back as it was
    coordinates << position.x() << ' ' << position.y() << ' ' << position.z();
    return coordinates.str();
}

bool Application::parsePosition(const std::string& text, osg::Vec3d& position)
{
    std::istringstream coordinates(text);
    osg::Vec3d read;
    coordinates >> read.x() >> read.y() >> read.z();
    // Fewer than three numbers fail and leave position untouched; text after the third number is
    // ignored.
    if (coordinates.fail()) {
        return false;
    }
    position = read;
    return true;
}

bool Application::setPlacedModelPosition(agent::AgentNode* record, const std::string& position)
{
    osg::Vec3d point;
    if (!record || !parsePosition(position, point)) {
        return false;
    }
    // The text is stored as given, not reformatted.
    record->setProperty("position", position);
    showPlacedModelAt(record, point);
    return true;
}

TakenModel Application::takePlacedModel(agent::AgentNode* record)
{
    TakenModel taken;
    osg::ref_ptr<osg::MatrixTransform> node = d->nodeOf(record);
    // A record without a node, or whose node is out of the scene, gives an empty TakenModel.
    if (!node || node->getNumParents() == 0) {
        return taken;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(agent::AgentNode::treeMutex());
        agent::AgentNode* models = d->agentRoot->getChild("PlacedModels");
        if (!models) {
            return taken;
        }
        // taken.recordIndex receives the position restorePlacedModel later inserts the record at.
        taken.record = models->takeChild(record, &taken.recordIndex);
    }
    if (!taken.record) {
        return taken;
    }
    taken.node = node;
    // Read before the removal, while the node still has an index.
    taken.nodeIndex = static_cast<int>(d->placedModels->getChildIndex(node.get()));
    // Stamped with the generation, so a model taken before a scenario change cannot come back into
    // the next scenario.
    taken.scenario = d->placementGeneration;
    d->placedModels->removeChild(node.get());
    d->placedRecords.erase(record);
    if (d->highlighted == record) {
        d->highlighted = nullptr;
    }
    d->followHighlight();
    return taken;
}

agent::AgentNode* Application::restorePlacedModel(TakenModel model)
{
    // Empty models and those from an earlier scenario give null and are dropped with the
    // TakenModel.
    if (model.isEmpty() || model.scenario != d->placementGeneration) {
        return nullptr;
    }
    // Read before release() empties the unique_ptr, so it can still key placedRecords.
    agent::AgentNode* record = model.record.get();
    {
        std::lock_guard<std::recursive_mutex> lock(agent::AgentNode::treeMutex());
        d->agentRoot->getOrAddChild("PlacedModels")->insertChild(model.recordIndex, model.record.release());
    }
    d->placedRecords[record] = model.node;
    // The old index is used when still in range: a saved index 4 with only 3 children left appends
    // instead.
    if (model.nodeIndex >= 0 && static_cast<unsigned int>(model.nodeIndex) <= d->placedModels->getNumChildren()) {
        d->placedModels->insertChild(static_cast<unsigned int>(model.nodeIndex), model.node.get());
    } else {
        d->placedModels->addChild(model.node.get());
    }
    d->followHighlight();
    return record;
}

void Application::setHighlightedModel(const agent::AgentNode* record)
{
    // The old outline goes first, so an unknown or null record just clears the highlight.
    d->highlight->removeChildren(0, d->highlight->getNumChildren());
    osg::MatrixTransform* node = d->nodeOf(record);
    d->highlighted = node ? record : nullptr;
    if (node) {
        // The box of the model itself, in the placed node's own frame.
        osg::ComputeBoundsVisitor bounds;
        // Bounds of the children only: the transform is skipped, so the box is in its local frame
        // and followHighlight supplies the matrix.
        for (unsigned int i = 0; i < node->getNumChildren(); ++i) {
            node->getChild(i)->accept(bounds);
        }
        osg::BoundingBox box = bounds.getBoundingBox();
        if (box.valid()) {
            // A margin of 2% of the radius keeps the outline off the model's faces: radius 50
            // gives 1 unit on every side.
            const float margin = 0.02f * box.radius();
            box.expandBy(box._min - osg::Vec3(margin, margin, margin));
            box.expandBy(box._max + osg::Vec3(margin, margin, margin));
            d->highlight->addChild(makeOutline(box).get());
        }
    }
    d->followHighlight();
}

const agent::AgentNode* Application::getHighlightedModel() const
{
    return d->highlighted;
}

osg::MatrixTransform* Application::getHighlightNode()
{
    return d->highlight.get();
}

void Application::setModelDroppedListener(ModelDroppedListener listener)
{
    d->modelDroppedListener = std::move(listener);
}

void Application::holdCameraUntilRelease()
{
    d->manipulator->holdUntilRelease();
}

void Application::clearScenario()
{
    // Unlike a failed parseScenarioXML, this also forgets the placed models and resets the stored
    // state.
    d->forgetPlacedModels();
    Private::defaultWeatherAndSoil();
    d->scenarioState = ScenarioState();
}

void Application::setModelLoadListener(ModelLoadListener listener)
{
    std::lock_guard<std::mutex> lock(d->modelLoadMutex);
    d->modelLoadListener = std::move(listener);
}

void Application::reportModelLoad(const std::string& file, ModelLoad stage)
{
    d->report(file, stage);
}

bool Application::hasScenario() const
{
    // An empty name means no scenario is open.
    return !d->scenarioName.empty();
}

const std::string& Application::getScenarioName() const
{
    return d->scenarioName;
}

void Application::setScenarioName(const std::string& name)
{
    d->scenarioName = name;
}

bool Application::parseScenarioXML()
{
    ScenarioState state;
    // A scenario named "demo" reads the scenario path joined directly with "demo/scenario.xml".
    state.file = utility::CoreConfiguration::getScenarioPath() + d->scenarioName + "/scenario.xml";
    std::ifstream stream(state.file);
    xml_parser::XMLNodeCreator reader;
    reader.setSourceName(state.file);
    // The three failures are checked in order and each fills error; errorLine is not set for a
    // file that cannot be opened.
    if (!stream.is_open()) {
        state.error = "the file cannot be opened";
        logRecord(logging::ERROR, __LINE__, "Cannot open the scenario file " + state.file);
    } else if (reader.parse(stream) != 0) {
        state.error = reader.getErrorString(); // the reader has logged it
        state.errorLine = reader.getErrorLine();
    } else if (reader.getRoot()->name != "scenario") {
        state.error = "the document is not a scenario (its root element is '" + reader.getRoot()->name + "')";
        state.errorLine = 1;
        logRecord(logging::ERROR, __LINE__, "Cannot read the scenario file " + state.file + ": " + state.error);
    }
    if (!state.error.empty()) {
        // Nothing of the scenario that was open before may stay.
        Private::defaultWeatherAndSoil();
        d->scenarioState = state;
        return false;
    }
    xml_parser::XMLNode* root = reader.getRoot();
    if (xml_parser::XMLNode* terrainEntry = root->getChild("terrainEntry", true)) {
        state.terrainName = terrainEntry->getAttributeValue("name");
        if (xml_parser::XMLNode* soil = terrainEntry->getChild("soilProfile", true)) {
            state.soilProfileName = soil->getAttributeValue("name");
        }
    }
    if (xml_parser::XMLNode* weatherEntry = root->getChild("weatherEntry", true)) {
        // Missing weather attributes read as 0.
        state.windDirection = attributeAsFloat(weatherEntry, "wind_direction");
        state.horizontalWindSpeed = attributeAsFloat(weatherEntry, "horizonal_wind_speed");
        state.verticalWindSpeed = attributeAsFloat(weatherEntry, "vertical_wind_speed");
        state.fogPercentage = attributeAsFloat(weatherEntry, "fog");
        state.temperature = attributeAsFloat(weatherEntry, "temp");
        state.precipitationRate = attributeAsFloat(weatherEntry, "precipitation_rate");
        state.precipitationPercentage = attributeAsFloat(weatherEntry, "precipitation_percentage");
    }
    state.valid = true;
    d->scenarioState = state;

    // Applied here, not later: receivers of the shell's synchronizeWidgets(),
    // emitted right after parsing, read the services.
    if (!state.terrainName.empty() && state.terrainName != d->terrain->getTerrainName()) {
        resetAndLoadTerrain(state.terrainName);
    }
    weather::WeatherManager* weather = weather::WeatherManager::instance();
    weather->getAirController()->setWind(state.horizontalWindSpeed, state.verticalWindSpeed,
                                         state.windDirection);
    weather->getPrecipitationController()->setFogPercentage(state.fogPercentage);
    weather->getPrecipitationController()->setPrecipitationRate(state.precipitationRate);
    weather->getPrecipitationController()->setPrecipitationPercentage(state.precipitationPercentage);
    weather->getTemperatureController()->setTemperature(state.temperature);
    // An unknown soil profile is logged, but the parse still counts as a success.
    if (!state.soilProfileName.empty() &&
        !dt::DynamicTerrainManager::instance()->getSoilAttributeMapManager()->setCurrentSoilProfile(
            state.soilProfileName)) {
        logRecord(logging::WARN, __LINE__, "Unknown soil profile " + state.soilProfileName);
    }
    return true;
}

const ScenarioState& Application::getScenarioState() const
{
    return d->scenarioState;
}

void Application::resetAndLoadTerrain(const std::string& terrainName)
{
    // On failure the label keeps the old terrain name.
    if (!d->terrain->loadTerrain(terrainName)) {
        logRecord(logging::ERROR, __LINE__, "Unknown terrain " + terrainName);
        return;
    }
    thirdHudLabel->getTextLabel().text = qtutils::toQString("Terrain: " + terrainName);
}

agent::AgentNode* Application::getAgentRoot()
{
    return d->agentRoot.get();
}

osg::ref_ptr<StateLabelSwitchCameraManipulator> Application::getCameraManipulator()
{
    return d->manipulator;
}

bool Application::isFirstPersonMode() const
{
    return d->firstPerson;
}

void Application::setFirstPersonMode(bool on)
{
    // A repeated call with the same value does nothing, so the saved pose is not overwritten.
    if (on == d->firstPerson) {
        return;
    }
    d->firstPerson = on;
    if (!on) {
        // Back to the manipulator and the very pose the camera had before:
        // selecting carries the cab's pose over, so put the old one back.
        d->manipulator->selectCameraManipulator(d->manipulatorBeforeCab);
        osgGA::CameraManipulator* previous = d->manipulator->getCurrentMatrixManipulator();
        if (auto* orbit = dynamic_cast<osgGA::OrbitManipulator*>(previous)) {
            orbit->setCenter(d->orbitCentreBeforeCab);
            orbit->setRotation(d->orbitRotationBeforeCab);
            orbit->setDistance(d->orbitDistanceBeforeCab);
        } else if (previous) {
            previous->setByMatrix(d->poseBeforeCab);
        }
        return;
    }
    // Put the cab on the ground under the point the camera looks at, facing
    // the way the camera faces.
    d->manipulatorBeforeCab = d->manipulator->getSelectedIndex();
    d->poseBeforeCab = d->manipulator->getMatrix();
    // TerrainManipulator derives from OrbitManipulator, so both the terrain and tether
    // manipulators also keep their centre, rotation and distance, which restore uses instead of
    // the matrix.
    if (auto* orbit = dynamic_cast<osgGA::OrbitManipulator*>(d->manipulator->getCurrentMatrixManipulator())) {
        d->orbitCentreBeforeCab = orbit->getCenter();
        d->orbitRotationBeforeCab = orbit->getRotation();
        d->orbitDistanceBeforeCab = orbit->getDistance();
    }
    osg::Vec3d eye, centre, up;
    d->manipulator->getInverseMatrix().getLookAt(eye, centre, up);
    osg::Vec3d forward = centre - eye;
    // Only the horizontal direction counts; looking straight down leaves a near-zero vector,
    // replaced by +y.
    forward.z() = 0.0;
    if (forward.length2() < 1e-9) {
        forward.set(0.0, 1.0, 0.0);
    }
    forward.normalize();
    osg::Vec3d cab = centre;
    double ground = 0.0;
    // With no terrain under the look-at point, the cab goes to the origin at its ground height
    // there.
    if (!d->terrain->getHeightAt(cab.x(), cab.y(), ground)) {
        cab.set(0.0, 0.0, 0.0);
        d->terrain->getHeightAt(0.0, 0.0, ground);
    }
    // The eye stands 2.5 units above the ground.
    cab.z() = ground + 2.5;
    d->manipulator->selectCameraManipulator(StateLabelSwitchCameraManipulator::Cab);
    d->cabManipulator->setTransformation(cab, cab + forward, osg::Vec3d(0.0, 0.0, 1.0));
}

void Application::lodScaleFactor(double factor)
{
    if (factor <= 0.0) {
        return;
    }
    osg::Camera* camera = d->viewer->getCamera();
    // Multiplies the current scale, so calls compound: 2 then 0.5 gives back the start.
    camera->setLODScale(camera->getLODScale() * static_cast<float>(factor));
}

void Application::zoomFactor(double factor)
{
    if (factor <= 0.0) {
        return;
    }
    osg::Camera* camera = d->viewer->getCamera();
    double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
    // Nothing changes when the projection is not a perspective one.
    if (!camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar)) {
        return;
    }
    // Dividing zooms in: 45° with factor 2 gives 22.5°, while factor 0.1 would give 450° and is
    // clamped to 120°.
    fovy = std::clamp(fovy / factor, 1.0, 120.0);
    camera->setProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
}

// If either shader file cannot be read, this returns false and the current program stays.
bool Application::loadShaders()
{
    const std::string folder = utility::CoreConfiguration::getRootPath() + "/data/shaders/";
    osg::ref_ptr<osg::Shader> vertex =
        osg::Shader::readShaderFile(osg::Shader::VERTEX, folder + "terrain.vert");
    osg::ref_ptr<osg::Shader> fragment =
        osg::Shader::readShaderFile(osg::Shader::FRAGMENT, folder + "terrain.frag");
    if (!vertex || !fragment) {
        logRecord(logging::ERROR, __LINE__, "Cannot read the terrain shaders in " + folder);
        return false;
    }
    osg::ref_ptr<osg::Program> program = new osg::Program;
    program->setName("terrain");
    program->addShader(vertex.get());
    program->addShader(fragment.get());
    // The swap is queued so the state set changes on the render thread; the member is updated at
    // once so a later call removes this program.
    osg::ref_ptr<terrain::TerrainManager> terrain = d->terrain;
    osg::ref_ptr<osg::Program> previous = d->terrainProgram;
    d->terrainProgram = program;
    queueSceneOperation([terrain, previous, program]() {
        osg::StateSet* state = terrain->getOrCreateStateSet();
        if (previous) {
            state->removeAttribute(previous.get());
        }
        state->setAttributeAndModes(program.get(), osg::StateAttribute::ON);
    });
    logRecord(logging::INFO, __LINE__, "Terrain shaders loaded from " + folder);
    return true;
}

} // namespace application
} // namespace tessar
