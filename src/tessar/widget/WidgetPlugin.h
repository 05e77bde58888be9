#pragma once

#include <QIcon>
#include <QString>
#include <QtPlugin>

class QWidget;

namespace tessar {
namespace widget {
namespace plugin {

// A GUI plug-in: a widget the shell shows in a dock, with the name and icon of
// the action that opens it. Implemented by Qt plug-in libraries.
class WidgetPlugin {
public:
    virtual ~WidgetPlugin() = default;

    // The plug-in's widget; never null, owned by the plug-in until a dock takes it.
    virtual QWidget* getWidget() = 0;
    // Called before the shell creates an action for the plug-in.
    virtual void initialize() = 0;
    virtual QString getName() = 0;
    virtual QIcon& getIcon() = 0;
};

} // namespace plugin
} // namespace widget
} // namespace tessar

#define TessarWidgetPlugin_iid "org.tessar.widget.WidgetPlugin/1.0"
Q_DECLARE_INTERFACE(tessar::widget::plugin::WidgetPlugin, TessarWidgetPlugin_iid)
