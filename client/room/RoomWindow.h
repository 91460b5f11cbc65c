#pragma once
// The window of one meeting room: it obtains the engine's room, gives every module its page,
// joins, turns the join result into the start of the meeting or an error, and runs the leave
// sequences that hand the room back to the engine.
#include "RespondRecords.h"  // RoomLock
#include "initworker.h"       // Result

#include <ovkengine/ovkengine.h>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class CAudioPage;
class CAudioSetMenu;
class CChatsPage;
class CLivePage;
class CModBase;
class CRecordManager;
class CRemoteMod;
class CRemoteTitleLab;
class CScreenPage;
class CSetWhiteboard;
class CSharedPage;
class CTipsMsg;
class CUsersPage;
class CVideoPage;
class CVideoSetMenu;
class CVideoView;
class CWhiteBoard;
class CWndManger;
class CinvitePage;
class CnetStateDlg;
class FrameToolbar;
class MsgBox;
class RecordToolbar;
class RoomInfoToolBar;
class ScreenToolbar;
class SwitchToolbar;


class RoomWindow : public QWidget, public vexo::ovk::IRoom::IListener
{
    Q_OBJECT
public:
    RoomWindow(QString roomId, QWidget* parent);
    ~RoomWindow() override;

    // Called by the frame.
    int Join(QString name, QString uid, QString password, bool joinSelf);
    void setVideoOpen(bool open) { m_openCameraOnJoin = open; }
    void setAutoOpenAV(bool open) { m_openMicOnJoin = open; }
    void setIsNotifyDlg(bool notify) { m_confirmOnLeave = notify; }
    bool isNotifyDlg() const { return m_confirmOnLeave; }
    bool isOpenCameraOnJoin() const { return m_openCameraOnJoin; }
    bool isOpenMicOnJoin() const { return m_openMicOnJoin; }
    void LeavRoom();
    void closeRoomForAll();
    void onBack2Login();
    void leaveSilently();
    int closeReason() const { return m_closeReason; }
    void setCloseReason(int reason) { m_closeReason = reason; }

    // Used by pages and the frame.
    vexo::ovk::IRoom* getRoom() const { return m_room; }
    QString getRoomId() const { return m_roomId; }
    QString getSelfUserId() const { return m_selfUserId; }
    bool isRoomOwner() const { return m_roomOwner; }
    bool isControlMode() const { return m_controlMode; }
    bool isHost() const { return m_host; }
    bool isMuteAudioAll() const { return m_muteAudioAll; }
    bool isLocalScreenShared() const { return m_localScreenShared; }
    CUsersPage* getUsersPage() const { return m_usersPage; }
    CVideoPage* getVideoPage() const { return m_videoPage; }
    CAudioPage* getAudioPage() const { return m_audioPage; }
    CChatsPage* getChatsPage() const { return m_chatsPage; }
    CWhiteBoard* getWhiteBoard() const { return m_whiteBoard; }
    FrameToolbar* getFrameToolbar() const { return m_frameToolbar; }
    SwitchToolbar* getSwitchToolbar() const { return m_switchToolbar; }
    RecordToolbar* getRecordToolbar() const { return m_recordToolbar; }
    RoomInfoToolBar* getRoomInfoToolBar() const { return m_roomInfoBar; }
    ScreenToolbar* getScreenToolbar() const { return m_screenToolbar; }
    CinvitePage* getInvitePage() const { return m_invitePage; }
    CTipsMsg* getTipsMsg() const { return m_tips; }
    const QList<CModBase*>& pageList() const { return m_pages; }
    int networkTimerId() const { return m_netSampleTimer; }

    // Short notices over the room; ms 0 keeps the tip's last duration.
    void showTipsMsg(QString text, int ms = 3000);
    void updateMicrophoneState(bool on);
    void updateLocacameraState(bool on);
    void updateSwitchToolbar(bool show);
    // Puts the toolbars at their places for the window's size (also when one changes its size).
    void placeToolbars();
    // kind 0 microphone, 1 camera.
    void showDeviceError(int code, int kind);
    void setHost(QString hostId);

    // Engine callbacks, handled at once on the GUI thread.
    void onJoinResult(vexo::ovk::Result result) override;
    void onLeaveIndication(vexo::ovk::Result reason, const vexo::ovk::UserId& fromId) override;
    void onConnectionStatus(vexo::ovk::ConnectionStatus status) override;

signals:
    void sig_onLeaveRoom(bool leave);
    void sig_joinresult_notifypage(Result re);
    void sig_combine_userpage(bool checked);
    void sig_room_levae(int reason);

public slots:
    void onRoomdoleave();
    void showUsersList(bool show);
    void showChatsList(bool show);
    void showInviteing(bool show);
    void showShareSelectPage(bool show);
    void showMoreItem(bool show);
    void showAudioSetMenu();
    void showVideoSetMenu();
    void showAudioSetPage();
    void showVideoSetPage();
    void showVideoLayout();
    void showFrameScreen();
    void stopShareScreen(bool);
    void slot_switchBitStream(bool on);
    void slots_lockmeeting();
    void slots_lockmeetingRespond(bool ok, RoomLock respond);
    void slot_liveFunction();
    void slots_open_Annotation(bool on);
    void slot_stopRecord();
    CWndManger* GetSelfMgr();
    CRecordManager* getRecordManager() { return m_recordManager; }
    CRemoteTitleLab* getRemoteLabe() { return m_remoteTitle; }
    void setRemoteLabelPos(QPoint pt);
    void setRemoteLabelShow(bool show);
    void slot_onJoinResult(Result result);
    void slot_onRoomStatusNotify(vexo::ovk::RoomStatus status);
    void slot_onLeaveIndication(Result reason, vexo::UserId fromId);
    void slot_onConnectionStatus(vexo::ovk::ConnectionStatus status);
    void slot_onLeaveRoom(bool leave = true);
    bool is_working();

protected:
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void prepareLeave();
    void onLeaveRoom(bool leave);
    void uinit();
    void deleteOwnedWidgets();
    void killTimers();
    void connectToolbars();

    FrameToolbar* m_frameToolbar = nullptr;
    SwitchToolbar* m_switchToolbar = nullptr;
    RecordToolbar* m_recordToolbar = nullptr;
    RoomInfoToolBar* m_roomInfoBar = nullptr;
    CnetStateDlg* m_netStateDlg = nullptr;
    int m_toolbarTimer = 0;
    int m_toolbarTimer2 = 0;
    int m_netSampleTimer = 0;
    bool m_localScreenShared = false;
    ScreenToolbar* m_screenToolbar = nullptr;
    CAudioPage* m_audioPage = nullptr;
    CVideoPage* m_videoPage = nullptr;
    CUsersPage* m_usersPage = nullptr;
    CChatsPage* m_chatsPage = nullptr;
    CScreenPage* m_screenPage = nullptr;
    CWhiteBoard* m_whiteBoard = nullptr;
    CRemoteMod* m_remoteMod = nullptr;
    CLivePage* m_livePage = nullptr;
    QList<CModBase*> m_pages;
    CRemoteTitleLab* m_remoteTitle = nullptr;
    bool m_openMicOnJoin = false;
    bool m_openCameraOnJoin = false;
    bool m_confirmOnLeave = true;
    bool m_screenMode = false;
    vexo::ovk::IRoom* m_room = nullptr;
    bool m_controlMode = false;
    bool m_roomOwner = false;
    QString m_password;
    QString m_userName;
    QString m_roomId;
    QString m_selfUserId;
    bool m_host = false;
    QString m_hostId;
    bool m_hostAnnounced = false;
    bool m_muteAudioAll = false;
    bool m_forbiddenCameras = false;
    MsgBox* m_msgBox = nullptr;
    CAudioSetMenu* m_micMenu = nullptr;
    CVideoSetMenu* m_cameraMenu = nullptr;
    int m_bitstreamTimer = 0;
    CinvitePage* m_invitePage = nullptr;
    CSharedPage* m_sharedPage = nullptr;
    CSetWhiteboard* m_whiteboardSettings = nullptr;
    vexo::ovk::IOVKScreenRecorder* m_screenRecorder = nullptr;
    CRecordManager* m_recordManager = nullptr;
    bool m_userPageCombined = false;
    int m_closeReason = 0;
    bool m_bitstreamShown = false;
    CTipsMsg* m_tips = nullptr;
    bool m_leaving = false;

public:
    // The gallery's previous-page and next-page buttons: the video page says which it wants,
    // updatePageButtons shows them (buttons the window has not made are skipped).
    void setPageButtonsVisible(bool previous, bool next);
    void updatePageButtons();
    bool wantsPreviousPageButton() const { return m_showPrevPage; }
    bool wantsNextPageButton() const { return m_showNextPage; }
    void setPageButtons(QWidget* previous, QWidget* next);
    // The tile shown as locked view; the tile menu's lock item unlocks it.
    void setLockedView(CVideoView* view) { m_lockedView = view; }
    CVideoView* getLockedView() const { return m_lockedView; }
    // A tile's status button: ends the focus video (host or own tile) or the locked view.
    void slot_staus_selected(CVideoView* view);
    // The index of the screen that shows the room window (0 when it is not known).
    int getCurrentScreenNum() const;

private:
    bool m_showPrevPage = false;
    bool m_showNextPage = false;
    QPointer<QWidget> m_prevPageBtn;
    QPointer<QWidget> m_nextPageBtn;
    CVideoView* m_lockedView = nullptr;
};
