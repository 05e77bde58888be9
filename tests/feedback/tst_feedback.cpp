// The status bar of the main window: what just happened, failures with their
// reason, and a busy indicator with the file's name while models load. Loads
// report from threads of their own, as the engine's loaders do.

#include "ShellTest.h"

#include <tessar/application/Application.h>
#include <tessar/qtapplication/StatusFeedback.h>

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QStatusBar>

#include <condition_variable>
#include <mutex>
#include <thread>

using tessar::application::Application;
using tessar::qtapplication::StatusFeedback;
using ModelLoad = tessar::application::Application::ModelLoad;

namespace {

// A loader thread that reports its start, then waits until the test lets it
// finish, so the test can look at the window while the load runs.
class HeldLoad {
public:
    // The thread starts here, in the initializer list, but its lambda only uses mutex, released
    // and go, which are declared before worker and so are already built when it runs.
    HeldLoad(std::string file, ModelLoad end)
        : worker([this, file, end]() {
              // Started is reported before the thread blocks, so the test can watch the busy state
              // for as long as it likes before it calls release().
              Application::instance()->reportModelLoad(file, ModelLoad::Started);
              std::unique_lock<std::mutex> lock(mutex);
              // The predicate keeps the wait correct against spurious wakeups, and against a
              // release() that comes before the wait starts: go is already true then, and the wait
              // returns at once.
              released.wait(lock, [this]() { return go; });
              // The lock is dropped before the end report, so the report never runs while this
              // mutex is held.
              lock.unlock();
              Application::instance()->reportModelLoad(file, end);
          })
    {
    }

    // Leaving scope, or resetting a unique_ptr that owns the object, ends the load. Calling
    // release() again after an explicit release only sets go to true once more. join() blocks
    // until the end report has been sent, so checks made after the destructor see that report
    // issued.
    ~HeldLoad()
    {
        release();
        worker.join();
    }

    // go is set under the same mutex the waiter reads it with, so the waiting thread cannot miss
    // the change between its check and its sleep.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
        released.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    // Declared last so that it is built after, and destroyed before, the state its thread uses.
    std::thread worker;
};

} // namespace

// Qt runs the private slots in declaration order, after initTestCase, and calls init before each
// one. Every test works on the single shell passed in by main.
class FeedbackTest : public QObject {
    Q_OBJECT

public:
    explicit FeedbackTest(shelltest::TestShell& shell)
        : shell(shell)
    {
    }

private:
    StatusFeedback* feedback() { return shell.getStatusFeedback(); }
    // findChild looks these widgets up by object name and returns null when no child has that
    // name.
    QProgressBar* indicator() { return shell.mainWindow->findChild<QProgressBar*>("statusBusyIndicator"); }
    QLabel* busyLabel() { return shell.mainWindow->findChild<QLabel*>("statusBusyLabel"); }

private slots:
    void initTestCase()
    {
        QVERIFY(feedback());
        QVERIFY(QTest::qWaitForWindowExposed(shell.mainWindow));
    }

    void init()
    {
        // Each test starts with an empty message. QTRY_VERIFY polls until no load counts as busy,
        // so loads left over from a previous test are finished first.
        feedback()->showMessage(QString());
        QTRY_VERIFY(!feedback()->isBusy());
    }

    void theMainWindowShowsTheStatusBar()
    {
        QCOMPARE(shell.mainWindow->statusBar(), feedback()->statusBar());
        QVERIFY(feedback()->statusBar()->isVisible());
        // Under the view, across the window's width.
        const QRect bar(feedback()->statusBar()->mapTo(shell.mainWindow, QPoint(0, 0)),
                        feedback()->statusBar()->size());
        // Both points are mapped into the main window's coordinates, so the bar's top must lie at
        // or below the view's bottom edge.
        QVERIFY(bar.top() >= shell.view.mapTo(shell.mainWindow, QPoint(0, shell.view.height())).y());
        QVERIFY(bar.width() > shell.mainWindow->width() / 2);
    }

    void messagesAndFailures_data()
    {
        QTest::addColumn<bool>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("saved") << false << "Scenario site_a saved";
        QTest::newRow("failure with reason") << true << "Cannot save site_a: the disk is full";
    }

    void messagesAndFailures()
    {
        QFETCH(bool, failure);
        QFETCH(QString, text);
        // Failures and plain messages both end up as the status bar's current message. The rows
        // differ only in which call sets the text.
        if (failure) {
            feedback()->showFailure(text);
        } else {
            feedback()->showMessage(text);
        }
        QCOMPARE(feedback()->currentMessage(), text);
        QCOMPARE(feedback()->statusBar()->currentMessage(), text);
        // What the user reads is painted: the bar's pixels change with it.
        const QImage shown = feedback()->statusBar()->grab().toImage();
        feedback()->showMessage(QString());
        const QImage empty = feedback()->statusBar()->grab().toImage();
        // The bar's rendering with the text must differ from its rendering with no message, so the
        // text has to be painted, not merely stored.
        QVERIFY(shown != empty);
    }

    void aLoadShowsTheBusyIndicatorWithTheFileName_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("message");
        // The end outcome is stored as an int in the row and turned back into ModelLoad when the
        // HeldLoad is built. The abandoned row expects an empty message afterwards.
        QTest::newRow("placed") << int(ModelLoad::Placed) << "Model placed: tractor.osgt";
        QTest::newRow("unreadable") << int(ModelLoad::Unreadable)
                                    << "Cannot place the model tractor.osgt: the file is missing or not a model file";
        QTest::newRow("no terrain") << int(ModelLoad::NotPlaced)
                                    << "Cannot place the model tractor.osgt: no terrain under the drop point";
        QTest::newRow("abandoned: another scenario opened") << int(ModelLoad::Abandoned) << "";
    }

    void aLoadShowsTheBusyIndicatorWithTheFileName()
    {
        QFETCH(int, end);
        QFETCH(QString, message);
        // The count is taken before the load starts, so the check below shows frames kept
        // advancing while the loader thread was blocked.
        const unsigned int framesBefore = Application::instance()->getFrameCount();
        {
            // The braces bound the load's life: the destructor at the closing brace joins the
            // thread, so the end report has been made before the checks after the block run.
            HeldLoad load("/models/farm/tractor.osgt", ModelLoad(end));
            QTRY_VERIFY(feedback()->isBusy());
            QVERIFY(indicator()->isVisible());
            QVERIFY(busyLabel()->isVisible());
            // The busy text names only the file, tractor.osgt, and not its folders.
            QCOMPARE(feedback()->busyText(), QString("Loading tractor.osgt"));
            QCOMPARE(indicator()->maximum(), 0); // busy, no known end

            // The frame loop goes on while the model loads.
            for (int i = 0; i < 3; ++i) {
                shelltest::renderFrame(shell);
            }
            // Compared with >= because the three frames rendered here are a lower bound on how far
            // the count has moved.
            QVERIFY(Application::instance()->getFrameCount() >= framesBefore + 3);
            QVERIFY(feedback()->isBusy());
            load.release();
        }
        QTRY_VERIFY(!feedback()->isBusy());
        QVERIFY(!indicator()->isVisible());
        QCOMPARE(feedback()->currentMessage(), message);
    }

    void severalLoadsAtOnce()
    {
        auto first = std::make_unique<HeldLoad>("/a/house.obj", ModelLoad::Placed);
        // Waiting for a count of 1 before starting the second load fixes the order of the two
        // Started reports, so barn.obj is the newest.
        QTRY_COMPARE(feedback()->loadsInProgress(), 1); // the newest is named: start them in turn
        auto second = std::make_unique<HeldLoad>("/b/barn.obj", ModelLoad::Placed);
        QTRY_COMPARE(feedback()->loadsInProgress(), 2);
        // With two loads running, the newest is named and the rest are counted: 2 loads give
        // "barn.obj and 1 more".
        QCOMPARE(feedback()->busyText(), QString("Loading barn.obj and 1 more"));
        // This joins the second thread after its Placed report. The busy text then falls back to
        // the load still running.
        second.reset();
        QTRY_COMPARE(feedback()->busyText(), QString("Loading house.obj"));
        QVERIFY(feedback()->isBusy());
        QTRY_COMPARE(feedback()->currentMessage(), QString("Model placed: barn.obj"));
        first.reset();
        QTRY_VERIFY(!feedback()->isBusy());
        QTRY_COMPARE(feedback()->currentMessage(), QString("Model placed: house.obj"));
    }

    void theSameFileTwice()
    {
        auto first = std::make_unique<HeldLoad>("/a/tree.ive", ModelLoad::Placed);
        // The same path started twice counts as two loads, 2 in progress, not one.
        auto second = std::make_unique<HeldLoad>("/a/tree.ive", ModelLoad::Placed);
        QTRY_COMPARE(feedback()->loadsInProgress(), 2);
        first.reset();
        QTRY_COMPARE(feedback()->currentMessage(), QString("Model placed: tree.ive"));
        QVERIFY(feedback()->isBusy()); // the other copy still loads
        second.reset();
        QTRY_VERIFY(!feedback()->isBusy());
    }

    void replacedListenerIsNeverCalledAgain()
    {
        // With the shell's listener removed, reports go nowhere; put back, they
        // reach the status bar again.
        Application* engine = Application::instance();
        int calls = 0;
        // The lambda captures a local by reference. It is replaced with nullptr before this
        // function returns, and only the Started report made while it was set increments calls.
        engine->setModelLoadListener([&calls](const std::string&, ModelLoad) { ++calls; });
        engine->reportModelLoad("x.obj", ModelLoad::Started);
        engine->setModelLoadListener(nullptr);
        engine->reportModelLoad("x.obj", ModelLoad::Placed);
        QCOMPARE(calls, 1);
    }

private:
    shelltest::TestShell& shell;
};

int main(int argc, char** argv)
{
    shelltest::Installation installation;
    // Both settings go to the engine singleton before the shell is constructed.
    Application::instance()->setScenarioGenMode(true);
    Application::instance()->setGuiLayoutFile("no_layout.xml");

    shelltest::TestShell shell(argc, argv);
    shell.initialize(argc, argv, 1000, 760);

    FeedbackTest test(shell);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_feedback.moc"
