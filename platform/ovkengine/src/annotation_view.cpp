// The annotation toolbar and overlay: a row of tool buttons with Harnel's pictures (the drawing
// tools, text, eraser, undo and clear of stroke_canvas.h; an annotation is not saved, so save is
// not offered) and a frameless window over the shared screen that shows the marks while the screen
// under it stays live.
//
// Where a compositing manager runs the overlay is a translucent window. Without one nothing can
// show through a window, so the overlay's window is shaped to its marks (the X Shape extension,
// through QWidget::setMask): the rest of the screen is the other windows themselves, as they
// change. A shaped window takes the pointer only over its shape, so while it is open it holds the
// pointer on the program's own X connection with owner events: presses on the program's windows
// (all held above the overlay) go to them as before, presses anywhere else come to the overlay and
// draw there.

#include "annotation_view.h"
#include "os/QueuedHandoff.h"

#include "stroke_canvas.h"
#include "window_stacking.h"

#include <QApplication>
#include <QBitmap>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QtX11Extras/QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace vexo {
namespace ovk {
namespace sim {

namespace {

// Holds the pointer for window on the program's own X connection: with owner events, so that the
// program's other windows keep their own. False without X11 or when the server refuses.
bool holdPointer(QWidget* window) {
  if (!QX11Info::isPlatformX11() || !window->internalWinId()) return false;
  xcb_connection_t* c = QX11Info::connection();
  const uint16_t events = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
  auto* reply = xcb_grab_pointer_reply(c,
                                       xcb_grab_pointer(c, 1, xcb_window_t(window->internalWinId()), events,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                                        XCB_CURRENT_TIME),
                                       nullptr);
  const bool held = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(reply);
  return held;
}

void letPointerGo() {
  if (!QX11Info::isPlatformX11()) return;
  xcb_ungrab_pointer(QX11Info::connection(), XCB_CURRENT_TIME);
  xcb_flush(QX11Info::connection());
}

// The pixels where marks are drawn (any coverage at all), as a region of a widget of that size.
QRegion inkRegion(const QImage& ink) {
  QImage bits(ink.size(), QImage::Format_MonoLSB);
  bits.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  bits.fill(0);
  bool any = false;
  for (int y = 0; y < ink.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(ink.constScanLine(y));
    uchar* out = bits.scanLine(y);
    for (int x = 0; x < ink.width(); ++x)
      if (qAlpha(row[x])) {
        out[x >> 3] |= uchar(1u << (x & 7));
        any = true;
      }
  }
  return any ? QRegion(QBitmap::fromImage(bits)) : QRegion();
}

class Overlay : public StrokeCanvas {
 public:
  // The overlay takes the keyboard (Esc ends the annotation in the client), so the window manager
  // may treat it as a full-screen window; the program's windows are held above it.
  explicit Overlay(const QRect& area)
      : StrokeCanvas(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint),
        translucent_(QX11Info::isPlatformX11() && QX11Info::isCompositingManagerRunning()) {
    setObjectName(QStringLiteral("annotationOverlay"));
    setWindowTitle(QString::fromUtf8("标注"));  // what window lists show
    if (translucent_)
      setAttribute(Qt::WA_TranslucentBackground);
    else
      setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(area);
    reshape_.setSingleShot(true);
    reshape_.setInterval(10);
    QObject::connect(&reshape_, &QTimer::timeout, this, [this] { fitShape(); });
    // The server lets a window hold the pointer once it is on the screen, which the window
    // manager decides: tried often until it holds. A menu of the program takes the pointer while
    // it is open and lets it go when it closes: the overlay takes it back then.
    holdAgain_.setInterval(20);
    QObject::connect(&holdAgain_, &QTimer::timeout, this, [this] { takePointer(); });
    if (!translucent_) fitShape();
  }
  ~Overlay() override {
    if (pointerHeld_) letPointerGo();
  }

  // Holds the program's windows above the overlay from now on; the overlay is shown.
  void holdWindowsAbove() { above_ = std::make_unique<KeepAbove>(this); }
  void releaseWindows() {
    above_.reset();
    holdAgain_.stop();
    if (pointerHeld_) letPointerGo();
    pointerHeld_ = false;
  }
  // Where the annotation toolbar lies, in global coordinates: a shape without marks keeps one
  // pixel under it (an empty mask would mean no shape at all).
  void setToolbarAt(const QRect& global) {
    const QPoint inside = mapFromGlobal(global.center());
    anchor_ = rect().contains(inside) ? inside : QPoint(0, 0);
    if (!translucent_) reshape_.start();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    if (translucent_) {
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.fillRect(e->rect(), Qt::transparent);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
      // Only the shape shows: a light ground under the edges of the marks there.
      p.fillRect(e->rect(), Qt::white);
      reshape_.start();
    }
    paintStrokes(p);
  }
  void showEvent(QShowEvent* e) override {
    StrokeCanvas::showEvent(e);
    if (!translucent_) {
      QTimer::singleShot(0, this, [this] { takePointer(); });
      holdAgain_.start();
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    // The window manager raised the overlay for this click; a window manager that keeps no
    // transient window above its parent is answered by raising them again.
    if (above_) above_->raiseHeld();
    StrokeCanvas::mousePressEvent(e);
  }
  // A child of the overlay shows only inside its shape: the shape takes the text field in as it
  // opens, before the first key, and lets its place go when it closes. A paint would not do it:
  // nothing repaints an overlay for a field that opens outside its shape, and the text typed
  // stayed unseen until Enter made it a mark.
  void textFieldChanged() override {
    if (!translucent_) fitShape();
  }

 private:
  void takePointer() {
    if (translucent_ || !isVisible() || !above_) return;
    // Not while a menu holds it or a button is down (a press on another window goes on there).
    if (QApplication::activePopupWidget() || QApplication::mouseButtons() != Qt::NoButton) return;
    if (holdPointer(this) && !pointerHeld_) {
      pointerHeld_ = true;
      holdAgain_.setInterval(250);
    }
  }
  void fitShape() {
    QImage ink(size(), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    {
      QPainter p(&ink);
      paintStrokes(p);
    }
    QRegion shape = inkRegion(ink);
    // A text being typed shows with its field.
    for (QLineEdit* field : findChildren<QLineEdit*>())
      if (field->isVisible()) shape += field->geometry();
    if (shape.isEmpty()) shape = QRegion(anchor_.x(), anchor_.y(), 1, 1);
    if (shape != shape_) {
      // Qt paints a shaped window only inside its shape and does not repaint what a larger one
      // uncovers: the marks just drawn there are painted now.
      const QRegion uncovered = shape - shape_;
      shape_ = shape;
      setMask(shape_);
      // Qt leaves the shape request in the connection's buffer until something else sends it.
      if (QX11Info::isPlatformX11()) xcb_flush(QX11Info::connection());
      if (!uncovered.isEmpty()) update(uncovered);
    }
  }

  const bool translucent_;
  QTimer reshape_;
  QTimer holdAgain_;
  QRegion shape_;
  QPoint anchor_;
  bool pointerHeld_ = false;
  std::unique_ptr<KeepAbove> above_;
};

class Toolbar : public QWidget {
 public:
  // A window of its own, transient for the overlay (its parent), so that it stays above it.
  explicit Toolbar(Overlay* overlay)
      : QWidget(overlay, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("annotationToolbar"));
    setWindowTitle(QString::fromUtf8("标注工具"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x2b, 0x2e, 0x36));
    setPalette(pal);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(2);
    addStrokeTools(row, this, overlay, QStringLiteral("anno_"));
    adjustSize();
  }
};

QPointer<Overlay> g_overlay;
QPointer<Toolbar> g_toolbar;

bool onWidgetThread() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

void showAnnotationTools(const QRect& screenRect, int toolbarX, int toolbarY) {
  if (!onWidgetThread() || screenRect.isEmpty()) return;
  hideAnnotationTools();
  g_overlay = new Overlay(screenRect);
  g_overlay->show();
  g_overlay->holdWindowsAbove();
  g_toolbar = new Toolbar(g_overlay);
  g_toolbar->move(toolbarX, toolbarY);
  g_toolbar->show();
  g_overlay->setToolbarAt(g_toolbar->frameGeometry());
  g_overlay->activateWindow();
}

void moveAnnotationToolbar(int x, int y) {
  if (!g_toolbar) return;
  g_toolbar->move(x, y);
  if (g_overlay) g_overlay->setToolbarAt(g_toolbar->frameGeometry());
}

void hideAnnotationTools() {
  // A room left from another thread: its windows are the widget thread's to close.
  if (!onWidgetThread()) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
      QMetaObject::invokeMethod(app, os::handedOff([] { hideAnnotationTools(); }), Qt::QueuedConnection);
    return;
  }
  if (g_overlay) g_overlay->releaseWindows();
  for (QWidget* w : {static_cast<QWidget*>(g_toolbar.data()), static_cast<QWidget*>(g_overlay.data())}) {
    if (!w) continue;
    w->hide();
    w->deleteLater();
  }
  g_toolbar.clear();
  g_overlay.clear();
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
