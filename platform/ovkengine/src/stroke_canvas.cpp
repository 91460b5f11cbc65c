// The marks of the stand-in's drawing surfaces and the row of tool buttons that drives them.
// A stroke is a painter path in the surface's coordinates: the free tools extend it with every
// move, the shape tools rebuild it from the press point to the pointer. Every change is one step
// that undo takes back: a mark added, or the marks an erasure (or clear) took, with their places.

#include "stroke_canvas.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QLibrary>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QToolButton>
#include <QtMath>

#include <algorithm>

namespace vexo {
namespace ovk {
namespace sim {

namespace {

constexpr int kPenWidth = 4;
const QColor kPenColour(230, 30, 40);
// The highlighter marks wide and lets what lies under it show through.
constexpr int kHighlighterWidth = 18;
const QColor kHighlighterColour(255, 214, 0, 110);
constexpr double kArrowHeadLength = 18;
constexpr double kArrowHeadAngle = M_PI / 7;  // between the shaft and each side of the head
// The eraser takes a mark whose ink comes this near the pointer.
constexpr int kEraserReach = 10;
constexpr int kTextPixelSize = 20;
constexpr int kTextFieldWidth = 260;
constexpr int kButtonSide = 36;

// The tools in the row's order; the drawing tools (text and eraser included) are checkable, the
// others act at once.
struct Tool {
  const char* name;
  bool checkable;
};
constexpr Tool kTools[] = {{"pen", true},       {"highlighter", true}, {"line", true},  {"arrow", true},
                           {"rectangle", true}, {"ellipse", true},     {"text", true},  {"eraser", true},
                           {"undo", false},     {"clear", false},      {"save", false}};

bool is(const QString& tool, const char* name) { return tool == QLatin1String(name); }

// Loading the picture library registers its pictures; it stays loaded for the process.
void loadPictures() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  static QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/libharnel.so"));
  library.load();
}

QFont textFont(const QFont& base) {
  QFont f = base;
  f.setPixelSize(kTextPixelSize);
  return f;
}

QPen penFor(const QString& tool) {
  if (is(tool, "highlighter")) return QPen(kHighlighterColour, kHighlighterWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
  return QPen(kPenColour, kPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The filled head of an arrow from `from` to `to`.
QPolygonF arrowHead(const QPointF& from, const QPointF& to) {
  const double angle = std::atan2(to.y() - from.y(), to.x() - from.x());
  auto side = [&](double turn) {
    return to - QPointF(std::cos(angle + turn), std::sin(angle + turn)) * kArrowHeadLength;
  };
  return QPolygonF({to, side(kArrowHeadAngle), side(-kArrowHeadAngle)});
}

// The rectangle a text mark covers.
QRect textRect(const StrokeCanvas::Mark& m, const QFont& font) {
  const QFontMetrics metrics(font);
  return QRect(m.from, QSize(metrics.horizontalAdvance(m.text), metrics.height()));
}

}  // namespace

StrokeCanvas::StrokeCanvas(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  setCursor(Qt::CrossCursor);
}

void StrokeCanvas::setTool(const QString& tool) {
  if (is(tool_, "text") && !is(tool, "text")) finishText();
  tool_ = tool;
  setCursor(is(tool, "text") ? Qt::IBeamCursor : Qt::CrossCursor);
}

void StrokeCanvas::undo() {
  finishText();
  if (steps_.empty()) return;
  Step step = std::move(steps_.back());
  steps_.pop_back();
  if (step.erased) {
    // The places are ascending: each mark goes back where it stood.
    for (auto& [place, mark] : step.marks) marks_.insert(marks_.begin() + long(std::min(place, marks_.size())), mark);
  } else if (!marks_.empty()) {
    marks_.pop_back();
  }
  update();
}

void StrokeCanvas::clear() {
  finishText();
  if (marks_.empty()) return;
  Step step;
  step.erased = true;
  for (size_t i = 0; i < marks_.size(); ++i) step.marks.emplace_back(i, marks_[i]);
  steps_.push_back(std::move(step));
  marks_.clear();
  update();
}

void StrokeCanvas::paintStrokes(QPainter& p) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (const Mark& m : marks_) {
    if (is(m.tool, "text")) {
      p.setPen(kPenColour);
      p.setFont(textFont(font()));
      p.drawText(textRect(m, p.font()), Qt::AlignLeft | Qt::AlignVCenter, m.text);
      continue;
    }
    p.setPen(penFor(m.tool));
    p.setBrush(Qt::NoBrush);
    p.drawPath(m.path);
    if (is(m.tool, "arrow") && m.from != m.to) {
      p.setPen(Qt::NoPen);
      p.setBrush(kPenColour);
      p.drawPolygon(arrowHead(m.from, m.to));
    }
  }
  p.restore();
}

void StrokeCanvas::eraseAt(const QPoint& at) {
  if (steps_.empty() || !steps_.back().erased) return;
  Step& step = steps_.back();
  const QRectF reach(at - QPoint(kEraserReach, kEraserReach), QSizeF(2 * kEraserReach, 2 * kEraserReach));
  bool erased = false;
  for (size_t i = marks_.size(); i-- > 0;) {
    const Mark& m = marks_[i];
    bool touched = false;
    if (is(m.tool, "text")) {
      touched = textRect(m, textFont(font())).intersects(reach.toRect());
    } else if (m.path.elementCount() < 2) {
      touched = QLineF(m.from, at).length() <= kEraserReach + penFor(m.tool).widthF();
    } else {
      QPainterPathStroker ink;
      ink.setWidth(penFor(m.tool).widthF());
      QPainterPath shape = ink.createStroke(m.path);
      if (is(m.tool, "arrow")) shape.addPolygon(arrowHead(m.from, m.to));
      touched = shape.intersects(reach);
    }
    if (!touched) continue;
    // Earlier places of this erasure keep their order: the step's list stays ascending by the
    // place each mark had before the erasure began.
    size_t place = i;
    for (const auto& taken : step.marks)
      if (taken.first <= place) ++place;
    auto where = std::lower_bound(step.marks.begin(), step.marks.end(), place,
                                  [](const std::pair<size_t, Mark>& e, size_t p) { return e.first < p; });
    step.marks.insert(where, {place, m});
    marks_.erase(marks_.begin() + long(i));
    erased = true;
  }
  if (erased) update();
}

void StrokeCanvas::startText(const QPoint& at) {
  finishText();
  textAt_ = at;
  auto* field = new QLineEdit(this);
  field->setObjectName(QStringLiteral("strokeTextField"));
  field->setFont(textFont(font()));
  // An application style sheet that sizes every widget's font would win over setFont: the
  // field's own sheet gives the size the mark is drawn at, and no padding that would shift it.
  field->setStyleSheet(QStringLiteral("QLineEdit { color: rgb(230, 30, 40); background: rgba(255, 255, 255, 200); "
                                      "font-size: %1px; padding: 0px; }")
                           .arg(kTextPixelSize));
  field->installEventFilter(this);
  field->setFixedWidth(std::min(kTextFieldWidth, std::max(40, width() - at.x())));
  field->move(at);
  field->show();
  field->setFocus(Qt::MouseFocusReason);
  textField_ = field;
  connect(field, &QLineEdit::editingFinished, this, [this] { finishText(); });
  textFieldChanged();
}

void StrokeCanvas::finishText() {
  QPointer<QLineEdit> field = textField_;
  textField_.clear();
  if (!field) return;
  const QString text = field->text().trimmed();
  field->hide();
  field->deleteLater();
  if (!text.isEmpty()) {
    Mark m;
    m.tool = QStringLiteral("text");
    m.from = textAt_;
    m.to = textAt_;
    m.text = text;
    marks_.push_back(m);
    steps_.push_back(Step{false, {{marks_.size() - 1, m}}});
    update();
  }
  textFieldChanged();
}

void StrokeCanvas::dropText() {
  QPointer<QLineEdit> field = textField_;
  textField_.clear();
  if (!field) return;
  field->disconnect(this);
  field->hide();
  field->deleteLater();
  textFieldChanged();
}

bool StrokeCanvas::eventFilter(QObject* watched, QEvent* event) {
  if (textField_ && watched == textField_.data() && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    dropText();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void StrokeCanvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  start_ = e->pos();
  if (is(tool_, "text")) {
    startText(e->pos());
    return;
  }
  finishText();
  drawing_ = true;
  if (is(tool_, "eraser")) {
    steps_.push_back(Step{true, {}});
    eraseAt(e->pos());
    return;
  }
  Mark m;
  m.tool = tool_;
  m.path = QPainterPath(e->pos());
  m.from = e->pos();
  m.to = e->pos();
  marks_.push_back(m);
  steps_.push_back(Step{false, {{marks_.size() - 1, m}}});
}

void StrokeCanvas::mouseMoveEvent(QMouseEvent* e) {
  if (!drawing_) return;
  if (is(tool_, "eraser")) {
    eraseAt(e->pos());
    return;
  }
  if (marks_.empty()) return;
  Mark& m = marks_.back();
  m.to = e->pos();
  if (is(m.tool, "line") || is(m.tool, "arrow")) {
    m.path = QPainterPath(start_);
    m.path.lineTo(e->pos());
  } else if (is(m.tool, "rectangle")) {
    m.path = QPainterPath();
    m.path.addRect(QRect(start_, e->pos()).normalized());
  } else if (is(m.tool, "ellipse")) {
    m.path = QPainterPath();
    m.path.addEllipse(QRect(start_, e->pos()).normalized());
  } else {
    m.path.lineTo(e->pos());
  }
  update();
}

void StrokeCanvas::mouseReleaseEvent(QMouseEvent* e) {
  if (!drawing_) return;
  mouseMoveEvent(e);
  drawing_ = false;
  // An erasure that took nothing is no step.
  if (is(tool_, "eraser") && !steps_.empty() && steps_.back().erased && steps_.back().marks.empty()) steps_.pop_back();
}

void addStrokeTools(QBoxLayout* row, QWidget* owner, StrokeCanvas* target, const QString& namePrefix) {
  loadPictures();
  QPointer<StrokeCanvas> canvas(target);
  auto* group = new QButtonGroup(owner);
  for (const Tool& t : kTools) {
    const QString name = QString::fromLatin1(t.name);
    if (is(name, "save") && !(target && target->canSave())) continue;
    auto* b = new QToolButton(owner);
    b->setObjectName(namePrefix + name);
    QIcon icon(QStringLiteral(":/harnel/anno_%1_normal.png").arg(name));
    icon.addFile(QStringLiteral(":/harnel/anno_%1_checked.png").arg(name), QSize(), QIcon::Normal, QIcon::On);
    icon.addFile(QStringLiteral(":/harnel/anno_%1_hover.png").arg(name), QSize(), QIcon::Active, QIcon::Off);
    b->setIcon(icon);
    b->setIconSize(QSize(kButtonSide - 8, kButtonSide - 8));
    b->setFixedSize(kButtonSide, kButtonSide);
    b->setAutoRaise(true);
    // A click on a tool must not take the focus from a text being typed before it is kept.
    b->setFocusPolicy(Qt::NoFocus);
    row->addWidget(b);
    if (t.checkable) {
      b->setCheckable(true);
      group->addButton(b);
      if (is(name, "pen")) b->setChecked(true);
      QObject::connect(b, &QToolButton::clicked, owner, [canvas, name] {
        if (canvas) canvas->setTool(name);
      });
      continue;
    }
    QObject::connect(b, &QToolButton::clicked, owner, [canvas, name] {
      if (!canvas) return;
      if (is(name, "undo"))
        canvas->undo();
      else if (is(name, "clear"))
        canvas->clear();
      else if (is(name, "save"))
        canvas->save();
    });
  }
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
