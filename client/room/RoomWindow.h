#pragma once
// The window of one meeting room: it obtains the engine's room, gives every module its page,
// joins, turns the join result into the start of the meeting or an error, and runs the leave
// sequences that hand the room back to the engine.
#include "RespondRecords.h"  // RoomLock
#include "initworker.h"       // Result

#include <ovkengine/ovkengine.h>

#include <QList>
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

    // The own camera: the host's ban on all cameras, the sticky notice while an RTSP camera
    // starts, and whether this computer has a camera at all.
    bool isCamerasForbidden() const { return m_forbiddenCameras; }
    void setCamerasForbidden(bool forbidden) { m_forbiddenCameras = forbidden; }
    void showStickyTipsMsg(QString text, bool show);
    void updateLocalVideoStatus(bool hasCamera);
    bool hasLocalCamera() const { return m_hasLocalCamera; }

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

    // ---- what the participants page and its list need of the room window ----
    // The id equals the current host's id (case-sensitive).
    bool isHostUser(QString userId) const { return !userId.isEmpty() && userId == m_hostId; }
    bool isMuteAll() const { return m_muteAudioAll; }
    // The room's frame is in full screen; false without a frame.
    bool IsfullScreenWnd();
    // The participant count on the frame toolbar's participant button.
    void setUserCount(QString count);
    // Remembers whether the list is merged into the frame and lets the frame merge or split it.
    void setUserPageCombined(bool combined);
    bool isUserPageCombined() const { return m_userPageCombined; }
    // The notice box at the top right of the room frame; nothing without a frame.
    void showTipsDlg(QString text);
    // Client messages: a hand-lowering command acts only when the engine names the host as
    // its sender.
    void onPublicData(const char* data, vexo::ovk::uint32 len, const vexo::ovk::UserId& fromId) override;
    void onPrivateData(const char* data, vexo::ovk::uint32 len, const vexo::ovk::UserId& fromId) override;
    void slot_onPublicData(QByteArray data, vexo::ovk::uint32 len, vexo::UserId fromId);
    void slot_onPrivateData(QByteArray data, vexo::ovk::uint32 len, vexo::UserId fromId);

public slots:
    // The tile menu of the participant, as a right click on the tile opens it.
    void slot_userItemMenu(QString& uid);
    // The host's toggles of muting every microphone and forbidding every camera.
    void slots_muteaudio_all();
    void slots_forbiddenCams_all();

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
    bool m_hasLocalCamera = true;
};
