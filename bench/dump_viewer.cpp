// The second baseline of the frame-rate benchmark: a plain osgViewer::Viewer
// drawing a scene the testbed wrote with --dump-scene (or F8), from the dumped
// camera's view and projection, with nothing of the engine running: no update
// callbacks beyond those stored in the file, no camera manipulator, no Qt.
// Writes the same report as kestrin --bench-report.

#include "BenchFigures.h"
#include "FrameCapture.h"

#include <osg/Camera>
#include <osg/DisplaySettings>
#include <osg/GL>
#include <osg/Group>
#include <osg/Timer>
#include <osgDB/ReadFile>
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
    "                         [--samples N] [--screenshot PNG]\n"
    "Draws a dumped testbed scene in a plain OpenSceneGraph window for N frames.\n";

} // namespace

int main(int argc, char** argv)
{
    unsigned long frames = 0;
    int width = 800;
    int height = 600;
    int samples = 0;
    std::string sceneFile;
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
        } else if (option == "--scene") {
            sceneFile = value;
        } else if (option == "--bench-report") {
            reportFile = value;
        } else if (option == "--screenshot") {
            screenshot = value;
        } else {
            frames = 0;
            break;
        }
    }
    if (argc % 2 == 0 || frames < 3 || width <= 0 || height <= 0 || sceneFile.empty() || reportFile.empty()) {
        std::cerr << usage;
        return 2;
    }

    osg::ref_ptr<osg::Node> loaded = osgDB::readRefNodeFile(sceneFile);
    osg::ref_ptr<osg::Camera> dumped = dynamic_cast<osg::Camera*>(loaded.get());
    if (!dumped) {
        std::cerr << "bench_dump_viewer: " << sceneFile << " does not hold a dumped camera" << std::endl;
        return 1;
    }

    osg::DisplaySettings::instance()->setNumMultiSamples(static_cast<unsigned int>(samples));
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    viewer->setUpViewInWindow(0, 0, width, height);
    viewer->setLightingMode(osg::View::NO_LIGHT);
    osg::Camera* camera = viewer->getCamera();
    camera->setClearColor(dumped->getClearColor());
    camera->setClearMask(dumped->getClearMask());
    camera->setComputeNearFarMode(dumped->getComputeNearFarMode());
    camera->setCullingMode(dumped->getCullingMode());
    if (dumped->getStateSet()) {
        camera->setStateSet(dumped->getStateSet());
    }
    camera->setViewMatrix(dumped->getViewMatrix());
    camera->setProjectionMatrix(dumped->getProjectionMatrix());
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    for (unsigned int i = 0; i < dumped->getNumChildren(); ++i) {
        scene->addChild(dumped->getChild(i));
    }
    viewer->setSceneData(scene.get());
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
    while (!viewer->done() && times.size() < frames) {
        times.push_back(timer->delta_s(start, timer->tick()));
        if (times.size() == frames && !screenshot.empty()) {
            capture->arm();
        }
        viewer->frame();
    }
    if (times.size() < 3) {
        std::cerr << "bench_dump_viewer: fewer than 3 frames rendered" << std::endl;
        return 1;
    }
    if (!screenshot.empty() && !capture->write(screenshot)) {
        std::cerr << "bench_dump_viewer: cannot write the screenshot " << screenshot << std::endl;
        return 1;
    }

    GLint sampleBuffers = 0;
    GLint effectiveSamples = 0;
    osg::GraphicsContext* context = camera->getGraphicsContext();
    if (context && context->makeCurrent()) {
        glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
        glGetIntegerv(GL_SAMPLES, &effectiveSamples);
        context->releaseContext();
    }
    const double seconds = times.back() - times[1];
    std::ofstream report(reportFile);
    report << "frames " << times.size() << "\n"
           << "seconds " << seconds << "\n"
           << "fps " << (times.size() - 2) / seconds << "\n"
           << "first_frame_seconds " << bench::processAge() - (timer->delta_s(start, timer->tick()) - times[1])
           << "\n"
           << "peak_rss_kb " << bench::peakResidentKilobytes() << "\n"
           << "samples_requested " << samples << "\n"
           << "samples " << (sampleBuffers > 0 ? effectiveSamples : 0) << "\n";
    report.close();
    if (!report) {
        std::cerr << "bench_dump_viewer: cannot write " << reportFile << std::endl;
        return 1;
    }
    return 0;
}
