// What the view's samples per pixel do on screen: the scene's edges are
// smoothed when the view is multisampled, and stay hard when it is not. The
// frame is read back from X, as the user sees it, not from GL.

#include "ShellTest.h"

#include <tessar/application/Application.h>

#include <osg/Camera>
#include <osg/Geometry>
#include <osg/Geode>

#include <QGuiApplication>
#include <QScreen>
#include <QtOpenGL>

#include <cstdlib>
#include <cstring>

using tessar::application::Application;

namespace {

// -1 for the shell's default, otherwise the count the run asked for.
int askedSamples()
{
    const char* value = std::getenv("VIEW_SAMPLES");
    return (!value || std::strcmp(value, "default") == 0) ? -1 : std::atoi(value);
}

// A white triangle on black, drawn over the whole view in window coordinates
// (0..1), unlit and untextured: without multisampling every pixel is black
// or white, with it the pixels its edges cross are shades of grey.
osg::ref_ptr<osg::Camera> triangleOnBlack()
{
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->setRenderOrder(osg::Camera::POST_RENDER);
    camera->setClearColor(osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    camera->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    camera->setProjectionMatrixAsOrtho2D(0.0, 1.0, 0.0, 1.0);
    camera->setViewMatrix(osg::Matrix::identity());
    const auto forced = osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED;
    osg::StateSet* state = camera->getOrCreateStateSet();
    state->setMode(GL_LIGHTING, forced);
    state->setMode(GL_FOG, forced);
    state->setMode(GL_BLEND, forced);
    state->setMode(GL_DEPTH_TEST, forced);
    state->setTextureMode(0, GL_TEXTURE_2D, forced);

    osg::ref_ptr<osg::Geometry> triangle = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    corners->push_back(osg::Vec3(0.1f, 0.1f, 0.0f));
    corners->push_back(osg::Vec3(0.9f, 0.25f, 0.0f));
    corners->push_back(osg::Vec3(0.35f, 0.9f, 0.0f));
    triangle->setVertexArray(corners.get());
    osg::ref_ptr<osg::Vec4Array> white = new osg::Vec4Array;
    white->push_back(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    triangle->setColorArray(white.get(), osg::Array::BIND_OVERALL);
    triangle->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(triangle.get());
    camera->addChild(geode.get());
    return camera;
}

} // namespace

class MultisampleTest : public QObject {
    Q_OBJECT

public:
    explicit MultisampleTest(shelltest::TestShell& shell) : shell(shell) {}

private slots:
    void initTestCase();
    void framebufferHasWhatWasAsked();
    void edgesOnScreenFollowTheSamples();

private:
    shelltest::TestShell& shell;
};

void MultisampleTest::initTestCase()
{
    QVERIFY(QTest::qWaitForWindowExposed(&shell.view));
    QVERIFY(qobject_cast<QGLWidget*>(shell.view.viewport()));
}

// The samples the window's framebuffer really has: none when none were
// asked for, otherwise at least two (the driver may round a count up).
void MultisampleTest::framebufferHasWhatWasAsked()
{
    auto* viewport = qobject_cast<QGLWidget*>(shell.view.viewport());
    viewport->makeCurrent();
    GLint buffers = -1;
    GLint samples = -1;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &buffers);
    glGetIntegerv(GL_SAMPLES, &samples);
    const QString got = QString("sample buffers %1, samples %2").arg(buffers).arg(samples);
    const int asked = askedSamples();
    if (asked == 0) {
        QVERIFY2(buffers == 0, qPrintable(got));
    } else {
        QVERIFY2(buffers == 1 && samples >= std::max(2, asked), qPrintable(got));
    }
}

void MultisampleTest::edgesOnScreenFollowTheSamples()
{
    Application* engine = Application::instance();
    engine->setShowWaterMark(false);
    shell.switchHUD(false);
    shell.switchHelp(false);
    osg::ref_ptr<osg::Camera> fixture = triangleOnBlack();
    engine->getSceneRoot()->addChild(fixture.get());

    auto* viewport = qobject_cast<QGLWidget*>(shell.view.viewport());
    shelltest::renderFrame(shell);
    QCoreApplication::processEvents(); // the swap reaches X
    QImage frame = QGuiApplication::primaryScreen()->grabWindow(viewport->winId()).toImage();
    engine->getSceneRoot()->removeChild(fixture.get());
    QVERIFY(!frame.isNull());
    frame = frame.convertToFormat(QImage::Format_RGB32);

    int black = 0;
    int white = 0;
    int grey = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const int level = qGray(frame.pixel(x, y));
            if (level <= 8) {
                ++black;
            } else if (level >= 247) {
                ++white;
            } else {
                ++grey;
            }
        }
    }
    const QString counts = QString("%1x%2 frame: %3 black, %4 white, %5 grey")
                               .arg(frame.width()).arg(frame.height()).arg(black).arg(white).arg(grey);
    // The triangle covers about 30 % of the view; the rest is the black clear.
    const int area = frame.width() * frame.height();
    QVERIFY2(white > area / 5 && black > area / 2, qPrintable(counts));
    if (askedSamples() == 0) {
        QVERIFY2(grey == 0, qPrintable(counts));
    } else {
        // Its three edges run some two view widths; most pixels they cross are blended.
        QVERIFY2(grey > frame.width(), qPrintable(counts));
    }
}

int main(int argc, char** argv)
{
    shelltest::Installation installation;
    Application::instance()->setMultiSamples(askedSamples());

    shelltest::TestShell shell(argc, argv);
    shell.initialize(argc, argv, 640, 480);

    MultisampleTest test(shell);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_multisample.moc"
