// The whiteboard page: a child widget of the window the client gave the board, kept over the
// middle of that window as it is resized, painted as a white sheet with the board's name and
// owner and the strokes drawn on it with the whiteboard tools (the row of tool buttons at its
// foot). Its end button removes the board through the room's whiteboard module, as the owner's
// client would, so that the room hears of it like of any removal; its save tool writes the sheet
// with its marks into the user's picture folder through the same module, whose notice tells the
// room where.

#include "board_view.h"

#include "stroke_canvas.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <map>

namespace vexo {
namespace ovk {
namespace sim {

namespace {

// The page leaves the window's top strip and bottom toolbar free, as the wall's centre does: the
// strip's tiles are 120 pixels high below a line or two of margin.
constexpr int kTopMargin = 122;
constexpr int kBottomMargin = 70;
constexpr int kSideShare = 10;   // per cent of the window's width on each side
// The tool row's ground, as the annotation toolbar's: the tools' pictures are light.
const QColor kToolsGround(0x2b, 0x2e, 0x36);

class BoardPage : public StrokeCanvas {
 public:
  BoardPage(QWidget* host, const RoomId& roomId, const Whiteboard& board, const std::string& owner)
      : StrokeCanvas(host, Qt::WindowFlags()), roomId_(roomId), boardId_(board.id) {
    setObjectName(QStringLiteral("whiteBoardPage"));
    title_ = QString::fromStdString(board.name);
    owner_ = QString::fromStdString(owner);
    background_ = QColor(board.bgColor.r, board.bgColor.g, board.bgColor.b);
    if (board.bgColor.a == 0) background_ = Qt::white;
    end_ = new QPushButton(QString::fromUtf8("结束白板"), this);
    end_->setObjectName(QStringLiteral("whiteBoardEnd"));
    end_->setCursor(Qt::PointingHandCursor);
    connect(end_, &QPushButton::clicked, this, [this] { endBoard(); });
    tools_ = new QWidget(this);
    tools_->setObjectName(QStringLiteral("whiteBoardTools"));
    tools_->setAutoFillBackground(true);
    QPalette pal = tools_->palette();
    pal.setColor(QPalette::Window, kToolsGround);
    tools_->setPalette(pal);
    tools_->setCursor(Qt::ArrowCursor);
    auto* row = new QHBoxLayout(tools_);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(2);
    addStrokeTools(row, tools_, this, QStringLiteral("board_"));
    host->installEventFilter(this);
    place();
    show();
    raise();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
    // The canvas watches its text field.
    return StrokeCanvas::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), background_);
    p.setPen(QColor(0x30, 0x30, 0x30));
    QFont f = font();
    f.setPointSize(14);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(12, 8, width() - 140, 30), Qt::AlignLeft | Qt::AlignVCenter, title_);
    f.setPointSize(10);
    f.setBold(false);
    p.setFont(f);
    p.setPen(QColor(0x70, 0x70, 0x70));
    p.drawText(QRect(12, 38, width() - 24, 22), Qt::AlignLeft | Qt::AlignVCenter, owner_);
    paintStrokes(p);
    p.setPen(QColor(0xd0, 0xd0, 0xd0));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  void place() {
    auto* host = parentWidget();
    if (!host) return;
    const int side = host->width() * kSideShare / 100;
    const int height = std::max(120, host->height() - kTopMargin - kBottomMargin);
    setGeometry(side, std::min(kTopMargin, host->height() / 4), host->width() - 2 * side, height);
    end_->adjustSize();
    end_->move(width() - end_->width() - 10, 10);
    tools_->adjustSize();
    tools_->move(10, this->height() - tools_->height() - 10);
    raise();
  }
  void endBoard() {
    Core& c = Core::get();
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    if (RoomImpl* room = c.roomOf(roomId_)) room->board.removeBoard(boardId_);
  }
  bool canSave() const override { return true; }
  // Writes the board into the user's picture folder, as the owner's client asks the engine to;
  // the room hears where (or that it failed) from the save notice.
  void save() override {
    Core& c = Core::get();
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    if (RoomImpl* room = c.roomOf(roomId_)) room->board.saveBoardBmp(boardId_, boardPictureFile().toStdString());
  }

  RoomId roomId_;
  BoardId boardId_;
  QString title_;
  QString owner_;
  QColor background_;
  QPushButton* end_ = nullptr;
  QWidget* tools_ = nullptr;  // the tool row, a child
};

// guarded by Core::mu
std::map<BoardId, QPointer<BoardPage>>& pages() {
  static std::map<BoardId, QPointer<BoardPage>> p;
  return p;
}

bool onWidgetThread() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

void showBoardPage(RoomImpl* room, const Whiteboard& board) {
  if (!room || !board.hwnd || !onWidgetThread()) return;
  QWidget* host = QWidget::find(WId(board.hwnd));
  // A window the client keeps hidden (its board page, handed for other participants' boards)
  // lends the place of the nearest ancestor it lies in, the room, as a real engine draws there.
  while (host && host->isHidden() && !host->isWindow() && host->parentWidget()) host = host->parentWidget();
  if (!host) return;
  hideBoardPage(board.id);
  std::string owner = board.ownerId;
  for (const SimUser& u : room->server().users)
    if (u.user.userId == board.ownerId) owner = u.user.userName;
  pages()[board.id] = new BoardPage(host, room->id, board, owner);
}

void hideBoardPage(const BoardId& boardId) {
  auto it = pages().find(boardId);
  if (it == pages().end()) return;
  QPointer<BoardPage> page = it->second;
  pages().erase(it);
  if (page) {
    page->hide();
    page->deleteLater();
  }
}

QString boardPictureFile() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  QDir().mkpath(folder);
  // Named by the time, never by the board's name: that comes from another participant.
  const QString stem = QDir(folder).filePath(QStringLiteral("whiteboard-") +
                                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
  QString path = stem + QStringLiteral(".bmp");
  for (int n = 2; QFileInfo::exists(path); ++n) path = stem + QStringLiteral("-%1.bmp").arg(n);
  return path;
}

QImage boardPagePicture(const BoardId& boardId) {
  auto it = pages().find(boardId);
  if (it == pages().end() || !it->second || !it->second->isVisible()) return QImage();
  BoardPage* page = it->second;
  QImage picture(page->size(), QImage::Format_RGB32);
  picture.fill(Qt::white);
  // The sheet and its marks, without the tool row and the end button over it.
  page->render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
  return picture;
}

bool boardPageShown(const BoardId& boardId) {
  auto it = pages().find(boardId);
  return it != pages().end() && it->second && it->second->isVisible();
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
