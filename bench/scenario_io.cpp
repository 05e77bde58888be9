// Save and open of scenarios with many placed models: fills the agent tree's
// PlacedModels with N records as a drop writes them, times saveScenario and
// the open sequence, then renders until every model stands in the scene (the
// models are read off the render thread) and keeps the longest frame meanwhile.

#include "BenchFigures.h"
#include "ShellTest.h"

#include <tessar/agent/AgentNode.h>
#include <tessar/application/Application.h>
#include <tessar/utils/CoreConfiguration.h>

#include <osg/Group>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tessar::agent::AgentNode;
using tessar::application::Application;

// A small model, so placing measures the records' path, not the reader.
bool writeCube(const std::string& path)
{
    std::ofstream file(path);
    file << "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nv -1 -1 2\nv 1 -1 2\nv 1 1 2\nv -1 1 2\n"
            "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
            "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";
    return static_cast<bool>(file);
}

// N records under PlacedModels, with the properties and the precision a drop writes.
void fillPlacedModels(int count, const std::string& model)
{
    std::lock_guard<std::recursive_mutex> lock(AgentNode::treeMutex());
    AgentNode* models = Application::instance()->getAgentRoot()->getOrAddChild("PlacedModels");
    models->removeChildren();
    for (int i = 0; i < count; ++i) {
        auto* record = new AgentNode("model");
        record->setProperty("file", model);
        std::ostringstream coordinates;
        coordinates.precision(17);
        coordinates << -300.0 + (i % 40) * 15.123456789 << ' ' << -300.0 + (i / 40) * 15.987654321
                    << ' ' << 10.0 + (i % 7) * 0.3333333;
        record->setProperty("position", coordinates.str());
        models->addChild(record);
    }
}

struct Figures {
    double saveMs = 0.0;
    double openMs = 0.0;
    double placedMs = 0.0;
    double longestFrameMs = 0.0;
    bool placed = false;
};

Figures saveAndOpen(shelltest::TestShell& shell, int count, const std::string& model)
{
    Application* engine = Application::instance();
    const std::string name = "bench_" + std::to_string(count);
    QDir(QString::fromStdString(tessar::utility::CoreConfiguration::getScenarioPath()))
        .mkpath(QString::fromStdString(name));
    fillPlacedModels(count, model);
    engine->setScenarioName(name);

    Figures figures;
    QElapsedTimer clock;
    clock.start();
    shell.saveScenario();
    figures.saveMs = clock.nsecsElapsed() / 1e6;

    clock.start();
    shell.loadScenario();
    figures.openMs = clock.nsecsElapsed() / 1e6;

    // The first frame clears the previous scenario's models and starts the reads.
    osg::Group* placed = engine->getPlacedModelsNode();
    clock.start();
    bool first = true;
    while (first || static_cast<int>(placed->getNumChildren()) < count) {
        QElapsedTimer frame;
        frame.start();
        shelltest::renderFrame(shell);
        QCoreApplication::processEvents();
        figures.longestFrameMs = std::max(figures.longestFrameMs, frame.nsecsElapsed() / 1e6);
        first = false;
        if (clock.elapsed() > 120000) {
            return figures;
        }
    }
    figures.placedMs = clock.nsecsElapsed() / 1e6;
    figures.placed = static_cast<int>(placed->getNumChildren()) == count;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts = {100, 1000};
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--counts") == 0) {
            counts.clear();
            std::istringstream list(argv[i + 1]);
            std::string item;
            while (std::getline(list, item, ',')) {
                counts.push_back(std::atoi(item.c_str()));
            }
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        }
    }

    shelltest::Installation installation;
    const std::string model = installation.path("cube.obj").toStdString();
    if (!writeCube(model)) {
        std::cerr << "bench_scenario: cannot write " << model << std::endl;
        return 1;
    }

    shelltest::TestShell shell(argc, argv);
    shell.initialize(argc, argv, 800, 600);
    shelltest::renderFrame(shell);

    // The counts alternate, so a slow moment of the machine spreads over all of them.
    for (int round = 1; round <= rounds; ++round) {
        for (int count : counts) {
            const Figures figures = saveAndOpen(shell, count, model);
            if (!figures.placed) {
                std::cerr << "bench_scenario: the " << count << " models were not placed" << std::endl;
                return 1;
            }
            std::printf("scenario models %d round %d save_ms %.2f open_ms %.2f placed_ms %.1f "
                        "longest_frame_ms %.1f\n",
                        count, round, figures.saveMs, figures.openMs, figures.placedMs,
                        figures.longestFrameMs);
            std::fflush(stdout);
        }
    }
    return 0;
}
