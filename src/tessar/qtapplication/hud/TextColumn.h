#pragma once

#include <tessar/application/TextLabel.h>

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QPoint>

#include <vector>

namespace tessar {
namespace qtapplication {
namespace hud {

// Paints lines of white text, each at its baseline position, through a cached
// image that is redrawn only when a line, a position or the font changes:
// laying text out anew every frame costs more than all other overlay work.
// Only the image's inked runs are drawn, in one call: every pixel drawn is
// blended over the frame, and a software renderer pays for each one, so the
// empty space between and around the words is left out.
class TextColumn {
public:
    void paint(QPainter* painter, const std::vector<application::hud::TextLabel>& lines);

    // The parts of the image to draw (device pixels of the image): for every
    // band of rows with ink, the runs of inked columns closer than `gap`,
    // each cropped to its own inked rows.
    static std::vector<QRect> inkedRuns(const QImage& image, int gap);

private:
    void redraw(const QFont& font, qreal pixelRatio);

    std::vector<application::hud::TextLabel> cachedLines;
    QFont cachedFont;
    qreal cachedPixelRatio = 0.0;
    QPixmap image;
    QPoint origin;
    std::vector<QPainter::PixmapFragment> fragments;
};

} // namespace hud
} // namespace qtapplication
} // namespace tessar
