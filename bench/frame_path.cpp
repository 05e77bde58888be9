// What the shell's way to the screen costs per frame over the engine's own
// frame, measured in one process on one window: blocks of frames drawn by
// the shell's loop (events, the view's repaint, the scene's background that
// runs the engine's frame, the buffer swap) alternate with blocks drawn the
// way a bare viewer draws them (make the context current, the engine's frame,
// swap). Both kinds share the window, the GL context, the scene and whatever
// load the machine has, so the difference of their mean frame intervals is
// the shell's own cost: separate processes swing by a tenth of their frame
// rate on a busy machine, these blocks tell apart a few hundredths of a
// millisecond. The overlays are off, so both kinds draw the same picture;
// the last frame of each kind is kept and compared.

#include "BenchFigures.h"
#include "BlockRun.h"
#include "PlainViewer.h"
#include "ShellTest.h"

#include <tessar/application/Application.h>

#include <osg/NodeCallback>
#include <osg/NodeVisitor>
#include <osgViewer/Viewer>

#include <QGLWidget>
#include <QImage>
#include <QTimer>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

namespace {

using tessar::application::Application;

// Notes the start of every frame, whichever way it is drawn, and hands the
// next block to the bare way once the shell's loop has drawn its block.
class FrameClock : public osg::NodeCallback {
public:
    FrameClock(shelltest::TestShell& shell, unsigned int blockFrames, unsigned int blocks)
        : shell(shell), blockFrames(blockFrames), blocks(blocks)
    {
    }

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        if (const osg::FrameStamp* stamp = visitor->getFrameStamp()) {
            note(stamp->getReferenceTime());
        }
        traverse(node, visitor);
    }

    std::vector<double> shellMs;  // frame intervals drawn by the shell's loop
    std::vector<double> directMs; // and drawn the bare way
    QImage directFrame; // the last frame drawn the bare way

private:
    void note(double start)
    {
        const unsigned int index = frames++;
        if (index < warmUpFrames) {
            return;
        }
        // A block's first interval follows a frame of the other kind.
        const bool settled = index > warmUpFrames && inBlock > 0;
        if (settled) {
            (direct ? directMs : shellMs).push_back((start - previousStart) * 1000.0);
        }
        previousStart = start;
        if (++inBlock < blockFrames || direct) {
            return;
        }
        // The shell's block is drawn: the next one is drawn the bare way, from
        // the loop's next pass over the events, outside any frame.
        inBlock = 0;
        if (++block >= blocks) {
            Application::instance()->quit();
            return;
        }
        QTimer::singleShot(0, [this]() { drawDirectBlock(); });
    }

    void drawDirectBlock()
    {
        auto* widget = qobject_cast<QGLWidget*>(shell.view.viewport());
        osgViewer::Viewer* viewer = Application::instance()->getViewer();
        direct = true;
        widget->makeCurrent();
        for (unsigned int i = 0; i < blockFrames; ++i) {
            viewer->frame(DBL_MAX); // the shell's frames follow reference time too
            if (i + 1 == blockFrames && block + 2 >= blocks) {
                directFrame = widget->grabFrameBuffer();
            }
            widget->swapBuffers();
        }
        direct = false;
        inBlock = 0;
        ++block;
    }

    static constexpr unsigned int warmUpFrames = 60;
    shelltest::TestShell& shell;
    const unsigned int blockFrames;
    const unsigned int blocks;
    unsigned int frames = 0;
    unsigned int block = 0;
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

} // namespace

int main(int argc, char** argv)
{
    bench::BlockOptions options;
    if (!bench::parseBlockOptions(argc, argv, options)) {
        std::cerr << "Usage: bench_frame_path [--block FRAMES] [--blocks EVEN_COUNT] [--samples N]" << std::endl;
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
    // One more frame the shell's way, to set against the last one drawn the
    // bare way.
    shelltest::renderFrame(shell);
    const QImage shellFrame = shelltest::grabFrame(shell);
    // The samples the window's framebuffer really has; both ways draw into it.
    auto* widget = qobject_cast<QGLWidget*>(shell.view.viewport());
    widget->makeCurrent();
    const int samples = bench::currentSamples();

    if (clock->shellMs.empty() || clock->directMs.empty()) {
        std::cerr << "bench_frame_path: no frames were counted" << std::endl;
        return 1;
    }
    const double viaShell = bench::mean(clock->shellMs);
    const double direct = bench::mean(clock->directMs);
    std::printf("frame_path frames_shell %zu frames_direct %zu shell_ms %.3f direct_ms %.3f "
                "shell_median_ms %.3f direct_median_ms %.3f cost_ms %.3f share %.4f rate_ratio %.4f rmse %.4f samples %d\n",
                clock->shellMs.size(), clock->directMs.size(), viaShell, direct, bench::median(clock->shellMs),
                bench::median(clock->directMs), viaShell - direct, (viaShell - direct) / viaShell, direct / viaShell,
                distance(shellFrame, clock->directFrame), samples);
    return 0;
}
