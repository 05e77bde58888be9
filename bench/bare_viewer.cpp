// The baseline of the frame-rate, start-up and memory benchmarks: a bare
// osgViewer::Viewer in its own window rendering the scene the engine facade
// builds (same scene root, camera manipulator, clear colour, lighting mode and
// projection), with no Qt widgets. Writes the same report as kestrin --bench-report.

#include "BenchFigures.h"
#include "FrameCapture.h"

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
    "Renders the engine's scene in a plain OpenSceneGraph window for N frames\n"
    "(--samples: multisample count of the window, as the shell's view has).\n";

} // namespace

int main(int argc, char** argv)
{
    unsigned long frames = 0;
    int width = 800;
    int height = 600;
    int samples = 0;
    std::string reportFile;
    std::string screenshot;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--frames") {
            frames = std::strtoul(value, nullptr, 10);
        } else if (option == "--size") {
            if (std::sscanf(value, "%dx%d", &width, &height) != 2) {
                width = 0;
            }
        } else if (option == "--samples") {
            samples = std::atoi(value);
        } else if (option == "--bench-report") {
            reportFile = value;
        } else if (option == "--screenshot") {
            screenshot = value;
        } else {
            frames = 0;
            break;
        }
    }
    if (argc % 2 == 0 || frames < 3 || width <= 0 || height <= 0 || reportFile.empty()) {
        std::cerr << usage;
        return 2;
    }

    tessar::application::Application* engine = tessar::application::Application::instance();
    engine->setFrameTimeRecording(true);
    osg::Camera* engineCamera = engine->getViewer()->getCamera();

    osg::DisplaySettings::instance()->setNumMultiSamples(static_cast<unsigned int>(samples));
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
    while (!viewer->done() && engine->getFrameCount() < frames) {
        if (engine->getFrameCount() + 1 == frames && !screenshot.empty()) {
            capture->arm();
        }
        viewer->frame();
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
    const double seconds = times.back() - times[1];

    // What the window's framebuffer really has, which may not be what was asked for.
    GLint sampleBuffers = 0;
    GLint effectiveSamples = 0;
    osg::GraphicsContext* context = viewer->getCamera()->getGraphicsContext();
    if (context && context->makeCurrent()) {
        glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
        glGetIntegerv(GL_SAMPLES, &effectiveSamples);
        context->releaseContext();
    }
    std::ofstream report(reportFile);
    report << "frames " << times.size() << "\n"
           << "seconds " << seconds << "\n"
           << "fps " << (times.size() - 2) / seconds << "\n"
           << "first_frame_seconds "
           << bench::processAge() - (viewer->elapsedTime() - times[1]) << "\n"
           << "peak_rss_kb " << bench::peakResidentKilobytes() << "\n"
           << "samples_requested " << samples << "\n"
           << "samples " << (sampleBuffers > 0 ? effectiveSamples : 0) << "\n";
    report.close();
    if (!report) {
        std::cerr << "bench_bare: cannot write " << reportFile << std::endl;
        return 1;
    }
    return 0;
}
