#include <tessar/application/ModelCompiler.h>

#include <tessar/application/DetailLevels.h>

#include <osg/GLExtensions>
#include <osg/Geometry>
#include <osg/GraphicsContext>
#include <osg/NodeVisitor>
#include <osg/State>
#include <osgUtil/IncrementalCompileOperation>
#include <osgViewer/ViewerBase>

#include <OpenThreads/ScopedLock>

#include <algorithm>

namespace tessar {
namespace application {

namespace {

using CompileSet = osgUtil::IncrementalCompileOperation::CompileSet;

// How many frame intervals the budget looks back on.
constexpr std::size_t intervalsKept = 31;

// Lets every geometry draw from buffer objects.
class UseBufferObjects : public osg::NodeVisitor {
public:
    UseBufferObjects()
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
    }

    void apply(osg::Drawable& drawable) override
    {
        if (osg::Geometry* geometry = drawable.asGeometry()) {
            geometry->setUseDisplayList(false);
            geometry->setUseVertexBufferObjects(true);
        }
    }
};

// The compiler watches its queue itself; this only keeps the operation from
// holding on to compiled sets until a merge that nothing asks for.
class Forget : public osgUtil::IncrementalCompileOperation::CompileCompletedCallback {
public:
    bool compileCompleted(CompileSet*) override { return true; }
};

} // namespace

// Runs in the graphics context after every frame's draw while anything waits
// to be compiled, for the time the compiler allows.
class ModelCompiler::Operation : public osgUtil::IncrementalCompileOperation {
public:
    Operation()
    {
        // No frame rate to aim at: the budget is the compiler's, set each
        // frame as the minimum time, used whole (half of it first goes to
        // deleting released GL objects, what that leaves to compiling).
        setTargetFrameRate(1.0e6);
        setConservativeTimeRatio(1.0);
        setFlushTimeRatio(0.5);
        setMinimumTimeAvailableForGLCompileAndDeletePerFrame(minimumBudget);
        setMaximumNumOfObjectsToCompilePerFrame(objectsPerFrame);
    }

    void operator()(osg::GraphicsContext* context) override
    {
        {
            OpenThreads::ScopedLock<OpenThreads::Mutex> lock(*getToCompiledMutex());
            if (getToCompile().empty()) {
                return;
            }
        }
        IncrementalCompileOperation::operator()(context);
        leaveStateForThePainter(*context->getState());
    }

private:
    // Compiling binds buffers and enables vertex arrays behind the state's
    // back; the painter draws over the frame next and expects neither.
    static void leaveStateForThePainter(osg::State& state)
    {
        state.lazyDisablingOfVertexAttributes();
        state.applyDisablingOfVertexAttributes();
        state.unbindVertexBufferObject();
        state.unbindElementBufferObject();
        const osg::GLExtensions* gl = state.get<osg::GLExtensions>();
        if (gl->glBindBuffer) {
            gl->glBindBuffer(GL_ARRAY_BUFFER_ARB, 0);
            gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        }
        state.setActiveTextureUnit(0);
        state.apply();
    }
};

struct ModelCompiler::Request {
    osg::ref_ptr<CompileSet> set;
    Ready ready;
};

ModelCompiler::ModelCompiler(osgViewer::ViewerBase& viewer)
    : operation(new Operation)
{
    // The viewer registers the operation with its graphics contexts, those
    // it has now (the embedded window) and any it realizes later.
    viewer.setIncrementalCompileOperation(operation.get());
}

ModelCompiler::~ModelCompiler() = default;

osg::ref_ptr<osg::Node> ModelCompiler::prepare(osg::Node* model)
{
    osg::ref_ptr<osg::Node> placed = detail_levels::add(model);
    UseBufferObjects buffers;
    placed->accept(buffers);
    placed->getBound();
    return placed;
}

void ModelCompiler::compile(osg::Node* model, Ready ready)
{
    osg::ref_ptr<CompileSet> set = new CompileSet(model);
    set->_markerObject = operation->getMarkerObject();
    set->_compileCompletedCallback = new Forget;
    // Objects of a node already compiled (a model placed twice) are not
    // collected again: such a set is compiled at once.
    set->buildCompileMap(operation->getContextSet());
    if (!set->compiled()) {
        operation->setMinimumTimeAvailableForGLCompileAndDeletePerFrame(budget());
        operation->add(set.get(), false);
    }
    queue.push_back(Request{set, std::move(ready)});
}

void ModelCompiler::update(double frameTime)
{
    if (lastFrameTime >= 0.0 && frameTime > lastFrameTime) {
        intervals.push_back(frameTime - lastFrameTime);
        if (intervals.size() > intervalsKept) {
            intervals.erase(intervals.begin());
        }
    }
    lastFrameTime = frameTime;
    if (queue.empty()) {
        return; // nothing to compile: no budget to set
    }
    operation->setMinimumTimeAvailableForGLCompileAndDeletePerFrame(budget());

    while (!queue.empty() && queue.front().set->compiled()) {
        Ready ready = std::move(queue.front().ready);
        queue.pop_front();
        ready(true);
    }
}

void ModelCompiler::discardAll()
{
    std::deque<Request> discarded;
    discarded.swap(queue);
    for (Request& request : discarded) {
        operation->remove(request.set.get());
    }
    for (Request& request : discarded) {
        request.ready(false);
    }
}

std::size_t ModelCompiler::pending() const
{
    return queue.size();
}

double ModelCompiler::budget() const
{
    if (intervals.empty()) {
        return minimumBudget;
    }
    std::vector<double> sorted = intervals;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return std::max(*middle * budgetShare, minimumBudget);
}

} // namespace application
} // namespace tessar
