#pragma once

#include <osg/Node>
#include <osg/ref_ptr>

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

namespace osgViewer {
class ViewerBase;
}

namespace tessar {
namespace application {

// Makes the GL objects of new models (buffers or display lists, textures,
// programs) in the viewer's graphics context a little every frame, after the
// frame's draw, so that a large model joins the scene without one long frame:
// the draw that first shows it finds everything made. Models are handed on in
// the order they came, each once it and every model before it are compiled.
// The render thread alone calls it, except prepare().
class ModelCompiler {
public:
    // What each frame may spend compiling: this share of the median frame
    // interval of the last frames, and never less than minimumBudget (s).
    static constexpr double budgetShare = 0.25;
    static constexpr double minimumBudget = 0.001;
    // Objects one frame may compile, however cheap they seem.
    static constexpr unsigned int objectsPerFrame = 64;

    // Told once per model, at the start of a frame: true when the model is
    // compiled and may join the scene, false when it was discarded.
    using Ready = std::function<void(bool compiled)>;

    explicit ModelCompiler(osgViewer::ViewerBase& viewer);
    ~ModelCompiler();
    ModelCompiler(const ModelCompiler&) = delete;
    ModelCompiler& operator=(const ModelCompiler&) = delete;

    // On the thread that read the model, before it is handed over: dense
    // geometry gets coarser levels for when it is small on screen, all
    // geometry draws from buffer objects, which are made in one copy each
    // (a display list replays the whole geometry to make), and its bounds are
    // computed there instead of on the render thread. Returns the node to
    // place: the model, or what took its place when it was itself dense.
    static osg::ref_ptr<osg::Node> prepare(osg::Node* model);

    // Queues the model; ready is told when it is its turn.
    void compile(osg::Node* model, Ready ready);
    // Once per frame before the scene is traversed, with the frame's time (s):
    // tells every model at the head of the queue that is compiled, in order.
    void update(double frameTime);
    // Forgets every queued model, telling each (false) in order.
    void discardAll();
    // Models queued and not yet told.
    std::size_t pending() const;
    // What the next frame may spend compiling (s).
    double budget() const;

private:
    class Operation;
    struct Request;

    osg::ref_ptr<Operation> operation;
    std::deque<Request> queue;
    double lastFrameTime = -1.0;
    std::vector<double> intervals; // the last frame intervals, oldest first
};

} // namespace application
} // namespace tessar
