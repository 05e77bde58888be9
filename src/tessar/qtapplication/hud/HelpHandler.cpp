/*
 * Builds a fixed list of key-binding lines at construction. Switching help on places the lines in
 * a column against the viewer's current width, and painting hands the lines to a TextColumn. The
 * lines are placed only when help is switched on, so a resized window keeps the old column until
 * the next toggle.
 */
#include <tessar/qtapplication/hud/HelpHandler.h>

#include <tessar/qtapplication/hud/WindowSize.h>


using tessar::application::hud::TextLabel;
using tessar::qtapplication::hud::firstContextTraits;

HelpHandler::HelpHandler(osgViewer::Viewer* viewer)
    : viewer(viewer), enabled(false)
{
    // Key names are padded to an eight-character column.
    addLine("ESC     Quit");
    addLine("h       Toggle Help Menu");
    addLine("u       Toggle HUD");
    addLine("f       Toggle Fullscreen");
    addLine("b       Toggle Statistics");
    addLine("j       Configure Joysticks");
    // An empty line keeps its row and leaves a gap between groups.
    addLine("");
    addLine("n       Toggle Wireframe Mode");
    addLine("t       Toggle Translate Edit Mode");
    addLine("r       Enable Rotate Edit Mode");
    addLine("k       Toggle Qt Widgets");
    addLine("");
    addLine("w       Move Forward");
    addLine("a       Move Left");
    addLine("s       Move Backwards");
    addLine("d       Move Right");
    addLine("q       Move Upwards");
    addLine("z       Move Downwards");
    addLine("Shift   Speed Boost");
    addLine("Alt     Tether Mode");
    addLine("");
    addLine("Up      Increase LOD Scale");
    addLine("Down    Decrease LOD Scale");
    addLine("");
    addLine("ScrlUp  Move Camera In");
    addLine("ScrlDn  Move Camera Out");
    addLine("");
    addLine("Home    Toggle Cab Mode");
    addLine(".       Zoom Camera In");
    addLine(",       Zoom Camera Out");
    addLine("F7      Reload Logger Properties");
}

bool HelpHandler::isEnabled() const
{
    return enabled;
}

void HelpHandler::paint(QPainter* painter)
{
    column.paint(painter, lines); // white text; empty lines only take their row
}

void HelpHandler::setLabelPositions()
{
    const osg::GraphicsContext::Traits* traits = firstContextTraits(viewer);
    if (!traits) {
        return; // nothing to place against yet
    }
    const int width = tessar::qtapplication::hud::toLogical(traits->width);
    // In a window 1280 wide the column starts at 1040. At 300 or less it starts at a fixed 120.
    const int x = width > 300 ? width - 240 : 120;
    int row = 0;
    for (TextLabel& line : lines) {
        line.x = x;
        // Baselines 15 pixels apart from 19, the same spacing as the HUD rows.
        line.y = 19 + 15 * row;
        ++row;
    }
}

void HelpHandler::toggleHelp()
{
    enabled = !enabled;
    if (enabled) {
        setLabelPositions();
    }
}

const std::vector<TextLabel>& HelpHandler::getLines() const
{
    return lines;
}

void HelpHandler::addLine(const QString& text)
{
    // Lines start at (0, 0) and get their real place from setLabelPositions.
    lines.emplace_back(0, 0, text);
}
