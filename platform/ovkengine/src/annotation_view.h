#pragma once
// The annotation tools over the local user's shared screen. A real engine shows its annotation
// toolbar (the pictures of the Harnel library) and draws the user's strokes on a layer over the
// shared screen; the stand-in does the same with two windows of its own: the toolbar, placed
// where the client asks, and the overlay over the shared screen that takes the strokes. The
// screen stays live under the overlay, with or without a compositing window manager (see
// annotation_view.cpp). GUI thread only.
#include <QRect>

namespace vexo {
namespace ovk {
namespace sim {

// Opens the toolbar and the overlay over screenRect (screen coordinates); nothing without a
// widget application on this thread. Opening again replaces them.
void showAnnotationTools(const QRect& screenRect, int toolbarX, int toolbarY);
// Moves the toolbar, when it is open.
void moveAnnotationToolbar(int x, int y);
// Closes both windows; nothing when they are closed. From another thread they are closed on the
// widget thread once its event loop runs.
void hideAnnotationTools();

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
