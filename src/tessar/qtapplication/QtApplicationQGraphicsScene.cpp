#include <tessar/qtapplication/QtApplicationQGraphicsScene.h>

#include <tessar/qtapplication/hud/HUDHandler.h>
#include <tessar/qtapplication/hud/HelpHandler.h>
#include <tessar/qtapplication/hud/WindowSize.h>

#include <tessar/agent/Input.h>
#include <tessar/application/Application.h>
#include <tessar/qtutils/Strings.h>
#include <tessar/utils/CoreConfiguration.h>

#include <QBrush>
#include <QPainter>
#include <QtOpenGL>

#include <cfloat>

namespace tessar {
namespace qtapplication {

using application::Application;

QtApplicationQGraphicsScene::QtApplicationQGraphicsScene(QObject* parent, HUDHandler* hudHandler,
                                                         HelpHandler* helpHandler)
    : QGraphicsScene(parent), hudHandler(hudHandler), helpHandler(helpHandler), waterMark(),
      ditherScreen(false)
{
}

QtApplicationQGraphicsScene::~QtApplicationQGraphicsScene() = default;

void QtApplicationQGraphicsScene::setDitherScreen(bool on)
{
    ditherScreen = on;
}

void QtApplicationQGraphicsScene::setWaterMark(QPixmap pixmap)
{
    waterMark = pixmap;
}

void QtApplicationQGraphicsScene::setWaterMarkWidth(int width)
{
    const std::string path = utility::CoreConfiguration::getImagePath() + "tessar_logo.png";
    waterMark = QPixmap(qtutils::toQString(path), nullptr, Qt::AutoColor);
    if (!waterMark.isNull()) { // a missing logo stays null, without Qt's warning about it
        waterMark = waterMark.scaledToWidth(width, Qt::FastTransformation);
    }
}

bool QtApplicationQGraphicsScene::getDitherScreen() const
{
    return ditherScreen;
}

const QPixmap& QtApplicationQGraphicsScene::getWaterMark() const
{
    return waterMark;
}

void QtApplicationQGraphicsScene::matchEngineWindow(const QPaintDevice& device)
{
    // Resize events can come late or not at all (a viewport laid out before
    // its window was mapped): every frame is drawn at the size painted on,
    // in device pixels, so that it fills the view at any scale.
    Application* application = Application::instance();
    const qreal ratio = device.devicePixelRatioF();
    application->setPixelRatio(ratio);
    const int width = qRound(device.width() * ratio);
    const int height = qRound(device.height() * ratio);
    const osg::GraphicsContext::Traits* traits = hud::firstContextTraits(application->getViewer());
    if (width <= 0 || height <= 0 || !traits ||
        (traits->width == width && traits->height == height)) {
        return;
    }
    application->resizeWindow(width, height);
    hudHandler->setStateLabelPositions();
    helpHandler->setLabelPositions();
}

void QtApplicationQGraphicsScene::drawBackground(QPainter* painter, const QRectF&)
{
    // A repaint asked for before the window was minimised draws nothing:
    // nobody would see the frame.
    const auto* widget = dynamic_cast<const QWidget*>(painter->device());
    clientStatePushed = false;
    if (widget && widget->window()->isMinimized()) {
        return;
    }
    if (painter->device()) {
        matchEngineWindow(*painter->device());
    }
    painter->beginNativePainting();
    // Qt's paint engine switches multisampling off for painters without
    // antialiasing; the scene is drawn with it, whatever the overlays use.
    glEnable(GL_MULTISAMPLE);
    Application::instance()->getViewer()->frame(DBL_MAX); // simulation time follows reference time
    agent::Input::instance()->update();
    painter->endNativePainting();

    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    clientStatePushed = true;
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_EDGE_FLAG_ARRAY);
    glDisableClientState(GL_INDEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);

    if (hudHandler->isEnabled()) {
        hudHandler->paint(painter);
    }
    if (helpHandler->isEnabled()) {
        helpHandler->paint(painter);
    }
    if (ditherScreen) {
        QBrush brush;
        brush.setStyle(Qt::Dense6Pattern);
        brush.setColor(QColor(Qt::gray));
        painter->setBrush(brush);
        painter->setPen(QColor(Qt::gray));
        if (const osg::GraphicsContext::Traits* traits =
                hud::firstContextTraits(Application::instance()->getViewer())) {
            const QRect r(QPoint(0, -1),
                          QPoint(hud::toLogical(traits->width), hud::toLogical(traits->height) - 1));
            painter->drawRects(&r, 1);
        }
    }
    if (Application::instance()->getShowWaterMark()) {
        const int width = hudHandler->getWindowWidth();
        const int height = hudHandler->getWindowHeight();
        if (width > 0 && height > 0) { // no window yet: nothing to place against
            const int x = width - waterMark.width();
            const int y = height - waterMark.height();
            painter->drawPixmap(QPointF(x, y), waterMark);
        }
    }
}

void QtApplicationQGraphicsScene::drawForeground(QPainter*, const QRectF&)
{
    if (clientStatePushed) {
        glPopClientAttrib();
        clientStatePushed = false;
    }
}

} // namespace qtapplication
} // namespace tessar
