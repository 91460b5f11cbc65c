// The annotation toolbar and overlay: a row of tool buttons with Harnel's pictures (the pen draws
// free strokes, the line straight ones, undo takes the last stroke back, clear takes all) and a
// frameless window over the shared screen that shows the screen as it was when the annotation
// began, with the strokes drawn over it.

#include "annotation_view.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLibrary>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QToolButton>
#include <QWidget>

#include <vector>

namespace vexo {
namespace ovk {
namespace sim {

namespace {

constexpr int kPenWidth = 4;
const QColor kPenColour(230, 30, 40);
constexpr int kButtonSide = 36;

// The tools in the toolbar's order; the drawing tools are checkable.
struct Tool {
  const char* name;
  bool draws;
};
constexpr Tool kTools[] = {{"pen", true},       {"highlighter", true}, {"line", true},  {"arrow", true},
                           {"rectangle", true}, {"ellipse", true},     {"text", false}, {"eraser", false},
                           {"undo", false},     {"clear", false},      {"save", false}};

// Loading the picture library registers its pictures; it stays loaded for the process.
void loadPictures() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  static QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/libharnel.so"));
  library.load();
}

class Overlay : public QWidget {
 public:
  explicit Overlay(const QRect& area)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("annotationOverlay"));
    if (QScreen* screen = QGuiApplication::screenAt(area.center()))
      backdrop_ = screen->grabWindow(0, area.x() - screen->geometry().x(), area.y() - screen->geometry().y(),
                                     area.width(), area.height());
    setGeometry(area);
    setCursor(Qt::CrossCursor);
  }
  void setTool(const QString& tool) { tool_ = tool; }
  void undo() {
    if (!strokes_.empty()) strokes_.pop_back();
    update();
  }
  void clear() {
    strokes_.clear();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!backdrop_.isNull())
      p.drawPixmap(0, 0, backdrop_);
    else
      p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::Antialiasing);
    for (const QPainterPath& s : strokes_) {
      p.setPen(QPen(kPenColour, kPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(s);
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    start_ = e->pos();
    QPainterPath path(e->pos());
    strokes_.push_back(path);
    drawing_ = true;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!drawing_ || strokes_.empty()) return;
    QPainterPath& path = strokes_.back();
    if (tool_ == QLatin1String("line") || tool_ == QLatin1String("arrow")) {
      path = QPainterPath(start_);
      path.lineTo(e->pos());
    } else if (tool_ == QLatin1String("rectangle")) {
      path = QPainterPath();
      path.addRect(QRect(start_, e->pos()).normalized());
    } else if (tool_ == QLatin1String("ellipse")) {
      path = QPainterPath();
      path.addEllipse(QRect(start_, e->pos()).normalized());
    } else {
      path.lineTo(e->pos());
    }
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    mouseMoveEvent(e);
    drawing_ = false;
  }

 private:
  QPixmap backdrop_;
  std::vector<QPainterPath> strokes_;
  QString tool_ = QStringLiteral("pen");
  QPoint start_;
  bool drawing_ = false;
};

class Toolbar : public QWidget {
 public:
  explicit Toolbar(Overlay* overlay)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
        overlay_(overlay) {
    setObjectName(QStringLiteral("annotationToolbar"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x2b, 0x2e, 0x36));
    setPalette(pal);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(2);
    auto* group = new QButtonGroup(this);
    for (const Tool& t : kTools) {
      const QString name = QString::fromLatin1(t.name);
      auto* b = new QToolButton(this);
      b->setObjectName(QStringLiteral("anno_") + name);
      QIcon icon(QStringLiteral(":/harnel/anno_%1_normal.png").arg(name));
      icon.addFile(QStringLiteral(":/harnel/anno_%1_checked.png").arg(name), QSize(), QIcon::Normal, QIcon::On);
      icon.addFile(QStringLiteral(":/harnel/anno_%1_hover.png").arg(name), QSize(), QIcon::Active, QIcon::Off);
      b->setIcon(icon);
      b->setIconSize(QSize(kButtonSide - 8, kButtonSide - 8));
      b->setFixedSize(kButtonSide, kButtonSide);
      b->setAutoRaise(true);
      row->addWidget(b);
      if (t.draws) {
        b->setCheckable(true);
        group->addButton(b);
        if (name == QLatin1String("pen")) b->setChecked(true);
        connect(b, &QToolButton::clicked, this, [this, name] {
          if (overlay_) overlay_->setTool(name);
        });
      } else if (name == QLatin1String("undo")) {
        connect(b, &QToolButton::clicked, this, [this] {
          if (overlay_) overlay_->undo();
        });
      } else if (name == QLatin1String("clear") || name == QLatin1String("eraser")) {
        connect(b, &QToolButton::clicked, this, [this] {
          if (overlay_) overlay_->clear();
        });
      }
    }
    adjustSize();
  }

 private:
  QPointer<Overlay> overlay_;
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
  loadPictures();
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
