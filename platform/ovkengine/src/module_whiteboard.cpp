// The whiteboard modules: creating, sharing, closing and removing boards, the window a board is
// shown in, its picture saved as a bitmap, and the annotations the server holds for a board.

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextCodec>

#include <algorithm>

#include "board_view.h"

#include "module_support.h"

namespace vexo {
namespace ovk {
namespace sim {

// The pointer goes straight into the boards vector, so it holds only until a board is added or
// erased. Callers here test it for null and copy the board before handing it to a notice.
static Whiteboard* findBoard(ServerRoom& s, const BoardId& id) {
  for (Whiteboard& b : s.boards)
    if (b.id == id) return &b;
  return nullptr;
}

Result WhiteboardImpl::createBoard(const Whiteboard& board) {
  LOCK_AND_LOG("IMWhiteboard::createBoard", Args().s("id", board.id).s("name", board.name).str());
  if (!room->joined()) return kErrNotJoined;
  // An empty id is refused, but a width or height of 0 is accepted and stands for "no size given":
  // saveBoardBmp then falls back to 800 by 600. The name limit counts bytes, not characters.
  if (board.id.empty() || board.id.size() > kMaxIdBytes || board.name.size() > kMaxNameBytes || board.width < 0 ||
      board.height < 0 || board.width > 8192 || board.height > 8192)
    return kErrInvalidParam;
  ServerRoom& s = room->server();
  // Refusing a second board with the same id matters because findBoard stops at the first match
  // and annotations are keyed by id alone.
  if (findBoard(s, board.id)) return kErrAlreadyPublished;
  Whiteboard b = board;
  // The owner is filled in on the copy before it is stored, so the list and the notice both carry
  // it.
  if (b.ownerId.empty()) b.ownerId = room->selfId();
  s.boards.push_back(b);
  room->notifyBoard([b](IListener* l) { l->onCreateBoardNotify(b); });
  return kOk;
}

Result WhiteboardImpl::shareBoard(const BoardId& boardId) {
  LOCK_AND_LOG("IMWhiteboard::shareBoard", Args().s("boardId", boardId).str());
  if (!room->joined()) return kErrNotJoined;
  Whiteboard* b = findBoard(room->server(), boardId);
  if (!b) return kErrDeviceNotFound;
  // The notice captures a whole copy. The pointer from findBoard would dangle if the lambda ran
  // after a later create or remove had moved the vector's elements.
  const Whiteboard copy = *b;
  room->notifyBoard([copy](IListener* l) { l->onShareBoardNotify(copy); });
  showBoardPage(room, copy);
  return kOk;
}

Result WhiteboardImpl::removeBoard(const BoardId& boardId) {
  LOCK_AND_LOG("IMWhiteboard::removeBoard", Args().s("boardId", boardId).str());
  if (!room->joined()) return kErrNotJoined;
  ServerRoom& s = room->server();
  if (!findBoard(s, boardId)) return kErrDeviceNotFound;
  s.boards.erase(std::remove_if(s.boards.begin(), s.boards.end(), [&](const Whiteboard& b) { return b.id == boardId; }),
                 s.boards.end());
  // Annotations are kept apart from the board under its id. Left behind, they would turn up on a
  // new board created with the same id.
  s.annotations.erase(boardId);
  hideBoardPage(boardId);
  room->notifyBoard([boardId](IListener* l) { l->onRemoveBoardNotify(boardId); });
  return kOk;
}

// Only the page is hidden. The board and its annotations stay in the room's lists, so shareBoard
// can show it again, which it can't after removeBoard.
Result WhiteboardImpl::closeBoard(const BoardId& boardId) {
  LOCK_AND_LOG("IMWhiteboard::closeBoard", Args().s("boardId", boardId).str());
  if (!room->joined()) return kErrNotJoined;
  if (!findBoard(room->server(), boardId)) return kErrDeviceNotFound;
  hideBoardPage(boardId);
  room->notifyBoard([boardId](IListener* l) { l->onCloseBoardNotify(boardId); });
  return kOk;
}

Result WhiteboardImpl::getBoards(std::vector<Whiteboard>& out) {
  LOCK_AND_LOG("IMWhiteboard::getBoards", "");
  // A caller that has not joined gets an emptied list along with the error, not whatever the
  // vector held before.
  out = room->joined() ? room->server().boards : std::vector<Whiteboard>();
  return room->joined() ? kOk : kErrNotJoined;
}

Result WhiteboardImpl::queryBoards(std::vector<Whiteboard>& out) {
  LOCK_AND_LOG("IMWhiteboard::queryBoards", "");
  out = room->joined() ? room->server().boards : std::vector<Whiteboard>();
  return room->joined() ? kOk : kErrNotJoined;
}

// Of the board passed in, only the id is read; the stored board takes the new window and keeps its
// other fields. Not having joined is reported as kErrDeviceNotFound, the same as an unknown id.
Result WhiteboardImpl::setBoardWindow(const Whiteboard& board, NativeWindow hwnd) {
  LOCK_AND_LOG("IMWhiteboard::setBoardWindow", Args().s("boardId", board.id)("hwnd", hwnd).str());
  Whiteboard* b = room->joined() ? findBoard(room->server(), board.id) : nullptr;
  if (!b) return kErrDeviceNotFound;
  b->hwnd = hwnd;
  // A page already on show is shown again so that it takes the new window. Otherwise the handle
  // just waits in the stored board, and the next shareBoard passes it on.
  if (boardPageShown(b->id)) showBoardPage(room, *b);
  return kOk;
}

// The return value covers only the checks on the board and the path. Whether the file was written
// reaches the caller through onSaveBmpNotify, so a failed write still returns kOk here.
Result WhiteboardImpl::saveBoardBmp(const BoardId& boardId, const std::string& path) {
  LOCK_AND_LOG("IMWhiteboard::saveBoardBmp", Args().s("boardId", boardId).s("path", path).str());
  Whiteboard* b = room->joined() ? findBoard(room->server(), boardId) : nullptr;
  if (!b) return kErrDeviceNotFound;
  if (path.empty()) return kErrInvalidParam;
  QImage img = boardPagePicture(boardId);
  // The size is the board's own, with 0 replaced by the default and 16 as the least. A board of 10
  // by 0 gives a picture of 16 by 600.
  if (img.isNull()) {
    // A board not on the screen here: its ground and its name.
    img = QImage(std::max(16, b->width ? b->width : 800), std::max(16, b->height ? b->height : 600),
                 QImage::Format_RGB32);
    img.fill(QColor(b->bgColor.r, b->bgColor.g, b->bgColor.b));
    // Qt needs a QGuiApplication to draw text, even into an image. Without one the picture is
    // saved with the ground colour alone.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      QPainter p(&img);
      p.setPen(Qt::black);
      p.drawText(img.rect().adjusted(10, 10, -10, -10), Qt::AlignTop | Qt::AlignLeft, QString::fromStdString(b->name));
    }
  }
  // Naming the format makes the result a bitmap whatever extension the path has.
  const bool ok = img.save(QString::fromStdString(path), "BMP");
  const Result r = ok ? kOk : kErrFailed;
  // The notice names the file in the system's 8-bit code page, as the client reads it.
  QTextCodec* codec = QTextCodec::codecForLocale();
  const QString name = QString::fromStdString(path);
  const std::string local = codec ? codec->fromUnicode(name).toStdString() : name.toLocal8Bit().toStdString();
  const std::string msg = ok ? local : "cannot write " + local;
  room->notifyBoard([r, msg](IListener* l) { l->onSaveBmpNotify(r, msg); });
  return kOk;
}

Result AnnotationImpl::getAnnotations(const BoardId& boardId, std::vector<std::string>& out) {
  LOCK_AND_LOG("IMAnnotationInternal::getAnnotations", Args().s("boardId", boardId).str());
  // Clearing first means a failed call leaves an empty list and no results from an earlier one.
  out.clear();
  if (!room->joined() || !findBoard(room->server(), boardId)) return kErrDeviceNotFound;
  out = room->server().annotations[boardId];
  return kOk;
}

// The list comes back as one onAnnotationAddNotifyStr for each annotation, in stored order. A
// board without annotations returns kOk and sends no notice, so a listener can't wait for one as a
// sign of the end.
Result AnnotationImpl::requestAnnotationList(const BoardId& boardId) {
  LOCK_AND_LOG("IMAnnotationInternal::requestAnnotationList", Args().s("boardId", boardId).str());
  if (!room->joined() || !findBoard(room->server(), boardId)) return kErrDeviceNotFound;
  for (const std::string& a : room->server().annotations[boardId])
    room->notifyAnnotation([boardId, a](IListener* l) { l->onAnnotationAddNotifyStr(boardId, a); });
  return kOk;
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
