/*
 * Paints a column of text labels from a cached pixmap. The pixmap is redrawn only when the lines,
 * the painter's font or the device pixel ratio change. A redraw draws every line in white, cuts
 * the inked area into tight rectangles, and keeps each as a pixmap fragment, so paint only blits
 * the fragments and skips the transparent space between them.
 */
#include <tessar/qtapplication/hud/TextColumn.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPaintDevice>
#include <QtMath>

#include <algorithm>

namespace tessar {
namespace qtapplication {
namespace hud {

namespace {

// Only x, y and text are compared, so a change to any other label field does not cause a redraw.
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
    // Without a paint device the ratio is taken as 1.
    const qreal pixelRatio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (!sameLines(lines, cachedLines) || painter->font() != cachedFont ||
        pixelRatio != cachedPixelRatio) {
        // Stored before the redraw, because redraw reads `cachedLines`.
        cachedLines = lines;
        redraw(painter->font(), pixelRatio);
    }
    // Empty when no line had text.
    if (!fragments.empty()) {
        painter->drawPixmapFragments(fragments.data(), static_cast<int>(fragments.size()), image);
    }
}

// Finds bands of consecutive inked rows. Within each band, the inked columns are split wherever
// the step from one inked column to the next exceeds `gap`. With a gap of 4, columns 0–10 and
// 13–20 stay one run because the step is 3, while 0–10 and 16–20 become two runs. Each run is then
// trimmed to its own top and bottom inked rows.
std::vector<QRect> TextColumn::inkedRuns(const QImage& image, int gap)
{
    std::vector<QRect> runs;
    // Converted so that qAlpha reads a real alpha channel whatever the source format.
    const QImage alpha = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto inked = [&alpha](int x, int y) { return qAlpha(alpha.pixel(x, y)) != 0; };
    const auto rowInked = [&](int y, int left, int right) {
        for (int x = left; x <= right; ++x) {
            if (inked(x, y)) {
                return true;
            }
        }
        return false;
    };
    int y = 0;
    while (y < alpha.height()) {
        if (!rowInked(y, 0, alpha.width() - 1)) {
            ++y;
            continue;
        }
        const int top = y;
        while (y < alpha.height() && rowInked(y, 0, alpha.width() - 1)) {
            ++y;
        }
        const int bottom = y - 1;
        // The band's columns, split where more than `gap` of them are empty.
        int left = -1;
        int last = -1;
        const auto close = [&]() {
            int runTop = top;
            // These loops stop because every run holds at least one inked column inside the band.
            while (!rowInked(runTop, left, last)) {
                ++runTop;
            }
            int runBottom = bottom;
            while (!rowInked(runBottom, left, last)) {
                --runBottom;
            }
            runs.push_back(QRect(QPoint(left, runTop), QPoint(last, runBottom)));
        };
        for (int x = 0; x < alpha.width(); ++x) {
            bool column = false;
            for (int row = top; row <= bottom && !column; ++row) {
                column = inked(x, row);
            }
            if (!column) {
                continue;
            }
            if (left >= 0 && x - last > gap) {
                close();
                left = -1;
            }
            if (left < 0) {
                left = x;
            }
            last = x;
        }
        // A band always has an inked column, so `left` is set when the last run is closed.
        close();
    }
    return runs;
}

void TextColumn::redraw(const QFont& font, qreal pixelRatio)
{
    cachedFont = font;
    cachedPixelRatio = pixelRatio;
    const QFontMetrics metrics(font);
    QRect bounds;
    for (const application::hud::TextLabel& line : cachedLines) {
        if (!line.text.isEmpty()) {
            // The bounding rect is relative to the baseline, so moving it by the label's position
            // gives where the text inks. Empty lines add nothing.
            bounds |= metrics.boundingRect(line.text).translated(line.x, line.y);
        }
    }
    fragments.clear();
    // With no text, the pixmap is null and no fragments remain.
    if (bounds.isEmpty()) {
        image = QPixmap();
        return;
    }
    bounds.adjust(-2, -2, 2, 2); // room for antialiased edges
    origin = bounds.topLeft();

    // Sized in device pixels. A 200×50 logical area at a ratio of 2 makes a 400×100 pixmap.
    image = QPixmap(bounds.size() * pixelRatio);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter text(&image);
    text.setFont(font);
    text.setPen(QColor(Qt::white));
    for (const application::hud::TextLabel& line : cachedLines) {
        // Drawn at baselines relative to the pixmap's top-left corner, in logical coordinates.
        text.drawText(QPointF(line.x - origin.x(), line.y - origin.y()), line.text);
    }
    text.end();

    // Words apart by less than a space's width stay one run.
    const int gap = qCeil(metrics.horizontalAdvance(QLatin1Char(' ')) * pixelRatio);
    for (const QRect& run : inkedRuns(image.toImage(), gap)) {
        // Fragments are placed by their centre, in logical pixels.
        const QRectF source(run);
        // A run centred at (40, 20) device pixels with origin (8, 5) at a ratio of 2 is placed at
        // (28, 15), and is scaled by 0.5 back to logical size.
        fragments.push_back(QPainter::PixmapFragment::create(QPointF(origin) + source.center() / pixelRatio, source,
                                                             1.0 / pixelRatio, 1.0 / pixelRatio));
    }
}

} // namespace hud
} // namespace qtapplication
} // namespace tessar
