#pragma once

#include <QGraphicsView>

namespace tessar {
namespace qtapplication {

class QtApplicationController;

// The view that shows the 3-D frame: Qt's graphics view handles each event
// first (so embedded widgets get theirs), then the controller passes it on.
class QtApplicationQGraphicsView : public QGraphicsView {
public:
    explicit QtApplicationQGraphicsView(QtApplicationController* controller);
    ~QtApplicationQGraphicsView() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QtApplicationController* controller;
};

} // namespace qtapplication
} // namespace tessar
