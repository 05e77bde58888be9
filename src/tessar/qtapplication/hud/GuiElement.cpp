/*
 * Wraps a QGraphicsProxyWidget made with the given window flags; neither the proxy nor this object
 * has a Qt parent.
 */
#include <tessar/qtapplication/hud/GuiElement.h>

#include <QGraphicsProxyWidget>

namespace tessar {
namespace qtapplication {
namespace hud {

GuiElement::GuiElement(Qt::WindowFlags flags)
    : QObject(nullptr), proxy(new QGraphicsProxyWidget(nullptr, flags))
{
}

GuiElement::~GuiElement() = default;

QGraphicsProxyWidget* GuiElement::getProxy()
{
    return proxy;
}

} // namespace hud
} // namespace qtapplication
} // namespace tessar
