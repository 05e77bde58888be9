// What the overlays cost per frame, measured in one run of the shell: the
// HUD, the key help and the watermark are switched on and off in blocks of
// frames, so a load that comes and goes over the run weighs on both states
// alike, and the mean frame intervals of the two states are compared. Frame
// rates of separate runs swing by a tenth on a busy machine; these blocks
// tell apart differences of a few hundredths of a millisecond.

#include "BenchFigures.h"
#include "BlockRun.h"
#include "ShellTest.h"

#include <tessar/application/Application.h>

#include <osg/NodeCallback>
#include <osg/NodeVisitor>

#include <cstdio>
#include <iostream>
#include <vector>

namespace {

using tessar::application::Application;

// Runs in every frame's update, before the frame is drawn and its overlays
// are painted: switches the overlays for the frame and notes its start.
class OverlaySwitch : public osg::NodeCallback {
public:
    OverlaySwitch(shelltest::TestShell& shell, unsigned int blockFrames, unsigned int blocks)
        : shell(shell), blockFrames(blockFrames), blocks(blocks)
    {
    }

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        if (const osg::FrameStamp* stamp = visitor->getFrameStamp()) {
            const unsigned int index = frame++;
            if (index >= warmUpFrames) {
                const unsigned int counted = index - warmUpFrames;
                const bool shown = (counted / blockFrames) % 2 == 0;
                show(shown);
                // A block's first interval follows a frame of the other state.
                const bool settled = counted % blockFrames != 0;
                if (previousStart >= 0.0 && previousSettled) {
                    (previousShown ? with : without).push_back((stamp->getReferenceTime() - previousStart) * 1000.0);
                }
                previousStart = stamp->getReferenceTime();
                previousShown = shown;
                previousSettled = settled;
                if (counted + 1 >= blockFrames * blocks) {
                    Application::instance()->quit();
                }
            }
        }
        traverse(node, visitor);
    }

    std::vector<double> with;    // frame intervals with the overlays, ms
    std::vector<double> without; // and without them

private:
    void show(bool on)
    {
        shell.switchHUD(on);
        shell.switchHelp(on);
        Application::instance()->setShowWaterMark(on);
    }

    static constexpr unsigned int warmUpFrames = 60;
    shelltest::TestShell& shell;
    const unsigned int blockFrames;
    const unsigned int blocks;
    unsigned int frame = 0;
    double previousStart = -1.0;
    bool previousShown = false;
    bool previousSettled = false;
};

} // namespace

int main(int argc, char** argv)
{
    bench::BlockOptions options;
    if (!bench::parseBlockOptions(argc, argv, options)) {
        std::cerr << "Usage: bench_overlay_cost [--block FRAMES] [--blocks EVEN_COUNT] [--samples N]" << std::endl;
        return 2;
    }

    shelltest::Installation installation;
    Application::instance()->setMultiSamples(options.samples);
    shelltest::TestShell shell(argc, argv);
    shell.initialize(argc, argv, 800, 600);

    osg::ref_ptr<OverlaySwitch> overlays =
        new OverlaySwitch(shell, static_cast<unsigned int>(options.blockFrames),
                          static_cast<unsigned int>(options.blocks));
    Application::instance()->getSceneRoot()->addUpdateCallback(overlays.get());
    shell.start();
    Application::instance()->getSceneRoot()->removeUpdateCallback(overlays.get());

    if (overlays->with.empty() || overlays->without.empty()) {
        std::cerr << "bench_overlay_cost: no frames were counted" << std::endl;
        return 1;
    }
    const double with = bench::mean(overlays->with);
    const double without = bench::mean(overlays->without);
    std::printf("overlays frames_with %zu frames_without %zu with_ms %.3f without_ms %.3f "
                "with_median_ms %.3f without_median_ms %.3f cost_ms %.3f share %.4f\n",
                overlays->with.size(), overlays->without.size(), with, without, bench::median(overlays->with),
                bench::median(overlays->without), with - without, (with - without) / with);
    return 0;
}
