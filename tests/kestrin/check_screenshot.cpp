// Checks a screenshot of the host program: it reads as an image of the given
// size and shows a rendered scene rather than a cleared or one-colour frame.

#include <QHash>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: check_screenshot FILE WIDTH HEIGHT\n");
        return 2;
    }
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "%s: not a readable image\n", argv[1]);
        return 1;
    }
    const QSize expected(std::atoi(argv[2]), std::atoi(argv[3]));
    if (image.size() != expected) {
        std::fprintf(stderr, "%s: %dx%d instead of %dx%d\n", argv[1], image.width(), image.height(),
                     expected.width(), expected.height());
        return 1;
    }

    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    int mostCommon = 0;
    for (int count : counts) {
        mostCommon = qMax(mostCommon, count);
    }
    // A lit, height-coloured terrain has many shades; sky alone is one colour.
    const int pixels = image.width() * image.height();
    const bool varied = counts.size() >= 100 && mostCommon <= pixels * 9 / 10;
    std::printf("%s: %dx%d, %d colours, the most common on %d%% of the pixels\n", argv[1],
                image.width(), image.height(), counts.size(), mostCommon * 100 / pixels);
    if (!varied) {
        std::fprintf(stderr, "%s: looks blank\n", argv[1]);
        return 1;
    }
    return 0;
}
