#pragma once

#include <tessar/widget/WidgetPlugin.h>

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QWidget>

// A GUI plug-in for the tests. The build gives it its name (TEST_PLUGIN_NAME);
// its widget's "initializeCount" property tells how often initialize() ran.
class TestPlugin : public QObject, public tessar::widget::plugin::WidgetPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TessarWidgetPlugin_iid)
    Q_INTERFACES(tessar::widget::plugin::WidgetPlugin)

public:
    TestPlugin();
    ~TestPlugin() override;

    QWidget* getWidget() override;
    void initialize() override;
    QString getName() override;
    QIcon& getIcon() override;

private:
    QPointer<QWidget> widget; // ours until a dock takes it
    QIcon icon;
    int initializeCount = 0;
};
