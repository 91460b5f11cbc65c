#pragma once
// What the stand-in's drawing surfaces share: the annotation overlay over a shared screen and the
// page of a shared whiteboard both take the user's strokes with the same tools (pen, highlighter,
// line, arrow, rectangle, ellipse; undo; clear), offered as a row of buttons with the pictures of
// the Harnel library. A surface derives from StrokeCanvas, paints its own ground and then the
// strokes; the tool row may sit in a window of its own (the annotation toolbar) or inside the
// surface (the board). GUI thread only.
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <vector>

class QBoxLayout;
class QPainter;

namespace vexo {
namespace ovk {
namespace sim {

class StrokeCanvas : public QWidget {
 public:
  StrokeCanvas(QWidget* parent, Qt::WindowFlags flags);

  // The drawing tool by its name in the tool row ("pen", "line", "rectangle", ...); names of
  // tools that do not draw leave the current one.
  void setTool(const QString& tool) { tool_ = tool; }
  const QString& tool() const { return tool_; }
  // Takes the last stroke back; nothing when there is none.
  void undo();
  // Takes every stroke away.
  void clear();
  // The strokes drawn so far, in widget coordinates.
  const std::vector<QPainterPath>& strokes() const { return strokes_; }

 protected:
  // Draws the strokes over what the subclass painted.
  void paintStrokes(QPainter& p) const;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  std::vector<QPainterPath> strokes_;
  QString tool_ = QStringLiteral("pen");
  QPoint start_;
  bool drawing_ = false;
};

// Adds the tool buttons to row, each named namePrefix + the tool's name, acting on target (which
// may go before the buttons do); the pen starts checked. owner parents the buttons' group.
void addStrokeTools(QBoxLayout* row, QWidget* owner, StrokeCanvas* target, const QString& namePrefix);

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
