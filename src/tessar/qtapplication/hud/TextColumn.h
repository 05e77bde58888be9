#pragma once

#include <tessar/application/TextLabel.h>

#include <QFont>
#include <QPixmap>
#include <QPoint>

#include <vector>

class QPainter;

namespace tessar {
namespace qtapplication {
namespace hud {

// Paints lines of white text, each at its baseline position, through a cached
// image that is redrawn only when a line, a position or the font changes:
// laying text out anew every frame costs more than all other overlay work.
class TextColumn {
public:
    void paint(QPainter* painter, const std::vector<application::hud::TextLabel>& lines);

private:
    void redraw(const QFont& font, qreal pixelRatio);

    std::vector<application::hud::TextLabel> cachedLines;
    QFont cachedFont;
    qreal cachedPixelRatio = 0.0;
    QPixmap image;
    QPoint origin;
};

} // namespace hud
} // namespace qtapplication
} // namespace tessar
