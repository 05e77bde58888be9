// Exit that stops the engine. Quitting cannot be undone in a process, so only
// one of these runs in each run of the program, after every other test.

#include "ScenarioSupport.h"

#include <tessar/application/Application.h>

namespace scenariotest {

namespace {

using tessar::application::Application;

class ExitTest : public QObject {
    Q_OBJECT

private slots:
    void exitWithoutPromptWhenConfirmed()
    {
        Application::instance()->setExitConfirmed(true);
        const QStringList treeBefore = treeOf(scenarioRoot());
        ModalScript script;
        QVERIFY(context().shell->exitScenario());
        QVERIFY(script.shown().empty());
        QVERIFY(Application::instance()->isDone());
        QCOMPARE(treeOf(scenarioRoot()), treeBefore); // nothing saved on the way out
    }

    void exitAfterYes()
    {
        Application::instance()->setExitConfirmed(false);
        QVERIFY(saveDirectly("leaving"));
        const QStringList treeBefore = treeOf(scenarioRoot());
        ModalScript script({clickStandard(QMessageBox::Yes)});
        context().shell->mainWindowForm.menuActionExit->trigger();
        QCOMPARE(int(script.shown().size()), 1);
        QCOMPARE(script.shown().front().title, QString("Exit"));
        QVERIFY(Application::instance()->isDone());
        QCOMPARE(treeOf(scenarioRoot()), treeBefore);
    }
};

} // namespace

std::unique_ptr<QObject> makeExitTest()
{
    return std::make_unique<ExitTest>();
}

} // namespace scenariotest

#include "ExitTest.moc"
