// Tests of scenarios: saving and opening them, the scenario commands with
// their prompts and dispatch, models dropped on the view and edited there, under a scenario
// root with a non-ASCII path. Quitting is
// permanent for the process, so the exit test runs last; SCENARIO_EXIT picks
// which way it quits ("confirmed": no prompt, "prompt": the user says Yes).

#include "ScenarioSupport.h"

#include <tessar/application/Application.h>
#include <tessar/utils/CoreConfiguration.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace scenariotest {
std::unique_ptr<QObject> makeHostileScenarioTest();
}

int main(int argc, char** argv)
{
    using tessar::application::Application;
    using namespace scenariotest;

    const char* exitMode = std::getenv("SCENARIO_EXIT");
    const bool exitByPrompt = exitMode && std::strcmp(exitMode, "prompt") == 0;

    shelltest::LogRecorder log;

    shelltest::Installation installation;
    Application::instance()->setScenarioGenMode(true); // the File menu and toolbars are shown

    int result = 0;
    {
        shelltest::TestShell shell(argc, argv);
        // Every test runs under a scenario root whose path is not ASCII, made
        // before start-up as an installed one would be.
        const std::string root = toStdString(installation.path()) + "/data/sc\xc3\xa9" "narios/";
        tessar::utility::CoreConfiguration::setScenarioPath(root);
        if (::mkdir(root.c_str(), 0777) != 0) {
            std::fprintf(stderr, "tst_scenario: cannot make %s\n", root.c_str());
            return 2;
        }
        log.clear();
        shell.initialize(argc, argv, 1100, 960);
        context().startupRecords = log.records();

        Context& run = context();
        run.shell = &shell;
        run.installation = &installation;
        run.log = &log;

        // The state every test starts from, kept in a hidden scenario folder.
        if (!saveDirectly(".baseline")) {
            std::fprintf(stderr, "tst_scenario: cannot save the baseline in %s\n",
                         qPrintable(scenarioRoot()));
            return 2;
        }
        Application::instance()->setScenarioName("");

        const QStringList exitArguments{QString::fromLocal8Bit(argv[0]),
                                        exitByPrompt ? "exitAfterYes" : "exitWithoutPromptWhenConfirmed"};
        if (!exitByPrompt) {
            std::unique_ptr<QObject> files = makeScenarioFilesTest();
            std::unique_ptr<QObject> commands = makeScenarioCommandsTest();
            std::unique_ptr<QObject> drops = makeDropTest();
            std::unique_ptr<QObject> edits = makeEditTest();
            std::unique_ptr<QObject> hostileFiles = makeHostileScenarioTest();
            result |= QTest::qExec(files.get(), argc, argv);
            result |= QTest::qExec(commands.get(), argc, argv);
            result |= QTest::qExec(drops.get(), argc, argv);
            result |= QTest::qExec(edits.get(), argc, argv);
            result |= QTest::qExec(hostileFiles.get(), argc, argv);
        }
        std::unique_ptr<QObject> exit = makeExitTest();
        result |= QTest::qExec(exit.get(), exitArguments);
        run.shell = nullptr;
    }
    return result;
}
