#pragma once

#include <tessar/application/EnumStateLabel.h>
#include <tessar/application/InputHandler.h>
#include <tessar/application/StateLabelSwitchCameraManipulator.h>
#include <tessar/application/SunSource.h>

#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/Matrixd>
#include <osg/ref_ptr>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/Viewer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessar {
namespace agent {
class AgentNode;
}
namespace terrain {
class DigUpdateCallback;
}

namespace application {

// What a scenario file holds, as last read by parseScenarioXML().
struct ScenarioState {
    bool valid = false;
    // The file read, and when it could not be read, why and where (line 0:
    // not inside the document).
    std::string file;
    std::string error;
    int errorLine = 0;
    std::string terrainName;
    std::string soilProfileName;
    float windDirection = 0.0f;
    float horizontalWindSpeed = 0.0f;
    float verticalWindSpeed = 0.0f;
    float fogPercentage = 0.0f;
    float temperature = 0.0f;
    float precipitationRate = 0.0f;
    float precipitationPercentage = 0.0f;
};

// A drop as the user made it: the window position (pixels, origin
// bottom-left), the camera as the frame on screen showed it, and the scenario
// that was open. A model that arrives after another scenario was opened or
// started is not placed.
struct DropTarget {
    int x = 0;
    int y = 0;
    unsigned int scenario = 0;
    // Window coordinates (x, y, depth 0..1) to world; identity until aimed.
    osg::Matrixd windowToWorld;
    bool aimed = false;
};

// A placed model taken out of the scene and the agent tree, kept whole (the
// same record and scene node) with the places both stood, so that putting it
// back restores it exactly. Dropping it deletes the record.
class TakenModel {
public:
    TakenModel();
    ~TakenModel();
    TakenModel(TakenModel&& other) noexcept;
    TakenModel& operator=(TakenModel&& other) noexcept;

    bool isEmpty() const;
    const agent::AgentNode* getRecord() const;

private:
    friend class Application;
    std::unique_ptr<agent::AgentNode> record;
    osg::ref_ptr<osg::MatrixTransform> node;
    int recordIndex = -1;
    int nodeIndex = -1;
    unsigned int scenario = 0;
};

// The engine facade: one OpenSceneGraph viewer rendering into a window the
// host provides, the scene (terrain, sun, placed models), the camera, the HUD
// state labels, the settings the host chooses and the current scenario.
class Application {
public:
    static Application* instance();

    // --- viewer and scene -------------------------------------------------
    osgViewer::Viewer* getViewer();
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> getGraphicsWindow();
    // The embedded window's new size in pixels, told to the window (cameras,
    // viewports) and to its event queue, which measures the pointer against it
    // and passes a resize event on to handlers that lay themselves out by it
    // (the statistics).
    void resizeWindow(int width, int height);
    // Writes the camera (view, projection, clear colour) and the whole scene
    // under it to a file OpenSceneGraph can read back; false when it cannot.
    bool dumpScene(const std::string& file) const;
    // Device pixels per logical pixel of the screen the window is on; what
    // is drawn at a fixed size on screen (entity markers) grows with it.
    void setPixelRatio(double ratio);
    osg::Group* getSceneRoot();
    osg::Group* getPlacedModelsNode();
    // One child per named remote DIS entity (the nearest ones, at most
    // RemoteEntityMarkers::maxLabels), named by its marking and placed and
    // turned as the entity; the symbols of all entities are one geometry beside it.
    osg::Group* getEntityMarkersNode();
    osg::ref_ptr<SunSource> getSunSource();
    terrain::DigUpdateCallback* getDigUpdateCallback();
    // Runs the operation on the render thread at the start of the next frame;
    // the way other threads change the scene graph.
    void queueSceneOperation(std::function<void()> operation);
    // Frames rendered so far.
    unsigned int getFrameCount() const;
    // While on, the reference time (seconds) of every frame is kept.
    void setFrameTimeRecording(bool on);
    std::vector<double> getFrameTimes() const;

    // --- settings the host makes before the shell initializes ------------
    bool getScenarioGenMode() const;
    void setScenarioGenMode(bool on);
    bool getFullScreen() const;
    void setFullScreen(bool on);
    std::string getGuiLayoutFile() const;
    void setGuiLayoutFile(const std::string& fileName);
    std::string getPluginPath() const;
    void setPluginPath(const std::string& path);
    int getWaterMarkWidth() const;
    void setWaterMarkWidth(int width);
    // Samples per pixel of the view: -1 (the default) asks the window system
    // for its usual multisampled format, 0 for none, N for N.
    int getMultiSamples() const;
    void setMultiSamples(int samples);
    bool getShowWaterMark() const;
    void setShowWaterMark(bool show);
    // Quit after that many frames; 0 means never.
    void setFrameLimit(unsigned int frames);
    unsigned int getFrameLimit() const;
    // Start from the default window arrangement instead of the remembered one.
    bool getResetLayout() const;
    void setResetLayout(bool reset);

    // --- run state ---------------------------------------------------------
    void joinSimulation();
    bool isDone() const;
    bool isExitConfirmed() const;
    // Set when the exit needs no more confirmation (a host shutting down).
    void setExitConfirmed(bool confirmed);

    virtual void quit();
    virtual std::vector<InputHandler*> getInputHandlers();
    virtual bool hasActiveGuiElements();
    // Reads the model file on the calling thread and places it on the terrain
    // under the window position (pixels, origin bottom-left) on the render
    // thread, once its GL objects are made (over as many frames as that
    // takes). Safe from any thread.
    // The camera is taken at the next frame, before the file is read through.
    virtual void dropModel(const std::string& file, int x, int y);
    // The drop target under the window position now. Call it on the thread
    // that renders (the shell's GUI thread), when the drop arrives.
    DropTarget aimDrop(int x, int y) const;
    // Reads the model file on the calling thread and places it where the
    // target points, unless the scenario changed since. Safe from any thread.
    void dropModelAt(const std::string& file, const DropTarget& target);
    virtual void storeScenarioState();
    // After parseScenarioXML: forgets the placed models of the previous
    // scenario (drops and loads under way included) before the opened
    // scenario's records are read.
    virtual void applyScenario();
    // Waits until the models of opened scenarios have been read (the host
    // calls it before it shuts down).
    void waitForModelLoads();
    // Models read and waiting for their GL objects to be made before they
    // join the scene; they join in the order they were handed over. Call it
    // on the thread that renders.
    unsigned int getModelsCompiling() const;

    // Registered by default: moves the camera in and out on the wheel.
    InputHandler* getCameraInputHandler();
    void addInputHandler(InputHandler* handler);
    void removeInputHandler(InputHandler* handler);
    void setActiveGuiElements(bool active);

    // --- model loads --------------------------------------------------------
    // A model file's way into the scene: Started, then one of the others.
    enum class ModelLoad {
        Started,
        Placed,     // it stands in the scene
        Unreadable, // missing, or not a model file
        NotPlaced,  // read, but no terrain under the drop point
        Abandoned   // the scenario changed before it was placed
    };
    // Told as model files load and are placed, on the thread doing it;
    // one listener, replaced by the next call, removed with an empty function.
    // Once the call returns, the previous listener is never called again.
    using ModelLoadListener = std::function<void(const std::string& file, ModelLoad stage)>;
    void setModelLoadListener(ModelLoadListener listener);
    // Tells the listener; safe from any thread.
    void reportModelLoad(const std::string& file, ModelLoad stage);

    // --- editing placed models ----------------------------------------------
    // All of these run on the thread that renders (the shell's GUI thread);
    // window positions are pixels with the origin bottom-left.
    //
    // The placed model nearest to the eye under the window position, found
    // among the placed models alone; null when there is none there.
    agent::AgentNode* pickPlacedModel(int x, int y) const;
    // The scene node that shows a placed record; null while it has none.
    osg::MatrixTransform* getPlacedModelNode(const agent::AgentNode* record) const;
    // Where the terrain is under the window position, if anywhere.
    bool terrainPointAt(int x, int y, osg::Vec3d& point) const;
    // The terrain height at a ground position, if the terrain reaches there.
    bool terrainHeightAt(double x, double y, double& height) const;
    // Shows the model at that position; its record keeps the old one (a
    // move under way).
    void showPlacedModelAt(const agent::AgentNode* record, const osg::Vec3d& position);
    // The recorded position as the record's text, and its meaning.
    static std::string positionText(const osg::Vec3d& position);
    static bool parsePosition(const std::string& text, osg::Vec3d& position);
    // Records the position (the record's text) and shows the model there;
    // false when the text is no position.
    bool setPlacedModelPosition(agent::AgentNode* record, const std::string& position);
    // Takes the model out of the scene and its record out of the agent tree;
    // empty when the record is not a placed model with a scene node.
    TakenModel takePlacedModel(agent::AgentNode* record);
    // Puts a taken model back where it stood, and gives its record; null
    // (and the model is dropped) when another scenario was opened since.
    agent::AgentNode* restorePlacedModel(TakenModel model);
    // Outlines the placed model with its bounding box; null removes the outline.
    void setHighlightedModel(const agent::AgentNode* record);
    const agent::AgentNode* getHighlightedModel() const;
    // The outline's node (shown while its node mask is non-zero).
    osg::MatrixTransform* getHighlightNode();
    // Told on the render thread when a dropped model has been placed, with
    // its new record; one listener, replaced by the next call.
    using ModelDroppedListener = std::function<void(agent::AgentNode* record, const std::string& file)>;
    void setModelDroppedListener(ModelDroppedListener listener);
    // The camera ignores the pointer's button presses and drags until the
    // next release has reached it: the pointer moves a model meanwhile.
    void holdCameraUntilRelease();

    // --- scenario ----------------------------------------------------------
    bool hasScenario() const;
    const std::string& getScenarioName() const;
    void setScenarioName(const std::string& name);
    // Reads <scenario root><name>/scenario.xml into the scenario state and
    // applies its terrain, weather and soil at once, so that everything shown
    // reads the opened scenario. False when it cannot be read: the state then
    // says why, weather and soil are back at their defaults and the terrain
    // stays, so nothing of the previous scenario remains.
    bool parseScenarioXML();
    const ScenarioState& getScenarioState() const;
    void resetAndLoadTerrain(const std::string& terrainName);
    // Empties the scenario: no placed models (drops and loads still under
    // way are not placed either), the default weather and soil. The caller
    // reloads the terrain and names the scenario.
    void clearScenario();
    agent::AgentNode* getAgentRoot();

    // --- camera ------------------------------------------------------------
    osg::ref_ptr<StateLabelSwitchCameraManipulator> getCameraManipulator();
    bool isFirstPersonMode() const;
    void setFirstPersonMode(bool on);
    void lodScaleFactor(double factor);
    void zoomFactor(double factor);
    // Reloads the terrain shaders from the shader folder; false when they
    // cannot be read (the previous program stays).
    bool loadShaders();

    // --- HUD state labels ----------------------------------------------------
    EnumStateLabel* wireframeLabel;
    EnumStateLabel* mKeyLabel;
    EnumStateLabel* thirdHudLabel;
    EnumStateLabel* timeLabel;
    EnumStateLabel* temperatureLabel;
    EnumStateLabel* ctrlLKeyLabel;

    // A scale the operator adjusts with [ and ]; tools read it.
    double adjustableScale;

    struct Private; // the implementation, shared with its scene callbacks

protected:
    Application();
    virtual ~Application();

private:
    Private* d;
};

} // namespace application
} // namespace tessar
