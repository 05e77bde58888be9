// Frames during a drop: the shell runs its uncapped frame loop while a large
// model file, dragged onto the view, is read off the GUI thread, compiled for
// GL a little every frame and placed. Every frame interval from shortly before
// the drop up to the end of the first frame that draws the model is kept; the
// longest is compared with the median. As many frames without a drop follow,
// to show the machine's own spread, and the GUI thread's scheduler counters
// tell whether it ran, waited for a CPU or slept in the longest interval. The
// first drawing frame's own length is shown too, beside the frames that draw
// the model after it (what drawing it costs, compiled or not) and the number
// of frames in which the model waited for its GL objects.

#include "BenchFigures.h"
#include "DenseMesh.h"
#include "ShellTest.h"

#include <tessar/application/Application.h>

#include <osg/Group>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using tessar::application::Application;

// The GUI thread's scheduler counters: time on a CPU and time waiting for
// one, in milliseconds. What an interval holds beyond both, the thread slept.
struct ThreadTimes {
    double runningMs = 0.0;
    double queuedMs = 0.0;

    static ThreadTimes now()
    {
        ThreadTimes times;
        std::ifstream stat("/proc/thread-self/schedstat");
        double running = 0.0, queued = 0.0;
        if (stat >> running >> queued) {
            times.runningMs = running / 1e6;
            times.queuedMs = queued / 1e6;
        }
        return times;
    }
};

// Runs in every frame's update: notes the reference time of the frame that
// placed the first model, the frames before it in which a model was being
// compiled, and the GUI thread's times at each frame's start.
class PlacementWatch : public osg::NodeCallback {
public:
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        const osg::Group* group = node->asGroup();
        if (const osg::FrameStamp* stamp = visitor->getFrameStamp()) {
            threadTimes[stamp->getReferenceTime()] = ThreadTimes::now();
            if (placedAt < 0.0 && group && group->getNumChildren() > 0) {
                placedAt = stamp->getReferenceTime();
            }
        }
        if (placedAt < 0.0 && Application::instance()->getModelsCompiling() > 0) {
            ++compilingFrames;
        }
        traverse(node, visitor);
    }

    double placedAt = -1.0; // the render thread is the GUI thread
    unsigned int compilingFrames = 0;
    std::map<double, ThreadTimes> threadTimes;
};

// Longest and median frame interval of a stretch of frames.
struct Spread {
    std::size_t intervals = 0;
    double medianMs = 0.0;
    double longestMs = 0.0;
    double longestAtMs = 0.0; // where the longest interval starts, after the stretch's reference
    ThreadTimes longestSpent;  // what the GUI thread did in the longest interval

    // Reference times of the frames, and the frames to count: [first, last].
    void measure(const std::vector<double>& times, std::size_t first, std::size_t last,
                 double referenceTime, const std::map<double, ThreadTimes>& threadTimes)
    {
        std::vector<double> intervalsMs;
        for (std::size_t i = first + 1; i <= last && i < times.size(); ++i) {
            const double interval = (times[i] - times[i - 1]) * 1000.0;
            intervalsMs.push_back(interval);
            if (interval > longestMs) {
                longestMs = interval;
                longestAtMs = (times[i - 1] - referenceTime) * 1000.0;
                const auto start = threadTimes.find(times[i - 1]);
                const auto end = threadTimes.find(times[i]);
                if (start != threadTimes.end() && end != threadTimes.end()) {
                    longestSpent.runningMs = end->second.runningMs - start->second.runningMs;
                    longestSpent.queuedMs = end->second.queuedMs - start->second.queuedMs;
                }
            }
        }
        intervals = intervalsMs.size();
        medianMs = bench::median(intervalsMs);
    }

    double ratio() const { return medianMs > 0.0 ? longestMs / medianMs : 0.0; }
};

struct Round {
    Spread drop;    // from shortly before the drop to the end of the first frame drawing the model
    Spread control; // as many frames with no drop, right after: the machine's own spread
    double readSeconds = 0.0;
    double firstDrawMs = 0.0;
    double drawingMedianMs = 0.0; // the frames after the first drawing one
    unsigned int compileFrames = 0;
};

// Walks the rounds from a timer that fires between frames of the shell's loop.
class DropRounds {
public:
    DropRounds(shelltest::TestShell& shell, const std::string& file, int rounds)
        : shell(shell), file(file), rounds(rounds), engine(Application::instance()),
          watch(new PlacementWatch)
    {
        engine->getPlacedModelsNode()->addUpdateCallback(watch.get());
    }

    ~DropRounds() { engine->getPlacedModelsNode()->removeUpdateCallback(watch.get()); }

    // One step of the round; false once every round is done or one failed.
    bool step()
    {
        const unsigned int frame = engine->getFrameCount();
        switch (phase) {
        case Phase::WarmUp:
            if (frame >= phaseFrame + warmUpFrames) {
                engine->setFrameTimeRecording(true);
                watch->threadTimes.clear();
                enter(Phase::Lead, frame);
            }
            return true;
        case Phase::Lead:
            if (frame >= phaseFrame + leadFrames) {
                drop();
                enter(Phase::Reading, frame);
            }
            return true;
        case Phase::Reading:
            if (watch->placedAt >= 0.0) {
                enter(Phase::Drawn, frame);
            } else if (clock.elapsed() > 300000) {
                std::cerr << "bench_drop: the model was not placed within 300 s" << std::endl;
                failed = true;
                return false;
            }
            return true;
        case Phase::Drawn:
            // Two frames after the placing one, the first drawing one has
            // ended; the model stays for some more.
            if (frame >= phaseFrame + 2 + drawingFrames) {
                finishDrop();
                enter(Phase::ControlWarmUp, frame);
            }
            return true;
        case Phase::ControlWarmUp:
            if (frame >= phaseFrame + warmUpFrames) {
                engine->setFrameTimeRecording(true);
                watch->threadTimes.clear();
                enter(Phase::Control, frame);
            }
            return true;
        case Phase::Control:
            if (engine->getFrameTimes().size() > current.drop.intervals) {
                finishControl();
                if (static_cast<int>(results.size()) == rounds) {
                    return false;
                }
                enter(Phase::WarmUp, frame);
            }
            return true;
        }
        return false;
    }

    bool hasFailed() const { return failed; }
    const std::vector<Round>& getResults() const { return results; }

private:
    enum class Phase { WarmUp, Lead, Reading, Drawn, ControlWarmUp, Control };

    void enter(Phase next, unsigned int frame)
    {
        phase = next;
        phaseFrame = frame;
    }

    // As a drag from a file manager arrives: the enter makes the view the
    // drop target, then the drop.
    void drop()
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
        QWidget* viewport = shell.view.viewport();
        const QPoint centre(viewport->width() / 2, viewport->height() / 2);
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent event(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        watch->placedAt = -1.0;
        watch->compilingFrames = 0;
        droppedAt = engine->getViewer()->elapsedTime();
        clock.start();
        QApplication::sendEvent(viewport, &event);
    }

    void finishDrop()
    {
        const std::vector<double> times = engine->getFrameTimes();
        current = Round();
        std::size_t placing = 0;
        while (placing + 1 < times.size() && times[placing] < watch->placedAt) {
            ++placing;
        }
        // The placing frame draws the model: its interval ends at the next frame.
        current.drop.measure(times, 0, placing + 1, droppedAt, watch->threadTimes);
        if (placing + 1 < times.size()) {
            current.firstDrawMs = (times[placing + 1] - times[placing]) * 1000.0;
        }
        std::vector<double> drawing;
        for (std::size_t i = placing + 2; i < times.size() && i <= placing + 1 + drawingFrames; ++i) {
            drawing.push_back((times[i] - times[i - 1]) * 1000.0);
        }
        current.drawingMedianMs = bench::median(drawing);
        current.compileFrames = watch->compilingFrames;
        current.readSeconds = watch->placedAt - droppedAt;
        engine->setFrameTimeRecording(false);

        // Take the model out again, so every round starts from the same scene.
        osg::Group* placed = engine->getPlacedModelsNode();
        placed->removeChildren(0, placed->getNumChildren());
        watch->placedAt = -1.0;
    }

    void finishControl()
    {
        const std::vector<double> times = engine->getFrameTimes();
        if (!times.empty()) {
            current.control.measure(times, 0, times.size() - 1, times.front(), watch->threadTimes);
        }
        engine->setFrameTimeRecording(false);
        results.push_back(current);
    }

    static constexpr unsigned int warmUpFrames = 30;
    static constexpr unsigned int leadFrames = 30;
    static constexpr unsigned int drawingFrames = 10;

    shelltest::TestShell& shell;
    const std::string file;
    const int rounds;
    Application* engine;
    osg::ref_ptr<PlacementWatch> watch;
    Phase phase = Phase::WarmUp;
    unsigned int phaseFrame = 0;
    double droppedAt = 0.0;
    QElapsedTimer clock;
    Round current;
    std::vector<Round> results;
    bool failed = false;
};

} // namespace

int main(int argc, char** argv)
{
    int side = 700;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--side") == 0) {
            side = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        }
    }
    if (side < 2 || rounds < 1) {
        std::cerr << "Usage: bench_drop [--side VERTICES] [--rounds N]" << std::endl;
        return 2;
    }

    shelltest::Installation installation;
    const std::string model = installation.path("dense_mesh.obj").toStdString();
    if (!shelltest::writeDenseMesh(model, side)) {
        std::cerr << "bench_drop: cannot write " << model << std::endl;
        return 1;
    }
    std::printf("model %.1f MB %d triangles\n", QFileInfo(QString::fromStdString(model)).size() / 1e6,
                2 * (side - 1) * (side - 1));

    shelltest::TestShell shell(argc, argv);
    shell.initialize(argc, argv, 800, 600);
    shell.switchHUD(true);
    shell.switchHelp(true);

    DropRounds bench(shell, model, rounds);
    QTimer timer;
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [&bench, &timer]() {
        if (!bench.step()) {
            timer.stop();
            Application::instance()->quit();
        }
    });
    timer.start();
    shell.start();

    int number = 0;
    for (const Round& round : bench.getResults()) {
        std::printf("drop round %d intervals %zu median_ms %.2f longest_ms %.2f ratio %.3f "
                    "longest_after_drop_ms %.0f read_s %.2f first_draw_ms %.1f drawing_median_ms %.1f "
                    "compile_frames %u "
                    "longest_running_ms %.1f longest_queued_ms %.1f "
                    "control_median_ms %.2f control_longest_ms %.2f control_ratio %.3f "
                    "control_longest_running_ms %.1f control_longest_queued_ms %.1f\n",
                    ++number, round.drop.intervals, round.drop.medianMs, round.drop.longestMs,
                    round.drop.ratio(), round.drop.longestAtMs, round.readSeconds, round.firstDrawMs,
                    round.drawingMedianMs, round.compileFrames,
                    round.drop.longestSpent.runningMs, round.drop.longestSpent.queuedMs,
                    round.control.medianMs, round.control.longestMs, round.control.ratio(),
                    round.control.longestSpent.runningMs, round.control.longestSpent.queuedMs);
    }
    return bench.hasFailed() ? 1 : 0;
}
