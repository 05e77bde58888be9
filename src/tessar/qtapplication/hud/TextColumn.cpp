#include <tessar/qtapplication/hud/TextColumn.h>

#include <QFontMetrics>
#include <QPainter>
#include <QPaintDevice>

namespace tessar {
namespace qtapplication {
namespace hud {

namespace {

bool sameLines(const std::vector<application::hud::TextLabel>& a,
               const std::vector<application::hud::TextLabel>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].text != b[i].text) {
            return false;
        }
    }
    return true;
}

} // namespace

void TextColumn::paint(QPainter* painter, const std::vector<application::hud::TextLabel>& lines)
{
    const qreal pixelRatio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (!sameLines(lines, cachedLines) || painter->font() != cachedFont ||
        pixelRatio != cachedPixelRatio) {
        cachedLines = lines;
        redraw(painter->font(), pixelRatio);
    }
    if (!image.isNull()) {
        painter->drawPixmap(origin, image);
    }
}

void TextColumn::redraw(const QFont& font, qreal pixelRatio)
{
    cachedFont = font;
    cachedPixelRatio = pixelRatio;
    const QFontMetrics metrics(font);
    QRect bounds;
    for (const application::hud::TextLabel& line : cachedLines) {
        if (!line.text.isEmpty()) {
            bounds |= metrics.boundingRect(line.text).translated(line.x, line.y);
        }
    }
    if (bounds.isEmpty()) {
        image = QPixmap();
        return;
    }
    bounds.adjust(-2, -2, 2, 2); // room for antialiased edges
    origin = bounds.topLeft();

    image = QPixmap(bounds.size() * pixelRatio);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter text(&image);
    text.setFont(font);
    text.setPen(QColor(Qt::white));
    for (const application::hud::TextLabel& line : cachedLines) {
        text.drawText(QPointF(line.x - origin.x(), line.y - origin.y()), line.text);
    }
}

} // namespace hud
} // namespace qtapplication
} // namespace tessar
