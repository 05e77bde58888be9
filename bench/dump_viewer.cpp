// The second baseline of the frame-rate benchmark: a plain osgViewer::Viewer
// drawing a scene the testbed wrote with --dump-scene (or F8), from the dumped
// camera's view and projection, with nothing of the engine running: no update
// callbacks beyond those stored in the file, no camera manipulator, no Qt.
// Writes the same report as kestrin --bench-report.

#include "DumpedScene.h"
#include "FrameCapture.h"
#include "PlainViewer.h"

#include <osg/Camera>
#include <osg/DisplaySettings>
#include <osg/GL>
#include <osg/Timer>
#include <osgViewer/Viewer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const usage =
    "Usage: bench_dump_viewer --scene FILE --frames N --bench-report FILE [--size WxH]\n"
    "                         [--samples N] [--screenshot PNG] [--frame-log FILE]\n"
    "Draws a dumped testbed scene in a plain OpenSceneGraph window for N frames.\n";

} // namespace

int main(int argc, char** argv)
{
    bench::ViewerOptions options;
    if (!bench::parseViewerOptions(argc, argv, true, options)) {
        std::cerr << usage;
        return 2;
    }
    const std::string& sceneFile = options.scene;
    const std::string& screenshot = options.screenshot;

    osg::DisplaySettings::instance()->setNumMultiSamples(static_cast<unsigned int>(options.samples));
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    viewer->setUpViewInWindow(0, 0, options.width, options.height);
    if (!bench::showDumpedScene(sceneFile, *viewer)) {
        std::cerr << "bench_dump_viewer: " << sceneFile << " does not hold a dumped camera" << std::endl;
        return 1;
    }
    osg::Camera* camera = viewer->getCamera();
    viewer->realize();
    if (!viewer->isRealized()) {
        std::cerr << "bench_dump_viewer: cannot open the window" << std::endl;
        return 1;
    }

    osg::ref_ptr<bench::FrameCapture> capture = new bench::FrameCapture;
    camera->setFinalDrawCallback(capture.get());
    // The frame's start, as the engine keeps its frame times; the rate counts
    // from the second frame, as the testbed's report does.
    std::vector<double> times;
    const osg::Timer* timer = osg::Timer::instance();
    const osg::Timer_t start = timer->tick();
    // SIGTERM makes the next frame the last.
    bench::stopOnTerm();
    while (!viewer->done() && times.size() < options.frames) {
        times.push_back(timer->delta_s(start, timer->tick()));
        const bool last = times.size() == options.frames || bench::stopRequested();
        if (last && !screenshot.empty()) {
            capture->arm();
        }
        viewer->frame();
        if (last) {
            break;
        }
    }
    if (times.size() < 3) {
        std::cerr << "bench_dump_viewer: fewer than 3 frames rendered" << std::endl;
        return 1;
    }
    if (!screenshot.empty() && !capture->write(screenshot)) {
        std::cerr << "bench_dump_viewer: cannot write the screenshot " << screenshot << std::endl;
        return 1;
    }

    const int samples = bench::effectiveSamples(camera->getGraphicsContext());
    if (!bench::writeViewerReport(options, times, timer->delta_s(start, timer->tick()) - times[1], samples)) {
        std::cerr << "bench_dump_viewer: cannot write " << options.reportFile << std::endl;
        return 1;
    }
    return 0;
}
