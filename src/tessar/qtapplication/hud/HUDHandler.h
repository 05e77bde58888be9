#pragma once

#include <tessar/qtapplication/hud/TextColumn.h>

#include <vector>

class EnumStateLabel;
class QPainter;

namespace osgViewer {
class Viewer;
}

// The HUD: a column of state labels in the top-left corner of the view.
class HUDHandler {
public:
    explicit HUDHandler(osgViewer::Viewer* viewer);
    ~HUDHandler();

    // Appends a row; the label stays its owner's. Null is ignored.
    void addStateLabel(EnumStateLabel* label);
    const std::vector<EnumStateLabel*>& getStateLabels() const;

    // Size of the viewer's first valid graphics context; 0 without one.
    int getWindowWidth() const;
    int getWindowHeight() const;

    bool isEnabled() const;
    void paint(QPainter* painter);
    void setStateLabelPositions();
    void toggleHUD();

private:
    osgViewer::Viewer* viewer;
    std::vector<EnumStateLabel*> labels;
    bool enabled;
    tessar::qtapplication::hud::TextColumn column;
};
