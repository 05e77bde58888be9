#pragma once

class QGraphicsScene;
class QMouseEvent;
class QWheelEvent;

namespace tessar {
namespace application {

// Receives the pointer events of the 3-D view; the default bodies ignore them.
class InputHandler {
public:
    virtual ~InputHandler();
    virtual void mouseMoveEvent(QMouseEvent* event, QGraphicsScene* scene);
    virtual void mousePressEvent(QMouseEvent* event, QGraphicsScene* scene);
    virtual void mouseReleaseEvent(QMouseEvent* event, QGraphicsScene* scene);
    virtual void wheelEvent(QWheelEvent* event, QGraphicsScene* scene);
};

} // namespace application
} // namespace tessar
