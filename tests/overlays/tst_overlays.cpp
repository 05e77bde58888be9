// The overlays as the user sees them: frames are rendered through the view
// and read back from its frame buffer.

#include "ShellTest.h"

#include <tessar/application/SunSource.h>
#include <tessar/terrain/TerrainManager.h>

#include <tessar/agent/Input.h>
#include <tessar/application/Application.h>
#include <tessar/application/EnumStateLabel.h>
#include <tessar/qtapplication/hud/HUDHandler.h>
#include <tessar/qtapplication/hud/HelpHandler.h>
#include <tessar/qtapplication/hud/TextColumn.h>
#include <tessar/utils/CoreConfiguration.h>

#include <osgViewer/Viewer>

#include <QFontMetrics>
#include <QGraphicsItem>
#include <QPainter>
#include <QPixmap>
#include <QtOpenGL>

#include <functional>
#include <vector>

using tessar::application::Application;
using tessar::utility::CoreConfiguration;

namespace {

using PixelTest = std::function<bool(QRgb)>;

// Overlay text is painted pure white; the test scene's sky and terrain are darker.
bool isWhite(QRgb pixel)
{
    // Every channel must be at least 200 for a pixel to count as text.
    return qRed(pixel) >= 200 && qGreen(pixel) >= 200 && qBlue(pixel) >= 200;
}

// A set pixel of the dither pattern.
bool isDitherGray(QRgb pixel)
{
    // A tolerance of 3 per channel absorbs small colour changes on the way through the frame
    // buffer.
    const QColor gray(Qt::gray);
    return qAbs(qRed(pixel) - gray.red()) <= 3 && qAbs(qGreen(pixel) - gray.green()) <= 3 &&
           qAbs(qBlue(pixel) - gray.blue()) <= 3;
}

// The colour of the test watermarks, found nowhere else in a frame.
const QColor markColour(255, 0, 255);

bool isMark(QRgb pixel)
{
    // Each channel allows 15 steps of tolerance around the magenta mark colour.
    return qRed(pixel) >= 240 && qGreen(pixel) <= 15 && qBlue(pixel) >= 240;
}

QPixmap solidPixmap(const QSize& size, const QColor& colour)
{
    QPixmap pixmap(size);
    pixmap.fill(colour);
    return pixmap;
}

// The area is clipped to the image first, so an area that reaches past a smaller frame, or an
// empty image from renderAndGrab, reads no pixel outside it. Points come back row by row.
std::vector<QPoint> pixelsWhere(const QImage& image, const QRect& area, const PixelTest& test)
{
    std::vector<QPoint> found;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (test(image.pixel(x, y))) {
                found.emplace_back(x, y);
            }
        }
    }
    return found;
}

// Builds the union of one-pixel rectangles. An empty list gives a null QRect, which fails any
// comparison with a real position.
QRect boundingBox(const std::vector<QPoint>& points)
{
    QRect box;
    for (const QPoint& point : points) {
        box |= QRect(point, QSize(1, 1));
    }
    return box;
}

// The rows of a text line that every glyph touches: just above its baseline.
QRect textBand(int baseline, int width)
{
    // Seven rows ending one row above the baseline: baseline 19 gives rows 12 to 18.
    return QRect(0, baseline - 7, width, 7);
}

// A frame of that size whose top row is not blank: the engine rendered into it.
bool showsScene(const QImage& frame, const QSize& size)
{
    // Only row 0 is inspected. Masking with 0xffffff ignores alpha, so any non-zero colour channel
    // counts as rendered.
    if (frame.size() != size) {
        return false;
    }
    for (int x = 0; x < frame.width(); ++x) {
        if ((frame.pixel(x, 0) & 0xffffff) != 0) {
            return true;
        }
    }
    return false;
}

// Returns the largest single-channel difference over area. The area must lie inside both images.
int maxChannelDifference(const QImage& a, const QImage& b, const QRect& area)
{
    int worst = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = qMax(worst, qAbs(qRed(p) - qRed(q)));
            worst = qMax(worst, qAbs(qGreen(p) - qGreen(q)));
            worst = qMax(worst, qAbs(qBlue(p) - qBlue(q)));
        }
    }
    return worst;
}

// A scene item that records the client-attribute stack depth while Qt draws
// the items, between the scene's background and foreground passes.
class ClientStackProbe : public QGraphicsItem {
public:
    // A one-pixel bounding rectangle is enough for the scene to paint the item each frame.
    QRectF boundingRect() const override
    {
        return QRectF(0, 0, 1, 1);
    }

    // Records the depth in whatever GL context is current while the scene draws its items.
    // clientStackBalanced compares it with the depth outside the frame.
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        GLint depth = -1;
        glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depth);
        depths.push_back(depth);
    }

    std::vector<GLint> depths;
};

} // namespace

class OverlayTest : public QObject {
    Q_OBJECT

public:
    // Shell and installation are owned by main and outlive the test object.
    OverlayTest(shelltest::TestShell& shell, shelltest::Installation& installation)
        : shell(shell), installation(installation)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void hudRows_data();
    void hudRows();
    void hudToggleAndNullLabel();

    void helpLines_data();
    void helpLines();
    void helpPosition_data();
    void helpPosition();
    void helpFollowsResize();
    void helpToggleRePlacesLines();

    void paintOrder();
    void waterMarkInCorner_data();
    void waterMarkInCorner();
    void missingLogoDrawsNothing();
    void waterMarkWidthScalesLogo_data();
    void waterMarkWidthScalesLogo();
    void setWaterMarkAfterWidthIsUnscaled();

    void textColumnDrawsAllItsInkOnly_data();
    void textColumnDrawsAllItsInkOnly();

    void everythingOffStillRenders();
    void clientStackBalanced_data();
    void clientStackBalanced();

    void noGraphicsContext();
    void terrainIsLitBySun();

private:
    void resizeWindow(int width, int height);
    QImage renderAndGrab();
    EnumStateLabel* facadeLabel(const QString& name) const;
    int textAdvance(const QString& text) const;

    shelltest::TestShell& shell;
    shelltest::Installation& installation;
    QPixmap startupWaterMark;
};

void OverlayTest::initTestCase()
{
    // The viewport must be a QGLWidget, since clientStackBalanced makes its context current. The
    // logo loaded at startup is saved so init can restore it before every test.
    QVERIFY(QTest::qWaitForWindowExposed(&shell.view));
    QVERIFY(qobject_cast<QGLWidget*>(shell.view.viewport()));
    startupWaterMark = shell.scene.getWaterMark();
    QVERIFY2(!startupWaterMark.isNull(), "the installed logo was not loaded");
}

void OverlayTest::init()
{
    // Resets everything a test may change: window size, HUD, help, dither, watermark visibility
    // and pixmap, and the image path, which missingLogoDrawsNothing points at an empty folder.
    resizeWindow(1024, 768);
    shell.switchHUD(false);
    shell.switchHelp(false);
    shell.scene.setDitherScreen(false);
    Application::instance()->setShowWaterMark(true);
    shell.scene.setWaterMark(startupWaterMark);
    CoreConfiguration::setImagePath(installation.path("data/images/").toStdString());
}

void OverlayTest::cleanupTestCase()
{
    // Running init once more leaves the shell in its starting state for whatever runs after this
    // test.
    init();
}

void OverlayTest::resizeWindow(int width, int height)
{
    shell.view.resize(width, height);
    // Waits until both the viewport and the HUD handler report the new size before the frame
    // check.
    QTRY_COMPARE(shell.view.viewport()->size(), QSize(width, height));
    QTRY_COMPARE(shell.hudHandler.getWindowWidth(), width);
    QTRY_COMPARE(shell.hudHandler.getWindowHeight(), height);
    // The GL drawable follows the window a frame late: the first frame after a
    // resize may come back blank. Render until the scene shows.
    QTRY_VERIFY(showsScene(renderAndGrab(), QSize(width, height)));
}

QImage OverlayTest::renderAndGrab()
{
    shelltest::renderFrame(shell);
    const QImage frame = shelltest::grabFrame(shell);
    // The frame holds device pixels. At a scale factor the overlays must stand
    // where they stand at scale 1, only larger: the checks below read the frame
    // back at the view's logical size, one device pixel per logical pixel.
    const QSize logical = shell.view.viewport()->size();
    // Example: a logical size of 1024x768 at ratio 2 gives a 2048x1536 frame. FastTransformation
    // shrinks it to 1024x768 by picking pixels, not by blending them, so pixel colours stay
    // comparable.
    const QSize device = logical * shell.view.devicePixelRatioF();
    if (frame.size() == logical) {
        return frame;
    }
    if (frame.size() != device) {
        return QImage(); // a frame of neither size: no check can pass on it
    }
    return frame.scaled(logical, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Maps a test-data name to the application's label of that name; an unknown name gives nullptr.
EnumStateLabel* OverlayTest::facadeLabel(const QString& name) const
{
    Application* application = Application::instance();
    if (name == "mKeyLabel") {
        return application->mKeyLabel;
    }
    if (name == "thirdHudLabel") {
        return application->thirdHudLabel;
    }
    if (name == "ctrlLKeyLabel") {
        return application->ctrlLKeyLabel;
    }
    if (name == "temperatureLabel") {
        return application->temperatureLabel;
    }
    if (name == "timeLabel") {
        return application->timeLabel;
    }
    return nullptr;
}

int OverlayTest::textAdvance(const QString& text) const
{
    // The logical-pixel width of text in the viewport's font bounds where a HUD row may end.
    return QFontMetrics(shell.view.viewport()->font()).horizontalAdvance(text);
}

// A text column draws only the inked runs of its image, yet the same picture
// as the whole image: over a backdrop, every pixel comes out as when the
// text itself is drawn there, at any pixel ratio, and the runs leave out
// most of the image.
void OverlayTest::textColumnDrawsAllItsInkOnly_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<double>("share"); // of the image the runs may cover, at most

    const QStringList help{"ESC     Quit", "h       Toggle Help Menu", "", "w       Move Forward",
                           "Shift   Speed Boost", "ScrlUp  Move Camera In", "F7      Reload Logger Properties"};
    // share is the most the runs may cover, as a fraction of the ink's bounding box. For blank
    // lines the box is empty, so the runs must cover nothing at all.
    QTest::newRow("key help") << help << 1.0 << 0.6;
    QTest::newRow("key help at ratio 2") << help << 2.0 << 0.6;
    QTest::newRow("HUD") << QStringList{"Tessar LLC", "Models: Shown", "Time: 10:00:00"} << 1.0 << 0.7;
    QTest::newRow("words far apart") << QStringList{"left                right"} << 1.0 << 0.5;
    QTest::newRow("one character") << QStringList{"x"} << 1.0 << 1.0;
    QTest::newRow("blank lines only") << QStringList{"", "   "} << 1.0 << 0.0;
}

void OverlayTest::textColumnDrawsAllItsInkOnly()
{
    QFETCH(QStringList, lines);
    QFETCH(qreal, ratio);
    QFETCH(double, share);

    std::vector<tessar::application::hud::TextLabel> labels;
    for (int i = 0; i < lines.size(); ++i) {
        tessar::application::hud::TextLabel label;
        label.x = 10;
        // The labels follow the HUD's layout: x 10, baselines 19, 34, 49 and on, 15 apart.
        label.y = 19 + 15 * i;
        label.text = lines[i];
        labels.push_back(label);
    }
    const QSize logical(420, 40 + 15 * lines.size());
    // A striped backdrop, so a pixel drawn where no ink is shows too.
    QImage backdrop(logical * ratio, QImage::Format_ARGB32_Premultiplied);
    backdrop.setDevicePixelRatio(ratio);
    for (int y = 0; y < backdrop.height(); ++y) {
        for (int x = 0; x < backdrop.width(); ++x) {
            // Red varies between 40 and 129 with position, so a pixel drawn where no ink should be
            // changes the stripes and shows up in the comparison.
            backdrop.setPixel(x, y, qRgb(40 + (x * 7 + y * 3) % 90, 90, 140));
        }
    }
    QFont font = shell.view.viewport()->font();

    QImage drawn = backdrop;
    tessar::qtapplication::hud::TextColumn column;
    {
        QPainter painter(&drawn);
        painter.setFont(font);
        // The column paints over one copy. The other copy gets the same labels drawn directly in
        // white, which is the picture the column must match.
        column.paint(&painter, labels);
    }
    QImage expected = backdrop;
    {
        QPainter painter(&expected);
        painter.setFont(font);
        painter.setPen(Qt::white);
        for (const auto& label : labels) {
            painter.drawText(QPointF(label.x, label.y), label.text);
        }
    }
    // Blending a glyph's edge into the image first may round one step apart.
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            // A pixel differs when any channel is off by more than one step.
            differing += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                   std::abs(qBlue(a) - qBlue(b))}) > 1;
        }
    }
    QCOMPARE(differing, 0);

    // What the runs cover of the text's image.
    QImage ink(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    {
        QPainter painter(&ink);
        painter.setPen(Qt::white);
        painter.setFont(font);
        painter.scale(ratio, ratio);
        for (const auto& label : labels) {
            painter.drawText(QPointF(label.x, label.y), label.text);
        }
    }
    const std::vector<QRect> runs =
        tessar::qtapplication::hud::TextColumn::inkedRuns(ink, QFontMetrics(font).horizontalAdvance(' '));
    qint64 covered = 0;
    QRegion union_;
    for (const QRect& run : runs) {
        covered += qint64(run.width()) * run.height();
        // Runs must not overlap. Their union is then used to check that every inked pixel lies in
        // a run.
        QVERIFY2(!union_.intersects(run), "runs overlap");
        union_ += run;
    }
    QRect inkBounds;
    for (int y = 0; y < ink.height(); ++y) {
        for (int x = 0; x < ink.width(); ++x) {
            // Any pixel with non-zero alpha is ink, even faint glyph edges.
            if (qAlpha(ink.pixel(x, y)) != 0) {
                inkBounds |= QRect(x, y, 1, 1);
                if (!union_.contains(QPoint(x, y))) {
                    QFAIL(qPrintable(QString("ink at %1,%2 outside every run").arg(x).arg(y)));
                }
            }
        }
    }
    // whole is the ink's bounding-box area; with no ink it is 0, so covered must be 0 as well.
    const qint64 whole = qint64(inkBounds.width()) * inkBounds.height();
    QVERIFY2(covered <= share * whole,
             qPrintable(QString("the runs cover %1 of the %2 pixels of the text's bounds").arg(covered).arg(whole)));
}

void OverlayTest::hudRows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("label"); // the facade's label, or empty for the company line
    QTest::addColumn<int>("baseline");

    // Row n's baseline is 19 + 15 * n. Row 0 is the company line, which must not be any of the
    // application's named labels.
    QTest::newRow("company line") << 0 << QString() << 19;
    QTest::newRow("mKeyLabel") << 1 << "mKeyLabel" << 34;
    QTest::newRow("thirdHudLabel") << 2 << "thirdHudLabel" << 49;
    QTest::newRow("ctrlLKeyLabel") << 3 << "ctrlLKeyLabel" << 64;
    QTest::newRow("temperatureLabel") << 4 << "temperatureLabel" << 79;
    QTest::newRow("timeLabel") << 5 << "timeLabel" << 94;
}

void OverlayTest::hudRows()
{
    QFETCH(int, row);
    QFETCH(QString, label);
    QFETCH(int, baseline);

    const std::vector<EnumStateLabel*>& rows = shell.hudHandler.getStateLabels();
    // The HUD holds exactly six rows.
    QCOMPARE(rows.size(), std::size_t(6));
    EnumStateLabel* shown = rows[row];
    if (label.isEmpty()) {
        QCOMPARE(shown->getTextLabel().text, QString("Tessar LLC"));
        for (const char* facade : {"mKeyLabel", "thirdHudLabel", "ctrlLKeyLabel", "temperatureLabel",
                                   "timeLabel"}) {
            QVERIFY(shown != facadeLabel(facade));
        }
    } else {
        QCOMPARE(shown, facadeLabel(label));
    }
    const QString text = shown->getTextLabel().text;
    QVERIFY(!text.trimmed().isEmpty());

    // With the HUD off the band must hold no white, so the white found later comes from the HUD
    // row.
    const QImage off = renderAndGrab();
    const QRect band = textBand(baseline, off.width());
    QVERIFY2(pixelsWhere(off, band, isWhite).empty(), "white pixels in the row with the HUD off");

    shell.switchHUD(true);
    // Switching the HUD on places the row at x 10 on its baseline.
    QCOMPARE(shown->getTextLabel().x, 10);
    QCOMPARE(shown->getTextLabel().y, baseline);

    const QImage on = renderAndGrab();
    const std::vector<QPoint> white = pixelsWhere(on, band, isWhite);
    QVERIFY2(!white.empty(), qPrintable("no text drawn in the row of " + text));
    const QRect box = boundingBox(white);
    // The band holds the first glyph's stem, a few pixels in ("T" at a scale
    // factor of 2 stands 4 pixels in).
    QVERIFY2(box.left() >= 10 && box.left() <= 14, qPrintable(QString("text starts at x = %1")
                                                                  .arg(box.left())));
    // The text may reach at most one pixel past its font advance from x 10.
    QVERIFY2(box.right() <= 10 + textAdvance(text) + 1,
             qPrintable(QString("text reaches x = %1").arg(box.right())));
}

void OverlayTest::hudToggleAndNullLabel()
{
    const std::vector<EnumStateLabel*> before = shell.hudHandler.getStateLabels();
    // Adding a null label leaves the list unchanged.
    shell.hudHandler.addStateLabel(nullptr);
    QVERIFY(shell.hudHandler.getStateLabels() == before);

    // Moves every row to (-1, -1) so that a later placement, or its absence, can be seen.
    auto scramble = [&before]() {
        for (EnumStateLabel* label : before) {
            label->getTextLabel().x = -1;
            label->getTextLabel().y = -1;
        }
    };

    scramble();
    // Switching on places every row: x 10, y = 19 + 15 * row.
    shell.hudHandler.toggleHUD();
    QVERIFY(shell.hudHandler.isEnabled());
    for (std::size_t row = 0; row < before.size(); ++row) {
        QCOMPARE(before[row]->getTextLabel().x, 10);
        QCOMPARE(before[row]->getTextLabel().y, 19 + 15 * int(row));
    }

    // Switching off leaves the rows where they are.
    scramble();
    shell.hudHandler.toggleHUD();
    QVERIFY(!shell.hudHandler.isEnabled());
    for (EnumStateLabel* label : before) {
        QCOMPARE(label->getTextLabel().x, -1);
    }
    // The rows are left at -1 after switching off, so they are placed again for the tests that
    // follow.
    shell.hudHandler.setStateLabelPositions();
}

void OverlayTest::helpLines_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");

    const char* lines[] = {
        "ESC     Quit",
        "h       Toggle Help Menu",
        "u       Toggle HUD",
        "f       Toggle Fullscreen",
        "b       Toggle Statistics",
        "j       Configure Joysticks",
        "",
        "n       Toggle Wireframe Mode",
        "t       Toggle Translate Edit Mode",
        "r       Enable Rotate Edit Mode",
        "k       Toggle Qt Widgets",
        "",
        "w       Move Forward",
        "a       Move Left",
        "s       Move Backwards",
        "d       Move Right",
        "q       Move Upwards",
        "z       Move Downwards",
        "Shift   Speed Boost",
        "Alt     Tether Mode",
        "",
        "Up      Increase LOD Scale",
        "Down    Decrease LOD Scale",
        "",
        "ScrlUp  Move Camera In",
        "ScrlDn  Move Camera Out",
        "",
        "Home    Toggle Cab Mode",
        ".       Zoom Camera In",
        ",       Zoom Camera Out",
        "F7      Reload Logger Properties",
    };
    int row = 0;
    for (const char* line : lines) {
        QTest::addRow("line %d", row + 1) << row << QString(line);
        ++row;
    }
}

void OverlayTest::helpLines()
{
    QFETCH(int, row);
    QFETCH(QString, text);

    const auto& lines = shell.helpHandler.getLines();
    QCOMPARE(lines.size(), std::size_t(31));
    QCOMPARE(lines[row].text, text);
    if (!text.isEmpty()) {
        // The description starts in the ninth column, after the padded key.
        QVERIFY(text.length() > 8);
        QCOMPARE(text.at(7), QChar(' '));
        QVERIFY(text.at(8) != QChar(' '));
    }
}

void OverlayTest::helpPosition_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("x");

    // Above 300 pixels wide, x is width minus 240: 1024 gives 784, 800 gives 560, 301 gives 61. At
    // a width of 300 the help stands at 120 instead.
    QTest::newRow("1024 wide") << 1024 << 784;
    QTest::newRow("800 wide") << 800 << 560;
    QTest::newRow("301 wide") << 301 << 61;
    QTest::newRow("300 wide") << 300 << 120;
}

void OverlayTest::helpPosition()
{
    QFETCH(int, width);
    QFETCH(int, x);

    // The resize comes before switching on, so the lines are placed for the new width.
    resizeWindow(width, 768);
    shell.switchHelp(true);

    const auto& lines = shell.helpHandler.getLines();
    for (std::size_t row = 0; row < lines.size(); ++row) {
        QCOMPARE(lines[row].x, x);
        QCOMPARE(lines[row].y, 19 + 15 * int(row));
    }

    const QImage frame = renderAndGrab();
    QCOMPARE(frame.width(), width);
    for (std::size_t row = 0; row < lines.size(); ++row) {
        const std::vector<QPoint> white =
            pixelsWhere(frame, textBand(lines[row].y, width), isWhite);
        // Blank lines must draw nothing. Every other line's ink must start within three pixels of
        // x.
        if (lines[row].text.isEmpty()) {
            QVERIFY2(white.empty(), qPrintable(QString("empty line %1 drew text").arg(row + 1)));
            continue;
        }
        QVERIFY2(!white.empty(), qPrintable("not drawn: " + lines[row].text));
        const int left = boundingBox(white).left();
        QVERIFY2(left >= x && left <= x + 3,
                 qPrintable(QString("line %1 starts at x = %2").arg(row + 1).arg(left)));
    }
}

void OverlayTest::helpFollowsResize()
{
    shell.switchHelp(true);
    QImage frame = renderAndGrab();
    QCOMPARE(boundingBox(pixelsWhere(frame, QRect(0, 0, 1024, 480), isWhite)).left(), 784);

    // The resize alone moves the shown help to the new width's position.
    resizeWindow(640, 480);
    // The scene rectangle follows the view to 640x480, and the lines already shown move to 640 -
    // 240 = 400 without any toggle.
    QCOMPARE(shell.scene.sceneRect(), QRectF(0, 0, 640, 480));
    for (const auto& line : shell.helpHandler.getLines()) {
        QCOMPARE(line.x, 400);
    }

    // Switching off and on again keeps the lines at 400.
    shell.helpHandler.toggleHelp();
    shell.helpHandler.toggleHelp();
    QVERIFY(shell.helpHandler.isEnabled());
    for (const auto& line : shell.helpHandler.getLines()) {
        QCOMPARE(line.x, 400);
    }

    frame = renderAndGrab();
    QCOMPARE(frame.size(), QSize(640, 480));
    const QRect help = boundingBox(pixelsWhere(frame, QRect(0, 0, 640, 480), isWhite));
    QVERIFY2(help.left() >= 400 && help.left() <= 403,
             qPrintable(QString("help starts at x = %1").arg(help.left())));
}

void OverlayTest::helpToggleRePlacesLines()
{
    // The engine's window changes width without the view knowing: only the
    // switch-on places the lines for it.
    // It counts device pixels, the lines stand in logical ones.
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> window =
        Application::instance()->getGraphicsWindow();
    // The window's own size is saved so it can be given back after the toggle.
    const int width = window->getTraits()->width;
    const int height = window->getTraits()->height;
    const qreal ratio = shell.view.devicePixelRatioF();
    // The engine window is told it is 500 logical pixels wide, counted in device pixels. The lines
    // keep 784 until the toggle places them at 500 - 240 = 260.
    window->resized(0, 0, qRound(500 * ratio), height);
    const int before = shell.helpHandler.getLines().front().x;
    shell.helpHandler.toggleHelp();
    const int after = shell.helpHandler.getLines().front().x;
    window->resized(0, 0, width, height);

    QCOMPARE(before, 784);
    QCOMPARE(after, 260);
}

void OverlayTest::paintOrder()
{
    // An opaque watermark: any pattern pixel on it would show.
    shell.scene.setWaterMark(solidPixmap(QSize(200, 50), markColour));
    shell.switchHUD(true);
    shell.switchHelp(true);

    const QImage plain = renderAndGrab();
    shell.scene.setDitherScreen(true);
    const QImage dithered = renderAndGrab();

    // The HUD sits top left, the help in the 240 columns from x 784 over the top 480 rows, and the
    // 200x50 mark in the bottom-right corner of the 1024x768 frame.
    const QRect hudArea(0, 0, 300, 100);
    const QRect helpArea(784, 0, 240, 480);
    const QRect markArea(824, 718, 200, 50);

    // White text pixels from the plain frame are looked up in the dithered frame.
    for (const QRect& area : {hudArea, helpArea}) {
        const std::vector<QPoint> text = pixelsWhere(plain, area, isWhite);
        QVERIFY(!text.empty());
        int covered = 0;
        int visible = 0;
        for (const QPoint& point : text) {
            const QRgb pixel = dithered.pixel(point);
            covered += isDitherGray(pixel) ? 1 : 0;
            visible += isWhite(pixel) ? 1 : 0;
        }
        // The sparse pattern lies over the text, which still shows between its dots.
        QVERIFY2(covered > 0, "the dither pattern is under the text");
        // More text pixels stay white than are covered, so the text remains readable.
        QVERIFY(visible > covered);
    }

    // The pattern must also appear over plain scene, clear of every overlay.
    QVERIFY2(!pixelsWhere(dithered, QRect(300, 100, 300, 300), isDitherGray).empty(),
             "no dither pattern over the scene");
    // All 10000 mark pixels keep their colour with dither on, so the pattern lies under the
    // watermark.
    QCOMPARE(int(pixelsWhere(plain, markArea, isMark).size()), 200 * 50);
    QCOMPARE(int(pixelsWhere(dithered, markArea, isMark).size()), 200 * 50);
}

void OverlayTest::waterMarkInCorner_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("mark");
    QTest::addColumn<QRect>("expected");

    // The mark fills the bottom-right corner: 800 - 200 = 600 and 600 - 50 = 550.
    QTest::newRow("800x600, 200x50") << QSize(800, 600) << QSize(200, 50) << QRect(600, 550, 200, 50);
    QTest::newRow("1024x768, 120x40") << QSize(1024, 768) << QSize(120, 40)
                                       << QRect(904, 728, 120, 40);
}

void OverlayTest::waterMarkInCorner()
{
    QFETCH(QSize, window);
    QFETCH(QSize, mark);
    QFETCH(QRect, expected);

    resizeWindow(window.width(), window.height());
    shell.scene.setWaterMark(solidPixmap(mark, markColour));

    const QImage frame = renderAndGrab();
    QCOMPARE(frame.size(), window);
    const std::vector<QPoint> drawn = pixelsWhere(frame, frame.rect(), isMark);
    QCOMPARE(boundingBox(drawn), expected);
    // The pixel count equals the mark's area, so the mark is drawn whole and unscaled.
    QCOMPARE(int(drawn.size()), mark.width() * mark.height());

    Application::instance()->setShowWaterMark(false);
    // Hiding the watermark removes every mark pixel from the frame.
    QVERIFY(pixelsWhere(renderAndGrab(), frame.rect(), isMark).empty());
}

void OverlayTest::missingLogoDrawsNothing()
{
    shell.scene.setWaterMark(solidPixmap(QSize(200, 50), markColour));
    // The solid mark shows first, proving the corner check would catch one.
    QVERIFY(!pixelsWhere(renderAndGrab(), QRect(824, 718, 200, 50), isMark).empty());

    QTemporaryDir emptyFolder;
    QVERIFY(emptyFolder.isValid());
    // With the image path on an empty folder, setting the width reloads the logo from there, finds
    // nothing and leaves a null pixmap.
    CoreConfiguration::setImagePath((emptyFolder.path() + "/").toStdString());
    shell.scene.setWaterMarkWidth(200);
    QVERIFY(shell.scene.getWaterMark().isNull());

    const QImage withoutLogo = renderAndGrab();
    Application::instance()->setShowWaterMark(false);
    const QImage sceneOnly = renderAndGrab();

    const QRect corner(824, 718, 200, 50);
    QVERIFY(pixelsWhere(withoutLogo, withoutLogo.rect(), isMark).empty());
    // The corner with no logo must match the frame with the watermark hidden to within 8 steps per
    // channel.
    QVERIFY2(maxChannelDifference(withoutLogo, sceneOnly, corner) <= 8,
             "the corner does not show the scene");
}

void OverlayTest::waterMarkWidthScalesLogo_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QSize>("size");

    // The shipped logo is 400 by 100.
    QTest::newRow("200") << 200 << QSize(200, 50);
    QTest::newRow("100") << 100 << QSize(100, 25);
    QTest::newRow("800, larger than the file") << 800 << QSize(800, 200);
}

void OverlayTest::waterMarkWidthScalesLogo()
{
    QFETCH(int, width);
    QFETCH(QSize, size);

    const QImage logo(installation.path("data/images/tessar_logo.png"));
    QCOMPARE(logo.size(), QSize(400, 100));

    // The logo is read again from the file, whatever was set before.
    shell.scene.setWaterMark(solidPixmap(QSize(30, 30), markColour));
    shell.scene.setWaterMarkWidth(width);
    const QPixmap& scaled = shell.scene.getWaterMark();
    QCOMPARE(scaled.size(), size);
    const QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    // Compared in one format, the result must equal QImage's own FastTransformation scaling of the
    // file, pixel for pixel.
    QCOMPARE(scaled.toImage().convertToFormat(format),
             logo.scaledToWidth(width, Qt::FastTransformation).convertToFormat(format));
}

void OverlayTest::setWaterMarkAfterWidthIsUnscaled()
{
    shell.scene.setWaterMarkWidth(200);
    QCOMPARE(shell.scene.getWaterMark().size(), QSize(200, 50));

    const QPixmap given = solidPixmap(QSize(37, 11), markColour);
    // A pixmap set after a width is kept as given: same size and same cache key, so it is not
    // scaled again.
    shell.scene.setWaterMark(given);
    QCOMPARE(shell.scene.getWaterMark().size(), QSize(37, 11));
    QCOMPARE(shell.scene.getWaterMark().cacheKey(), given.cacheKey());

    const QImage frame = renderAndGrab();
    // It is drawn unscaled in the bottom-right corner.
    QCOMPARE(boundingBox(pixelsWhere(frame, frame.rect(), isMark)), QRect(1024 - 37, 768 - 11, 37, 11));
}

void OverlayTest::everythingOffStillRenders()
{
    shell.scene.setWaterMark(solidPixmap(QSize(200, 50), markColour));
    Application::instance()->setShowWaterMark(false);
    Application* application = Application::instance();
    tessar::agent::Input* input = tessar::agent::Input::instance();

    const unsigned int frames = application->getFrameCount();
    const std::uint64_t updates = input->getUpdateCount();
    QImage frame;
    for (int i = 0; i < 3; ++i) {
        frame = renderAndGrab();
    }
    // Each renderAndGrab advances the application's frame count and the input's update count by
    // exactly one, even with every overlay off.
    QCOMPARE(application->getFrameCount(), frames + 3);
    QCOMPARE(input->getUpdateCount(), updates + 3);

    QCOMPARE(frame.size(), QSize(1024, 768));
    // With everything off, no white, mark or dither pixel may appear.
    QVERIFY(pixelsWhere(frame, frame.rect(), isWhite).empty());
    QVERIFY(pixelsWhere(frame, frame.rect(), isMark).empty());
    QVERIFY(pixelsWhere(frame, frame.rect(), isDitherGray).empty());
}

void OverlayTest::clientStackBalanced_data()
{
    QTest::addColumn<bool>("overlays");

    QTest::newRow("everything off") << false;
    QTest::newRow("everything on") << true;
}

void OverlayTest::clientStackBalanced()
{
    QFETCH(bool, overlays);

    // One row turns every overlay off, the other turns all of them on.
    shell.switchHUD(overlays);
    shell.switchHelp(overlays);
    shell.scene.setDitherScreen(overlays);
    Application::instance()->setShowWaterMark(overlays);

    ClientStackProbe probe;
    shell.scene.addItem(&probe);
    auto* viewport = qobject_cast<QGLWidget*>(shell.view.viewport());

    for (int frame = 0; frame < 3; ++frame) {
        // The depth is read in the viewport's own context, both before and after the frame.
        viewport->makeCurrent();
        GLint before = -1;
        glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &before);
        QVERIFY(before >= 0);

        shelltest::renderFrame(shell);

        viewport->makeCurrent();
        GLint after = -1;
        glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &after);
        // The depth after a frame equals the depth before it, so every push made during the frame
        // was popped.
        QCOMPARE(after, before);
        // One level pushed while the scene's items are drawn.
        QCOMPARE(probe.depths.size(), std::size_t(frame + 1));
        // The probe is painted once per frame and sees exactly one level more than outside the
        // frame.
        QCOMPARE(probe.depths.back(), before + 1);
    }
    shell.scene.removeItem(&probe);
}

void OverlayTest::noGraphicsContext()
{
    // A viewer with no graphics window.
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;

    HUDHandler hud(viewer.get());
    // Without a window the handler reports a size of 0 by 0.
    QCOMPARE(hud.getWindowWidth(), 0);
    QCOMPARE(hud.getWindowHeight(), 0);
    // The HUD's rows need no window to be placed.
    EnumStateLabel label({EnumStateLabel::EnumState("probe", false)}, osg::Vec4f(1, 1, 1, 1));
    hud.addStateLabel(&label);
    hud.toggleHUD();
    // The HUD's row is still placed at x 10, baseline 19.
    QCOMPARE(label.getTextLabel().x, 10);
    QCOMPARE(label.getTextLabel().y, 19);

    HelpHandler help(viewer.get());
    help.toggleHelp();
    QVERIFY(help.isEnabled());
    for (const auto& line : help.getLines()) {
        // Help lines stay at (0, 0) when shown, and again after an explicit placement.
        QCOMPARE(line.x, 0);
        QCOMPARE(line.y, 0);
    }
    help.setLabelPositions();
    QCOMPARE(help.getLines().front().x, 0);

    // Painting without a window is harmless.
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    // Both handlers are painted into a plain image with no window; the test only needs these calls
    // to return.
    hud.paint(&painter);
    help.paint(&painter);
    painter.end();
}

// The engine frame under Qt's painter keeps its lighting: the terrain shades
// with the sun and goes flat when lighting is switched off.
void OverlayTest::terrainIsLitBySun()
{
    Application::instance()->setShowWaterMark(false);
    osg::ref_ptr<tessar::application::SunSource> sun = Application::instance()->getSunSource();
    // Time of day and time scale are saved and restored at the end. A time scale of 0 stops the
    // sun moving between frames.
    const double timeOfDay = sun->getTimeOfDay();
    const double timeScale = sun->getTimeScale();
    sun->setTimeScale(0.0);
    osg::StateSet* terrainState = shell.terrainManager->getOrCreateStateSet();

    // Mean brightness of a block of terrain in the lower middle of the view.
    auto terrainBrightness = [this]() {
        const QImage frame = renderAndGrab();
        double sum = 0.0;
        int count = 0;
        // A 40x40 block starting three quarters of the way down, centred horizontally.
        for (int y = frame.height() * 3 / 4; y < frame.height() * 3 / 4 + 40; ++y) {
            for (int x = frame.width() / 2 - 20; x < frame.width() / 2 + 20; ++x) {
                sum += qGray(frame.pixel(x, y));
                ++count;
            }
        }
        return sum / count;
    };

    sun->setTimeOfDay(12.0);
    const double noon = terrainBrightness();
    sun->setTimeOfDay(6.5);
    const double dawn = terrainBrightness();
    // OVERRIDE with OFF forces lighting off for the whole terrain subtree, and removeMode below
    // gives it back.
    terrainState->setMode(GL_LIGHTING, osg::StateAttribute::OVERRIDE | osg::StateAttribute::OFF);
    const double unlitAtDawn = terrainBrightness();
    sun->setTimeOfDay(12.0);
    const double unlitAtNoon = terrainBrightness();
    terrainState->removeMode(GL_LIGHTING);
    sun->setTimeOfDay(timeOfDay);
    sun->setTimeScale(timeScale);

    // Lit noon must be more than 10 grey levels brighter than lit dawn. Unlit frames must agree
    // within 1 level, and lit noon must differ from unlit noon by more than 5.
    QVERIFY2(noon > dawn + 10.0, qPrintable(QString("noon %1, dawn %2").arg(noon).arg(dawn)));
    QVERIFY2(qAbs(unlitAtNoon - unlitAtDawn) < 1.0, "without lighting the sun makes no difference");
    QVERIFY2(qAbs(noon - unlitAtNoon) > 5.0, "the lit terrain is shaded, not flat vertex colours");
}

int main(int argc, char** argv)
{
    shelltest::Installation installation;
    // The watermark width and visibility are set on the application before the shell is created
    // and initialised at 1024x768, the size every test starts from.
    Application::instance()->setWaterMarkWidth(200);
    Application::instance()->setShowWaterMark(true);

    shelltest::TestShell shell(argc, argv);
    shell.initialize(argc, argv, 1024, 768);

    OverlayTest test(shell, installation);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_overlays.moc"
