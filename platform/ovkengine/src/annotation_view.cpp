// The annotation toolbar and overlay: a row of tool buttons with Harnel's pictures (the pen draws
// free strokes, the line straight ones, undo takes the last stroke back, clear takes all) and a
// frameless window over the shared screen that shows the screen as it was when the annotation
// began, with the strokes drawn over it.

#include "annotation_view.h"

#include "stroke_canvas.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QThread>

namespace vexo {
namespace ovk {
namespace sim {

namespace {

class Overlay : public StrokeCanvas {
 public:
  explicit Overlay(const QRect& area)
      : StrokeCanvas(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("annotationOverlay"));
    if (QScreen* screen = QGuiApplication::screenAt(area.center()))
      backdrop_ = screen->grabWindow(0, area.x() - screen->geometry().x(), area.y() - screen->geometry().y(),
                                     area.width(), area.height());
    setGeometry(area);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!backdrop_.isNull())
      p.drawPixmap(0, 0, backdrop_);
    else
      p.fillRect(rect(), Qt::white);
    paintStrokes(p);
  }

 private:
  QPixmap backdrop_;
};

class Toolbar : public QWidget {
 public:
  explicit Toolbar(Overlay* overlay)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("annotationToolbar"));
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
  g_toolbar = new Toolbar(g_overlay);
  g_toolbar->move(toolbarX, toolbarY);
  // The overlay lies under the program's other windows kept on top (the client's screen toolbar
  // among them), which stay usable; the annotation toolbar is above all.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != g_overlay && w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint)) w->raise();
  g_toolbar->show();
  g_toolbar->raise();
}

void moveAnnotationToolbar(int x, int y) {
  if (g_toolbar) g_toolbar->move(x, y);
}

void hideAnnotationTools() {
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
