/*
 * A widget plug-in for the tests with a 16×16 dark cyan icon and a QLabel widget created on first
 * request. Each initialize() call increments a counter and stores it on the widget.
 */
#include "TestPlugin.h"

#include <QLabel>
#include <QPixmap>

TestPlugin::TestPlugin()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkCyan);
    icon = QIcon(pixmap);
}

TestPlugin::~TestPlugin()
{
    // Deletes the label only while no dock has reparented it. A dock that took it deletes it along
    // with itself.
    if (widget && !widget->parent()) {
        delete widget.data();
    }
}

QWidget* TestPlugin::getWidget()
{
    if (!widget) {
        widget = new QLabel(getName());
        widget->setObjectName(getName() + "Widget");
        widget->setProperty("initializeCount", initializeCount);
    }
    return widget;
}

void TestPlugin::initialize()
{
    ++initializeCount;
    getWidget()->setProperty("initializeCount", initializeCount);
}

QString TestPlugin::getName()
{
    return QStringLiteral(TEST_PLUGIN_NAME);
}

QIcon& TestPlugin::getIcon()
{
    return icon;
}
