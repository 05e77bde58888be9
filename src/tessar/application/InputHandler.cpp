/*
 * Defines InputHandler's virtual destructor and its empty pointer and wheel handlers, so a
 * subclass overrides only the events it needs.
 */
#include <tessar/application/InputHandler.h>

namespace tessar {
namespace application {

InputHandler::~InputHandler() = default;

void InputHandler::mouseMoveEvent(QMouseEvent*, QGraphicsScene*)
{
}

void InputHandler::mousePressEvent(QMouseEvent*, QGraphicsScene*)
{
}

void InputHandler::mouseReleaseEvent(QMouseEvent*, QGraphicsScene*)
{
}

void InputHandler::wheelEvent(QWheelEvent*, QGraphicsScene*)
{
}

} // namespace application
} // namespace tessar
