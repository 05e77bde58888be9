#pragma once

#include <QString>

namespace tessar {
namespace application {
namespace hud {

// A line of HUD text: the left end of its baseline and the text.
struct TextLabel {
    TextLabel() = default;
    TextLabel(int x, int y, const QString& text)
        : x(x), y(y), text(text)
    {
    }

    int x = 0;
    int y = 0;
    QString text;
};

} // namespace hud
} // namespace application
} // namespace tessar
