/*
 * Keeps track of the one whiteboard open in the room and turns requests and engine notices into
 * calls on the whiteboard module. The engine callbacks at the end log and pass straight to the
 * matching slot, which does the work. m_boardOpen and m_openBoardId change together: opening a
 * board or a share notice sets them, and removal or a close notice clears them. m_boards is a copy
 * of the module's list, only as fresh as the last refreshBoards(). A share notice also starts a
 * timer, whose slot asks for annotations that are not held yet.
 */
#include "CWhiteBoard.h"

#include "CWndManger.h"
#include "LogLine.h"
#include "CUsersPage.h"
#include "RoomWindow.h"

#include <QMetaType>
#include <QTextCodec>

using namespace vexo::ovk;

namespace {

constexpr int kTipMs = 3000;

}  // namespace

CWhiteBoard::CWhiteBoard(QWidget* parent, IMWhiteboard* module)
    : CDetailMod(parent, module)
{
    // Qt finds argument types of queued calls by their written name, so the aliases BoardId and
    // AnnotationId are registered under their own names besides std::string.
    qRegisterMetaType<Whiteboard>("Whiteboard");
    qRegisterMetaType<std::string>("BoardId");
    qRegisterMetaType<std::string>("AnnotationId");
    qRegisterMetaType<Result>("Result");
    qRegisterMetaType<std::string>("std::string");
    hide();
    m_boardOpen = false;
    m_annotation = module ? module->getAnnotation() : nullptr;
    if (m_annotation)
        m_annotation->setListener(this);
    // Single shot: each share notice restarts the wait, so several shares in quick succession lead
    // to one pass over the boards.
    m_annotationTimer.setSingleShot(true);
    m_annotationTimer.setInterval(kAnnotationListDelayMs);
    connect(&m_annotationTimer, &QTimer::timeout, this, &CWhiteBoard::slot_getannotaionList);
}

CWhiteBoard::~CWhiteBoard()
{
    LOG_LINE << "whiteboard page released";
}

// Null when the parent is not a RoomWindow, so callers check the result before using it.
RoomWindow* CWhiteBoard::room() const
{
    return qobject_cast<RoomWindow*>(parent);
}

// Empty when there is no room window or no users page. Callers must test for that before
// comparing, or a board with an empty ownerId would count as this user's own.
std::string CWhiteBoard::selfId() const
{
    RoomWindow* window = room();
    CUsersPage* users = window ? window->getUsersPage() : nullptr;
    return users ? users->getSelfUserId().toUtf8().toStdString() : std::string();
}

void CWhiteBoard::refreshBoards()
{
    m_boards.clear();
    if (module)
        module->getBoards(m_boards);
}

void CWhiteBoard::setOpen(const BoardId& boardId)
{
    m_boardOpen = true;
    m_openBoardId = boardId;
}

void CWhiteBoard::clearOpen()
{
    m_boardOpen = false;
    m_openBoardId.clear();
}

// Clears the open state only when the board that went is the open one; the end of another board
// leaves it alone.
void CWhiteBoard::boardGone(const BoardId& boardId)
{
    if (boardId == m_openBoardId)
        clearOpen();
}

// ---- operations -------------------------------------------------------------------------------

void CWhiteBoard::OpenWhiteBoard(const Whiteboard& board)
{
    LOG_LINE << ",bid=" << board.id.c_str();
    // A board opened here or by another member's share blocks a new one until the open state is
    // cleared.
    if (m_boardOpen) {
        LOG_LINE << "OpenWhiteBoard exist board";
        return;
    }
    if (!module)
        return;
    std::vector<Whiteboard> queried;
    module->queryBoards(queried);
    refreshBoards();
    const std::string self = selfId();
    // A board this user already owns is shared again instead of creating a second. With self "u7"
    // and boards owned by "u3" and "u7", the loop passes the first, shares and opens the second,
    // and returns without using the board passed in.
    for (const Whiteboard& own : m_boards) {
        if (!self.empty() && own.ownerId == self) {
            module->shareBoard(own.id);
            setOpen(own.id);
            return;
        }
    }
    module->createBoard(board);
    module->shareBoard(board.id);
    setOpen(board.id);
}

void CWhiteBoard::RemoveWhiteBoard()
{
    if (!module)
        return;
    refreshBoards();
    const std::string self = selfId();
    for (const Whiteboard& board : m_boards)
        if (!self.empty() && board.ownerId == self)
            module->removeBoard(board.id);
    clearOpen();
}

// Removes the first board found for userId and stops there, while the overload without arguments
// goes through all of this user's boards.
void CWhiteBoard::RemoveWhiteBoard(std::string userId)
{
    LOG_LINE << ".uid=" << userId.c_str();
    if (!module)
        return;
    refreshBoards();
    for (const Whiteboard& board : m_boards) {
        if (board.ownerId == userId) {
            // A copy, so the id stays valid for boardGone() even if m_boards is refilled during
            // the removal.
            const BoardId id = board.id;
            module->removeBoard(id);
            boardGone(id);
            return;
        }
    }
}

// Only asks the module to close. The open state stays as it is until slot_onCloseBoardNotify()
// clears it through boardGone().
void CWhiteBoard::CloseWhiteBoard(BoardId boardId)
{
    LOG_LINE << ".bid=" << boardId.c_str();
    if (module)
        module->closeBoard(boardId);
}

// ---- notices ----------------------------------------------------------------------------------

void CWhiteBoard::slot_onCreateBoardNotify(Whiteboard board)
{
    LOG_LINE << ".bid=" << board.id.c_str();
    if (m_boardOpen) {
        LOG_LINE << "slot_onCreateBoardNotify exist board";
        return;
    }
    if (!module)
        return;
    module->createBoard(board);
    // winId() creates the native window if the widget has none yet, so the engine gets a valid
    // handle even while the page is hidden. The board does not count as open yet; that comes with
    // the share notice.
    module->setBoardWindow(board, NativeWindow(winId()));
    refreshBoards();
}

void CWhiteBoard::slot_onRemoveBoardNotify(BoardId bid)
{
    LOG_LINE << ",bid=" << bid.c_str();
    if (module)
        module->removeBoard(bid);
    boardGone(bid);
}

void CWhiteBoard::slot_onShareBoardNotify(Whiteboard board)
{
    LOG_LINE << ",bid=" << board.id.c_str();
    RoomWindow* window = room();
    if (window && !window->isActiveWindow()) {
        if (CWndManger* frame = window->GetSelfMgr()) {
            frame->showNormal();
            frame->activateWindow();
        }
    }
    // The engine tells every member of every share, this side's own included: a board that is
    // open here already is not shared again, or each share would bring the next.
    if (module && board.id != m_openBoardId)
        module->shareBoard(board.id);
    // Must follow the comparison above: set earlier, the ids would always match and the board
    // would never be shared from here.
    setOpen(board.id);
    m_annotationTimer.start();
    // The board is drawn over the room's middle: the wall must not show its gallery beneath.
    if (window)
        window->showBoardInCentre();
}

void CWhiteBoard::slot_onCloseBoardNotify(BoardId bid)
{
    LOG_LINE << ",bid=" << bid.c_str();
    // Only the board open here is closed on this side; the close notice of that close then
    // finds nothing open and ends there.
    if (bid == m_openBoardId)
        CloseWhiteBoard(bid);
    // bid is the slot's own copy, so it still names the board if a nested notice has already
    // cleared m_openBoardId; the comparison then fails and nothing is cleared twice.
    boardGone(bid);
}

void CWhiteBoard::slot_getannotaionList()
{
    IMAnnotationInternal* annotation = module ? module->getAnnotation() : nullptr;
    if (!annotation)
        return;
    // Boards with annotations already held are skipped: if A holds three and B none, only B's list
    // is requested.
    for (const Whiteboard& board : m_boards) {
        std::vector<std::string> held;
        annotation->getAnnotations(board.id, held);
        if (held.empty())
            annotation->requestAnnotationList(board.id);
    }
}

void CWhiteBoard::slot_onSaveBmpNotify(Result ret, std::string msg)
{
    RoomWindow* window = room();
    if (!window)
        return;
    // Zero means success; any other result shows the failure tip and msg is not used.
    if (ret != 0) {
        window->showTipsMsg(QStringLiteral("截图失败!"), kTipMs);
        return;
    }
    // The engine names the whole path: the picture goes to the user's picture folder, which is
    // not the current one, so the tip says where it went.
    window->showTipsMsg(QStringLiteral("截图成功,已保存到：") + QString::fromUtf8(ansiToUtf8(msg).c_str()), kTipMs);
}

// Decodes text from the system's locale encoding to Unicode, then encodes it as UTF-8. Reading
// through c_str() ends at the first zero byte.
std::string CWhiteBoard::ansiToUtf8(const std::string& text)
{
    QTextCodec* codec = QTextCodec::codecForLocale();
    const QString wide = codec ? codec->toUnicode(text.c_str()) : QString::fromLocal8Bit(text.c_str());
    return wide.toUtf8().toStdString();
}

// These notices change nothing on the page; the callbacks below still log them.
void CWhiteBoard::slot_onUpdateBoardNotify(Whiteboard) {}
void CWhiteBoard::slot_onAnnotationAddNotifiy(BoardId, void*) {}
void CWhiteBoard::slot_onAnnotationDelNotifiy(BoardId, const AnnotationId&) {}
void CWhiteBoard::slot_onAnnotationUpdateNotifiy(BoardId, const AnnotationId&, void*) {}
void CWhiteBoard::slot_onAnnotationAddNotifiyStr(BoardId, const std::string&) {}
void CWhiteBoard::slot_onAnnotationUpdateNotifiyStr(BoardId, const AnnotationId&, const std::string&) {}
void CWhiteBoard::slot_onAnnotaionClearNotfiy(BoardId, std::string) {}

// ---- engine callbacks, handled at once on the GUI thread ---------------------------------------

void CWhiteBoard::onCreateBoardNotify(const Whiteboard& board)
{
    LOG_LINE << "onCreateBoardNotify";
    slot_onCreateBoardNotify(board);
}

void CWhiteBoard::onRemoveBoardNotify(const BoardId& boardId)
{
    LOG_LINE << "onRemoveBoardNotify";
    slot_onRemoveBoardNotify(boardId);
}

void CWhiteBoard::onUpdateBoardNotify(const Whiteboard& board)
{
    LOG_LINE << "onUpdateBoardNotify";
    slot_onUpdateBoardNotify(board);
}

void CWhiteBoard::onShareBoardNotify(const Whiteboard& board)
{
    LOG_LINE << "onShareBoardNotify";
    slot_onShareBoardNotify(board);
}

void CWhiteBoard::onCloseBoardNotify(const BoardId& boardId)
{
    LOG_LINE << "onCloseBoardNotify";
    slot_onCloseBoardNotify(boardId);
}

void CWhiteBoard::onSaveBmpNotify(Result result, const std::string& msg)
{
    LOG_LINE << "onSaveBmpNotify";
    slot_onSaveBmpNotify(result, msg);
}

// The annotation pointer is neither read nor kept, so nothing here depends on how long it lives.
void CWhiteBoard::onAnnotationAddNotify(BoardId boardId, void* annotation)
{
    LOG_LINE << "onAnnotationAddNotify";
    slot_onAnnotationAddNotifiy(boardId, annotation);
}

void CWhiteBoard::onAnnotationDelNotify(BoardId boardId, const AnnotationId& annotationId)
{
    LOG_LINE << "onAnnotationDelNotify";
    slot_onAnnotationDelNotifiy(boardId, annotationId);
}

void CWhiteBoard::onAnnotationUpdateNotify(BoardId boardId, const AnnotationId& annotationId, void* annotation)
{
    LOG_LINE << "onAnnotationUpdateNotify";
    slot_onAnnotationUpdateNotifiy(boardId, annotationId, annotation);
}

void CWhiteBoard::onAnnotationAddNotifyStr(BoardId boardId, const std::string& annotation)
{
    LOG_LINE << "onAnnotationAddNotifyStr";
    slot_onAnnotationAddNotifiyStr(boardId, annotation);
}

void CWhiteBoard::onAnnotationUpdateNotifyStr(BoardId boardId, const AnnotationId& annotationId,
                                              const std::string& annotation)
{
    LOG_LINE << "onAnnotationUpdateNotifyStr";
    slot_onAnnotationUpdateNotifiyStr(boardId, annotationId, annotation);
}

void CWhiteBoard::onAnnotationClearNotify(BoardId boardId, std::string userId)
{
    LOG_LINE << "onAnnotationClearNotify";
    slot_onAnnotaionClearNotfiy(boardId, userId);
}
