#pragma once
// The room's link to the engine's whiteboards: it opens the local user's board (sharing again
// the one the user already owns in the room, or creating it), removes and closes boards, follows
// the engine's board notices with a copy of the room's board list, asks for the annotations of
// a shared board when the engine holds none, and tells the result of a board snapshot. The page
// itself stays hidden: boards are shown in native windows the engine gets in the board records.
#include "CDetailMod.h"

#include <ovkengine/ovkengine.h>

#include <QString>
#include <QTimer>

#include <string>
#include <vector>

class RoomWindow;

class CWhiteBoard : public CDetailMod<vexo::ovk::IMWhiteboard, vexo::ovk::IMWhiteboard::IListener>,
                    public vexo::ovk::IMAnnotationInternal::IListener
{
    Q_OBJECT
public:
    // After a share, how long the annotations have to arrive before the page asks for them.
    static constexpr int kAnnotationListDelayMs = 3000;

    CWhiteBoard(QWidget* parent, vexo::ovk::IMWhiteboard* module);
    ~CWhiteBoard() override;

    // Opens the local user's board: nothing while a board is open here; the user's first own
    // board in the room is shared again, else board is created and shared.
    void OpenWhiteBoard(const vexo::ovk::Whiteboard& board);
    // Removes the local user's own boards (those of others are theirs to remove; they go with
    // the meeting when it ends) and forgets the open board.
    void RemoveWhiteBoard();
    // Removes the first board userId owns (a participant who left); the open flag clears only
    // when that was the board open here.
    void RemoveWhiteBoard(std::string userId);
    void CloseWhiteBoard(vexo::BoardId boardId);
    bool isBoardShared() const { return m_boardOpen; }

    // The board that made the open flag, empty while none is open.
    const vexo::BoardId& openBoardId() const { return m_openBoardId; }
    const std::vector<vexo::ovk::Whiteboard>& boardList() const { return m_boards; }
    // The single-shot timer that runs slot_getannotaionList after a share notice.
    QTimer* annotationListTimer() { return &m_annotationTimer; }
    // A text of the system's 8-bit code page as UTF-8 (the engine names snapshot files so).
    static std::string ansiToUtf8(const std::string& text);

    // vexo::ovk::IMWhiteboard::IListener
    void onCreateBoardNotify(const vexo::ovk::Whiteboard& board) override;
    void onRemoveBoardNotify(const vexo::BoardId& boardId) override;
    void onUpdateBoardNotify(const vexo::ovk::Whiteboard& board) override;
    void onShareBoardNotify(const vexo::ovk::Whiteboard& board) override;
    void onCloseBoardNotify(const vexo::BoardId& boardId) override;
    void onSaveBmpNotify(vexo::ovk::Result result, const std::string& msg) override;
    // vexo::ovk::IMAnnotationInternal::IListener
    void onAnnotationAddNotify(vexo::BoardId boardId, void* annotation) override;
    void onAnnotationDelNotify(vexo::BoardId boardId, const vexo::AnnotationId& annotationId) override;
    void onAnnotationUpdateNotify(vexo::BoardId boardId, const vexo::AnnotationId& annotationId,
                                  void* annotation) override;
    void onAnnotationAddNotifyStr(vexo::BoardId boardId, const std::string& annotation) override;
    void onAnnotationUpdateNotifyStr(vexo::BoardId boardId, const vexo::AnnotationId& annotationId,
                                     const std::string& annotation) override;
    void onAnnotationClearNotify(vexo::BoardId boardId, std::string userId) override;

public slots:
    void slot_onCreateBoardNotify(vexo::ovk::Whiteboard board);
    void slot_onRemoveBoardNotify(vexo::BoardId bid);
    void slot_onUpdateBoardNotify(vexo::ovk::Whiteboard board);
    void slot_onAnnotationAddNotifiy(vexo::BoardId bid, void* annotationMsg);
    void slot_onAnnotationDelNotifiy(vexo::BoardId bid, const vexo::AnnotationId& annoId);
    void slot_onAnnotationUpdateNotifiy(vexo::BoardId bid, const vexo::AnnotationId& annoId, void* annobj);
    void slot_onAnnotationAddNotifiyStr(vexo::BoardId bid, const std::string& annotaionStr);
    void slot_onAnnotationUpdateNotifiyStr(vexo::BoardId bid, const vexo::AnnotationId& annoId,
                                           const std::string& annotaionStr);
    void slot_onAnnotaionClearNotfiy(vexo::BoardId bid, std::string userid);
    void slot_onShareBoardNotify(vexo::ovk::Whiteboard board);
    void slot_onCloseBoardNotify(vexo::BoardId bid);
    void slot_onSaveBmpNotify(vexo::ovk::Result ret, std::string msg);
    void slot_getannotaionList();

private:
    RoomWindow* room() const;
    std::string selfId() const;
    void refreshBoards();
    void setOpen(const vexo::BoardId& boardId);
    void clearOpen();
    // A notice that a board went away (removed or closed) clears the open flag only for the
    // board open here.
    void boardGone(const vexo::BoardId& boardId);

    vexo::ovk::IMAnnotationInternal* m_annotation = nullptr;
    std::vector<vexo::ovk::Whiteboard> m_boards;
    bool m_boardOpen = false;
    vexo::BoardId m_openBoardId;
    QTimer m_annotationTimer;
};
