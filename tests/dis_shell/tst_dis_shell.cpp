// Two DIS peers through the whole testbed: the shell (with its receive thread
// started by the frame loop) and an endpoint of the test on loopback.

#include "ShellTest.h"

#include <tessar/dis/DISEndpoint.h>
#include <tessar/dis/DISInterface.h>

#include <tessar/dis/Geocentric.h>
#include <tessar/dis/PDU.h>
#include <tessar/qtapplication/StatusFeedback.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

using namespace shelltest;
using tessar::application::Application;
using tessar::dis::DISEndpoint;
using tessar::dis::DISInterface;
using tessar::dis::DISSettings;
using tessar::dis::EntityState;

namespace {

uint16_t basePort()
{
    // Each process gets an even port from its pid, in the range 30000 to 49998, and its peer takes
    // the odd port just above. For example, pid 12345 gives 30000 + 2345 * 2 = 34690 for the shell
    // and 34691 for the peer. Runs whose pids differ modulo 10000 use disjoint pairs.
    return static_cast<uint16_t>(30000 + (::getpid() % 10000) * 2);
}

DISSettings loopbackSettings(uint16_t sendTo, uint16_t listenOn, uint16_t entity, const char* marking)
{
    // Both ends stay on loopback. `port` is where PDUs are sent and `receivePort` is where this
    // side listens, so main crosses the two pairs. The origin fields keep their defaults, which is
    // the same origin that stateAt converts from.
    DISSettings settings;
    settings.address = "127.0.0.1";
    settings.listenAddress = "127.0.0.1";
    settings.port = sendTo;
    settings.receivePort = listenOn;
    settings.entityId.entity = entity;
    settings.marking = marking;
    return settings;
}

osg::MatrixTransform* markerNamed(const std::string& marking)
{
    // A linear scan of the direct children of the marker group that returns the first one whose
    // name matches. It gives nullptr when no child has that name, or when the matching child is
    // not a MatrixTransform.
    osg::Group* markers = Application::instance()->getEntityMarkersNode();
    for (unsigned int i = 0; i < markers->getNumChildren(); ++i) {
        if (markers->getChild(i)->getName() == marking) {
            return dynamic_cast<osg::MatrixTransform*>(markers->getChild(i));
        }
    }
    return nullptr;
}

// The corners of the entity symbols the scene draws, six per entity.
unsigned int symbolCorners()
{
    // Only geodes that are direct children of the scene root are searched, and only for a drawable
    // named "entitySymbols".
    osg::Group* root = Application::instance()->getSceneRoot();
    for (unsigned int i = 0; i < root->getNumChildren(); ++i) {
        if (osg::Geode* geode = root->getChild(i)->asGeode()) {
            for (unsigned int j = 0; j < geode->getNumDrawables(); ++j) {
                if (geode->getDrawable(j)->getName() == "entitySymbols") {
                    return geode->getDrawable(j)->asGeometry()->getVertexArray()->getNumElements();
                }
            }
        }
    }
    // ~0u when the drawable is absent, so an expected count of zero fails instead of passing by
    // accident.
    return ~0u;
}

// Resident memory of this process.
long residentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    // statm's first field is the total size in pages and its second is the resident pages. If the
    // read fails, both stay 0 and the result is 0.
    statm >> pages >> resident;
    // Pages to kilobytes: with 4096-byte pages each resident page counts as 4 KB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Sanitizers slow every frame and keep freed memory in quarantine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool underSanitizer = true;
#else
// Relaxes the frame-time limit and drops the memory limit in the flood test.
constexpr bool underSanitizer = false;
#endif

// An entity state as another simulator sends it, standing still at `local`.
EntityState stateAt(uint16_t entity, const char* marking, uint8_t force, const osg::Vec3d& local)
{
    // Default settings supply the same origin the shell converts with, so a `local` position here
    // comes out at that same local position in the shell's scene.
    const DISSettings origin;
    EntityState state;
    state.id.entity = entity;
    state.marking = marking;
    state.forceId = force;
    state.location = tessar::dis::localToGeocentric(local, origin.originLatitude, origin.originLongitude,
                                                   origin.originAltitude);
    // Static dead reckoning keeps these markers where they were placed, with no drift between
    // frames.
    state.deadReckoningAlgorithm = tessar::dis::kDeadReckoningStatic;
    return state;
}

// The smallest rectangle holding every pixel of the frame that passes `test`.
template <typename Test>
QRect pixelsWhere(const QImage& frame, Test test)
{
    // Starts empty. OR-ing an empty QRect with a pixel yields that pixel, so the result stays
    // empty when no pixel passes.
    QRect box;
    for (int y = 0; y < frame.height(); ++y) {
        // Scan lines are read as QRgb, so callers convert frames to Format_RGB32 first.
        const QRgb* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
            if (test(qRed(line[x]), qGreen(line[x]), qBlue(line[x]))) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

} // namespace

// QTest runs the private slots in the order they are declared. All of them share one shell and one
// peer, so most tests start by clearing the shell's remote entities, and some rely on state left
// by earlier ones, such as the camera pose or the peer's local entity.
class DisShellTest : public QObject {
    Q_OBJECT

public:
    // Holds references only: main owns the shell and the peer, and both outlive the test run.
    DisShellTest(TestShell& shell, DISEndpoint& peer)
        : shell(shell), peer(peer)
    {
    }

private slots:
    void initTestCase()
    {
        // The peer's socket must be bound before the shell sends anything to it.
        QVERIFY(peer.openReceiver());
        // A short run of the real loop starts the receive thread.
        Application::instance()->setFrameLimit(Application::instance()->getFrameCount() + 3);
        shell.run();
    }

    void eSendsTheCameraAsLocalEntity()
    {
        // Focus puts the key click on the view, where E is handled.
        shell.view.setFocus();
        QTest::keyClick(&shell.view, Qt::Key_E);

        std::vector<tessar::dis::RemoteEntity> heard;
        // The comma expression polls for 50 ms, copies the peer's entity table and tests it.
        // QTRY_VERIFY repeats all three steps until the table is non-empty or the timeout passes.
        QTRY_VERIFY((peer.pollReceiver(50), heard = peer.getRemoteEntities(), !heard.empty()));
        QCOMPARE(heard.size(), std::size_t(1));
        QCOMPARE(heard[0].marking, std::string("ALPHA"));
        // Entity 1 is the shell's id, set in main.
        QCOMPARE(int(heard[0].id.entity), 1);

        osg::Vec3d eye, centre, up;
        Application::instance()->getViewer()->getCamera()->getViewMatrix().getLookAt(eye, centre, up);
        QVERIFY2((heard[0].localPosition - eye).length() < 0.01,
                 "the entity stands where the camera is");
    }

    void eDoesNothingWhileDisIsDisabled()
    {
        // The sent counter is compared across the key press. DIS is turned back on before the
        // comparison, so a failure does not leave it off for later tests.
        const uint64_t sentBefore = DISInterface::instance()->getStatistics().sent;
        DISInterface::instance()->disEnabled = false;
        QTest::keyClick(&shell.view, Qt::Key_E);
        DISInterface::instance()->disEnabled = true;
        QCOMPARE(DISInterface::instance()->getStatistics().sent, sentBefore);
    }

    void remoteEntityAppearsAsMarker()
    {
        const osg::Vec3d where(40.0, -25.0, 12.0);
        // The peer's entity state takes its position, orientation and velocity from this callback
        // each time it sends. The marking is BRAVO, from the peer's settings.
        peer.setLocalEntitySource([where](osg::Vec3d& position, osg::Vec3d& hpr, osg::Vec3f& velocity) {
            position = where;
            hpr.set(0.5, 0.0, 0.0);
            velocity.set(0.0f, 0.0f, 0.0f);
        });
        QVERIFY(peer.sendEntityState());

        osg::MatrixTransform* marker = nullptr;
        // Each retry renders a frame, since markers are only built during frames.
        QTRY_VERIFY((renderFrame(shell), marker = markerNamed("BRAVO")) != nullptr);
        QVERIFY2((marker->getMatrix().getTrans() - where).length() < 0.01,
                 "the marker stands at the reported position");
        QVERIFY2(!markerNamed("ALPHA"), "the shell never shows its own entity");

        // A newer state moves the same marker.
        const osg::Vec3d moved(-60.0, 80.0, 5.0);
        peer.setLocalEntitySource([moved](osg::Vec3d& position, osg::Vec3d& hpr, osg::Vec3f& velocity) {
            position = moved;
            hpr.set(0.0, 0.0, 0.0);
            velocity.set(0.0f, 0.0f, 0.0f);
        });
        QVERIFY(peer.sendEntityState());
        QTRY_VERIFY((renderFrame(shell), (markerNamed("BRAVO")->getMatrix().getTrans() - moved).length() < 0.01));
        // A single child shows that the second state updated the existing marker instead of adding
        // a new one.
        QCOMPARE(Application::instance()->getEntityMarkersNode()->getNumChildren(), 1u);
    }

    void markersAreDeadReckonedBetweenUpdates()
    {
        DISInterface* dis = DISInterface::instance();
        // Clearing the shell's table makes BRAVO arrive as a new entity carrying the moving state.
        dis->getEndpoint()->clearRemoteEntities();
        const osg::Vec3d start(0.0, 100.0, 20.0);
        peer.setLocalEntitySource([start](osg::Vec3d& position, osg::Vec3d& hpr, osg::Vec3f& velocity) {
            position = start;
            hpr.set(osg::PI_2, 0.0, 0.0);
            velocity.set(10.0f, 0.0f, 0.0f); // east
        });
        QElapsedTimer sinceSent;
        sinceSent.start();
        QVERIFY(peer.sendEntityState());

        osg::MatrixTransform* marker = nullptr;
        QTRY_VERIFY((renderFrame(shell), marker = markerNamed("BRAVO")) != nullptr);
        const osg::Vec3d first = marker->getMatrix().getTrans();
        // The marker may already have moved on by 10 m/s times the time since sending, plus 0.5 m.
        // After 200 ms that allows 2.5 m.
        QVERIFY2((first - start).length() <= 10.0 * sinceSent.elapsed() / 1000.0 + 0.5,
                 "the marker starts where the PDU said, moved on by the time since");

        // No further PDU: the marker goes on east by itself, a little every frame.
        const uint64_t accepted = dis->getStatistics().accepted;
        QElapsedTimer clock;
        clock.start();
        double previous = first.x();
        int moved = 0;
        qint64 longest = 0;
        const int frames = 20;
        for (int i = 0; i < frames; ++i) {
            // A 15 ms pause between frames gives each frame measurable movement.
            QTest::qWait(15);
            QElapsedTimer frame;
            frame.start();
            renderFrame(shell);
            longest = std::max(longest, frame.elapsed());
            const double x = marker->getMatrix().getTrans().x();
            QVERIFY2(x >= previous, "the marker never jumps back");
            moved += x > previous ? 1 : 0;
            previous = x;
        }
        // Each frame reads the clock while it is drawn: the two ends may be
        // off by a frame from the test's clock.
        const double seconds = clock.elapsed() / 1000.0;
        const osg::Vec3d last = marker->getMatrix().getTrans();
        // The tolerance is 10 m/s times the slowest frame plus 50 ms. With a 20 ms slowest frame
        // that is 10 * 0.07 = 0.7 m.
        const double tolerance = 10.0 * (longest / 1000.0 + 0.05);
        QVERIFY2(std::abs((last.x() - first.x()) - 10.0 * seconds) < tolerance,
                 qPrintable(QString("moved %1 m in %2 s").arg(last.x() - first.x()).arg(seconds)));
        QVERIFY2(std::abs(last.y() - start.y()) < 1e-6 && std::abs(last.z() - start.z()) < 1e-6,
                 "the marker keeps its line");
        // Up to two frames may show no movement.
        QVERIFY2(moved >= frames - 2, "the marker moves every frame, not from update to update");
        QCOMPARE(dis->getStatistics().accepted, accepted);
    }

    void markersKeepTheirSizeOnScreenAndShowTheForce()
    {
        DISInterface::instance()->getEndpoint()->clearRemoteEntities();
        osg::Vec3d eye, centre, up;
        Application::instance()->getViewer()->getCamera()->getViewMatrix().getLookAt(eye, centre, up);
        osg::Vec3d forward = centre - eye;
        forward.normalize();
        // `right` is the view's right-hand direction: forward crossed with up.
        osg::Vec3d right = forward ^ up;
        right.normalize();
        // A friend 150 m ahead, left of the middle; a foe 3 km ahead, right of it.
        QVERIFY(peer.send(stateAt(20, "NEAR", 1, eye + forward * 150.0 - right * 30.0)));
        QVERIFY(peer.send(stateAt(21, "FAR", 2, eye + forward * 3000.0 + right * 600.0)));
        QTRY_VERIFY((renderFrame(shell), markerNamed("NEAR") && markerNamed("FAR")));
        // One more frame is rendered after both markers exist, before the grab.
        renderFrame(shell);

        const QImage frame = grabFrame(shell).convertToFormat(QImage::Format_RGB32);
        // Setting DIS_SHELL_FRAME to a file path saves the grabbed frame there.
        if (qEnvironmentVariableIsSet("DIS_SHELL_FRAME")) {
            frame.save(qEnvironmentVariable("DIS_SHELL_FRAME"));
        }
        const QRect friendly = pixelsWhere(frame, [](int r, int g, int b) {
            // Blue-dominant pixels with a middling green count as friendly.
            return b > 200 && r < 100 && g > 70 && g < 160;
        });
        const QRect opposing = pixelsWhere(frame, [](int r, int g, int b) {
            // Strongly red pixels count as opposing.
            return r > 200 && g < 70 && b < 70;
        });
        // Device pixels per logical pixel, because the grab is in device pixels while the size
        // limits are given in logical pixels.
        const double ratio = double(frame.width()) / shell.view.viewport()->width();
        const QString sizes = QString("friendly %1x%2 at %3, opposing %4x%5 at %6 (device pixels, ratio %7)")
                                  .arg(friendly.width()).arg(friendly.height()).arg(friendly.center().x())
                                  .arg(opposing.width()).arg(opposing.height()).arg(opposing.center().x())
                                  .arg(ratio);
        QVERIFY2(!friendly.isEmpty() && !opposing.isEmpty(), qPrintable("friend blue, foe red: " + sizes));
        // The friend was placed left of centre and the foe right of it.
        QVERIFY2(friendly.center().x() < opposing.center().x(), qPrintable(sizes));
        // Symbol and marking stand some 45 pixels tall at either distance.
        QVERIFY2(friendly.height() >= 35 * ratio && opposing.height() >= 35 * ratio, qPrintable(sizes));
        const double heights = double(friendly.height()) / opposing.height();
        // The foe is 20 times farther away, yet the heights may differ by at most a factor of 1.25
        // either way.
        QVERIFY2(heights > 0.8 && heights < 1.25, qPrintable(sizes));
    }

    // Every entity of a crowd has its symbol, but only the nearest are named,
    // each by a scene node of its own; the names follow as entities move.
    void crowdNamesOnlyTheNearest()
    {
        DISInterface* dis = DISInterface::instance();
        dis->getEndpoint()->clearRemoteEntities();
        osg::Vec3d eye, centre, up;
        Application::instance()->getViewer()->getCamera()->getViewMatrix().getLookAt(eye, centre, up);
        osg::Vec3d forward = centre - eye;
        forward.normalize();
        const int crowd = 40;
        // Zero-padded two-digit markings (N00 to N39) make the sorted names follow distance order.
        auto marking = [](int i) { return QString("N%1").arg(i, 2, 10, QChar('0')).toStdString(); };
        for (int i = 0; i < crowd; ++i) {
            // Entity i stands 100 + 10 * i metres ahead, with the force cycling through 1, 2 and
            // 3.
            QVERIFY(peer.send(stateAt(static_cast<uint16_t>(100 + i), marking(i).c_str(), uint8_t(1 + i % 3),
                                      eye + forward * (100.0 + 10.0 * i))));
        }
        // Waits until all 40 states have been received before rendering.
        QTRY_COMPARE(dis->getRemoteEntityCount(), std::size_t(crowd));
        renderFrame(shell);

        osg::Group* markers = Application::instance()->getEntityMarkersNode();
        auto namedMarkers = [markers]() {
            std::vector<std::string> names;
            for (unsigned int i = 0; i < markers->getNumChildren(); ++i) {
                names.push_back(markers->getChild(i)->getName());
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        auto markingsFrom = [&marking](int first, int count) {
            std::vector<std::string> names;
            for (int i = first; i < first + count; ++i) {
                names.push_back(marking(i));
            }
            return names;
        };
        // Only the 25 nearest, N00 to N24, get a named node each.
        QCOMPARE(namedMarkers(), markingsFrom(0, 25));
        // Symbols cover the whole crowd: 40 * 6 = 240 corners.
        QCOMPARE(symbolCorners(), crowd * 6u);
        // N03 stands 100 + 10 * 3 = 130 m ahead.
        QVERIFY2((markerNamed("N03")->getMatrix().getTrans() - (eye + forward * 130.0)).length() < 0.01,
                 "a named marker stands on its entity");

        // The five nearest go far away: the next five are named instead.
        for (int i = 0; i < 5; ++i) {
            // Moving N00 to N04 to 5000 m and beyond leaves N05 to N29 as the nearest 25.
            QVERIFY(peer.send(stateAt(static_cast<uint16_t>(100 + i), marking(i).c_str(), 1,
                                      eye + forward * (5000.0 + 10.0 * i))));
        }
        // Symbols still cover all 40, since moving entities away removes none.
        QTRY_COMPARE((renderFrame(shell), namedMarkers()), markingsFrom(5, 25));
        QCOMPARE(symbolCorners(), crowd * 6u);

        dis->getEndpoint()->clearRemoteEntities();
        renderFrame(shell);
        // Clearing the entities empties both the named nodes and the symbol geometry on the next
        // frame.
        QCOMPARE(markers->getNumChildren(), 0u);
        QCOMPARE(symbolCorners(), 0u);
    }

    // Entities behind the camera or far beside the view draw no symbol, but
    // one just below the view's edge still shows the top of its pin; all of
    // them are named all the same.
    void symbolsOnlyWhereTheyCanBeSeen()
    {
        DISInterface* dis = DISInterface::instance();
        dis->getEndpoint()->clearRemoteEntities();
        const osg::Camera* camera = Application::instance()->getViewer()->getCamera();
        osg::Vec3d eye, centre, up;
        camera->getViewMatrix().getLookAt(eye, centre, up);
        osg::Vec3d forward = centre - eye;
        forward.normalize();
        osg::Vec3d right = forward ^ up;
        right.normalize();
        // The screen's up direction, at right angles to both right and forward.
        const osg::Vec3d screenUp = right ^ forward;
        double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
        QVERIFY(camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar));
        // Device pixels; together with `ratio` this converts logical pixels into world offsets
        // below.
        const double viewportHeight = camera->getViewport()->height(); // device pixels
        const double ratio = shell.view.viewport()->devicePixelRatioF();

        // 300 m ahead, 10 logical pixels below the bottom edge of the view.
        const double distance = 300.0;
        // Half the visible height at 300 m. For a 30 degree fovy that is 300 * tan(15°), about
        // 80.4 m.
        const double halfHeight = distance * std::tan(osg::DegreesToRadians(fovy) / 2.0);
        const osg::Vec3d belowEdge =
            eye + forward * distance - screenUp * (halfHeight * (1.0 + 2.0 * 10.0 * ratio / viewportHeight));
        QVERIFY(peer.send(stateAt(30, "EDGE", 2, belowEdge)));
        QVERIFY(peer.send(stateAt(31, "AHEAD", 1, eye + forward * 200.0 + right * 20.0)));
        QVERIFY(peer.send(stateAt(32, "BEHIND", 1, eye - forward * 200.0)));
        QVERIFY(peer.send(stateAt(33, "ASIDE", 1, eye + forward * 100.0 + right * 3000.0)));
        QTRY_COMPARE(dis->getRemoteEntityCount(), std::size_t(4));
        QTRY_VERIFY((renderFrame(shell), markerNamed("EDGE") && markerNamed("ASIDE") && markerNamed("BEHIND")));
        renderFrame(shell);
        // Only EDGE and AHEAD draw symbols: 2 * 6 corners.
        QCOMPARE(symbolCorners(), 2 * 6u);

        // The grabbed frame: the top of EDGE's pin, red, fills the bottom rows
        // at the middle of the view (its marking stands higher up).
        const QImage frame = grabFrame(shell).convertToFormat(QImage::Format_RGB32);
        // A 14 logical pixel strip at the bottom, in device pixels.
        const int rows = static_cast<int>(14 * ratio);
        const QImage bottom = frame.copy(0, frame.height() - rows, frame.width(), rows);
        const QRect red = pixelsWhere(bottom, [](int r, int g, int b) { return r > 200 && g < 70 && b < 70; });
        const QString where = QString("red pixels %1x%2 at (%3, %4) in the bottom %5 rows of a %6x%7 frame")
                                  .arg(red.width()).arg(red.height()).arg(red.x()).arg(red.y()).arg(rows)
                                  .arg(frame.width()).arg(frame.height());
        // The red must run from the strip's top row to its bottom row, filling its whole height.
        QVERIFY2(!red.isEmpty() && red.top() == 0 && red.bottom() == rows - 1, qPrintable(where));
        // Within 20 logical pixels of the frame's horizontal centre.
        QVERIFY2(std::abs(red.center().x() - frame.width() / 2) < 20 * ratio, qPrintable(where));
    }

    void statusBarShowsDisState()
    {
        DISInterface* dis = DISInterface::instance();
        dis->getEndpoint()->clearRemoteEntities();
        QVERIFY(peer.send(stateAt(30, "ONE", 1, osg::Vec3d(0.0, 0.0, 10.0))));
        QTRY_COMPARE(dis->getRemoteEntityCount(), std::size_t(1));
        // The status label is updated only while the real loop runs frames, not by renderFrame.
        auto runFrames = [this]() {
            Application::instance()->setFrameLimit(Application::instance()->getFrameCount() + 3);
            shell.run();
        };
        runFrames();
        // Found by object name; if the name changes, this returns null and the test fails.
        auto* label = shell.mainWindow->findChild<QLabel*>("statusDisLabel");
        QVERIFY(label);
        QVERIFY2(label->isVisible() && shell.mainWindow->isVisible(), "shown in the main window");
        QCOMPARE(label->text(), QString("DIS on: 1 remote entity"));
        // What X shows of the status bar's right end, where the label sits.
        QStatusBar* bar = shell.mainWindow->statusBar();
        auto onScreen = [bar]() {
            // Pending paints must finish first, or the grab shows the old text.
            QCoreApplication::processEvents();
            const QRect right(bar->width() / 2, 0, bar->width() / 2, bar->height());
            // Window-relative coordinates of the bar's right half, as grabWindow expects.
            const QPoint corner = bar->mapTo(bar->window(), right.topLeft());
            return QGuiApplication::primaryScreen()
                ->grabWindow(bar->window()->winId(), corner.x(), corner.y(), right.width(), right.height())
                .toImage();
        };
        QImage one;
        // Dark pixels (r + g + b < 200) spanning more than 20 pixels show that text is on screen.
        QTRY_VERIFY((one = onScreen(), pixelsWhere(one, [](int r, int g, int b) { return r + g + b < 200; })
                                           .width() > 20));

        QVERIFY(peer.send(stateAt(31, "TWO", 2, osg::Vec3d(5.0, 0.0, 10.0))));
        QTRY_COMPARE(dis->getRemoteEntityCount(), std::size_t(2));
        runFrames();
        QCOMPARE(label->text(), QString("DIS on: 2 remote entities"));
        QTRY_VERIFY2(onScreen() != one, "the screen shows the new count");

        dis->disEnabled = false;
        runFrames();
        // Re-enabled before checking, but with no frames run since, so the label still reads the
        // disabled state.
        dis->disEnabled = true;
        QCOMPARE(label->text(), QString("DIS off"));
        // "DIS off" is the shortest text: less dark writing on the screen.
        QImage off;
        // The dark text must be narrower than it was for "1 remote entity".
        QTRY_VERIFY((off = onScreen(), pixelsWhere(off, [](int r, int g, int b) { return r + g + b < 200; })
                                           .width() < pixelsWhere(one, [](int r, int g, int b) {
                                                          return r + g + b < 200;
                                                      }).width()));
    }

    void heartbeatsGoOnBehindADialog()
    {
        DISInterface* dis = DISInterface::instance();
        const DISSettings before = dis->getSettings();
        DISSettings quick = before;
        // A 0.2 s interval gives about six heartbeats in the 1.2 s dialog.
        quick.heartbeatInterval = 0.2;
        dis->setSettings(quick);
        shell.view.setFocus();
        QTest::keyClick(&shell.view, Qt::Key_E);
        peer.pollReceiver(100);
        // The press's own state is polled in and then discarded, so only heartbeats sent during
        // the dialog are counted.
        peer.clearRemoteEntities();

        // A dialog's own event loop holds the frame loop for 1.2 s.
        QMessageBox box(QMessageBox::Information, "Kestrin Testbed", "A question", QMessageBox::Ok);
        // Closes whichever modal widget is active after 1.2 s, ending box.exec() below.
        QTimer::singleShot(1200, []() {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        // Blocks in the dialog's own event loop until the timer closes it.
        box.exec();
        // Collects the datagrams that queued on the peer while the dialog was open.
        peer.pollReceiver(100);
        // Restores the original heartbeat interval before the assertions, so a failure does not
        // leave it changed.
        dis->setSettings(before);

        const std::vector<tessar::dis::RemoteEntity> heard = peer.getRemoteEntities();
        QCOMPARE(heard.size(), std::size_t(1));
        QCOMPARE(heard[0].marking, std::string("ALPHA"));
        // At least 3 of the roughly 6 expected heartbeats must arrive.
        QVERIFY2(heard[0].updates >= 3, qPrintable(QString("%1 heartbeats in 1.2 s").arg(heard[0].updates)));
    }

    // Anyone on the network can send: a flood of one-off entities neither
    // freezes the window nor takes the memory, and a real peer still gets in.
    void floodLeavesTheShellResponsive()
    {
        DISInterface* dis = DISInterface::instance();
        dis->getEndpoint()->clearRemoteEntities();
        renderFrame(shell);
        const uint16_t port = dis->getEndpoint()->getReceivePort();
        const long residentBefore = residentKilobytes();

        // Set false by the flood thread when it finishes. The main thread renders frames until
        // then.
        std::atomic<bool> flooding{true};
        std::atomic<int> sent{0};
        std::thread flood([&]() {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            target.sin_port = htons(port);
            EntityState state = stateAt(0, "FLOOD", 2, osg::Vec3d(0.0, 300.0, 10.0));
            for (int i = 0; i < 80000; ++i) {
                // 80000 distinct ids: site 1000 for the first 50000 and site 1001 after, with the
                // entity number being i modulo 50000.
                state.id.site = static_cast<uint16_t>(1000 + i / 50000);
                state.id.application = 66;
                state.id.entity = static_cast<uint16_t>(i % 50000);
                const std::vector<uint8_t> pdu = tessar::dis::encodeEntityState(state);
                ::sendto(fd, pdu.data(), pdu.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                         sizeof target);
                ++sent;
                // A 1 ms pause after every 20 datagrams spreads the flood over time.
                if (i % 20 == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            ::close(fd);
            flooding = false;
        });
        qint64 longest = 0;
        int frames = 0;
        // Frames are rendered and events processed throughout the flood, and the slowest frame is
        // recorded.
        while (flooding) {
            QElapsedTimer frame;
            frame.start();
            renderFrame(shell);
            QCoreApplication::processEvents();
            longest = std::max(longest, frame.elapsed());
            ++frames;
        }
        flood.join();
        // Kilobytes; shown in the figures as MB after dividing by 1024.
        const long grown = residentKilobytes() - residentBefore;
        const tessar::dis::DISStatistics statistics = dis->getStatistics();
        const QString figures = QString("%1 sent, %2 accepted, %3 displaced, %4 frames, longest %5 ms, "
                                        "%6 MB more memory")
                                    .arg(sent).arg(statistics.accepted).arg(statistics.evicted)
                                    .arg(frames).arg(longest).arg(grown / 1024);
        qInfo("%s", qPrintable(figures));
        // The shell's entity table must stay within its configured cap.
        QVERIFY2(dis->getRemoteEntityCount() <= dis->getSettings().maxRemoteEntities, qPrintable(figures));
        // Displacements prove the cap was actually reached.
        QVERIFY2(statistics.evicted > 0, qPrintable(figures));
        // Frames must stay under 1 s, or under 5 s with a sanitizer.
        QVERIFY2(longest < (underSanitizer ? 5000 : 1000), qPrintable(figures));
        // Memory growth must stay below 200 MB; the check is skipped under a sanitizer.
        QVERIFY2(underSanitizer || grown < 200 * 1024, qPrintable(figures));

        QVERIFY(peer.send(stateAt(40, "LATE", 1, osg::Vec3d(0.0, 50.0, 10.0))));
        // A normal peer's entity must still get a marker within 2 s after the flood.
        QTRY_VERIFY_WITH_TIMEOUT((renderFrame(shell), markerNamed("LATE") != nullptr), 2000);
        dis->getEndpoint()->clearRemoteEntities();
        renderFrame(shell);
    }

private:
    TestShell& shell;
    DISEndpoint& peer;
};

int main(int argc, char** argv)
{
    Installation installation;
    // The shell listens on the even port and the peer on the odd one. Each sends to the other's
    // port, as loopbackSettings is called with the pair crossed.
    const uint16_t shellPort = basePort();
    const uint16_t peerPort = shellPort + 1;

    DISInterface* dis = DISInterface::instance();
    dis->setSettings(loopbackSettings(peerPort, shellPort, 1, "ALPHA"));
    dis->disEnabled = true;
    dis->startsNewSimulation = true;

    // The peer is entity 2, marked BRAVO, which the shell's marker tests look for.
    DISEndpoint peer(loopbackSettings(shellPort, peerPort, 2, "BRAVO"));

    // DIS users work in the main window, whose status bar shows the network.
    Application::instance()->setScenarioGenMode(true);
    TestShell shell(argc, argv);
    // An 800x600 view; the frame checks scale their limits by the device pixel ratio.
    shell.initialize(argc, argv, 800, 600);
    DisShellTest test(shell, peer);
    // Runs every slot in declaration order against the single shared shell and peer.
    return QTest::qExec(&test, argc, argv);
    // Destroying the shell stops and joins the receive thread.
}

#include "tst_dis_shell.moc"
