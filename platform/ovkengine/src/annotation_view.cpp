// The annotation toolbar and overlay: a row of tool buttons with Harnel's pictures (the drawing
// tools, text, eraser, undo and clear of stroke_canvas.h; an annotation is not saved, so save is
// not offered) and a frameless window over the shared screen that shows the screen as it was when
// the annotation began, with the marks drawn over it.

#include "annotation_view.h"

#include "stroke_canvas.h"
#include "window_stacking.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QThread>

#include <memory>

namespace vexo {
namespace ovk {
namespace sim {

namespace {

class Overlay : public StrokeCanvas {
 public:
  // The overlay takes the keyboard (Esc ends the annotation in the client), so the window manager
  // may treat it as a full-screen window; the program's windows are held above it.
  explicit Overlay(const QRect& area)
      : StrokeCanvas(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("annotationOverlay"));
    setWindowTitle(QString::fromUtf8("标注"));  // what window lists show
    if (QScreen* screen = QGuiApplication::screenAt(area.center()))
      backdrop_ = screen->grabWindow(0, area.x() - screen->geometry().x(), area.y() - screen->geometry().y(),
                                     area.width(), area.height());
    setGeometry(area);
  }

  // Holds the program's windows above the overlay from now on; the overlay is shown.
  void holdWindowsAbove() { above_ = std::make_unique<KeepAbove>(this); }
  void releaseWindows() { above_.reset(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!backdrop_.isNull())
      p.drawPixmap(0, 0, backdrop_);
    else
      p.fillRect(rect(), Qt::white);
    paintStrokes(p);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // The window manager raised the overlay for this click; a window manager that keeps no
    // transient window above its parent is answered by raising them again.
    if (above_) above_->raiseHeld();
    StrokeCanvas::mousePressEvent(e);
  }

 private:
  QPixmap backdrop_;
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
  g_overlay->activateWindow();
}

void moveAnnotationToolbar(int x, int y) {
  if (g_toolbar) g_toolbar->move(x, y);
}

void hideAnnotationTools() {
  // A room left from another thread: its windows are the widget thread's to close.
  if (!onWidgetThread()) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
      QMetaObject::invokeMethod(app, [] { hideAnnotationTools(); }, Qt::QueuedConnection);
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
