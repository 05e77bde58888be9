#pragma once

#include <QGraphicsScene>
#include <QPixmap>

class HUDHandler;
class HelpHandler;

namespace tessar {
namespace qtapplication {

// The scene behind the 3-D view: its background pass renders one engine frame
// and paints the overlays over it.
class QtApplicationQGraphicsScene : public QGraphicsScene {
public:
    QtApplicationQGraphicsScene(QObject* parent, HUDHandler* hudHandler, HelpHandler* helpHandler);
    ~QtApplicationQGraphicsScene() override;

    void setDitherScreen(bool on);
    void setWaterMark(QPixmap waterMark);
    // Reloads the logo from the image folder and scales it to that width.
    void setWaterMarkWidth(int width);

    bool getDitherScreen() const;
    const QPixmap& getWaterMark() const;

private:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    // Gives the engine's window the size of the widget about to be painted.
    void matchEngineWindow(const QPaintDevice& device);

    HUDHandler* hudHandler;
    HelpHandler* helpHandler;
    QPixmap waterMark;
    bool ditherScreen;
    bool clientStatePushed = false; // by drawBackground, for drawForeground to pop
};

} // namespace qtapplication
} // namespace tessar
