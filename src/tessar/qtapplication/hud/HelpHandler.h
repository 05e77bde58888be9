#pragma once

#include <tessar/application/TextLabel.h>
#include <tessar/qtapplication/hud/TextColumn.h>

#include <vector>

class QPainter;
class QString;

namespace osgViewer {
class Viewer;
}

// The help overlay: the key bindings as a column of text near the right edge.
class HelpHandler {
public:
    explicit HelpHandler(osgViewer::Viewer* viewer);

    bool isEnabled() const;
    void paint(QPainter* painter);
    void setLabelPositions();
    void toggleHelp();

    const std::vector<tessar::application::hud::TextLabel>& getLines() const;

private:
    void addLine(const QString& text);

    osgViewer::Viewer* viewer;
    bool enabled;
    std::vector<tessar::application::hud::TextLabel> lines;
    tessar::qtapplication::hud::TextColumn column;
};
