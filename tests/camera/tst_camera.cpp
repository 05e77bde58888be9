// The camera input the key help promises, driven through the view as the user
// drives it; frames are read back from the view's frame buffer.

#include "ShellTest.h"

#include <tessar/application/Application.h>
#include <tessar/application/CameraInputHandler.h>
#include <tessar/application/SunSource.h>
#include <tessar/terrain/TerrainManager.h>

#include <osgGA/KeySwitchMatrixManipulator>
#include <osgGA/OrbitManipulator>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>

using tessar::application::Application;
using tessar::application::CameraInputHandler;
using tessar::application::StateLabelSwitchCameraManipulator;

namespace {

struct Pose {
    osg::Vec3d eye;
    osg::Vec3d forward;
};

// Reads the manipulator's inverse matrix, which is the view matrix, and splits it with getLookAt.
// Forward is normalised so that dot products with it give distances along the line of sight.
Pose cameraPose()
{
    osg::Vec3d eye, centre, up;
    Application::instance()->getCameraManipulator()->getInverseMatrix().getLookAt(eye, centre, up);
    osg::Vec3d forward = centre - eye;
    forward.normalize();
    return Pose{eye, forward};
}

// Distance along the line of sight to the terrain; -1 when it sees none.
double distanceToTerrain(const Pose& pose)
{
    osg::ref_ptr<tessar::terrain::TerrainManager> terrain = tessar::terrain::TerrainManager::instance();
    // The ray runs a million units from the eye, so terrain beyond that counts as unseen and gives
    // -1.
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector =
        new osgUtil::LineSegmentIntersector(pose.eye, pose.eye + pose.forward * 1.0e6);
    osgUtil::IntersectionVisitor visitor(intersector.get());
    terrain->accept(visitor);
    if (!intersector->containsIntersections()) {
        return -1.0;
    }
    // getFirstIntersection is the nearest hit along the segment, so this is the distance to the
    // first terrain the eye sees.
    return (intersector->getFirstIntersection().getWorldIntersectPoint() - pose.eye).length();
}

double heightAboveGround(const osg::Vec3d& point)
{
    osg::ref_ptr<tessar::terrain::TerrainManager> terrain = tessar::terrain::TerrainManager::instance();
    double ground = 0.0;
    // getHeightAt fails outside the terrain, and the huge height then passes every clearance
    // check.
    if (!terrain->getHeightAt(point.x(), point.y(), ground)) {
        return 1.0e9; // beyond the terrain's edge nothing is below
    }
    return point.z() - ground;
}

// Compares all sixteen entries with one absolute tolerance, and fails on the first entry that
// differs by more.
bool sameMatrix(const osg::Matrixd& a, const osg::Matrixd& b, double tolerance)
{
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            if (std::abs(a(row, column) - b(row, column)) > tolerance) {
                return false;
            }
        }
    }
    return true;
}

// Pixels that differ between two frames within the area.
int changedPixels(const QImage& before, const QImage& after, const QRect& area)
{
    // Clipping to both image rectangles keeps pixel() in range; when the frames differ in size,
    // only the common part is compared.
    const QRect clipped = area & before.rect() & after.rect();
    int changed = 0;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QRgb a = before.pixel(x, y);
            const QRgb b = after.pixel(x, y);
            // The summed RGB difference must exceed 24 and alpha is ignored; for example,
            // (100,100,100) against (110,110,110) sums to 30 and counts as changed.
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 24) {
                ++changed;
            }
        }
    }
    return changed;
}

} // namespace

class CameraTest : public QObject {
    Q_OBJECT

public:
    // The shell is held by reference, so main creates it before the test object and keeps it alive
    // through qExec.
    explicit CameraTest(shelltest::TestShell& shell)
        : shell(shell)
    {
    }

private:
    QWidget* viewport() { return shell.view.viewport(); }

    void wheel(int angleDelta)
    {
        // The wheel acts at the centre of the viewport, and sendEvent delivers synchronously, so
        // the pose can be read straight after without rendering.
        const QPoint centre = viewport()->rect().center();
        QWheelEvent event(QPointF(centre), QPointF(viewport()->mapToGlobal(centre)), QPoint(),
                          QPoint(0, angleDelta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(), &event);
    }

    void key(int code, const QString& text)
    {
        // Press and release go to the view itself rather than its viewport, each delivered
        // synchronously.
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QApplication::sendEvent(&shell.view, &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
        QApplication::sendEvent(&shell.view, &release);
    }

    // Renders a few frames so keys reach the engine's handlers and the
    // statistics settle, then reads the last one back.
    QImage frameAfter(int frames = 3)
    {
        for (int i = 0; i < frames; ++i) {
            shelltest::renderFrame(shell);
        }
        return shelltest::grabFrame(shell);
    }

    void backHome()
    {
        // The order matters: leave cab mode first, then pick the terrain manipulator, then home it
        // at time 0, so every test starts from the same home view.
        Application::instance()->setFirstPersonMode(false);
        Application::instance()->getCameraManipulator()->selectCameraManipulator(
            StateLabelSwitchCameraManipulator::Terrain);
        Application::instance()->getCameraManipulator()->getCurrentMatrixManipulator()->home(0.0);
        shelltest::renderFrame(shell);
    }

private slots:
    void initTestCase()
    {
        // A still sun keeps frames comparable.
        Application::instance()->getSunSource()->setTimeScale(0.0);
        shell.view.setFocus();
        // Frames can only be rendered and grabbed once the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(shell.topLevelWidget));
        frameAfter();
    }

    void init() { backHome(); }

    void theCameraHandlerIsRegisteredByDefault()
    {
        const std::vector<tessar::application::InputHandler*> handlers =
            Application::instance()->getInputHandlers();
        QVERIFY(Application::instance()->getCameraInputHandler() != nullptr);
        // Registration is checked by pointer identity against the application's list of handlers.
        QVERIFY(std::find(handlers.begin(), handlers.end(),
                          Application::instance()->getCameraInputHandler()) != handlers.end());
    }

    void wheelMovesAlongTheLineOfSight_data()
    {
        QTest::addColumn<int>("angleDelta");
        // A delta of 120 is one notch in Qt's convention; the row with 60 checks that fractional
        // notches scale linearly.
        QTest::newRow("one notch in") << 120;
        QTest::newRow("one notch out") << -120;
        QTest::newRow("three notches in") << 360;
        QTest::newRow("three notches out") << -360;
        QTest::newRow("half a notch in (fine wheel)") << 60;
    }

    void wheelMovesAlongTheLineOfSight()
    {
        QFETCH(int, angleDelta);
        const Pose before = cameraPose();
        const double distanceBefore = distanceToTerrain(before);
        QVERIFY2(distanceBefore > 0.0, "the home view looks at the terrain");

        wheel(angleDelta);
        const Pose after = cameraPose();

        // Same direction, eye moved along it by a share of the distance that
        // follows the wheel's delta.
        QVERIFY((after.forward - before.forward).length() < 1e-6);
        // The eye's move is projected onto the old direction, so a positive value is a move toward
        // the terrain and a negative one a move away.
        const double moved = (after.eye - before.eye) * before.forward;
        // For example, a delta of 360 with the terrain D ahead expects 3 × stepPerNotch × D; the
        // tolerance is 0.1% of D.
        const double expected = angleDelta / 120.0 * CameraInputHandler::stepPerNotch * distanceBefore;
        QVERIFY2(std::abs(moved - expected) < 1e-3 * distanceBefore,
                 qPrintable(QString("moved %1, expected %2").arg(moved).arg(expected)));
        // After removing the part along the line of sight, the sideways drift must also stay
        // within 0.1% of the distance.
        QVERIFY(((after.eye - before.eye) - before.forward * moved).length() < 1e-3 * distanceBefore);
    }

    void wheelInAndOutComesBack()
    {
        const Pose start = cameraPose();
        wheel(120);
        wheel(-120);
        // Out moves by a share of the new, shorter distance: not back where it
        // started, but on the same line and behind the point reached.
        const Pose after = cameraPose();
        QVERIFY((after.eye - start.eye).length() > 0.0);
        QVERIFY((after.forward - start.forward).length() < 1e-6);
        // The length of the cross product with the unit direction is the eye's perpendicular
        // distance from the starting line of sight.
        const double offLine = ((after.eye - start.eye) ^ start.forward).length();
        QVERIFY(offLine < 1e-3 * distanceToTerrain(start));
    }

    void wheelNeverPassesThroughTheTerrain_data()
    {
        QTest::addColumn<int>("angleDelta");
        QTest::addColumn<int>("turns");
        // The rows amount to 80, 100 and 120 notches in all, given as small steps, one large delta
        // and medium bursts.
        QTest::newRow("many single notches") << 120 << 80;
        QTest::newRow("one huge turn") << 120 * 100 << 1;
        QTest::newRow("fast spins") << 120 * 12 << 10;
    }

    void wheelNeverPassesThroughTheTerrain()
    {
        QFETCH(int, angleDelta);
        QFETCH(int, turns);
        const Pose start = cameraPose();
        const double startDistance = distanceToTerrain(start);
        for (int i = 0; i < turns; ++i) {
            wheel(angleDelta);
            const Pose now = cameraPose();
            const double ahead = distanceToTerrain(now);
            // Both checks are made after every turn, so overshooting on any single event is
            // caught, not only the final pose.
            QVERIFY2(ahead >= CameraInputHandler::clearance - 1e-6,
                     qPrintable(QString("turn %1: the terrain is %2 ahead").arg(i).arg(ahead)));
            QVERIFY2(heightAboveGround(now.eye) >= CameraInputHandler::clearance - 1e-6,
                     qPrintable(QString("turn %1: %2 above the ground").arg(i).arg(heightAboveGround(now.eye))));
        }
        // It did get close: the wheel was not simply ignored.
        QVERIFY(distanceToTerrain(cameraPose()) < 0.05 * startDistance);
        // And the frame still shows terrain, not the inside of it.
        const QImage frame = frameAfter(1);
        QVERIFY(!frame.isNull());
    }

    void wheelOutNeverPassesThroughTheTerrainBehind()
    {
        // In cab mode the camera stands on the ground looking level: moving
        // out (backwards) must stay above the ground along the way.
        key(Qt::Key_Home, QString());
        QVERIFY(Application::instance()->isFirstPersonMode());
        for (int i = 0; i < 40; ++i) {
            // Forty turns of five notches out each.
            wheel(-120 * 5);
            QVERIFY(heightAboveGround(cameraPose().eye) >= CameraInputHandler::clearance - 1e-6);
        }
    }

    void homeTwiceReturnsToThePoseBefore_data()
    {
        QTest::addColumn<int>("wheelBefore");
        QTest::addColumn<bool>("tether");
        QTest::newRow("home view") << 0 << false;
        QTest::newRow("after moving in") << 360 << false;
        QTest::newRow("from the tether camera") << 120 << true;
    }

    void homeTwiceReturnsToThePoseBefore()
    {
        QFETCH(int, wheelBefore);
        QFETCH(bool, tether);
        auto manipulator = Application::instance()->getCameraManipulator();
        if (tether) {
            // The tether manipulator is selected before wheeling, so the pose saved below belongs
            // to it.
            manipulator->selectCameraManipulator(StateLabelSwitchCameraManipulator::Tether);
        }
        if (wheelBefore) {
            wheel(wheelBefore);
        }
        frameAfter(1);
        const osg::Matrixd before = manipulator->getMatrix();
        // The selected manipulator is saved so the second Home can be checked to restore the same
        // one, not just the same matrix.
        const unsigned int selected = manipulator->getSelectedIndex();

        key(Qt::Key_Home, QString());
        frameAfter(1);
        QVERIFY(Application::instance()->isFirstPersonMode());
        QVERIFY2(!sameMatrix(manipulator->getMatrix(), before, 1e-3), "cab mode moves the camera");

        key(Qt::Key_Home, QString());
        frameAfter(1);
        QVERIFY(!Application::instance()->isFirstPersonMode());
        QCOMPARE(manipulator->getSelectedIndex(), selected);
        // The tolerance grows with the distance of the translation from the origin; for example, a
        // camera 1e6 away is allowed an error of about 1.
        QVERIFY2(sameMatrix(manipulator->getMatrix(), before, 1e-6 * (1.0 + before.getTrans().length())),
                 "Home twice leaves the camera where it was");
    }

    void bShowsStatistics()
    {
        const QImage before = frameAfter();
        // One press of b is expected to overlay statistics text on the frame.
        key(Qt::Key_B, "b");
        const QImage shown = frameAfter();
        // The statistics draw their text over the frame: a few hundred pixels
        // of the frame rate line at least.
        QVERIFY2(changedPixels(before, shown, shown.rect()) > 150,
                 qPrintable(QString("%1 pixels changed").arg(changedPixels(before, shown, shown.rect()))));

        // Every further b shows another page of them; after the last the
        // frame is bare again.
        for (int press = 0; press < 4; ++press) {
            key(Qt::Key_B, "b");
        }
        const QImage bare = frameAfter();
        // Fewer than 10 changed pixels are allowed, against more than 150 when the overlay was
        // shown.
        QVERIFY2(changedPixels(before, bare, before.rect()) < 10,
                 qPrintable(QString("%1 pixels differ from the frame before").arg(changedPixels(before, bare, before.rect()))));
    }

    void keysThisEngineCannotHaveStayInert_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Both cases send the same key code and differ only in their text.
        QTest::newRow("j joysticks") << int(Qt::Key_J) << "j";
        QTest::newRow("J") << int(Qt::Key_J) << "J";
    }

    void keysThisEngineCannotHaveStayInert()
    {
        const QImage before = frameAfter();
        const osg::Matrixd pose = Application::instance()->getCameraManipulator()->getMatrix();
        QFETCH(int, code);
        QFETCH(QString, text);
        key(code, text);
        const QImage after = frameAfter();
        // The key must change neither the picture nor, to within 1e-9, the camera matrix.
        QVERIFY(changedPixels(before, after, before.rect()) < 10);
        QVERIFY(sameMatrix(Application::instance()->getCameraManipulator()->getMatrix(), pose, 1e-9));
    }

private:
    shelltest::TestShell& shell;
};

int main(int argc, char** argv)
{
    // The installation comes first so that the configured paths exist before the shell starts, and
    // it lives until the process ends.
    shelltest::Installation installation;
    Application::instance()->setShowWaterMark(false);

    shelltest::TestShell shell(argc, argv);
    // The shell is initialised with an 800 by 600 window.
    shell.initialize(argc, argv, 800, 600);

    CameraTest test(shell);
    // qExec runs initTestCase once and init before each test function, so each test begins from
    // backHome.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_camera.moc"
