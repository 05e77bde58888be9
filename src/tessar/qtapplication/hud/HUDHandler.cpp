/*
 * Keeps borrowed state-label pointers as HUD rows. Toggling the HUD on lays the rows out down the
 * left edge, and painting passes each row's text label to a TextColumn. The window size comes from
 * the viewer's first context traits, or 0 when there are none.
 */
#include <tessar/qtapplication/hud/HUDHandler.h>

#include <tessar/application/EnumStateLabel.h>
#include <tessar/qtapplication/hud/WindowSize.h>


using tessar::qtapplication::hud::firstContextTraits;

HUDHandler::HUDHandler(osgViewer::Viewer* viewer)
    : viewer(viewer), enabled(false)
{
}

HUDHandler::~HUDHandler() = default;

void HUDHandler::addStateLabel(EnumStateLabel* label)
{
    if (label) {
        labels.push_back(label);
    }
}

const std::vector<EnumStateLabel*>& HUDHandler::getStateLabels() const
{
    return labels;
}

int HUDHandler::getWindowWidth() const
{
    const osg::GraphicsContext::Traits* traits = firstContextTraits(viewer);
    return traits ? tessar::qtapplication::hud::toLogical(traits->width) : 0;
}

int HUDHandler::getWindowHeight() const
{
    const osg::GraphicsContext::Traits* traits = firstContextTraits(viewer);
    return traits ? tessar::qtapplication::hud::toLogical(traits->height) : 0;
}

bool HUDHandler::isEnabled() const
{
    return enabled;
}

void HUDHandler::paint(QPainter* painter)
{
    // White text at each row's position, whatever the label's own colour.
    std::vector<tessar::application::hud::TextLabel> rows;
    // One copy is made per label for each paint; TextColumn redraws only when these copies differ
    // from the last ones.
    rows.reserve(labels.size());
    for (EnumStateLabel* label : labels) {
        rows.push_back(label->getTextLabel());
    }
    column.paint(painter, rows);
}

void HUDHandler::setStateLabelPositions()
{
    int row = 0;
    for (EnumStateLabel* label : labels) {
        tessar::application::hud::TextLabel& text = label->getTextLabel();
        // Baselines at 19, 34, 49 and so on, 15 pixels apart, starting 10 pixels in from the left
        // edge.
        text.x = 10;
        text.y = 19 + 15 * row;
        ++row;
    }
}

void HUDHandler::toggleHUD()
{
    enabled = !enabled;
    // Positions are set only when the HUD is switched on, so labels added while it is shown keep
    // their old place until the next toggle.
    if (enabled) {
        setStateLabelPositions();
    }
}
