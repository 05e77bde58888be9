// Editing placed models through the pointer and the keys on the view:
// selecting, moving, deleting, undoing and redoing, checked on the scene, the
// agent tree and the scenario files.

#include "ScenarioSupport.h"

#include <tessar/agent/AgentNode.h>
#include <tessar/agent/Input.h>
#include <tessar/application/Application.h>
#include <tessar/qtapplication/edit/ModelEditor.h>
#include <tessar/terrain/TerrainManager.h>

#include <osg/MatrixTransform>
#include <osgGA/GUIEventHandler>
#include <osgViewer/Viewer>

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QThreadPool>
#include <QUndoStack>

#include <cmath>
#include <map>

namespace scenariotest {

namespace {

using tessar::agent::AgentNode;
using tessar::application::Application;
using tessar::qtapplication::ModelEditor;

ModelEditor* editor()
{
    return context().shell->getModelEditor();
}

QWidget* viewport()
{
    return context().shell->view.viewport();
}

QString modelPath(const QString& name)
{
    return context().installation->path("edits/" + name);
}

// A box big enough to hit from high above: a twentieth of the terrain wide.
QByteArray boxText(double halfWidth, double height)
{
    // Writes the eight corners as OBJ vertex lines, the bottom ring at z = 0 and then the top ring
    // at height, each ring going (-1,-1), (1,-1), (1,1), (-1,1). With halfWidth 5 and height 8 the
    // first line is "v -5 -5 0" and the fifth is "v -5 -5 8".
    QByteArray text = "# a box\n";
    for (double z : {0.0, height}) {
        for (const auto& corner : {std::make_pair(-1, -1), std::make_pair(1, -1), std::make_pair(1, 1),
                                   std::make_pair(-1, 1)}) {
            text += QByteArray("v ") + QByteArray::number(corner.first * halfWidth) + ' ' +
                    QByteArray::number(corner.second * halfWidth) + ' ' + QByteArray::number(z) + '\n';
        }
    }
    // Faces use OBJ's 1-based vertex indices, with 1 to 4 on the bottom and 5 to 8 on the top. The
    // bottom lists its ring in reverse, and each side joins one bottom edge to the edge four
    // indices above it.
    text += "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
    return text;
}

// The view pixel (top-left origin) where a world point appears.
QPoint viewPointOf(const osg::Vec3d& world)
{
    // The view, projection and window matrices are chained in OSG's row-vector order, so world *
    // toWindow gives camera window coordinates in one step.
    const osg::Camera* camera = Application::instance()->getViewer()->getCamera();
    osg::Matrixd toWindow = camera->getViewMatrix() * camera->getProjectionMatrix();
    toWindow.postMult(camera->getViewport()->computeWindowMatrix());
    const osg::Vec3d window = world * toWindow;
    // The camera's window counts device pixels from the bottom; the view
    // counts logical ones from the top.
    const qreal ratio = context().shell->view.devicePixelRatioF();
    // Example: ratio 2 and a view 600 logical pixels high give deviceHeight 1200. A window point
    // at (400, 1199) then maps to view pixel (200, 0), the top row.
    const double deviceHeight = context().shell->view.height() * ratio;
    return QPoint(static_cast<int>(std::lround(window.x() / ratio)),
                  static_cast<int>(std::lround((deviceHeight - 1.0 - window.y()) / ratio)));
}

osg::Vec3d translationOf(const osg::Node* node)
{
    // Reads only the translation of the node's matrix. The cast does not check the type, so the
    // node passed must be a MatrixTransform.
    return static_cast<const osg::MatrixTransform*>(node)->getMatrix().getTrans();
}

AgentNode* placedModels()
{
    // Callers treat a null result as no placed models yet, as drop() and the count check in
    // commandSequences do.
    return Application::instance()->getAgentRoot()->getChild("PlacedModels");
}

// A model the test dropped: the objects the drop made and where it stood.
struct Dropped {
    // The agent tree entry whose "position" property the checks parse and compare.
    AgentNode* record = nullptr;
    // The scene node that getPlacedModelNode gave for the record right after the drop. Later
    // checks require that this same node is still in use.
    osg::Node* node = nullptr;
    // The record's position parsed right after the drop. The "dropped" state and every undo back
    // to it are compared to it exactly.
    osg::Vec3d dropPosition;
    QPoint dropPoint;
    // Where each drag put it: moved by as much ground as the pointer crossed,
    // on the ground there.
    std::vector<osg::Vec3d> dragged;
};

void pressAt(const QPoint& point)
{
    // Only sends the press. Callers render a frame after the matching release.
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, point);
}

void releaseAt(const QPoint& point)
{
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, point);
}

// Moves the pointer with the left button held, in steps, rendering between.
void dragThrough(const QPoint& from, const QPoint& to)
{
    // Six moves give the engine several intermediate positions. The editing test later expects at
    // least six move and drag events from one drag.
    const int steps = 6;
    for (int i = 1; i <= steps; ++i) {
        // Each step is the whole offset scaled by i/6. From (100,100) to (250,160), step 1 lands
        // at (125,110) and step 6 at (250,160).
        const QPoint at = from + (to - from) * i / steps;
        // The changed button is NoButton while LeftButton is held, so Qt treats this as a move
        // with the button down rather than a new press.
        QMouseEvent move(QEvent::MouseMove, at, viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport(), &move);
        // A frame after each move lets the viewer process that position before the next arrives.
        shelltest::renderFrame(*context().shell);
    }
}

void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Keys go to the view itself, while pointer events go to its viewport. A frame is rendered
    // afterwards so the effect of the key shows before the next check.
    QTest::keyClick(&context().shell->view, which, modifiers);
    shelltest::renderFrame(*context().shell);
}

// Counts the pointer events the engine's input handlers receive.
class CountingHandler : public tessar::application::InputHandler {
public:
    void mouseMoveEvent(QMouseEvent*, QGraphicsScene*) override { ++moves; }
    void mousePressEvent(QMouseEvent*, QGraphicsScene*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*, QGraphicsScene*) override { ++releases; }
    int moves = 0;
    int presses = 0;
    int releases = 0;
};

// Keeps the events the viewer's event queue delivers to its handlers.
class QueueWatcher : public osgGA::GUIEventHandler {
public:
    // Records the button of each push and release, counts drags and keeps each key-down code.
    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter&) override
    {
        switch (event.getEventType()) {
        case osgGA::GUIEventAdapter::PUSH:
            pushes.push_back(event.getButton());
            break;
        case osgGA::GUIEventAdapter::DRAG:
            ++drags;
            break;
        case osgGA::GUIEventAdapter::RELEASE:
            releases.push_back(event.getButton());
            break;
        case osgGA::GUIEventAdapter::KEYDOWN:
            keys.push_back(event.getKey());
            break;
        default:
            break;
        }
        // Returning false leaves each event unhandled, so the other handlers still receive it.
        return false;
    }
    std::vector<int> pushes;
    std::vector<int> releases;
    std::vector<int> keys;
    int drags = 0;
};

class EditTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The folder that modelPath points into must exist before the model files are written.
        QVERIFY(QDir().mkpath(context().installation->path("edits")));
        // The boxes scale with the terrain size, so their on-screen size does not depend on which
        // terrain is loaded.
        osg::ref_ptr<tessar::terrain::TerrainManager> terrain = tessar::terrain::TerrainManager::instance();
        const double size = terrain->getSize();
        // The tower is a twentieth of the terrain wide and 0.08 of it tall. The hut is 0.04 of it
        // wide and 0.02 tall.
        QVERIFY(writeText(modelPath("tower.obj"), boxText(0.025 * size, 0.08 * size)));
        QVERIFY(writeText(modelPath("hut.obj"), boxText(0.02 * size, 0.02 * size)));
    }

    void init()
    {
        // Waits up to 30 seconds for background loads left by the previous test before restoring
        // the baseline. The test fails if they have not finished by then.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QVERIFY(restoreBaseline());
        // Every test starts from the baseline scenario, the downward view, no recorded drops and
        // an empty log. The log is what problems() counts at the end of commandSequences.
        lookStraightDown();
        dropped.clear();
        context().log->clear();
    }

    void cleanup()
    {
        // Puts the camera back at home after every test, since some tests turn it by dragging the
        // terrain.
        Application::instance()->getCameraManipulator()->getCurrentMatrixManipulator()->home(0.0);
        shelltest::renderFrame(*context().shell);
    }

    // Each row is a sequence of commands through the view; the rows end with
    // the models that stand and where: "dropped" (where the drop put it) or
    // "moved" (under the point where its last drag ended, on the ground).
    void commandSequences_data()
    {
        // Each command is a verb and, for most verbs, a model or "terrain". Each expected entry is
        // a model name and its state, either "dropped", "moved" or "moved-once".
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("drops stand") << QStringList{"drop tower", "drop hut"}
                                     << QStringList{"tower dropped", "hut dropped"};
        QTest::newRow("undo a drop") << QStringList{"drop tower", "drop hut", "undo"}
                                     << QStringList{"tower dropped"};
        QTest::newRow("undo and redo a drop") << QStringList{"drop tower", "drop hut", "undo", "undo", "redo"}
                                              << QStringList{"tower dropped"};
        QTest::newRow("delete the selected") << QStringList{"drop tower", "drop hut", "click hut", "delete"}
                                             << QStringList{"tower dropped"};
        // Clicking the terrain clears the selection the tower click made, so Delete has nothing to
        // remove.
        QTest::newRow("delete without selection does nothing")
            << QStringList{"drop tower", "click tower", "click terrain", "delete"} << QStringList{"tower dropped"};
        QTest::newRow("undo a delete") << QStringList{"drop tower", "drop hut", "click tower", "delete", "undo"}
                                       << QStringList{"tower dropped", "hut dropped"};
        QTest::newRow("redo a delete")
            << QStringList{"drop tower", "drop hut", "click tower", "delete", "undo", "redo"}
            << QStringList{"hut dropped"};
        QTest::newRow("move") << QStringList{"drop tower", "drag tower"} << QStringList{"tower moved"};
        QTest::newRow("undo a move") << QStringList{"drop tower", "drag tower", "undo"}
                                     << QStringList{"tower dropped"};
        QTest::newRow("redo a move") << QStringList{"drop tower", "drag tower", "undo", "redo"}
                                     << QStringList{"tower moved"};
        // Two drags and one undo leave the tower where its first drag put it. The check reads that
        // as "moved-once", the front of its dragged list.
        QTest::newRow("two moves, one undone") << QStringList{"drop tower", "drag tower", "drag tower", "undo"}
                                               << QStringList{"tower moved-once"};
        QTest::newRow("delete, undo, move")
            << QStringList{"drop tower", "drop hut", "click hut", "delete", "undo", "drag hut"}
            << QStringList{"tower dropped", "hut moved"};
        QTest::newRow("move then delete, all undone")
            << QStringList{"drop tower", "drag tower", "click tower", "delete", "undo", "undo"}
            << QStringList{"tower dropped"};
        QTest::newRow("undo everything, redo everything")
            << QStringList{"drop tower", "drag tower", "drop hut", "click hut", "delete",
                           "undo", "undo", "undo", "undo", "redo", "redo", "redo", "redo"}
            << QStringList{"tower moved"};
        // Undoing the hut's drop and then dragging the tower records a new command, so the later
        // redo has nothing to bring back and the hut stays gone.
        QTest::newRow("a new command forgets what was undone")
            << QStringList{"drop tower", "drop hut", "undo", "drag tower", "redo"}
            << QStringList{"tower moved"};
    }

    void commandSequences()
    {
        QFETCH(QStringList, commands);
        QFETCH(QStringList, expected);

        for (const QString& command : commands) {
            // A command's words are its verb and then, for most verbs, a model name or "terrain".
            const QStringList words = command.split(' ');
            if (words[0] == "drop") {
                drop(words[1]);
            } else if (words[0] == "click") {
                const QPoint at = words[1] == "terrain" ? emptyPoint() : pointOf(words[1]);
                QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, at);
                shelltest::renderFrame(*context().shell);
            } else if (words[0] == "drag") {
                // Reading dropped with operator[] creates an empty entry when the name was never
                // dropped. That entry's null record is then dereferenced.
                Dropped& model = dropped[words[1]];
                const QPoint from = pointOf(words[1]);
                // The first drag of a model goes 160 right and 140 down, and later drags go only
                // 140 down, so a second drag ends somewhere new.
                const QPoint to = from + QPoint(model.dragged.empty() ? 160 : 0, 140);
                osg::Vec3d position;
                // The expected target is worked out from the recorded position before the drag is
                // sent.
                QVERIFY(Application::parsePosition(model.record->getProperty("position"), position));
                osg::Vec3d start, end;
                // windowPixel turns the view pixels into the form terrainPointAt takes.
                const QPoint fromPixel = windowPixel(from), toPixel = windowPixel(to);
                QVERIFY(terrainPointAt(fromPixel.x(), fromPixel.y(), start));
                QVERIFY(terrainPointAt(toPixel.x(), toPixel.y(), end));
                // The model should move by the ground distance the pointer crossed. Ground points
                // (10,20,5) to (40,60,7) move a record at (100,100,3) to (130,140,5), and the next
                // line then replaces z.
                position += end - start;
                // terrainHeightAt writes the ground height there into position's z through the
                // reference that z() returns.
                QVERIFY(Application::instance()->terrainHeightAt(position.x(), position.y(), position.z()));
                model.dragged.push_back(position);
                pressAt(from);
                dragThrough(from, to);
                releaseAt(to);
                shelltest::renderFrame(*context().shell);
            } else if (words[0] == "delete") {
                // Delete removes the selection. Control+Z undoes, and Control+Shift+Z redoes.
                key(Qt::Key_Delete);
            } else if (words[0] == "undo") {
                key(Qt::Key_Z, Qt::ControlModifier);
            } else if (words[0] == "redo") {
                key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            } else {
                // QFAIL ends the test function on the first unknown command, so later commands are
                // not run.
                QFAIL(qPrintable("unknown command " + command));
            }
        }

        // The agent tree and the scene hold exactly the expected models, each
        // with the record and node its drop made.
        QCOMPARE(placedModels() ? placedModels()->getNumChildren() : 0, expected.size());
        // Both counts must match, so a record without a node, or a node without a record, fails.
        osg::Group* group = Application::instance()->getPlacedModelsNode();
        QCOMPARE(static_cast<int>(group->getNumChildren()), expected.size());
        std::vector<PlacedRecord> expectedRecords;
        for (const QString& line : expected) {
            const QString name = line.section(' ', 0, 0);
            const QString state = line.section(' ', 1, 1);
            const Dropped& model = dropped[name];
            // Each expected model must keep its own record and node through every delete and undo.
            // The mapping from record to node is checked for that same node object.
            QVERIFY2(placedModels()->indexOfChild(model.record) >= 0, qPrintable(name + " has no record"));
            QVERIFY2(group->containsNode(model.node), qPrintable(name + " is not in the scene"));
            QCOMPARE(Application::instance()->getPlacedModelNode(model.record), model.node);
            osg::Vec3d recorded;
            QVERIFY(Application::parsePosition(model.record->getProperty("position"), recorded));
            // The node's transform must show exactly what the record says.
            QCOMPARE(translationOf(model.node), recorded);
            if (state == "dropped") {
                // A model that never moved, or was undone back to its drop, must stand bit for bit
                // where the drop put it.
                QCOMPARE(recorded, model.dropPosition);
            } else {
                QVERIFY2(!(recorded == model.dropPosition), qPrintable(name + " did not move"));
                // "moved-once" compares with the first drag's target. "moved" compares with the
                // last.
                const osg::Vec3d wanted = state == "moved-once" ? model.dragged.front() : model.dragged.back();
                QVERIFY2((osg::Vec2d(recorded.x(), recorded.y()) - osg::Vec2d(wanted.x(), wanted.y())).length() < 1e-6,
                         qPrintable(QString("%1 stands at %2 %3, expected at %4 %5")
                                        .arg(name)
                                        .arg(recorded.x())
                                        .arg(recorded.y())
                                        .arg(wanted.x())
                                        .arg(wanted.y())));
                // z is checked apart from x and y: the model must sit exactly at the terrain
                // height under it.
                double ground = 0.0; // on the ground where it stands
                QVERIFY(Application::instance()->terrainHeightAt(recorded.x(), recorded.y(), ground));
                QCOMPARE(recorded.z(), ground);
            }
            // The records are collected in the expected list's order. Reopened records are
            // compared to them index by index, so each row must name its models in that order.
            expectedRecords.push_back({modelPath(name + ".obj"), recorded});
        }

        // Saved and opened again, the scenario shows the same models.
        QVERIFY(saveDirectly("edited"));
        // Reopening rebuilds the nodes asynchronously, so frames are rendered until the scene
        // holds as many model files as expected.
        openDirectly("edited");
        QVERIFY(renderUntil([&]() { return placedNodeFiles().size() == expected.size(); }));
        const std::vector<PlacedRecord> reopened = placedRecords();
        QCOMPARE(reopened.size(), expectedRecords.size());
        for (std::size_t i = 0; i < reopened.size(); ++i) {
            QCOMPARE(reopened[i].file, expectedRecords[i].file);
            QCOMPARE(reopened[i].position, expectedRecords[i].position);
        }
        // No problem may have been logged since init cleared the log.
        QCOMPARE(problems(*context().log), 0);
    }

    void undoAfterSaveRestoresTheSavedFile()
    {
        drop("tower");
        // The first save names the scenario. Each later saveScenario writes to the same folder, so
        // agents.xml can be compared byte for byte.
        QVERIFY(saveDirectly("undone"));
        const QString agents = scenarioFile("undone", "agents.xml");
        // This local name shadows the member map and holds the file's bytes as saved right after
        // the drop.
        const QByteArray dropped = readAll(agents);

        dragTower(QPoint(120, 90));
        context().shell->saveScenario();
        const QByteArray moved = readAll(agents);
        QVERIFY(moved != dropped);
        dragTower(QPoint(0, -150));
        context().shell->saveScenario();
        QVERIFY(readAll(agents) != moved);

        // Each undo, once saved, must reproduce the earlier file exactly, not just an equal
        // placement.
        key(Qt::Key_Z, Qt::ControlModifier);
        context().shell->saveScenario();
        QCOMPARE(readAll(agents), moved);
        key(Qt::Key_Z, Qt::ControlModifier);
        context().shell->saveScenario();
        QCOMPARE(readAll(agents), dropped);

        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, pointOf("tower"));
        key(Qt::Key_Delete);
        context().shell->saveScenario();
        // After the delete, the saved agents no longer name the tower's model file. Undo must
        // bring the original bytes back, redo must remove them again, and undo must restore them.
        QVERIFY(!readAll(agents).contains("tower.obj"));
        key(Qt::Key_Z, Qt::ControlModifier);
        context().shell->saveScenario();
        QCOMPARE(readAll(agents), dropped);
        key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        context().shell->saveScenario();
        QVERIFY(!readAll(agents).contains("tower.obj"));
        key(Qt::Key_Z, Qt::ControlModifier);
        context().shell->saveScenario();
        QCOMPARE(readAll(agents), dropped);
    }

    void selectionIsShownAndNamed()
    {
        drop("tower");
        drop("hut");
        // The label is found by its object name in the status bar. The outline is the
        // application's highlight transform.
        QLabel* label = context().shell->mainWindow->statusBar()->findChild<QLabel*>("selectionLabel");
        QVERIFY(label);
        osg::MatrixTransform* outline = Application::instance()->getHighlightNode();
        // With nothing selected, Delete is disabled.
        QVERIFY(!editor()->deleteAction()->isEnabled());

        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, pointOf("hut"));
        shelltest::renderFrame(*context().shell);
        QCOMPARE(editor()->selected(), dropped["hut"].record);
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QString("Selected: hut.obj"));
        QVERIFY(editor()->deleteAction()->isEnabled());
        // A non-zero node mask shows the outline, and zero hides it. The outline is moved to the
        // selected model's position.
        QVERIFY(outline->getNodeMask() != 0);
        QCOMPARE(outline->getMatrix().getTrans(), dropped["hut"].dropPosition);
        // The outline is drawn: the frame shows its colour around the hut.
        const int outlined = outlinePixels(shelltest::grabFrame(*context().shell));

        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, pointOf("tower"));
        shelltest::renderFrame(*context().shell);
        QCOMPARE(editor()->selected(), dropped["tower"].record);
        QCOMPARE(label->text(), QString("Selected: tower.obj"));
        QCOMPARE(outline->getMatrix().getTrans(), dropped["tower"].dropPosition);

        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, emptyPoint());
        shelltest::renderFrame(*context().shell);
        QVERIFY(!editor()->selected());
        QVERIFY(!label->isVisible());
        QCOMPARE(outline->getNodeMask(), 0u);
        QVERIFY(!editor()->deleteAction()->isEnabled());
        // The outlined frame must have more than 50 yellow pixels beyond the plain frame, so
        // outline-coloured terrain alone cannot pass.
        const int plain = outlinePixels(shelltest::grabFrame(*context().shell));
        QVERIFY2(outlined > plain + 50, qPrintable(QString("%1 outline pixels, %2 without").arg(outlined).arg(plain)));

        // M hides the models, and with them the outline; hidden models are not picked.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, pointOf("tower"));
        key(Qt::Key_M);
        QCOMPARE(outline->getNodeMask(), 0u);
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, pointOf("hut"));
        QVERIFY(!editor()->selected());
        // The second M shows the models again.
        key(Qt::Key_M);
    }

    void editMenuNamesTheCommands()
    {
        QMenu* edit = context().shell->mainWindow->menuBar()->findChild<QMenu*>("menuEdit");
        QVERIFY(edit);
        const QList<QAction*> menus = context().shell->mainWindow->menuBar()->actions();
        // The Edit menu must come right after the File menu in the menu bar.
        QCOMPARE(menus.indexOf(edit->menuAction()),
                 menus.indexOf(context().shell->mainWindowForm.menuFile->menuAction()) + 1);
        QAction* undo = edit->findChild<QAction*>("editActionUndo");
        QAction* redo = edit->findChild<QAction*>("editActionRedo");
        QVERIFY(undo && redo);
        QVERIFY(!undo->isEnabled());

        drop("tower");
        // The undo entry names the command and the model file it acted on.
        QCOMPARE(undo->text(), QString("Undo Drop tower.obj"));
        dragTower(QPoint(100, 0));
        QCOMPARE(undo->text(), QString("Undo Move tower.obj"));
        undo->trigger();
        QCOMPARE(redo->text(), QString("Redo Move tower.obj"));
        QCOMPARE(translationOf(dropped["tower"].node), dropped["tower"].dropPosition);
        redo->trigger();
        QVERIFY(!(translationOf(dropped["tower"].node) == dropped["tower"].dropPosition));

        // The menu bar reports the entry as it does for every menu; its text
        // opens no scenario folder of the same name.
        QVERIFY(QDir(scenarioRoot()).mkpath("Undo Move tower.obj"));
        {
            ModalScript answers;
            emit context().shell->mainWindow->menuBar()->triggered(undo);
            QVERIFY(answers.shown().empty());
        }
        QCOMPARE(Application::instance()->getScenarioName(), std::string());
        QVERIFY(QDir(scenarioRoot()).rmdir("Undo Move tower.obj"));
        // One undo brings back the drop position, so the emitted signal must not have undone the
        // move already.
        undo->trigger();
        QCOMPARE(translationOf(dropped["tower"].node), dropped["tower"].dropPosition);

        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, pointOf("tower"));
        QVERIFY(edit->findChild<QAction*>("editActionDelete")->isEnabled());
        edit->findChild<QAction*>("editActionDelete")->trigger();
        // Triggering the menu's delete action removes the selected tower from the agent tree.
        QCOMPARE(placedModels()->getNumChildren(), 0);
        QCOMPARE(undo->text(), QString("Undo Delete tower.obj"));
    }

    // A drag that starts on a model moves the model and leaves the camera;
    // one that starts on the terrain still turns the camera.
    void dragsOnModelsLeaveTheCamera()
    {
        drop("tower");
        osg::Camera* camera = Application::instance()->getViewer()->getCamera();
        const osg::Matrixd before = camera->getViewMatrix();
        const QPoint from = pointOf("tower");
        pressAt(from);
        dragThrough(from, from + QPoint(150, 60));
        releaseAt(from + QPoint(150, 60));
        // Three frames give the camera manipulator time to act on the released drag before the
        // view matrix is compared.
        for (int i = 0; i < 3; ++i) {
            shelltest::renderFrame(*context().shell);
        }
        // A drag that starts on the model must leave the view matrix exactly unchanged.
        QCOMPARE(camera->getViewMatrix(), before);
        QVERIFY(!(translationOf(dropped["tower"].node) == dropped["tower"].dropPosition));

        const QPoint empty = emptyPoint();
        pressAt(empty);
        dragThrough(empty, empty + QPoint(150, 60));
        releaseAt(empty + QPoint(150, 60));
        for (int i = 0; i < 3; ++i) {
            shelltest::renderFrame(*context().shell);
        }
        QVERIFY(!(camera->getViewMatrix() == before));
    }

    // Picking, moving and the edit keys take nothing from the engine: the
    // event queue, the input handlers and the agent layer see every event.
    void editingInputStillReachesTheEngine()
    {
        drop("tower");
        // The handler lives on the stack, so it is removed from the application before the
        // function can leave.
        CountingHandler handler;
        Application::instance()->addInputHandler(&handler);
        osg::ref_ptr<QueueWatcher> watcher = new QueueWatcher;
        Application::instance()->getViewer()->addEventHandler(watcher.get());
        // Clearing the agent layer's input state makes the press count below come only from these
        // edits.
        tessar::agent::Input::instance()->clear();

        dragTower(QPoint(120, 40));
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, pointOf("tower"));
        key(Qt::Key_Delete);
        key(Qt::Key_Z, Qt::ControlModifier);
        shelltest::renderFrame(*context().shell);

        // Both handlers are removed before the checks, because a failing QCOMPARE returns at once
        // and would otherwise leave them registered.
        Application::instance()->getViewer()->removeEventHandler(watcher.get());
        Application::instance()->removeInputHandler(&handler);
        // The two presses and releases are the drag and the click. Key presses do not reach these
        // pointer counts.
        QCOMPARE(handler.presses, 2);
        QCOMPARE(handler.releases, 2);
        // At least six moves and six drags come from the six steps of the drag.
        QVERIFY(handler.moves >= 6);
        QCOMPARE(watcher->pushes, std::vector<int>({osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON,
                                                    osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON}));
        QCOMPARE(watcher->releases, watcher->pushes);
        QVERIFY(watcher->drags >= 6);
        QCOMPARE(watcher->keys.size(), std::size_t(3)); // Delete; Control, then Z
        QVERIFY(tessar::agent::Input::instance()->getPressCount("control") >= 1);
        // And the edits happened: moved, deleted, the delete undone.
        QCOMPARE(placedModels()->getNumChildren(), 1);
        QVERIFY(!(translationOf(dropped["tower"].node) == dropped["tower"].dropPosition));
    }

    void newAndOpenForgetTheEdits_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("new") << false;
        QTest::newRow("open") << true;
    }

    void newAndOpenForgetTheEdits()
    {
        QFETCH(bool, open);
        QVERIFY(saveDirectly("plain"));
        drop("tower");
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, pointOf("tower"));
        // Clicking selects the tower, but only the drop is a command on the undo stack.
        QVERIFY(editor()->selected());
        QCOMPARE(editor()->undoStack()->count(), 1);

        if (open) {
            openDirectly("plain");
        } else {
            // Scripts a Yes answer for the message box the new-scenario action may show.
            ModalScript answers({clickStandard(QMessageBox::Yes)});
            context().shell->onActionNew(currentTerrain());
        }
        // Both new and open must empty the undo stack, clear the selection and disable Undo.
        QCOMPARE(editor()->undoStack()->count(), 0);
        QVERIFY(!editor()->selected());
        QVERIFY(!editor()->undoAction()->isEnabled());
        // An undo pressed after that must not bring the tower back into the scene or the records.
        key(Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(renderUntil([]() { return placedNodeFiles().isEmpty(); }));
        QVERIFY(placedRecords().empty());
    }

private:
    void drop(const QString& name)
    {
        // A missing PlacedModels entry counts as zero models.
        const int before = placedModels() ? placedModels()->getNumChildren() : 0;
        // The tower drops up and left of the view centre and the hut down and right, so the two
        // boxes are apart on screen.
        const QPoint at = viewCentre() + (name == "tower" ? QPoint(-200, -120) : QPoint(180, 100));
        dropOn({QUrl::fromLocalFile(modelPath(name + ".obj"))}, at);
        // Waits for the drop's background work, then renders until the agent tree holds one more
        // model.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QVERIFY(renderUntil([before]() { return placedModels() && placedModels()->getNumChildren() == before + 1; }));
        Dropped model;
        // The new model is taken as the child at the old count, the last one.
        model.record = placedModels()->getChild(before);
        model.node = Application::instance()->getPlacedModelNode(model.record);
        QVERIFY(model.node);
        QVERIFY(Application::parsePosition(model.record->getProperty("position"), model.dropPosition));
        model.dropPoint = at;
        dropped[name] = model;
    }

    // Where the model shows now: over the middle of its box.
    QPoint pointOf(const QString& name)
    {
        // Uses the node's current bound, so the point follows the model after moves.
        return viewPointOf(dropped[name].node->getBound().center());
    }

    // A pixel far from every model.
    QPoint emptyPoint()
    {
        // 60 pixels in from the left and the bottom of the view.
        return QPoint(60, viewSize().height() - 60);
    }

    // Pixels of the outline's yellow.
    static int outlinePixels(const QImage& frame)
    {
        int count = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                const QColor colour = frame.pixelColor(x, y);
                // A pixel counts when red is above 230, green is from 191 to 234 and blue is below
                // 60.
                if (colour.red() > 230 && colour.green() > 190 && colour.green() < 235 && colour.blue() < 60) {
                    ++count;
                }
            }
        }
        return count;
    }

    // Drags the tower by an offset like commandSequences does, but records no expected target.
    // Tests that use it check the result themselves.
    void dragTower(const QPoint& by)
    {
        const QPoint from = pointOf("tower");
        pressAt(from);
        dragThrough(from, from + by);
        releaseAt(from + by);
        shelltest::renderFrame(*context().shell);
    }

    // The models dropped in the current test, keyed by "tower" or "hut". init clears it before
    // each test, and a second drop of the same name replaces the entry.
    std::map<QString, Dropped> dropped;
};

} // namespace

std::unique_ptr<QObject> makeEditTest()
{
    // Gives the new test object to its caller as a unique_ptr.
    return std::make_unique<EditTest>();
}

} // namespace scenariotest

#include "EditTest.moc"
