// Tests of the shell's spine: start-up, the main window form with its icons,
// and the frame loop. SHELL_MODE picks the settings made before initialize
// (one CTest run each, as initialize runs once per process).

#include "ShellRun.h"

#include <tessar/application/Application.h>
#include <tessar/dis/DISInterface.h>
#include <tessar/logging/Logger.h>
#include <tessar/utils/CoreConfiguration.h>

#include <QFile>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace shellrun {

int countRecords(const std::vector<Record>& records, const QString& text,
                 const std::string& category, tessar::logging::_Level level)
{
    int count = 0;
    for (const Record& record : records) {
        if ((category.empty() || record.category == category) && record.level <= level &&
            QString::fromStdString(record.message).contains(text)) {
            ++count;
        }
    }
    return count;
}

Context& context()
{
    static Context instance;
    return instance;
}

} // namespace shellrun

namespace {

using namespace shellrun;

// mode, scenario generation, full screen, DIS enabled, starts a new simulation,
// scenario root, decal folder, watermark
const Config runs[] = {
    {"bare", false, false, false, true, ScenarioRoot::Missing, DecalFolder::WithMarker,
     Watermark::InImageFolder},
    {"fullscreen", false, true, true, false, ScenarioRoot::Existing, DecalFolder::WithMarker,
     Watermark::RunOnPrefix},
    {"maingui", true, true, true, true, ScenarioRoot::ParentMissing, DecalFolder::WithMarker,
     Watermark::Missing},
    {"offline", false, false, false, false, ScenarioRoot::Existing, DecalFolder::WithMarker,
     Watermark::InImageFolder},
    {"nodecals", false, false, false, true, ScenarioRoot::Existing, DecalFolder::Missing,
     Watermark::InImageFolder},
};

const Config* findRun(const char* mode)
{
    for (const Config& run : runs) {
        if (std::strcmp(run.mode, mode) == 0) {
            return &run;
        }
    }
    return nullptr;
}

bool writeMarker(const QString& folder)
{
    QFile marker(folder + markerName);
    return QDir().mkpath(folder) && marker.open(QIODevice::WriteOnly) &&
           marker.write(markerText) == markerText.size();
}

// Points the folders at what the run needs and fills them.
bool prepareFolders(Context& run)
{
    using tessar::utility::CoreConfiguration;
    const shelltest::Installation& installation = *run.installation;

    switch (run.config.scenarioRoot) {
    case ScenarioRoot::Missing:
        run.scenarioPath = installation.path("data/scenarios/");
        break;
    case ScenarioRoot::Existing:
        run.scenarioPath = installation.path("data/scenarios/");
        if (!writeMarker(run.scenarioPath)) {
            return false;
        }
        break;
    case ScenarioRoot::ParentMissing:
        run.scenarioPath = installation.path("no/such/parent/scenarios/");
        break;
    }
    CoreConfiguration::setScenarioPath(run.scenarioPath.toStdString());

    run.decalPath = installation.path("data/decals/");
    if (run.config.decalFolder == DecalFolder::Missing) {
        if (!QDir(run.decalPath).removeRecursively()) {
            return false;
        }
    } else if (!writeMarker(run.decalPath)) {
        return false;
    }
    CoreConfiguration::setDecalPath(run.decalPath.toStdString());

    switch (run.config.watermark) {
    case Watermark::InImageFolder:
        run.imagePath = installation.path("data/images/");
        break;
    case Watermark::RunOnPrefix:
        // No separator after the prefix, and no logo of the usual name beside it.
        run.imagePath = installation.path("art/logo_");
        if (!QDir().mkpath(installation.path("art")) ||
            !QFile::copy(QStringLiteral(TESSAR_SOURCE_DIR "/data/images/tessar_logo.png"),
                         run.imagePath + "tessar_logo.png")) {
            return false;
        }
        break;
    case Watermark::Missing:
        run.imagePath = installation.path("data/no_images/");
        break;
    }
    run.watermarkFile = run.imagePath + "tessar_logo.png";
    CoreConfiguration::setImagePath(run.imagePath.toStdString());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    using tessar::application::Application;
    using tessar::logging::Logger;

    const char* mode = std::getenv("SHELL_MODE");
    const Config* config = findRun(mode && *mode ? mode : "bare");
    if (!config) {
        std::fprintf(stderr, "tst_shell: unknown SHELL_MODE %s\n", mode);
        return 2;
    }

    Context& run = context();
    run.config = *config;
    // Nothing but loading the shell library has asked for these yet.
    run.categoriesFetchedAtLoad = Logger::instance()->getCategory("qtapplication", false) &&
                                  Logger::instance()->getCategory("qt", false);

    RecordingListener log;
    Logger::instance()->addListener(&log);
    run.log = &log;

    shelltest::Installation installation;
    run.installation = &installation;
    if (!prepareFolders(run)) {
        std::fprintf(stderr, "tst_shell: cannot prepare the installation in %s\n",
                     qPrintable(installation.path()));
        return 2;
    }

    Application* engine = Application::instance();
    engine->setScenarioGenMode(config->scenarioGenMode);
    engine->setFullScreen(config->fullScreen);
    engine->setShowWaterMark(true);
    run.waterMarkWidth = 120;
    engine->setWaterMarkWidth(run.waterMarkWidth);

    tessar::dis::DISInterface* dis = tessar::dis::DISInterface::instance();
    dis->disEnabled = config->disEnabled;
    dis->startsNewSimulation = config->startsNewSimulation;
    tessar::dis::DISSettings settings = dis->getSettings();
    settings.receivePort = 0; // any free port: runs may go in parallel
    dis->setSettings(settings);

    // The main window needs room for its 700-pixel toolbar, the menu and the console.
    run.hostSize = config->scenarioGenMode ? QSize(1100, 960) : QSize(800, 600);

    int result = 0;
    {
        shelltest::TestShell shell(argc, argv);
        run.shell = &shell;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            run.windowVisibleAfterConstruction |= widget->isVisible();
        }

        shell.initialize(argc, argv, static_cast<unsigned int>(run.hostSize.width()),
                         static_cast<unsigned int>(run.hostSize.height()));
        run.startupRecords = log.records();

        std::unique_ptr<QObject> startup = makeStartupTest();
        std::unique_ptr<QObject> form = makeFormTest();
        std::unique_ptr<QObject> frameLoop = makeFrameLoopTest();
        result |= QTest::qExec(startup.get(), argc, argv);
        result |= QTest::qExec(form.get(), argc, argv);
        result |= QTest::qExec(frameLoop.get(), argc, argv);
        run.shell = nullptr;
    }

    // The shell is gone: with DIS enabled its thread must have been stopped and
    // joined, which releases the receive socket it listened on.
    if (dis->getEndpoint()->isReceiverOpen()) {
        std::fprintf(stderr,
                     "FAIL!  : the DIS receiver is still open after the shell was destroyed\n");
        result |= 1;
    }

    Logger::instance()->removeListener(&log);
    return result;
}
