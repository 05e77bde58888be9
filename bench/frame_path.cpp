// What the shell's way to the screen costs per frame, measured in one process
// on one window against two ways of drawing the same picture without it:
// blocks of frames drawn by the shell's loop (events, the view's repaint, the
// scene's background that runs the engine's frame, the buffer swap) take
// turns with blocks drawn the way a bare viewer draws them (make the context
// current, the engine's frame, swap) and with blocks drawn by a plain viewer
// of the shell's own scene, dumped as --dump-scene writes it (no engine: no
// callbacks of its own, no manipulator, no Qt). All three share the window,
// the GL context, the framebuffer and whatever load the machine and the
// process have, so the differences of their mean frame intervals are the
// shell's own costs: separate processes keep a speed of their own for their
// whole life, a few hundredths apart and more with multisampling; these
// blocks tell apart a few hundredths of a millisecond. The overlays are off,
// so all three draw the same picture; the last frames of each way are kept
// and compared with the shell's.

#include "BenchFigures.h"
#include "BlockRun.h"
#include "DumpedScene.h"
#include "PlainViewer.h"
#include "ShellTest.h"

#include <tessar/application/Application.h>

#include <osg/GLExtensions>
#include <osg/NodeCallback>
#include <osg/State>
#include <osg/NodeVisitor>
#include <osg/Timer>
#include <osgViewer/Viewer>

#include <QDir>
#include <QGLWidget>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

namespace {

using tessar::application::Application;

// A plain viewer of the shell's scene dump that draws into the shell's window
// and GL context. It keeps a GL state cache of its own, which the shell's
// frames leave stale: it is set aside before each block, outside the timing.
class DumpWay {
public:
    // Writes the shell's camera and scene as --dump-scene does (what F8
    // writes, in .osgt) and reads them back; false when either fails.
    bool open(const QString& folder, int width, int height)
    {
        const std::string file = QDir(folder).filePath("scene.osgt").toStdString();
        if (!Application::instance()->dumpScene(file)) {
            return false;
        }
        viewer = new osgViewer::Viewer;
        viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        viewer->setUpViewerAsEmbeddedInWindow(0, 0, width, height);
        if (!bench::showDumpedScene(file, *viewer)) {
            viewer = nullptr;
            return false;
        }
        viewer->realize();
        return true;
    }

    // Draws FRAMES frames into the current context, swapping the widget's
    // buffers, and notes the intervals between their starts.
    void drawBlock(QGLWidget* widget, unsigned int frames, std::vector<double>& intervalsMs, QImage* lastFrame)
    {
        // Its window only borrows the current context; making it current
        // fetches the GL entry points the state needs, once.
        osg::GraphicsContext* context = viewer->getCamera()->getGraphicsContext();
        context->makeCurrent();
        // The engine's viewer draws with the vertex arrays it left on (the
        // shell's paint puts them back too; without that here its terrain
        // vanishes); this viewer starts from none.
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        osg::State* state = context->getState();
        state->reset();
        state->unbindVertexBufferObject();
        state->unbindElementBufferObject();
        state->setLastAppliedProgramObject(nullptr);
        state->applyProjectionMatrix(nullptr);
        state->applyModelViewMatrix(nullptr);
        clientArraysOff(*state);
        const osg::Timer* timer = osg::Timer::instance();
        osg::Timer_t previous = 0;
        for (unsigned int i = 0; i < frames; ++i) {
            const osg::Timer_t start = timer->tick();
            if (i > 0) {
                intervalsMs.push_back(timer->delta_m(previous, start));
            }
            previous = start;
            viewer->frame();
            if (lastFrame && i + 1 == frames) {
                *lastFrame = widget->grabFrameBuffer();
            }
            widget->swapBuffers();
        }
        // Left with no array on and none bound, as the next block starts.
        state->disableAllVertexArrays();
        state->unbindVertexBufferObject();
        state->unbindElementBufferObject();
        glPopClientAttrib();
    }

    // Lets go of the viewer's GL objects; the shell's context is current.
    void close()
    {
        viewer = nullptr;
    }

private:
    // Neither viewer's state cache knows which vertex arrays the other left
    // on, nor which buffer bound: a stale array would be read at draw time.
    static void clientArraysOff(osg::State& state)
    {
        const osg::GLExtensions* gl = state.get<osg::GLExtensions>();
        for (GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_SECONDARY_COLOR_ARRAY,
                             GL_FOG_COORDINATE_ARRAY, GL_INDEX_ARRAY, GL_EDGE_FLAG_ARRAY}) {
            glDisableClientState(array);
        }
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_COORDS, &units);
        for (GLint unit = 0; gl->glClientActiveTexture && unit < units; ++unit) {
            gl->glClientActiveTexture(GL_TEXTURE0 + unit);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        if (gl->glClientActiveTexture) {
            gl->glClientActiveTexture(GL_TEXTURE0);
        }
        // The cache now takes unit 0 as the active one; make it so.
        if (gl->glActiveTexture) {
            gl->glActiveTexture(GL_TEXTURE0);
        }
        for (GLuint index = 0; gl->glDisableVertexAttribArray && index < 16; ++index) {
            gl->glDisableVertexAttribArray(index);
        }
        if (gl->glBindBuffer) {
            gl->glBindBuffer(GL_ARRAY_BUFFER_ARB, 0);
            gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        }
        if (gl->glUseProgram) {
            gl->glUseProgram(0);
        }
        state.setClientActiveTextureUnit(0);
    }

    osg::ref_ptr<osgViewer::Viewer> viewer;
};

// Notes the start of every frame the engine's viewer draws, whichever way,
// and once the shell's loop has drawn a block, draws a block the bare way and
// one with the dump's viewer, in turn first.
class FrameClock : public osg::NodeCallback {
public:
    FrameClock(shelltest::TestShell& shell, unsigned int blockFrames, unsigned int rounds)
        : shell(shell), blockFrames(blockFrames), rounds(rounds)
    {
    }

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        if (const osg::FrameStamp* stamp = visitor->getFrameStamp()) {
            note(stamp->getReferenceTime());
        }
        traverse(node, visitor);
    }

    void close()
    {
        dumpWay.close();
    }

    std::vector<double> shellMs;  // frame intervals drawn by the shell's loop
    std::vector<double> directMs; // drawn the bare way
    std::vector<double> dumpMs;   // drawn by the dump's viewer
    std::vector<QImage> directFrames; // the last frames drawn the bare way
    std::vector<QImage> dumpFrames;   // and by the dump's viewer
    bool dumpFailed = false;

private:
    void note(double start)
    {
        const unsigned int index = frames++;
        if (index < warmUpFrames) {
            if (index + 1 == warmUpFrames) {
                QTimer::singleShot(0, [this]() { openDumpWay(); });
            }
            return;
        }
        // A block's first interval follows a frame of another kind.
        if (inBlock > 0) {
            (direct ? directMs : shellMs).push_back((start - previousStart) * 1000.0);
        }
        previousStart = start;
        if (++inBlock < blockFrames || direct || !dumpReady) {
            return;
        }
        // The shell's block is drawn: the next ones are drawn from the loop's
        // next pass over the events, outside any frame.
        inBlock = 0;
        QTimer::singleShot(0, [this]() { drawOtherBlocks(); });
    }

    QGLWidget* widget() const
    {
        return qobject_cast<QGLWidget*>(shell.view.viewport());
    }

    void openDumpWay()
    {
        QGLWidget* gl = widget();
        const qreal ratio = gl->devicePixelRatioF();
        gl->makeCurrent();
        dumpReady = folder.isValid() &&
                    dumpWay.open(folder.path(), qRound(gl->width() * ratio), qRound(gl->height() * ratio));
        if (!dumpReady) {
            dumpFailed = true;
            Application::instance()->quit();
            return;
        }
        // Its first frames upload the scene and build its shaders, as the
        // engine's warm-up frames did for the engine: not timed.
        std::vector<double> untimed;
        dumpWay.drawBlock(gl, warmUpFrames, untimed, nullptr);
        inBlock = 0; // the interval around the dump is no frame's
    }

    void drawOtherBlocks()
    {
        const bool last = ++round >= rounds;
        // The last two rounds keep their last frames: one of each order, so
        // that either viewer is checked after the other has drawn.
        const bool kept = round + 1 >= rounds;
        QGLWidget* gl = widget();
        gl->makeCurrent();
        QImage direct;
        QImage dump;
        if (round % 2 == 0) {
            drawDirectBlock(gl, kept ? &direct : nullptr);
            dumpWay.drawBlock(gl, blockFrames, dumpMs, kept ? &dump : nullptr);
        } else {
            dumpWay.drawBlock(gl, blockFrames, dumpMs, kept ? &dump : nullptr);
            drawDirectBlock(gl, kept ? &direct : nullptr);
        }
        if (kept) {
            directFrames.push_back(direct);
            dumpFrames.push_back(dump);
        }
        inBlock = 0;
        if (last) {
            Application::instance()->quit();
        }
    }

    void drawDirectBlock(QGLWidget* gl, QImage* lastFrame)
    {
        osgViewer::Viewer* viewer = Application::instance()->getViewer();
        direct = true;
        inBlock = 0;
        for (unsigned int i = 0; i < blockFrames; ++i) {
            viewer->frame(DBL_MAX); // the shell's frames follow reference time too
            if (lastFrame && i + 1 == blockFrames) {
                *lastFrame = gl->grabFrameBuffer();
            }
            gl->swapBuffers();
        }
        direct = false;
    }

    static constexpr unsigned int warmUpFrames = 60;
    shelltest::TestShell& shell;
    const unsigned int blockFrames;
    const unsigned int rounds;
    QTemporaryDir folder;
    DumpWay dumpWay;
    bool dumpReady = false;
    unsigned int frames = 0;
    unsigned int round = 0;
    unsigned int inBlock = 0;
    bool direct = false;
    double previousStart = 0.0;
};

// Root mean square distance of two frames' colour channels, 0..1; -1 when
// their sizes differ.
double distance(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size()) {
        return -1.0;
    }
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0.0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            const double r = (qRed(p[column]) - qRed(q[column])) / 255.0;
            const double g = (qGreen(p[column]) - qGreen(q[column])) / 255.0;
            const double bl = (qBlue(p[column]) - qBlue(q[column])) / 255.0;
            sum += r * r + g * g + bl * bl;
        }
    }
    return std::sqrt(sum / (3.0 * x.width() * x.height()));
}

// The largest distance of the frames from the reference; -1 when there are
// none or one differs in size.
double largestDistance(const QImage& reference, const std::vector<QImage>& frames)
{
    double largest = frames.empty() ? -1.0 : 0.0;
    for (const QImage& frame : frames) {
        const double d = distance(reference, frame);
        if (d < 0.0) {
            return -1.0;
        }
        largest = std::max(largest, d);
    }
    return largest;
}

} // namespace

int main(int argc, char** argv)
{
    bench::BlockOptions options;
    if (!bench::parseBlockOptions(argc, argv, options)) {
        std::cerr << "Usage: bench_frame_path [--block FRAMES] [--blocks EVEN_COUNT_OF_EACH_WAY] [--samples N]"
                  << std::endl;
        return 2;
    }

    shelltest::Installation installation;
    Application::instance()->setMultiSamples(options.samples);
    Application::instance()->setShowWaterMark(false);
    shelltest::TestShell shell(argc, argv);
    shell.initialize(argc, argv, 800, 600);
    shell.switchHUD(false);
    shell.switchHelp(false);

    osg::ref_ptr<FrameClock> clock =
        new FrameClock(shell, static_cast<unsigned int>(options.blockFrames),
                       static_cast<unsigned int>(options.blocks));
    Application::instance()->getSceneRoot()->addUpdateCallback(clock.get());
    shell.start();
    Application::instance()->getSceneRoot()->removeUpdateCallback(clock.get());
    // One more frame the shell's way, to set against the last ones drawn the
    // other ways.
    shelltest::renderFrame(shell);
    const QImage shellFrame = shelltest::grabFrame(shell);
    // The samples the window's framebuffer really has; both ways draw into it.
    auto* widget = qobject_cast<QGLWidget*>(shell.view.viewport());
    widget->makeCurrent();
    const int samples = bench::currentSamples();

    clock->close();
    if (clock->dumpFailed) {
        std::cerr << "bench_frame_path: cannot write or read back the scene dump" << std::endl;
        return 1;
    }
    if (clock->shellMs.empty() || clock->directMs.empty() || clock->dumpMs.empty()) {
        std::cerr << "bench_frame_path: no frames were counted" << std::endl;
        return 1;
    }
    const double viaShell = bench::mean(clock->shellMs);
    const double direct = bench::mean(clock->directMs);
    const double dump = bench::mean(clock->dumpMs);
    std::printf("frame_path frames_shell %zu frames_direct %zu shell_ms %.3f direct_ms %.3f "
                "shell_median_ms %.3f direct_median_ms %.3f cost_ms %.3f share %.4f rate_ratio %.4f rmse %.4f "
                "frames_dump %zu dump_ms %.3f dump_median_ms %.3f dump_cost_ms %.3f dump_rate_ratio %.4f "
                "dump_rmse %.4f samples %d\n",
                clock->shellMs.size(), clock->directMs.size(), viaShell, direct, bench::median(clock->shellMs),
                bench::median(clock->directMs), viaShell - direct, (viaShell - direct) / viaShell, direct / viaShell,
                largestDistance(shellFrame, clock->directFrames), clock->dumpMs.size(), dump, bench::median(clock->dumpMs),
                viaShell - dump, dump / viaShell, largestDistance(shellFrame, clock->dumpFrames), samples);
    return 0;
}
