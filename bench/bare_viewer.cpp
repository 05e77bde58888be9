// The baseline of the frame-rate, start-up and memory benchmarks: a bare
// osgViewer::Viewer in its own window rendering the scene the engine facade
// builds (same scene root, camera manipulator, clear colour, lighting mode and
// projection), with no Qt widgets. Writes the same report as kestrin --bench-report.

#include "FrameCapture.h"
#include "PlainViewer.h"

#include <tessar/application/Application.h>

#include <osg/DisplaySettings>
#include <osg/GL>
#include <osgViewer/Viewer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

const char* const usage =
    "Usage: bench_bare --frames N --bench-report FILE [--size WxH] [--samples N] [--screenshot PNG]\n"
    "                  [--frame-log FILE]\n"
    "Renders the engine's scene in a plain OpenSceneGraph window for N frames\n"
    "(--samples: multisample count of the window, as the shell's view has).\n";

} // namespace

int main(int argc, char** argv)
{
    bench::ViewerOptions options;
    if (!bench::parseViewerOptions(argc, argv, false, options)) {
        std::cerr << usage;
        return 2;
    }
    const unsigned long frames = options.frames;
    const int width = options.width;
    const int height = options.height;
    const std::string& screenshot = options.screenshot;

    tessar::application::Application* engine = tessar::application::Application::instance();
    engine->setFrameTimeRecording(true);
    osg::Camera* engineCamera = engine->getViewer()->getCamera();

    osg::DisplaySettings::instance()->setNumMultiSamples(static_cast<unsigned int>(options.samples));
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    viewer->setUpViewInWindow(0, 0, width, height);
    viewer->getCamera()->setClearColor(engineCamera->getClearColor());
    viewer->setLightingMode(osg::View::NO_LIGHT);
    viewer->setSceneData(engine->getSceneRoot());
    viewer->setCameraManipulator(engine->getCameraManipulator().get());
    double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
    engineCamera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
    viewer->getCamera()->setProjectionMatrixAsPerspective(fovy, double(width) / height, zNear, zFar);
    viewer->realize();
    if (!viewer->isRealized()) {
        std::cerr << "bench_bare: cannot open the window" << std::endl;
        return 1;
    }

    osg::ref_ptr<bench::FrameCapture> capture = new bench::FrameCapture;
    viewer->getCamera()->setFinalDrawCallback(capture.get());

    // The engine counts the frames its scene is updated in, as in the shell.
    // SIGTERM makes the next frame the last.
    bench::stopOnTerm();
    while (!viewer->done() && engine->getFrameCount() < frames) {
        const bool last = engine->getFrameCount() + 1 == frames || bench::stopRequested();
        if (last && !screenshot.empty()) {
            capture->arm();
        }
        viewer->frame();
        if (last) {
            break;
        }
    }
    if (!screenshot.empty() && !capture->write(screenshot)) {
        std::cerr << "bench_bare: cannot write the screenshot " << screenshot << std::endl;
        return 1;
    }

    // Same figures and same definitions as kestrin --bench-report.
    const std::vector<double> times = engine->getFrameTimes();
    if (times.size() < 3) {
        std::cerr << "bench_bare: fewer than 3 frames rendered" << std::endl;
        return 1;
    }
    const int samples = bench::effectiveSamples(viewer->getCamera()->getGraphicsContext());
    if (!bench::writeViewerReport(options, times, viewer->elapsedTime() - times[1], samples)) {
        std::cerr << "bench_bare: cannot write " << options.reportFile << std::endl;
        return 1;
    }
    return 0;
}
