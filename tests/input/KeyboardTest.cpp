/*
 * Drives the shell's view with synthetic Qt key events and checks what each key changes in the
 * application singleton, in the agent-layer Input record and in the shell itself: forwarded key
 * codes and held buttons, the scale and cycling keys, lighting and polygon modes, the shader
 * reload, the logger reread, the scene dump, the DIS entity-state send, the window toggles and
 * Escape. Before each test, init drains the view's event queue and clears Input, so the press
 * counts and held sets that a test compares come from its own keys. Tests that change process-wide
 * state, such as the current folder, the logger file, the DIS settings or the window layout, put
 * it back with a scope guard. Order still matters: the lighting test needs L to be unpressed so
 * far, and the final Escape test ends the application.
 */
#include "InputTests.h"

#include <tessar/agent/Input.h>
#include <tessar/dis/DISInterface.h>
#include <tessar/dis/PDU.h>
#include <tessar/logging/Logger.h>
#include <tessar/terrain/TerrainManager.h>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <osg/Camera>
#include <osg/PolygonMode>
#include <osg/Program>
#include <osgDB/ReadFile>

#include <QMainWindow>
#include <QScopeGuard>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

// QTest data columns and QFETCH need a registered metatype, and this registers one so rows can
// carry a modifier set.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace inputtest {

using tessar::agent::Input;
using tessar::application::Application;
using osgGA::GUIEventAdapter;

namespace {

// The two values that the terrain's GL_LIGHTING mode is compared with exactly; both include
// OVERRIDE, so a plain ON or OFF without it would not match.
const unsigned int lightingOn = osg::StateAttribute::OVERRIDE | osg::StateAttribute::ON;
const unsigned int lightingOff = osg::StateAttribute::OVERRIDE | osg::StateAttribute::OFF;

// Turns a row's expected button names into the same std::set type that getPressedButtons returns,
// so QCOMPARE compares like with like; an empty name is kept as a member of its own, as the ""
// entries in the forwarding rows need.
std::set<std::string> toButtonSet(const QStringList& names)
{
    std::set<std::string> buttons;
    for (const QString& name : names) {
        buttons.insert(name.toStdString());
    }
    return buttons;
}

// Index of the active camera manipulator; the forwarding and Home tests expect 0 whenever no key
// is held or toggled.
unsigned int selectedManipulator()
{
    return Application::instance()->getCameraManipulator()->getSelectedIndex();
}

osg::Camera* viewerCamera()
{
    return Application::instance()->getViewer()->getCamera();
}

// Maps a data row's probe name to the number it measures: the camera's LOD scale, the vertical
// field of view from its perspective projection, or, for any other name, the application's
// adjustableScale. Callers compare only the ratio of two readings, so the absolute value matters
// only in that it must be above zero.
double scaleProbe(const QString& name)
{
    if (name == "lodScale") {
        return viewerCamera()->getLODScale();
    }
    if (name == "fovy") {
        double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
        viewerCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
        return fovy;
    }
    return Application::instance()->adjustableScale;
}

// Gives the application's label for the two label probes, and null for "help" and "hud", which
// cyclingKeys reads from the shell's handlers instead.
EnumStateLabel* labelNamed(const QString& name)
{
    Application* application = Application::instance();
    if (name == "mKeyLabel") {
        return application->mKeyLabel;
    }
    if (name == "wireframeLabel") {
        return application->wireframeLabel;
    }
    return nullptr;
}

// A UDP socket on 127.0.0.1 that catches what the DIS interface sends.
class DatagramCatcher {
public:
    // Opens a non-blocking UDP socket and binds it to loopback with port 0, which lets the kernel
    // pick a free port, then reads that port back with getsockname. If any step fails, port stays
    // 0, and entityStateOnE checks for that. Because the socket is non-blocking, take returns at
    // once when nothing is waiting.
    DatagramCatcher()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            port = ntohs(local.sin_port);
        }
    }
    // Only a socket that actually opened is closed.
    ~DatagramCatcher()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Copying is deleted so the descriptor has a single owner and is closed once.
    DatagramCatcher(const DatagramCatcher&) = delete;
    DatagramCatcher& operator=(const DatagramCatcher&) = delete;

    // One waiting datagram, or an empty one when none waits.
    std::vector<uint8_t> take()
    {
        // recv on the non-blocking socket returns -1 when nothing waits, and the buffer is then
        // cut to empty; an empty datagram would look the same. A datagram longer than 2048 bytes
        // would be truncated by recv.
        std::vector<uint8_t> buffer(2048);
        const ssize_t size = ::recv(fd, buffer.data(), buffer.size(), 0);
        buffer.resize(size > 0 ? std::size_t(size) : 0);
        return buffer;
    }

    // Port the socket was bound to; 0 means setup failed.
    uint16_t port = 0;

private:
    int fd = -1;
};

} // namespace

// Runs before every test function and data row: it discards whatever earlier tests left in the
// view's queue and resets the Input record, so counts such as getPressCount("e") == 1 reflect only
// this test's keys.
void KeyboardTest::init()
{
    takeViewEvents();
    Input::instance()->clear();
}

// Each row gives the key and text sent, the modifiers, the key values expected in the view's
// KEYDOWN and KEYUP events, the button names held between press and release, the manipulator index
// while the key is held, and optionally a modifier button whose press count is checked.
void KeyboardTest::forwarding_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QList<int>>("downKeys"); // modifier keys come first
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<unsigned int>("manipulatorWhileHeld");
    QTest::addColumn<QList<int>>("upKeys");
    QTest::addColumn<QString>("modifierButton");
    QTest::addColumn<int>("modifierPresses");

    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // A plain letter gives one down event and one held button named by its text, with no modifier
    // button.
    QTest::newRow("a") << int(Qt::Key_A) << "a" << none << QList<int>{97} << QStringList{"a"} << 0u
                       << QList<int>{97} << QString() << 0;
    // A modifier key's own press already carries its modifier, and every
    // press made while it is held presses its button again.
    QTest::newRow("Shift+a") << int(Qt::Key_A) << "A" << Qt::KeyboardModifiers(Qt::ShiftModifier)
                             << QList<int>{0, 65} << QStringList{"", "A", "shift"} << 0u
                             << QList<int>{65, 0} << "shift" << 2;
    // With Ctrl, the held set holds the empty name for the modifier's own press, the row's text
    // and "control"; the count is 2 because the letter's press presses "control" again.
    QTest::newRow("Ctrl+a") << int(Qt::Key_A) << "\x01"
                            << Qt::KeyboardModifiers(Qt::ControlModifier) << QList<int>{0, 1}
                            << QStringList{"", "\x01", "control"} << 0u << QList<int>{1, 0}
                            << "control" << 2;
    // Holding Alt switches the manipulator to 1 while it is held; after the release the test
    // expects 0 again.
    QTest::newRow("Alt+a") << int(Qt::Key_A) << "a" << Qt::KeyboardModifiers(Qt::AltModifier)
                           << QList<int>{0, 97} << QStringList{"", "a", "alternate"} << 1u
                           << QList<int>{97, 0} << "alternate" << 2;
    // Alt on its own gives one press, so its count is 1, and it still selects manipulator 1 while
    // held.
    QTest::newRow("Alt alone") << int(Qt::Key_Alt) << "" << none << QList<int>{0}
                               << QStringList{"", "alternate"} << 1u << QList<int>{0}
                               << "alternate" << 1;
    // A key without text gives key value 0 and only the empty button name.
    QTest::newRow("Up (no text)") << int(Qt::Key_Up) << "" << none << QList<int>{0}
                                  << QStringList{""} << 0u << QList<int>{0} << QString() << 0;
    // The single byte 0xE9 (233) is expected as -23, which is 233 − 256, that is the byte taken as
    // a signed value.
    QTest::newRow("e acute (byte above 127)")
        << int(Qt::Key_Eacute) << QString(QChar(0xE9)) << none << QList<int>{-23}
        << QStringList{QString(QChar(0xE9))} << 0u << QList<int>{-23} << QString() << 0;
}

// Press and release are sent as separate events so the held state, the manipulator and the
// modifier count can be checked in between. The manipulator must start at 0, and after the release
// the held set must be empty and the manipulator back at 0.
void KeyboardTest::forwarding()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QList<int>, downKeys);
    QFETCH(QStringList, held);
    QFETCH(unsigned int, manipulatorWhileHeld);
    QFETCH(QList<int>, upKeys);
    QFETCH(QString, modifierButton);
    QFETCH(int, modifierPresses);

    QCOMPARE(selectedManipulator(), 0u);
    QTest::sendKeyEvent(QTest::Press, &shell.view, Qt::Key(key), text, modifiers);

    QCOMPARE(keysOf(takeViewEvents(GUIEventAdapter::KEYDOWN)), downKeys);
    QCOMPARE(Input::instance()->getPressedButtons(), toButtonSet(held));
    QCOMPARE(selectedManipulator(), manipulatorWhileHeld);
    // Rows without a modifier skip the count check.
    if (!modifierButton.isEmpty()) {
        QCOMPARE(Input::instance()->getPressCount(modifierButton.toStdString()), modifierPresses);
    }

    QTest::sendKeyEvent(QTest::Release, &shell.view, Qt::Key(key), text, modifiers);

    QCOMPARE(keysOf(takeViewEvents(GUIEventAdapter::KEYUP)), upKeys);
    QCOMPARE(Input::instance()->getPressedButtons(), std::set<std::string>());
    QCOMPARE(selectedManipulator(), 0u);
}

// Each row names the probe and the expected ratio of after to before for one click: Up multiplies
// the LOD scale by 1.1 and Down divides it by 1.1; period gives a field of view 1/1.25 = 0.8 times
// the old one and comma gives 1/0.8 = 1.25 times; [ and ] multiply adjustableScale by 0.1 and by
// 10.
void KeyboardTest::scalingKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<double>("ratio");

    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("Up") << int(Qt::Key_Up) << none << "lodScale" << 1.1;
    QTest::newRow("Down") << int(Qt::Key_Down) << none << "lodScale" << 1.0 / 1.1;
    QTest::newRow("Shift+Up (modifiers ignored)")
        << int(Qt::Key_Up) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "lodScale" << 1.1;
    QTest::newRow("period zooms in") << int(Qt::Key_Period) << none << "fovy" << 1.0 / 1.25;
    QTest::newRow("comma zooms out") << int(Qt::Key_Comma) << none << "fovy" << 1.0 / 0.8;
    QTest::newRow("[") << int(Qt::Key_BracketLeft) << none << "adjustableScale" << 0.1;
    QTest::newRow("]") << int(Qt::Key_BracketRight) << none << "adjustableScale" << 10.0;
}

// Comparing a ratio instead of an absolute value keeps rows independent of the scale left by
// earlier rows and tests. The before > 0 check guards the division, and the tolerance of 1e-6
// applies to the ratio.
void KeyboardTest::scalingKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, probe);
    QFETCH(double, ratio);

    const double before = scaleProbe(probe);
    QVERIFY(before > 0.0);
    QTest::keyClick(&shell.view, Qt::Key(key), modifiers);
    const double after = scaleProbe(probe);

    QVERIFY2(qAbs(after / before - ratio) < 1e-6,
             qPrintable(QString("%1 went from %2 to %3").arg(probe).arg(before).arg(after)));
}

// Two clicks of [ give 0.1 × 0.1, that is start / 100, and two clicks of ] give 10 × 10 back.
// qFuzzyCompare is relative, so this holds for any positive start.
void KeyboardTest::bracketsTwiceDivideByHundredAndRestore()
{
    Application* application = Application::instance();
    const double start = application->adjustableScale;

    QTest::keyClick(&shell.view, Qt::Key_BracketLeft);
    QTest::keyClick(&shell.view, Qt::Key_BracketLeft);
    QVERIFY(qFuzzyCompare(application->adjustableScale, start / 100.0));

    QTest::keyClick(&shell.view, Qt::Key_BracketRight);
    QTest::keyClick(&shell.view, Qt::Key_BracketRight);
    QVERIFY(qFuzzyCompare(application->adjustableScale, start));
}

// states is the cycle length: the wireframe label has three states, matching the LINE, POINT and
// FILL steps in wireframeSwitchesThePolygonMode.
void KeyboardTest::cyclingKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<int>("states");

    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("M cycles the models label") << int(Qt::Key_M) << none << "mKeyLabel" << 2;
    QTest::newRow("N cycles the wireframe label") << int(Qt::Key_N) << none << "wireframeLabel" << 3;
    QTest::newRow("H toggles help") << int(Qt::Key_H) << none << "help" << 2;
    QTest::newRow("U toggles the HUD") << int(Qt::Key_U) << none << "hud" << 2;
    QTest::newRow("Shift+U (modifiers ignored)")
        << int(Qt::Key_U) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "hud" << 2;
}

// state() reads the label's index, or for help and the HUD their enabled flag as 0 or 1. Pressing
// states times must step through (start + press) % states and end at start. For example, N from 0
// gives 1, 2, 0. For labels, the text shown must follow the state name after every press.
void KeyboardTest::cyclingKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, probe);
    QFETCH(int, states);

    EnumStateLabel* label = labelNamed(probe);
    auto state = [&]() -> int {
        if (label) {
            return int(label->getStateIndex());
        }
        return probe == "help" ? shell.helpHandler.isEnabled() : shell.hudHandler.isEnabled();
    };

    const int start = state();
    for (int press = 1; press <= states; ++press) {
        QTest::keyClick(&shell.view, Qt::Key(key), modifiers);
        QCOMPARE(state(), (start + press) % states);
        if (label) {
            QCOMPARE(label->getTextLabel().text, QString::fromStdString(label->getState().name));
        }
    }
}

// The scene root's state set must already carry a PolygonMode set to FILL, with the label at 0.
// Three N presses give LINE, POINT and FILL on both FRONT_AND_BACK and BACK, ending where they
// began so that later tests see filled polygons.
void KeyboardTest::wireframeSwitchesThePolygonMode()
{
    osg::StateSet* rootState = Application::instance()->getSceneRoot()->getStateSet();
    QVERIFY(rootState);
    auto* polygonMode = dynamic_cast<osg::PolygonMode*>(
        rootState->getAttribute(osg::StateAttribute::POLYGONMODE));
    QVERIFY(polygonMode);
    QCOMPARE(Application::instance()->wireframeLabel->getStateIndex(), std::size_t(0));
    QCOMPARE(polygonMode->getMode(osg::PolygonMode::FRONT_AND_BACK), osg::PolygonMode::FILL);

    const osg::PolygonMode::Mode expected[] = {osg::PolygonMode::LINE, osg::PolygonMode::POINT,
                                               osg::PolygonMode::FILL};
    for (osg::PolygonMode::Mode mode : expected) {
        QTest::keyClick(&shell.view, Qt::Key_N);
        QCOMPARE(polygonMode->getMode(osg::PolygonMode::FRONT_AND_BACK), mode);
        QCOMPARE(polygonMode->getMode(osg::PolygonMode::BACK), mode);
    }
}

void KeyboardTest::lightingKeyFromStart()
{
    // The lighting flag lives for the whole process: no test before this one
    // presses L.
    const std::size_t ctrlLState = Application::instance()->ctrlLKeyLabel->getStateIndex();
    // The first L press is expected to turn lighting off, and three presses alternate off, on,
    // off. Plain L must leave the Ctrl+L label's state unchanged.
    const unsigned int expected[] = {lightingOff, lightingOn, lightingOff};
    for (unsigned int mode : expected) {
        QTest::keyClick(&shell.view, Qt::Key_L);
        osg::StateSet* terrainState = shell.terrainManager->getStateSet();
        QVERIFY(terrainState);
        QCOMPARE(terrainState->getMode(GL_LIGHTING), mode);
    }
    QCOMPARE(Application::instance()->ctrlLKeyLabel->getStateIndex(), ctrlLState);
}

// lighting() falls back to INHERIT when the terrain has no state set yet. The first toggle is
// compared with the earlier value only when that value was a definite on or off. With two label
// states, the second Ctrl+L returns the label to start and flips lighting to the opposite of
// first.
void KeyboardTest::ctrlLCyclesLabelAndSwitchesLighting()
{
    EnumStateLabel* label = Application::instance()->ctrlLKeyLabel;
    const std::size_t start = label->getStateIndex();
    auto lighting = [&]() {
        osg::StateSet* terrainState = shell.terrainManager->getStateSet();
        return terrainState ? terrainState->getMode(GL_LIGHTING)
                            : osg::StateAttribute::GLModeValue(osg::StateAttribute::INHERIT);
    };
    const unsigned int before = lighting();

    QTest::keyClick(&shell.view, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(label->getStateIndex(), (start + 1) % 2);
    QCOMPARE(label->getTextLabel().text, QString::fromStdString(label->getState().name));
    const unsigned int first = lighting();
    QVERIFY(first == lightingOn || first == lightingOff);
    if (before == lightingOn || before == lightingOff) {
        QVERIFY(first != before);
    }

    QTest::keyClick(&shell.view, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(label->getStateIndex(), start);
    QCOMPARE(lighting(), first == lightingOn ? lightingOff : lightingOn);
}

// The manipulator must start at 0 and outside first-person mode. A frame is rendered before each
// view-matrix read so the camera shows the current manipulator. Home must select manipulator 2 and
// move the eye by more than one unit, and a second Home restores both.
void KeyboardTest::homeTogglesCabModeAndMovesTheCamera()
{
    Application* application = Application::instance();
    QVERIFY(!application->isFirstPersonMode());
    QCOMPARE(selectedManipulator(), 0u);
    shelltest::renderFrame(shell);
    osg::Vec3d eye, centre, up;
    viewerCamera()->getViewMatrixAsLookAt(eye, centre, up);

    QTest::keyClick(&shell.view, Qt::Key_Home);
    QVERIFY(application->isFirstPersonMode());
    QCOMPARE(selectedManipulator(), 2u);
    shelltest::renderFrame(shell);
    osg::Vec3d cabEye, cabCentre, cabUp;
    viewerCamera()->getViewMatrixAsLookAt(cabEye, cabCentre, cabUp);
    QVERIFY2((cabEye - eye).length() > 1.0, "the camera did not move into the cab");

    QTest::keyClick(&shell.view, Qt::Key_Home);
    QVERIFY(!application->isFirstPersonMode());
    QCOMPARE(selectedManipulator(), 0u);
}

// before is held by an osg::ref_ptr, so the old program stays alive and its address cannot be
// reused by the new one, which keeps the pointer comparison meaningful.
void KeyboardTest::shadersReloadOnY()
{
    // main copied the shaders into the installation.
    osg::ref_ptr<osg::StateAttribute> before =
        shell.terrainManager->getOrCreateStateSet()->getAttribute(osg::StateAttribute::PROGRAM);

    QTest::keyClick(&shell.view, Qt::Key_Y);
    shelltest::renderFrame(shell); // the program changes at the start of a frame

    auto* program = dynamic_cast<osg::Program*>(
        shell.terrainManager->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM));
    QVERIFY(program);
    QVERIFY(program != before.get());
    // The new program must carry the name "terrain" and two shaders.
    QCOMPARE(program->getName(), std::string("terrain"));
    QCOMPARE(program->getNumShaders(), 2u);
}

// Writes a properties file that sets input_probe to DEBUG, points the logger at it and lowers the
// category to WARN by hand; after F7, DEBUG can only come from rereading the file.
void KeyboardTest::f7RereadsLoggerProperties()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("logging.properties");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    file.write("log4cpp.rootCategory=INFO, console\n"
               "log4cpp.appender.console=org.apache.log4j.ConsoleAppender\n"
               "log4cpp.appender.console.layout=org.apache.log4j.PatternLayout\n"
               "log4cpp.appender.console.layout.ConversionPattern=%p [%c] %m%n\n"
               "log4cpp.category.input_probe=DEBUG\n");
    file.close();

    tessar::logging::Logger* logger = tessar::logging::Logger::instance();
    const std::string previous = logger->getPropertiesFile();
    // A failed QVERIFY or QCOMPARE returns from the test function, and the guard still runs then,
    // so the logger always gets its former file path back.
    auto restore = qScopeGuard([&]() { logger->setPropertiesFile(previous); });
    logger->setPropertiesFile(path.toStdString());
    log4cpp::Category& probe = log4cpp::Category::getInstance("input_probe");
    probe.setPriority(log4cpp::Priority::WARN);

    QTest::keyClick(&shell.view, Qt::Key_F7);

    // getPriority returns a plain int, so the expected value is cast to the same type.
    QCOMPARE(probe.getPriority(), log4cpp::Priority::Value(log4cpp::Priority::DEBUG));
}

void KeyboardTest::f8WritesTheScene_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::newRow("writable working folder") << false;
    QTest::newRow("scene.osg taken by a folder") << true;
}

// F8 writes scene.osg into the current folder, so the test moves into a temporary one. In the
// blocked row, a folder already named scene.osg makes the write fail, and the test checks that the
// folder remains and nothing else was created.
void KeyboardTest::f8WritesTheScene()
{
    QFETCH(bool, blocked);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString previous = QDir::currentPath();
    // restore is declared after folder, so it is destroyed first: the current path returns to the
    // old folder before the temporary one is removed.
    auto restore = qScopeGuard([&]() { QDir::setCurrent(previous); });
    QVERIFY(QDir::setCurrent(folder.path()));
    if (blocked) {
        // Unwritable even for root, unlike a read-only folder.
        QVERIFY(QDir(folder.path()).mkdir("scene.osg"));
    }

    QTest::keyClick(&shell.view, Qt::Key_F8);

    const QFileInfo written(folder.filePath("scene.osg"));
    if (blocked) {
        QVERIFY(written.isDir());
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"scene.osg"});
        return;
    }
    QVERIFY(written.isFile());
    // The file is read back and must hold a Camera whose only child has the scene root's name and
    // the same number of children.
    osg::ref_ptr<osg::Node> scene = osgDB::readRefNodeFile(written.absoluteFilePath().toStdString());
    QVERIFY(scene);
    auto* camera = dynamic_cast<osg::Camera*>(scene.get());
    QVERIFY2(camera, "the file does not hold the viewer's camera");
    QCOMPARE(camera->getNumChildren(), 1u);
    QCOMPARE(camera->getChild(0)->getName(), Application::instance()->getSceneRoot()->getName());
    QVERIFY(camera->getChild(0)->asGroup());
    QCOMPARE(camera->getChild(0)->asGroup()->getNumChildren(),
             Application::instance()->getSceneRoot()->getNumChildren());
}

// Points the DIS interface at the catcher on loopback and checks that E sends one entity-state PDU
// only while DIS is enabled, and that the key reaches the view and Input either way. The guard
// restores both the enabled flag and the settings.
void KeyboardTest::entityStateOnE()
{
    DatagramCatcher catcher;
    QVERIFY(catcher.port != 0);
    tessar::dis::DISInterface* dis = tessar::dis::DISInterface::instance();
    QCOMPARE(shell.disInterface, dis);
    const tessar::dis::DISSettings saved = dis->getSettings();
    const bool wasEnabled = dis->disEnabled;
    auto restore = qScopeGuard([&]() {
        dis->disEnabled = wasEnabled;
        dis->setSettings(saved);
    });
    tessar::dis::DISSettings settings = saved;
    settings.address = "127.0.0.1";
    settings.port = catcher.port;
    settings.receivePort = 0;
    dis->setSettings(settings);
    const uint64_t sentBefore = dis->getStatistics().sent;

    dis->disEnabled = false;
    QTest::keyClick(&shell.view, Qt::Key_E);
    QCOMPARE(dis->getStatistics().sent, sentBefore);
    QCOMPARE(keysOf(takeViewEvents(GUIEventAdapter::KEYDOWN)), QList<int>{'e'});
    QCOMPARE(Input::instance()->getPressCount("e"), 1);

    dis->disEnabled = true;
    QTest::keyClick(&shell.view, Qt::Key_E);
    QCOMPARE(dis->getStatistics().sent, sentBefore + 1);

    std::vector<std::vector<uint8_t>> received;
    // Drains every waiting datagram into received, which builds up across calls, and returns the
    // running total.
    auto receive = [&]() {
        for (std::vector<uint8_t> datagram = catcher.take(); !datagram.empty();
             datagram = catcher.take()) {
            received.push_back(datagram);
        }
        return received.size();
    };
    // QTRY_VERIFY keeps processing events and retrying until its timeout; the exact count is
    // checked only after that.
    QTRY_VERIFY(receive() > 0);
    // Loopback delivers at once: a send on the disabled press would be here too.
    QCOMPARE(receive(), std::size_t(1));
    tessar::dis::EntityState state;
    // The single datagram must decode as an entity state whose marking equals the configured one.
    QCOMPARE(tessar::dis::decodeEntityState(received[0].data(), received[0].size(), state),
             tessar::dis::DecodeStatus::Ok);
    QCOMPARE(state.marking, settings.marking);
}

void KeyboardTest::fullScreenToggleRestoresGeometry()
{
    // The top-level widget is the main window in scenario-generation mode and the bare view
    // otherwise.
    QWidget* top = shell.topLevelWidget;
    QCOMPARE(top, context.scenarioGenMode ? static_cast<QWidget*>(shell.mainWindow)
                                          : static_cast<QWidget*>(&shell.view));
    top->showNormal();
    QTRY_VERIFY(!top->isMaximized() && !top->isFullScreen());
    // Places are the client area's: the window manager's frame lies around it.
    const QSize size = QSize(700, 500).expandedTo(top->minimumSize());
    top->setGeometry(QRect(QPoint(40, 30), size));
    QTRY_COMPARE(top->geometry(), QRect(QPoint(40, 30), size));

    // F must store the current position and size in the shell's fields, then maximise the main
    // window or make the view full screen.
    QTest::keyClick(&shell.view, Qt::Key_F);
    QCOMPARE(shell.windowPosition.x, 40);
    QCOMPARE(shell.windowPosition.y, 30);
    QCOMPARE(shell.windowWidth, size.width());
    QCOMPARE(shell.windowHeight, size.height());
    if (context.scenarioGenMode) {
        QTRY_VERIFY(top->isMaximized());
    } else {
        QTRY_VERIFY(top->isFullScreen());
    }
    // Other saved values show that F puts the window where they say, not
    // where the window manager kept it from before.
    const QSize savedSize = size + QSize(30, 20);
    shell.windowPosition.x = 90;
    shell.windowPosition.y = 70;
    shell.windowWidth = savedSize.width();
    shell.windowHeight = savedSize.height();

    // Shift+F toggles too: only Ctrl+L looks at modifiers.
    QTest::keyClick(&shell.view, Qt::Key_F, Qt::ShiftModifier);
    QTRY_VERIFY(!top->isMaximized() && !top->isFullScreen());
    QTRY_COMPARE(top->geometry(), QRect(QPoint(90, 70), savedSize));
}

// Runs only when the view sits inside the main window. From a maximised main window, K detaches
// the view as its own full-screen window, hides the main window and records restoreMaximized. A
// second K puts the view back into the layout and maximises the main window again. The guard shows
// the main window normally at the end.
void KeyboardTest::widgetToggleFromMaximisedMainWindow()
{
    if (!context.scenarioGenMode) {
        QSKIP("needs the main window around the view (the scenario-generation run)");
    }
    QMainWindow* mainWindow = shell.mainWindow;
    QCOMPARE(shell.topLevelWidget, static_cast<QWidget*>(mainWindow));
    auto restore = qScopeGuard([mainWindow]() { mainWindow->showNormal(); });
    mainWindow->showMaximized();
    QTRY_VERIFY(mainWindow->isMaximized());

    QTest::keyClick(&shell.view, Qt::Key_K);
    QVERIFY(shell.restoreMaximized);
    QVERIFY(!shell.isScenarioGenMode());
    QCOMPARE(shell.topLevelWidget, static_cast<QWidget*>(&shell.view));
    QVERIFY(shell.view.isWindow());
    QCOMPARE(shell.mainWindowForm.displayLayout->indexOf(&shell.view), -1);
    QTRY_VERIFY(!mainWindow->isVisible());
    QTRY_VERIFY(shell.view.isFullScreen());
    QTRY_VERIFY(shell.view.isVisible());

    QTest::keyClick(&shell.view, Qt::Key_K);
    QVERIFY(shell.restoreMaximized);
    QVERIFY(shell.isScenarioGenMode());
    QCOMPARE(shell.topLevelWidget, static_cast<QWidget*>(mainWindow));
    QVERIFY(shell.mainWindowForm.displayLayout->indexOf(&shell.view) >= 0);
    QCOMPARE(shell.view.window(), static_cast<QWidget*>(mainWindow));
    QTRY_VERIFY(mainWindow->isVisible());
    QTRY_VERIFY(mainWindow->isMaximized());
    QTRY_VERIFY(shell.view.isVisible());
}

// Runs only with the bare view. K records the view's position (60, 50), moves the view into the
// main window and shows it normally. A second K takes it out again, storing the main window's
// position, and places the view there at the saved size.
void KeyboardTest::widgetToggleFromNormalView()
{
    if (context.scenarioGenMode) {
        QSKIP("needs the bare view as the window (the bare run)");
    }
    QWidget& view = shell.view;
    QCOMPARE(shell.topLevelWidget, &view);
    view.showNormal();
    QTRY_VERIFY(!view.isFullScreen() && !view.isMaximized());
    view.setGeometry(QRect(QPoint(60, 50), view.size()));
    QTRY_COMPARE(view.geometry().topLeft(), QPoint(60, 50));

    QTest::keyClick(&view, Qt::Key_K);
    QVERIFY(!shell.restoreMaximized);
    QCOMPARE(shell.windowPosition.x, 60);
    QCOMPARE(shell.windowPosition.y, 50);
    QVERIFY(shell.isScenarioGenMode());
    QCOMPARE(shell.topLevelWidget, static_cast<QWidget*>(shell.mainWindow));
    QVERIFY(shell.mainWindowForm.displayLayout->indexOf(&view) >= 0);
    QTRY_VERIFY(shell.mainWindow->isVisible());
    QVERIFY(!shell.mainWindow->isMaximized() && !shell.mainWindow->isFullScreen());
    QTRY_VERIFY(view.isVisible());

    const QPoint mainWindowPosition = shell.mainWindow->geometry().topLeft();
    QTest::keyClick(&view, Qt::Key_K);
    QVERIFY(!shell.restoreMaximized);
    QVERIFY(!shell.isScenarioGenMode());
    QCOMPARE(shell.topLevelWidget, &view);
    QVERIFY(view.isWindow());
    QCOMPARE(QPoint(shell.windowPosition.x, shell.windowPosition.y), mainWindowPosition);
    QTRY_VERIFY(!shell.mainWindow->isVisible());
    QTRY_VERIFY(view.isVisible());
    QVERIFY(!view.isFullScreen());
    QTRY_COMPARE(view.geometry().topLeft(), mainWindowPosition);
    QTRY_COMPARE(view.size(), QSize(shell.windowWidth, shell.windowHeight));
}

// answerNextModal handles the next modal dialog: it keeps the message box text and clicks No. The
// application must keep running, and Input must still have counted the key.
void KeyboardTest::escapeAsksAndNoKeepsRunning()
{
    QString question;
    shelltest::answerNextModal([&question](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            question = box->text();
        }
        shelltest::clickMessageBoxButton(modal, QMessageBox::No);
    });

    QTest::keyClick(&shell.view, Qt::Key_Escape);

    QCOMPARE(question, QString("Are you sure you want to exit?"));
    QVERIFY(!Application::instance()->isDone());
    // The dialog's event loop may render a frame, which empties the view's
    // queue; the agent layer keeps its count.
    QCOMPARE(Input::instance()->getPressCount("\x1b"), 1);
}

// Clicking Yes must leave the application done; nothing can run after this test.
void KeyboardTest::escapeAnsweredYesQuits()
{
    shelltest::answerNextModal(
        [](QWidget* modal) { shelltest::clickMessageBoxButton(modal, QMessageBox::Yes); });

    QTest::keyClick(&shell.view, Qt::Key_Escape);

    QVERIFY(Application::instance()->isDone());
}

} // namespace inputtest
