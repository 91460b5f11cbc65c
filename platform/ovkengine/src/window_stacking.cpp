// The program's windows held above the annotation overlay. Qt writes a window's WM_TRANSIENT_FOR
// only when it maps the window (and only for dialogs and tool windows), so the relation of a
// window already on the screen is written here through a connection of our own, and that of a
// window shown later right after Qt mapped it.

#include "window_stacking.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace vexo {
namespace ovk {
namespace sim {

namespace {

// The stand-in's own X connection, opened at the first use and kept for the process; null when
// the program does not run on X11.
xcb_connection_t* x11() {
  static xcb_connection_t* connection = nullptr;
  static bool tried = false;
  if (tried) return connection;
  tried = true;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  connection = c;
  return connection;
}

// The window `window` is transient for; 0 for none or without X11.
uint32_t transientFor(uint32_t window) {
  xcb_connection_t* c = x11();
  if (!c || !window) return 0;
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
  uint32_t to = 0;
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
    to = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
  std::free(reply);
  return to;
}

// Makes window transient for `to` (0 removes the relation) and waits until the server has it.
void setTransientFor(uint32_t window, uint32_t to) {
  xcb_connection_t* c = x11();
  if (!c || !window) return;
  if (to)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &to);
  else
    xcb_delete_property(c, window, XCB_ATOM_WM_TRANSIENT_FOR);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// A window of the program that belongs above the base: shown, a top-level of its own and not a
// menu or tip (those lie above everything anyway), and not already transient for a window on the
// screen (it then stays above that one).
bool belongsAbove(const QWidget* w, const QWidget* base) {
  if (!w || w == base || !w->isWindow() || !w->isVisible() || !w->windowHandle()) return false;
  const Qt::WindowType type = w->windowType();
  if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) return false;
  const QWindow* parent = w->windowHandle()->transientParent();
  return !parent || !parent->isVisible() || parent == base->windowHandle();
}

}  // namespace

KeepAbove::KeepAbove(QWidget* base) : base_(base) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (belongsAbove(w, base)) hold(w);
  qApp->installEventFilter(this);
}

KeepAbove::~KeepAbove() {
  release();
}

void KeepAbove::raiseHeld() {
  for (const Held& h : held_)
    if (h.widget && h.widget->isVisible()) h.widget->raise();
}

bool KeepAbove::holds(const QWidget* w) const {
  return std::any_of(held_.begin(), held_.end(), [w](const Held& h) { return h.widget == w; });
}

bool KeepAbove::eventFilter(QObject* watched, QEvent* event) {
  // A held window that hides (also on its way to destruction, while its native window still
  // exists) gets its former relation back now and is held no more: nothing here touches it once it
  // is gone. Shown again, it is held again.
  if (event->type() == QEvent::Hide && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    const auto it = std::find_if(held_.begin(), held_.end(), [w](const Held& h) { return h.widget == w; });
    if (it != held_.end()) {
      restore(*it);
      held_.erase(it);
    }
    return false;
  }
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    // Qt maps the window after this event and writes its own relation then: ours follows.
    QPointer<QWidget> w(static_cast<QWidget*>(watched));
    if (w->isWindow() && w != base_)
      QTimer::singleShot(0, this, [this, w] {
        if (base_ && belongsAbove(w, base_) && !holds(w)) hold(w);
      });
  }
  return false;
}

void KeepAbove::hold(QWidget* w) {
  if (!base_ || !base_->windowHandle()) return;
  const uint32_t window = uint32_t(w->winId());
  held_.push_back(Held{w, w->windowHandle()->transientParent(), transientFor(window)});
  w->windowHandle()->setTransientParent(base_->windowHandle());
  setTransientFor(window, uint32_t(base_->winId()));
}

void KeepAbove::restore(const Held& h) {
  QWindow* window = h.widget ? h.widget->windowHandle() : nullptr;
  if (!window) return;
  window->setTransientParent(h.formerParent);
  // The X window as it is, never a new one made for a widget whose window is gone.
  setTransientFor(uint32_t(h.widget->internalWinId()), h.formerTransient);
}

void KeepAbove::release() {
  if (qApp) qApp->removeEventFilter(this);
  for (const Held& h : held_) restore(h);
  held_.clear();
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
