#pragma once

#include <QObject>

class QGraphicsProxyWidget;

namespace tessar {
namespace qtapplication {
namespace hud {

// Holds the proxy through which a Qt widget lives in the graphics scene.
class GuiElement : public QObject {
public:
    explicit GuiElement(Qt::WindowFlags flags);
    ~GuiElement() override;

    QGraphicsProxyWidget* getProxy();

private:
    QGraphicsProxyWidget* proxy; // the scene that holds it deletes it
};

} // namespace hud
} // namespace qtapplication
} // namespace tessar
