/*
 * Checks how the shell routes input and exposes itself through Qt's meta-object system. The first
 * three tests cover what moc builds for QtApplication: its own method table, qt_metacast across
 * its bases, and the cloned default-argument open slot, called with and without a selected
 * scenario. The rest send events to the 3-D view's viewport and check what reaches the engine's
 * event queue (drained by takeViewEvents), the Input singleton and a registered RecordingHandler.
 * All tests share one `shell`, so each one undoes its own changes, and init drains the queues
 * before every test.
 */
#include "InputTests.h"

#include <tessar/agent/Input.h>
#include <tessar/qtapplication/hud/GuiElement.h>
#include <tessar/utils/CoreConfiguration.h>

#include <QGraphicsProxyWidget>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QScopeGuard>
#include <QSignalSpy>

namespace inputtest {

using tessar::agent::Input;
using tessar::application::Application;
using tessar::qtapplication::QtApplication;
using tessar::qtapplication::QtApplicationController;

void RoutingTest::init()
{
    // Discards view events left by earlier tests, so the size checks in each test count only the
    // events that test sent.
    takeViewEvents();
    // Resets the Input singleton, so the press-count and pressed-button checks start from a known
    // state.
    Input::instance()->clear();
}

// One row per method that QtApplication adds over QApplication, indexed from methodOffset; the
// eight rows match the count checked in metaObjectMethods.
void RoutingTest::metaObjectMethods_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("access");
    QTest::addColumn<QByteArrayList>("parameterNames");
    QTest::addColumn<bool>("cloned");

    // The enum values are kept as int because the columns are int; metaObjectMethods casts the
    // method's values to int before comparing.
    const int signal = QMetaMethod::Signal;
    const int slot = QMetaMethod::Slot;
    const int isPublic = QMetaMethod::Public;
    const int isProtected = QMetaMethod::Protected;
    // Qt 5 declares every signal public.
    QTest::newRow("0") << 0 << QByteArray("synchronizeWidgets()") << signal << isPublic
                       << QByteArrayList() << false;
    QTest::newRow("1") << 1 << QByteArray("on_toolbar_action_triggered(QAction*)") << slot
                       << isPublic << QByteArrayList{"action"} << false;
    QTest::newRow("2") << 2 << QByteArray("cleanup()") << slot << isProtected << QByteArrayList()
                       << false;
    QTest::newRow("3") << 3 << QByteArray("on_fileModificationToolbar_action_triggered(QAction*)")
                       << slot << isProtected << QByteArrayList{"action"} << false;
    QTest::newRow("4") << 4 << QByteArray("on_menubar_triggered(QAction*)") << slot << isProtected
                       << QByteArrayList{"action"} << false;
    QTest::newRow("5") << 5 << QByteArray("on_save_as_warning_clicked(QAbstractButton*)") << slot
                       << isProtected << QByteArrayList{"button"} << false;
    QTest::newRow("6") << 6 << QByteArray("on_openScenario_button_clicked(bool)") << slot
                       << isProtected << QByteArrayList{"value"} << false;
    // For a slot with a default argument, moc emits a second entry without that parameter and
    // flags it Cloned; the clonedOpenSlot tests below call this entry at index 7.
    QTest::newRow("7 (default-argument clone)")
        << 7 << QByteArray("on_openScenario_button_clicked()") << slot << isProtected
        << QByteArrayList() << true;
}

void RoutingTest::metaObjectMethods()
{
    QFETCH(int, index);
    QFETCH(QByteArray, signature);
    QFETCH(int, type);
    QFETCH(int, access);
    QFETCH(QByteArrayList, parameterNames);
    QFETCH(bool, cloned);

    const QMetaObject& meta = QtApplication::staticMetaObject;
    QCOMPARE(meta.className(), "tessar::qtapplication::QtApplication");
    QCOMPARE(meta.superClass(), &QApplication::staticMetaObject);
    // Eight own methods: one signal, six declared slots and the clone, at relative indices 0 to 7.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 8);
    // QtApplication adds no properties, enumerators or class info, so each count equals its
    // inherited offset.
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.classInfoCount(), meta.classInfoOffset());
    // The shell's dynamic meta-object is QtApplication's own, so the indices below address the
    // table the shell actually uses.
    QCOMPARE(shell.metaObject(), &meta);

    const QMetaMethod method = meta.method(meta.methodOffset() + index);
    QCOMPARE(method.methodSignature(), signature);
    QCOMPARE(int(method.methodType()), type);
    QCOMPARE(int(method.access()), access);
    QCOMPARE(method.parameterNames(), parameterNames);
    // attributes() is a flag set; masking with Cloned yields true only for the row-7 entry.
    QCOMPARE(bool(method.attributes() & QMetaMethod::Cloned), cloned);
}

void RoutingTest::metaCastReachesTheControllerBase()
{
    auto* controllerBase = static_cast<QtApplicationController*>(&shell);
    // The controller base does not sit at offset zero, so qt_metacast must return the adjusted
    // address rather than &shell.
    QVERIFY(static_cast<void*>(controllerBase) != static_cast<void*>(&shell));

    // The base is looked up by its unqualified name and returns the adjusted pointer from the
    // static_cast above.
    QCOMPARE(shell.qt_metacast("QtApplicationController"), static_cast<void*>(controllerBase));
    QCOMPARE(shell.qt_metacast("tessar::qtapplication::QtApplication"), static_cast<void*>(&shell));
    QCOMPARE(shell.qt_metacast("QApplication"),
             static_cast<void*>(static_cast<QApplication*>(&shell)));
    // A null name and an unknown name both give null.
    QCOMPARE(shell.qt_metacast(nullptr), static_cast<void*>(nullptr));
    QCOMPARE(shell.qt_metacast("NoSuchClass"), static_cast<void*>(nullptr));

    // Events travel through the singleton; the base subobject stays unset.
    QCOMPARE(controllerBase->getQtApplication(), static_cast<QtApplication*>(nullptr));
    // The singleton reports the shell itself, while the base subobject's own pointer above stays
    // null.
    QCOMPARE(QtApplicationController::instance()->getQtApplication(),
             static_cast<QtApplication*>(&shell));
}

void RoutingTest::clonedOpenSlotWithoutSelectionDoesNothing()
{
    shell.openScenarioList->clear();
    const std::string nameBefore = Application::instance()->getScenarioName();
    QSignalSpy synchronized(&shell, SIGNAL(synchronizeWidgets()));
    // guard.rejected() staying at 0 below shows that the slot raised no dialog for the guard to
    // reject.
    ModalGuard guard;

    // Slot 0 of the argument array holds the return value; the clone takes no parameters, so one
    // null entry is enough.
    void* arguments[] = {nullptr};
    const int offset = QtApplication::staticMetaObject.methodOffset();
    // qt_metacall subtracts the method count of each class it passes: the parents reduce offset+7
    // to 7, then QtApplication handles the call and subtracts its 8, returning -1.
    QCOMPARE(shell.qt_metacall(QMetaObject::InvokeMetaMethod, offset + 7, arguments), -1);

    QCOMPARE(synchronized.count(), 0);
    QCOMPARE(guard.rejected(), 0);
    QCOMPARE(Application::instance()->getScenarioName(), nameBefore);
}

void RoutingTest::clonedOpenSlotOpensTheSelectedScenario()
{
    const QString name = "routing_case";
    // The folder is created under the scenario path and named after the list item, so the slot
    // finds a scenario to open.
    const QString folder =
        QString::fromStdString(tessar::utility::CoreConfiguration::getScenarioPath()) + name;
    QVERIFY(QDir().mkpath(folder));
    shell.openScenarioList->clear();
    shell.openScenarioList->addItem(name);
    shell.openScenarioList->setCurrentRow(0);
    // The guard restores the scenario name, title bar and list and removes the folder even when a
    // check returns early.
    auto restore = qScopeGuard([&]() {
        Application::instance()->setScenarioName("");
        shell.updateTitleBar();
        shell.openScenarioList->clear();
        QDir(folder).removeRecursively();
    });
    QSignalSpy synchronized(&shell, SIGNAL(synchronizeWidgets()));

    QString question;
    // Answers Yes to the next dialog and records its text, so the slot continues past its
    // confirmation.
    shelltest::answerNextModal([&question](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            question = box->text();
        }
        shelltest::clickMessageBoxButton(modal, QMessageBox::Yes);
    });
    const QMetaMethod clone =
        shell.metaObject()->method(QtApplication::staticMetaObject.methodOffset() + 7);
    // DirectConnection runs the slot synchronously, so its effects are in place before the checks.
    QVERIFY(clone.invoke(&shell, Qt::DirectConnection));

    QCOMPARE(question, QString("Are you sure you want to exit?"));
    // A successful open emits synchronizeWidgets exactly once.
    QCOMPARE(synchronized.count(), 1);
    QCOMPARE(QString::fromStdString(Application::instance()->getScenarioName()), name);
}

void RoutingTest::focusedElementSwallowsInput_data()
{
    QTest::addColumn<bool>("embedded");
    QTest::newRow("line edit embedded in the scene") << true;
    QTest::newRow("GUI element of the engine") << false;
}

void RoutingTest::focusedElementSwallowsInput()
{
    QFETCH(bool, embedded);
    // Uses the last GUI element's proxy, which both rows focus or activate.
    QGraphicsProxyWidget* proxy = shell.guiElements.last()->getProxy();
    QWidget* viewport = shell.view.viewport();
    // QPointer stays null in the engine-element row, so the cleanup's delete does nothing there.
    QPointer<QLineEdit> edit;
    auto restore = qScopeGuard([&]() {
        Application::instance()->setActiveGuiElements(false);
        proxy->clearFocus();
        proxy->hide();
        proxy->setWidget(nullptr); // gives the line edit back to us
        delete edit;
    });

    if (embedded) {
        edit = new QLineEdit;
        proxy->setWidget(edit);
        proxy->setPos(0, 0);
        proxy->show();
        // A graphics item takes focus only in an active scene, so the window is activated and each
        // step is waited for before focusing.
        shell.topLevelWidget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(shell.topLevelWidget));
        QTRY_VERIFY(shell.scene.isActive());
        proxy->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(proxy->hasFocus());
    } else {
        // Without an embedded widget, the engine's own flag makes the GUI elements active.
        Application::instance()->setActiveGuiElements(true);
    }
    QVERIFY(shell.areGuiElementsActive());

    std::vector<HandlerCall> journal;
    RecordingHandler handler("handler", &journal);
    // The registered handler records each call in journal, so an empty journal proves no input
    // reached the handlers.
    HandlerRegistration registration{&handler};
    // Drains the events caused by the activation and focus changes above.
    takeViewEvents();

    // Keys, moves and the wheel end at the element.
    QTest::keyClick(&shell.view, Qt::Key_A);
    sendMouseMove(viewport, QPoint(600, 400));
    sendWheel(viewport, QPoint(600, 400), 120);
    if (embedded) {
        QCOMPARE(edit->text(), QString("a"));
    }
    // No key, button, queued view event or handler call was seen.
    QCOMPARE(Input::instance()->getPressCount("a"), 0);
    QVERIFY(Input::instance()->getPressedButtons().empty());
    QCOMPARE(takeViewEvents().size(), std::size_t(0));
    QCOMPARE(journal.size(), std::size_t(0));

    // Resizes always go through.
    shell.scene.setSceneRect(QRectF(0, 0, 1, 1));
    QResizeEvent resize(shell.view.size(), shell.view.size());
    QApplication::sendEvent(viewport, &resize); // a scroll area resizes through its viewport
    QCOMPARE(shell.scene.sceneRect(), QRectF(QPointF(0, 0), QSizeF(shell.view.size())));
    // The engine's event queue hears of it too: it measures the pointer against it.
    QCOMPARE(takeViewEvents(osgGA::GUIEventAdapter::RESIZE).size(), std::size_t(1));

    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(600, 400));
    if (embedded) {
        // A press on the 3-D view outside the element takes the focus back
        // before the controller asks, so the engine gets this press.
        QVERIFY(!proxy->hasFocus());
        QCOMPARE(takeViewEvents(osgGA::GUIEventAdapter::PUSH).size(), std::size_t(1));
        QCOMPARE(journal.size(), std::size_t(1));
    } else {
        QCOMPARE(takeViewEvents().size(), std::size_t(0));
        QCOMPARE(journal.size(), std::size_t(0));
    }
    // Releases the button so that no pressed state leaks into later tests.
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(600, 400));
}

void RoutingTest::doubleClickStaysWithTheView()
{
    std::vector<HandlerCall> journal;
    RecordingHandler handler("handler", &journal);
    HandlerRegistration registration{&handler};

    // The whole double-click sequence must leave both the engine's queue and the handler journal
    // empty.
    QTest::mouseDClick(shell.view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));

    QCOMPARE(takeViewEvents().size(), std::size_t(0));
    QCOMPARE(journal.size(), std::size_t(0));
}

void RoutingTest::dragsAreAcceptedWithTheProposedAction()
{
    // The scene holds nothing that takes drops, so Qt's own handling would
    // refuse them; the view accepts so that the drop reaches the application.
    QMimeData data;
    data.setText("no file");
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starts from not accepted, so the check below passes only if the view accepts.
    enter.setAccepted(false);
    QApplication::sendEvent(shell.view.viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);

    // A different proposed action shows that the view echoes whatever is proposed rather than
    // always answering with one fixed action.
    QDragMoveEvent move(QPoint(60, 60), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(false);
    QApplication::sendEvent(shell.view.viewport(), &move);
    QVERIFY(move.isAccepted());
    QCOMPARE(move.dropAction(), Qt::MoveAction);
}

} // namespace inputtest
