#pragma once
// What the stand-in's drawing surfaces share: the annotation overlay over a shared screen and the
// page of a shared whiteboard both take the user's marks with the same tools, offered as a row of
// buttons with the pictures of the Harnel library: the pen draws free strokes, the highlighter
// wide translucent ones, line, arrow (with its head), rectangle and ellipse their shapes from the
// press to the release, text is typed where the user clicked, the eraser takes away the marks it
// passes over; undo takes the last of these back (an erasure too), clear takes every mark away,
// and save (on a surface that can save) writes the picture. A surface derives from StrokeCanvas,
// paints its own ground and then the marks; the tool row may sit in a window of its own (the
// annotation toolbar) or inside the surface (the board). GUI thread only.
#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QBoxLayout;
class QLineEdit;
class QPainter;

namespace vexo {
namespace ovk {
namespace sim {

class StrokeCanvas : public QWidget {
 public:
  StrokeCanvas(QWidget* parent, Qt::WindowFlags flags);

  // One mark on the surface, in widget coordinates: a stroke or shape drawn with `tool` along
  // `path` (from `from` to `to` for the shapes), or a text written at `from`.
  struct Mark {
    QString tool;
    QPainterPath path;
    QPoint from;
    QPoint to;
    QString text;
  };

  // The tool by its name in the tool row ("pen", "highlighter", "text", "eraser", ...); names of
  // buttons that act at once (undo, clear, save) leave the current one.
  void setTool(const QString& tool);
  const QString& tool() const { return tool_; }
  // Takes the last drawing, text or erasure back; nothing when there is none.
  void undo();
  // Takes every mark away (undo brings them back).
  void clear();
  // The marks on the surface, oldest first.
  const std::vector<Mark>& marks() const { return marks_; }
  // Whether the row offers save on this surface, and what it does there.
  virtual bool canSave() const { return false; }
  virtual void save() {}

 protected:
  // Draws the marks over what the subclass painted.
  void paintStrokes(QPainter& p) const;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  // Called once the text field has opened, and once it has closed (its text a mark by then): a
  // surface that shows only a part of itself makes the field part of what it shows.
  virtual void textFieldChanged() {}
  // Esc in the text field drops the field and what was typed in it; the key goes no further.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One step undo takes back: marks added at the end, or marks erased (with their places).
  struct Step {
    bool erased = false;
    std::vector<std::pair<size_t, Mark>> marks;
  };
  // Erases the marks the eraser at `at` touches into the current erasure step.
  void eraseAt(const QPoint& at);
  // Opens the text field at `at`; the text becomes a mark when the field is left or confirmed.
  void startText(const QPoint& at);
  void finishText();
  // Closes the text field without making a mark of its text.
  void dropText();

  std::vector<Mark> marks_;
  std::vector<Step> steps_;
  QString tool_ = QStringLiteral("pen");
  QPoint start_;
  bool drawing_ = false;
  QPointer<QLineEdit> textField_;
  QPoint textAt_;
};

// Adds the tool buttons to row, each named namePrefix + the tool's name, acting on target (which
// may go before the buttons do); the pen starts checked. Save is offered only where the target
// can save. owner parents the buttons' group.
void addStrokeTools(QBoxLayout* row, QWidget* owner, StrokeCanvas* target, const QString& namePrefix);

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
