// Tests of the input path: events on the 3-D view reaching the engine's event
// queue, the agent buttons, the input handlers and the key commands.
// INPUT_SCENARIO_GEN=1 starts the shell with the main window around the view
// (one CTest run each, as initialize runs once per process).

#include "InputTests.h"

#include <tessar/application/Application.h>

#include <QDir>
#include <QFile>

namespace {

// Y reloads the terrain shaders from the installation.
bool copyShaders(const shelltest::Installation& installation)
{
    const QDir source(QStringLiteral(TESSAR_SOURCE_DIR "/data/shaders"));
    const QString target = installation.path("data/shaders");
    if (!QDir().mkpath(target)) {
        return false;
    }
    for (const QString& name : source.entryList(QDir::Files)) {
        if (!QFile::copy(source.filePath(name), target + "/" + name)) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    shelltest::Installation installation;
    if (!copyShaders(installation)) {
        qCritical("cannot copy the shaders into the test installation");
        return 1;
    }
    const bool scenarioGenMode = qgetenv("INPUT_SCENARIO_GEN") == "1";
    tessar::application::Application* application = tessar::application::Application::instance();
    application->setScenarioGenMode(scenarioGenMode);
    application->setFullScreen(false);

    shelltest::TestShell shell(argc, argv);
    shell.initialize(argc, argv, 1024, 768);

    inputtest::Context context{shell, scenarioGenMode};
    inputtest::RoutingTest routing(context);
    inputtest::PointerTest pointer(context);
    inputtest::KeyboardTest keyboard(context); // last: it ends by quitting

    int status = QTest::qExec(&routing, argc, argv);
    status |= QTest::qExec(&pointer, argc, argv);
    status |= QTest::qExec(&keyboard, argc, argv);
    return status;
}
