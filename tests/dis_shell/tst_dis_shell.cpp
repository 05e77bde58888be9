// Two DIS peers through the whole testbed: the shell (with its receive thread
// started by the frame loop) and an endpoint of the test on loopback.

#include "ShellTest.h"

#include <tessar/dis/DISEndpoint.h>
#include <tessar/dis/DISInterface.h>

#include <osg/MatrixTransform>

#include <unistd.h>

using namespace shelltest;
using tessar::application::Application;
using tessar::dis::DISEndpoint;
using tessar::dis::DISInterface;
using tessar::dis::DISSettings;

namespace {

uint16_t basePort()
{
    return static_cast<uint16_t>(30000 + (::getpid() % 10000) * 2);
}

DISSettings loopbackSettings(uint16_t sendTo, uint16_t listenOn, uint16_t entity, const char* marking)
{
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
    osg::Group* markers = Application::instance()->getEntityMarkersNode();
    for (unsigned int i = 0; i < markers->getNumChildren(); ++i) {
        if (markers->getChild(i)->getName() == marking) {
            return dynamic_cast<osg::MatrixTransform*>(markers->getChild(i));
        }
    }
    return nullptr;
}

} // namespace

class DisShellTest : public QObject {
    Q_OBJECT

public:
    DisShellTest(TestShell& shell, DISEndpoint& peer)
        : shell(shell), peer(peer)
    {
    }

private slots:
    void initTestCase()
    {
        QVERIFY(peer.openReceiver());
        // A short run of the real loop starts the receive thread.
        Application::instance()->setFrameLimit(Application::instance()->getFrameCount() + 3);
        shell.run();
    }

    void eSendsTheCameraAsLocalEntity()
    {
        shell.view.setFocus();
        QTest::keyClick(&shell.view, Qt::Key_E);

        std::vector<tessar::dis::RemoteEntity> heard;
        QTRY_VERIFY((peer.pollReceiver(50), heard = peer.getRemoteEntities(), !heard.empty()));
        QCOMPARE(heard.size(), std::size_t(1));
        QCOMPARE(heard[0].marking, std::string("ALPHA"));
        QCOMPARE(int(heard[0].id.entity), 1);

        osg::Vec3d eye, centre, up;
        Application::instance()->getViewer()->getCamera()->getViewMatrix().getLookAt(eye, centre, up);
        QVERIFY2((heard[0].localPosition - eye).length() < 0.01,
                 "the entity stands where the camera is");
    }

    void eDoesNothingWhileDisIsDisabled()
    {
        const uint64_t sentBefore = DISInterface::instance()->getStatistics().sent;
        DISInterface::instance()->disEnabled = false;
        QTest::keyClick(&shell.view, Qt::Key_E);
        DISInterface::instance()->disEnabled = true;
        QCOMPARE(DISInterface::instance()->getStatistics().sent, sentBefore);
    }

    void remoteEntityAppearsAsMarker()
    {
        const osg::Vec3d where(40.0, -25.0, 12.0);
        peer.setLocalEntitySource([where](osg::Vec3d& position, osg::Vec3d& hpr, osg::Vec3f& velocity) {
            position = where;
            hpr.set(0.5, 0.0, 0.0);
            velocity.set(0.0f, 0.0f, 0.0f);
        });
        QVERIFY(peer.sendEntityState());

        osg::MatrixTransform* marker = nullptr;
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
        QCOMPARE(Application::instance()->getEntityMarkersNode()->getNumChildren(), 1u);
    }

private:
    TestShell& shell;
    DISEndpoint& peer;
};

int main(int argc, char** argv)
{
    Installation installation;
    const uint16_t shellPort = basePort();
    const uint16_t peerPort = shellPort + 1;

    DISInterface* dis = DISInterface::instance();
    dis->setSettings(loopbackSettings(peerPort, shellPort, 1, "ALPHA"));
    dis->disEnabled = true;
    dis->startsNewSimulation = true;

    DISEndpoint peer(loopbackSettings(shellPort, peerPort, 2, "BRAVO"));

    TestShell shell(argc, argv);
    shell.initialize(argc, argv, 800, 600);
    DisShellTest test(shell, peer);
    return QTest::qExec(&test, argc, argv);
    // Destroying the shell stops and joins the receive thread.
}

#include "tst_dis_shell.moc"
