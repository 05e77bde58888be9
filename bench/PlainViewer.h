#pragma once

// What the two baseline viewers share: their command line, the samples their
// window really has, and the report, in the same keys and with the same
// definitions as kestrin --bench-report.

#include "BenchFigures.h"

#include <osg/GL>
#include <osg/GraphicsContext>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

struct ViewerOptions {
    unsigned long frames = 0;
    int width = 800;
    int height = 600;
    int samples = 0;
    std::string reportFile;
    std::string screenshot;
    std::string frameLog;
    std::string scene; // only where sceneOption allows it
};

// False on an unknown option, a value missing or out of range, or no report file.
inline bool parseViewerOptions(int argc, char** argv, bool sceneOption, ViewerOptions& options)
{
    if (argc % 2 == 0) {
        return false;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--frames") {
            options.frames = std::strtoul(value, nullptr, 10);
        } else if (option == "--size") {
            if (std::sscanf(value, "%dx%d", &options.width, &options.height) != 2) {
                return false;
            }
        } else if (option == "--samples") {
            options.samples = std::atoi(value);
        } else if (option == "--bench-report") {
            options.reportFile = value;
        } else if (option == "--screenshot") {
            options.screenshot = value;
        } else if (option == "--frame-log") {
            options.frameLog = value;
        } else if (option == "--scene" && sceneOption) {
            options.scene = value;
        } else {
            return false;
        }
    }
    return options.frames >= 3 && options.width > 0 && options.height > 0 && options.samples >= 0 &&
           !options.reportFile.empty() && (!sceneOption || !options.scene.empty());
}

// Samples per pixel of the current context's framebuffer, 0 without sample
// buffers.
inline int currentSamples()
{
    GLint buffers = 0;
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &buffers);
    glGetIntegerv(GL_SAMPLES, &samples);
    return buffers > 0 ? samples : 0;
}

// Samples per pixel of the context's framebuffer as read back, 0 without
// sample buffers; -1 when the context cannot be made current.
inline int effectiveSamples(osg::GraphicsContext* context)
{
    if (!context || !context->makeCurrent()) {
        return -1;
    }
    const int samples = currentSamples();
    context->releaseContext();
    return samples;
}

// times: the start of every frame (s); the rate counts from the second frame.
// elapsedSinceSecondFrame: the time from the second frame's start until now.
// The frame log, when asked for, goes with the report.
inline bool writeViewerReport(const ViewerOptions& options, const std::vector<double>& times,
                              double elapsedSinceSecondFrame, int samples)
{
    if (!options.frameLog.empty() && !writeFrameLog(options.frameLog, times, times[1] + elapsedSinceSecondFrame)) {
        return false;
    }
    const double seconds = times.back() - times[1];
    std::ofstream report(options.reportFile);
    report << "frames " << times.size() << "\n"
           << "seconds " << seconds << "\n"
           << "fps " << (times.size() - 2) / seconds << "\n"
           << "first_frame_seconds " << processAge() - elapsedSinceSecondFrame << "\n"
           << "peak_rss_kb " << peakResidentKilobytes() << "\n"
           << "samples_requested " << options.samples << "\n"
           << "samples " << samples << "\n";
    report.close();
    return static_cast<bool>(report);
}

} // namespace bench
