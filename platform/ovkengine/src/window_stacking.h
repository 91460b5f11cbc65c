#pragma once
// Keeps the program's own windows above one full-screen window of the stand-in (the annotation
// overlay) whatever the window manager does with it. A window manager raises a window the user
// clicks, and one that fills a screen without a frame may even go to its full-screen layer, above
// every window kept on top; the only relation every window manager keeps is that a transient
// window stays above the window it is transient for. So while the base window lives, each
// top-level window of the program that has no transient parent of its own (the client's screen
// toolbar, its float window, its tips, the annotation toolbar) is made transient for it, also
// those shown later; when it goes they get their former relation back. On X11 the relation is
// written at once (WM_TRANSIENT_FOR), for windows already on the screen too. GUI thread only.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <vector>

namespace vexo {
namespace ovk {
namespace sim {

class KeepAbove : public QObject {
 public:
  // Starts holding the program's windows above base (which must be shown).
  explicit KeepAbove(QWidget* base);
  // Gives every held window its former relation back.
  ~KeepAbove() override;
  KeepAbove(const KeepAbove&) = delete;
  KeepAbove& operator=(const KeepAbove&) = delete;

  // Raises the held windows: for a window manager that raised base over them all the same.
  void raiseHeld();
  // Whether w is held above base.
  bool holds(const QWidget* w) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Held;
  void hold(QWidget* w);
  // Gives one held window its former relation back.
  void restore(const Held& h);
  void release();

  struct Held {
    QPointer<QWidget> widget;
    QPointer<QWindow> formerParent;  // Qt's transient parent before
    uint32_t formerTransient = 0;    // the X11 window it was transient for, 0 for none
  };
  QPointer<QWidget> base_;
  std::vector<Held> held_;
};

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
