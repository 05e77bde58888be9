#pragma once

class QWidget;

namespace tessar {
namespace qtapplication {

// Takes a top-level window back from the window manager before it becomes a
// child of another window: hides it and waits (a bounded time, events going
// on) until the manager has dropped its frame and handed the window back to
// the root. Reparenting while the manager still holds the window races with
// it: the manager later moves the window back to the root, unmapped, and the
// layout shows a black hole. Without a window manager, or off X, it only hides.
void releaseFromWindowManager(QWidget* window);

} // namespace qtapplication
} // namespace tessar
