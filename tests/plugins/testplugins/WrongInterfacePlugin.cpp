// A Qt plug-in that offers some other interface than the widget plug-in's.

#include <QObject>
#include <QtPlugin>

class WrongInterfacePlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.example.NotAWidgetPlugin/1.0")
};

#include "WrongInterfacePlugin.moc"
