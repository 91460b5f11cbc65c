// The strokes of the stand-in's drawing surfaces and the row of tool buttons that drives them.
// A stroke is a painter path in the surface's coordinates: the free tools extend it with every
// move, the shape tools rebuild it from the press point to the pointer.

#include "stroke_canvas.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QLibrary>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace vexo {
namespace ovk {
namespace sim {

namespace {

constexpr int kPenWidth = 4;
const QColor kPenColour(230, 30, 40);
constexpr int kButtonSide = 36;

// The tools in the row's order; the drawing tools are checkable.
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

}  // namespace

StrokeCanvas::StrokeCanvas(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  setCursor(Qt::CrossCursor);
}

void StrokeCanvas::undo() {
  if (!strokes_.empty()) strokes_.pop_back();
  update();
}

void StrokeCanvas::clear() {
  strokes_.clear();
  update();
}

void StrokeCanvas::paintStrokes(QPainter& p) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kPenColour, kPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  for (const QPainterPath& s : strokes_) p.drawPath(s);
  p.restore();
}

void StrokeCanvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  start_ = e->pos();
  strokes_.emplace_back(e->pos());
  drawing_ = true;
}

void StrokeCanvas::mouseMoveEvent(QMouseEvent* e) {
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

void StrokeCanvas::mouseReleaseEvent(QMouseEvent* e) {
  mouseMoveEvent(e);
  drawing_ = false;
}

void addStrokeTools(QBoxLayout* row, QWidget* owner, StrokeCanvas* target, const QString& namePrefix) {
  loadPictures();
  QPointer<StrokeCanvas> canvas(target);
  auto* group = new QButtonGroup(owner);
  for (const Tool& t : kTools) {
    const QString name = QString::fromLatin1(t.name);
    auto* b = new QToolButton(owner);
    b->setObjectName(namePrefix + name);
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
      QObject::connect(b, &QToolButton::clicked, owner, [canvas, name] {
        if (canvas) canvas->setTool(name);
      });
    } else if (name == QLatin1String("undo")) {
      QObject::connect(b, &QToolButton::clicked, owner, [canvas] {
        if (canvas) canvas->undo();
      });
    } else if (name == QLatin1String("clear") || name == QLatin1String("eraser")) {
      QObject::connect(b, &QToolButton::clicked, owner, [canvas] {
        if (canvas) canvas->clear();
      });
    }
  }
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
