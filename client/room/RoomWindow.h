#pragma once
// The window of one meeting room: it obtains the engine's room, gives every module its page,
// joins, turns the join result into the start of the meeting or an error, and runs the leave
// sequences that hand the room back to the engine.
#include "CVideoView.h"
#include "RespondRecords.h"  // RoomLock
#include "initworker.h"       // Result

#include <ovkengine/ovkengine.h>

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVector>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class CAudioPage;
class CAudioSetMenu;
class CChatsPage;
class CLivePage;
class CModBase;
class CRecordManager;
class CRemoteMod;
class CRemoteTitleLab;
class CScreenPage;
class CSetPage;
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
    // The screen-sharing page's flag: the local screen is published or a remote one is shown.
    bool isLocalScreenShared() const;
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
    // Rebuilds the wall in the layout chosen (not while it is in the float window), shows the
    // local share's tile only in the centre layout and names the other layout on its button.
    void applyVideoLayout();
    void placeRecordToolbar();
    // kind 0 microphone, 1 camera.
    void showDeviceError(int code, int kind);
    void setHost(QString hostId);

    // The own camera: the host's ban on all cameras, the sticky notice while an RTSP camera
    // starts, and whether this computer has a camera at all.
    void setCamerasForbidden(bool forbidden) { m_forbiddenCameras = forbidden; }
    void updateLocalVideoStatus(bool hasCamera);
    bool hasLocalCamera() const { return m_hasLocalCamera; }

    // Engine callbacks, handled at once on the GUI thread.
    void onJoinResult(vexo::ovk::Result result) override;
    void onLeaveIndication(vexo::ovk::Result reason, const vexo::ovk::UserId& fromId) override;
    void onConnectionStatus(vexo::ovk::ConnectionStatus status) override;

    // ---- room events, layout, auto-hide and the statistics timers ----
    void onPublicData(const char* data, vexo::ovk::uint32 len, const vexo::ovk::UserId& fromId) override;
    void onPrivateData(const char* data, vexo::ovk::uint32 len, const vexo::ovk::UserId& fromId) override;
    void onAppDataNotify(const vexo::String& key, const vexo::String& value) override;
    void onOutgoingInviteStatusNotify(vexo::ovk::OutgoingInviteType type, std::string roomId, std::string addr,
                                      vexo::ovk::OutgoingStatus status, std::string msg) override;
    void onStreamKeepAliveTimeoutNotify(std::string userId, std::string userName, int mediaType,
                                        std::string deviceId, int ssrc) override;

    // Places the tips below the middle of the window, on the screen.
    void positionTipsMsg();
    // A tip without time limit (show true) or its end.
    void showStickyTipsMsg(QString text, bool show);
    // The up and down rates (and the received streams) in the frame's title, each second.
    void showBitStreamStats();
    void hideBitStreamStats();
    const vexo::ovk::MediaStats& getStreamStats(const std::string& deviceId);
    // The participant count on the participants button's badge.
    void setUserCount(QString text);
    // A modal question; the pressed button, or 0 for a type other than "information".
    int askInformation(QString type, QString text);
    // Whether the frame is in full screen; false without a frame.
    bool IsfullScreenWnd();
    CnetStateDlg* getNetStateDlg() const { return m_netStateDlg; }
    int mouseMoveTimerId() const { return m_toolbarTimer; }
    int leaveTimerId() const { return m_toolbarTimer2; }
    int bitstreamTimerId() const { return m_bitstreamTimer; }
    bool isScreenMode() const { return m_screenMode; }
    // The last keep-alive time-out text logged, shared by every room window of the process.
    static QString lastKeepAliveText();

    // Room data and host actions.
    bool isHostUser(QString userId) const { return !userId.isEmpty() && userId == m_hostId; }
    QString hostId() const { return m_hostId; }
    bool isCamerasForbidden() const { return m_forbiddenCameras; }
    // Merges (true) or splits the participants list and tells the frame.
    void setUserPageCombined(bool merged);
    // A notice in the room's top right corner that hides by itself.
    void showTipsDlg(QString text);

    // Local devices.
    // Whether the role may share the desktop, by the room parameters.
    bool canShareDesktop() const;
    // The room's published cameras, each once.
    void updateCameraList(std::string deviceId, bool published);
    const std::vector<std::string>& cameraList() const { return m_cameraList; }
    QMenu* tileMenu() const { return m_tileMenu; }
    CVideoView* rightClickedView() const { return m_rightClickedView; }
    // The participant the running tile menu was opened for, empty when no menu runs.
    QString tileMenuUserId() const { return m_menuUserId; }
    // The tile's user has a published camera / an open microphone.
    bool get_video_isopen(CVideoView* view);
    bool get_audio_isopen(CVideoView* view);
    // One modal box: "information", "warning", anything else is critical.
    void showMessageBox(QString type, QString text);
    QRect getScreenToolbarGeometry();

    // How a client message of the room is acted on.
    enum class ClientCommand { None, PutDownHand };
    // cmd 101 sent to all or cmd 100 sent to the local user lowers the local hand; only the
    // host's messages count. The data is the Base64 text of a UTF-8 JSON object with "cmd".
    static ClientCommand readClientCommand(const QByteArray& data, bool isPrivate, const QString& fromId,
                                           const QString& hostId);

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
    // The video page's tile changes, for the mixed picture of a running meeting recording.
    void attachToMixRecord(vexo::DeviceId deviceId);
    void detachFromMixRecord(vexo::DeviceId deviceId);
    void resetRecordLayout();
    CWndManger* GetSelfMgr();
    CRecordManager* getRecordManager() { return m_recordManager; }
    // The folder of this meeting's mixed recordings: the recording manager's while it lives, and
    // after the leave sequence deleted it the one it had, so that whoever ends the meeting can
    // still hand the recordings to the converter. Empty when nothing was recorded.
    QString getMixQuarnetsFolder() const;
    CRemoteTitleLab* getRemoteLabe() { return m_remoteTitle; }
    void setRemoteLabelPos(QPoint pt);
    void setRemoteLabelShow(bool show);
    void slot_onJoinResult(Result result);
    void slot_onRoomStatusNotify(vexo::ovk::RoomStatus status);
    void slot_onLeaveIndication(Result reason, vexo::UserId fromId);
    void slot_onConnectionStatus(vexo::ovk::ConnectionStatus status);
    void slot_onLeaveRoom(bool leave = true);
    bool is_working();

    bool isMuteAll() const { return m_muteAudioAll; }
    bool isUserPageCombined() const { return m_userPageCombined; }

    // ---- what the audio, remote-control and live pages need of the room window ----
public:
    CRemoteMod* getRemoteMod() const { return m_remoteMod; }
    CLivePage* getLivePage() const { return m_livePage; }
    // One user's microphone state; the room's voice-activated lecturer ends when it closes.
    void updateUserAudioState(const vexo::UserId& userId, bool open);
    // The owner of the device gets its camera icon in the participants list.
    void updateUserCameraState(std::string deviceId, bool on);
    // On the host's client: when userId is the lecturer, the room data "meeting_lecturer"
    // becomes empty and the lecture record is cleared.
    void removeLecturer(QString userId);
    // The lecturer this client recorded; only the host's client records one.
    QString lecturerId() const;
    // The host's mute-all of every microphone, as the room data last said.
    void setMuteAudioAll(bool on) { m_muteAudioAll = on; }
    void showRemoteBtn(bool show);
    void setRemoteLabTxt(QString text);
public slots:
    // The screen toolbar's invitation of a participant to control the local share.
    int invateRemoteContrl(QString uid, QString uname);
    void termialRemoteContrl();

    void showToolbar(bool show);
    void showRecording(bool on);
    void onBlockanno(bool on);
    void onSettinga(bool on);
    void onSettingv(bool on);
    void onHidevideo(bool on);
    void onVideoPageActived();
    void onCenterDoubleClicked();
    void slot_onPublicData(QString data, vexo::ovk::uint32 len, vexo::UserId fromId);
    void slot_onPrivateData(QString data, vexo::ovk::uint32 len, vexo::UserId fromId);
    void slot_onAppDataNotify(vexo::String key, vexo::String value);
    void slot_onOutgoingInviteStatusNotify(vexo::ovk::OutgoingInviteType type, std::string roomId, std::string addr,
                                           vexo::ovk::OutgoingStatus status, std::string msg);
    void slot_onStreamKeepAliveTimeoutNotify(std::string userId, std::string userName, int mediaType,
                                             std::string deviceId, int ssrc);

    // ---- room data and host actions ----
    void slots_muteaudio_all();
    void slots_forbiddenCams_all();
    void onMicrophoneOnOff();
    void onLocacameraOnOff();
    int getCurrentScreenNum();
    // The tile menu and what its entries do.
    void slot_rightclicked(CVideoView* view);
    // The participants list's menu request: the menu of the user's tile, when there is one.
    void slot_userItemMenu(QString& uid);
    void slots_open_self_audio();
    void slots_open_self_video();
    void slots_open_other_video(bool);
    void slots_kickUse();
    void slots_sethost();

protected:
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Names the layout the button switches to, for the layout the wall shows.
    void showLayoutChoice();
    // Turns the wall to the other layout, as the layout button does.
    void switchVideoLayout();
    // A shared board is shown over the room: the wall stays in the centre layout meanwhile.
    bool boardKeepsCentre() const;
    // True, with the tip that says why, when the wall may not leave the centre for the gallery.
    bool refuseGalleryForBoard();
    void prepareLeave();
    void onLeaveRoom(bool leave);
    void uinit();
    void deleteOwnedWidgets();
    void killTimers();
    void connectFrameToolbar();
    void connectRecordToolbar();
    void connectScreenToolbar();
    void handleClientData(const QString& data, vexo::ovk::uint32 len, const vexo::UserId& fromId, bool isPrivate);
    void sampleNetwork();
    void leaveFullScreenByKey();
    // The pointer rests on the open share choice (a window of its own above the toolbar).
    bool pointerOverShareChoice() const;
    void restartTimer(int& id, int ms);
    // The mouse moved over the window or anything in it: toolbars back, hide again after a rest.
    void noteMouseMove();
    void placeNetStateDlg();
    // The shown tiles and page buttons of the centre layout's strip, in window coordinates.
    QRect videoStripRect();
    // The wall's shown tiles, in this window's coordinates.
    QList<QRect> shownTileRects();
    // Room data: the keys only the host may write are acted on only when the engine names their
    // writer as the current host (for meeting_host: when the engine holds the named user as host).
    bool writtenByHost(const std::string& key, const QString& value);
    void onHostData(const QString& hostId);
    // The role reached this client from another user: the focus the former host chose ends for
    // everybody, as the host's own cancel-focus entry ends it.
    void endFocusOnHandOver();
    void onLockData(const QString& value);
    void onMuteAllData(const QString& value);
    void onForbiddenCamerasData(const QString& value);
    // The host writes the opposite of flag under key; flag follows only when the room took it.
    bool toggleHostFlag(const char* key, bool& flag);
    void onServerRecordData(const QString& value);
    QString localUserId();
    std::vector<std::string> m_cameraList;
    // The tile whose menu runs and that menu; both go null when the tile or the menu is deleted.
    QPointer<CVideoView> m_rightClickedView;
    QPointer<QMenu> m_tileMenu;
    // Whom the tile showed when the menu opened: the tile itself may show somebody else before
    // an entry is chosen (the centre follows the speaker, the focus and the selection).
    QString m_menuUserId;
    void fillTileMenu(QMenu* menu, CVideoView* view);
    // A tile of the menu's participant, or null when he has left the room since.
    CVideoView* tileOfMenuUser(const QString& uid);
    // The lock state asked of the web service, until it answers: -1 none, else 0 or 1.
    int m_lockRequested = -1;
    CVideoView* toolbarReferenceTile() const;
    // Tells the gallery how much of its foot the toolbar covers now (nothing in the centre).
    void raiseGalleryNames();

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
    // The notice of a started cloud recording was shown in this meeting: only then does a stop
    // get its notice (the room data replayed at a join may say "false" of a recording the user
    // never saw, and a meeting left during a recording says nothing of the next one).
    bool m_cloudRecordNoticeShown = false;
    MsgBox* m_msgBox = nullptr;
    CAudioSetMenu* m_micMenu = nullptr;
    CVideoSetMenu* m_cameraMenu = nullptr;
    int m_bitstreamTimer = 0;
    CinvitePage* m_invitePage = nullptr;
    CSharedPage* m_sharedPage = nullptr;
    CSetWhiteboard* m_whiteboardSettings = nullptr;
    vexo::ovk::IOVKScreenRecorder* m_screenRecorder = nullptr;
    CRecordManager* m_recordManager = nullptr;
    // The recording manager's mixed-recordings folder, taken when the manager is deleted.
    QString m_leftMixFolder;
    bool m_userPageCombined = false;
    int m_closeReason = 0;
    bool m_bitstreamShown = false;
    CTipsMsg* m_tips = nullptr;
    bool m_leaving = false;
    bool m_hasLocalCamera = true;

public:
    // The gallery's previous-page and next-page buttons: the video page says which it wants,
    // updatePageButtons shows them (buttons the window has not made are skipped).
    void setPageButtonsVisible(bool previous, bool next);
    void updatePageButtons();
    bool wantsPreviousPageButton() const { return m_showPrevPage; }
    bool wantsNextPageButton() const { return m_showNextPage; }
    QToolButton* previousPageButton() const { return m_prevPageBtn; }
    QToolButton* nextPageButton() const { return m_nextPageBtn; }
    // Puts the page buttons at the window's left and right edges, half way down (screen
    // coordinates: they are tool windows of their own); not in the centre layout.
    void placePageButtons();
    // Runs fn once after ms on the GUI thread; tests put their own in to re-enable a page
    // button without waiting.
    using SingleShot = std::function<void(int ms, std::function<void()> fn)>;
    void setSingleShot(SingleShot singleShot) { m_singleShot = std::move(singleShot); }

    // ---- focus, lecturer and selected views ----
    void setSelfUser(QString id, bool host);
    // The tile the local user selected for his own view; the tile menu's select entry moves it.
    CVideoView* getLockedView() const { return m_lockedView; }
    void setLockedView(CVideoView* view) { m_lockedView = view; }
    CVideoView* getFocusView() const { return m_focusView; }
    // The participant whose video is the room's focus video, as the room data last said.
    QString focusUserId() const { return m_focusUserId; }
    // A focus video is set in the room.
    bool hasFocusVideo() const { return m_focusView || !m_focusUserId.isEmpty(); }
    // A tile's status button: ends the focus video (host or own tile) or the local selection.
    void slot_staus_selected(CVideoView* view);
    // The focus user leaves (or the local user does while he is the focus): the host's client
    // empties the room's focus video, another client only for its own video.
    void cancelFocusVideo();
    // A board was shared in the room: a gallery gives way to the centre layout, with a tip.
    void showBoardInCentre();
    // The lecturer leaves: on the host's client the room's lecturer is emptied.
    void cancelLecturer();
    // After a host change the focus tile is selected again on this client.
    void updateFocusView();
    // The participants list learns the host and the mute-all state.
    void refreshHostView();
    // An open invitation page is shown again for the new role.
    void refreshInvitePage();
    // The host-only buttons of the frame toolbar follow the role.
    void updateHostToolButtons();

    // One audio level per user, in the order the audio page reports them (the local user first,
    // then the others in the engine's order).
    using AudioLevels = std::vector<std::pair<std::string, int>>;
    // On the host's client the loudest speaker with an open microphone becomes the lecturer,
    // unless the lecturer still speaks. Equal levels keep the earlier user; every user keeps his
    // own level, also when another reports the same.
    void updateAudioLevelEx(AudioLevels levels);
    // The level above which a lecturer still speaks, and the lead by which a louder speaker
    // passes a quieter lecturer, on the engine's 0..9 scale of a level meter.
    static constexpr int kSilentLevel = 3;
    static constexpr int kTakeOverMargin = 3;
    // The device settings page the device menus open; null while none is open.
    CSetPage* getDevicePage() const;

public slots:
    void slot_pre_page();
    void slot_next_page();
    void slots_focusview();
    void slots_lockview();
    void slots_open_other_audio(bool);
    void slots_rename_self();
    void slots_rename_other();

public:
    // ---- what the room's pages tell the screen toolbar through the room window ----
    // A participant joined (true) or left: the screen toolbar's menu of participants who may be
    // invited to control this computer follows; the local user is never listed.
    void updateScreenToolbarUser(QString userId, QString userName, bool joined);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createPageButtons();
    void movePageButtons();
    // Turns one page of the gallery and holds the button off for a moment.
    void turnPage(QToolButton* button, void (CVideoPage::*turn)());
    void onFocusData(const QString& value, const std::string& writer);
    void onLecturerData(const QString& value);
    // Only the host sets the focus video; a participant may end the focus on himself.
    bool mayWriteFocus(const QString& value, const std::string& writer) const;
    bool isFocusTile(CVideoView* view) const;
    // The user's microphone is open by the engine and by his row in the participants list.
    bool isOtherMicrophoneOpen(CVideoView* view);
    // Shows the lecturer's tile as the lecture view.
    void showLecturer(const QString& userId);
    void closeDevicePage();
    void showDevicePage(int section);
    // A top-level page in the middle of the room's frame, shown and active.
    void showCentredOnFrame(QWidget* page);

    bool m_showPrevPage = false;
    bool m_showNextPage = false;
    QPointer<QToolButton> m_prevPageBtn;
    QPointer<QToolButton> m_nextPageBtn;
    SingleShot m_singleShot;
    // Tiles belong to the video page and go when their user leaves; these forget them then.
    QPointer<CVideoView> m_lockedView;

    // ---- sharing the screen and the whiteboard ----
    // The share picker and the share selector call the four slots below by name
    // (QMetaObject::invokeMethod), with exactly these parameter types.
public slots:
    // Publishes screen through the screen-sharing page, leaving out the windows of ex_idx;
    // refused while a share runs, while a screen or whiteboard is shared, or for an empty id.
    void startScreen(vexo::ovk::ScreenWindow screen, QVector<vexo::ovk::ScreenWindow>& ex_idx);
    // Opens the share picker filled with every screen and window that can be shared.
    void shareScreenMode(bool);
    // Creates and opens the local user's whiteboard, unless a screen or board is shared.
    void createWhiteBoard(bool);
    // Shows or hides the room's frame (around a zone selection).
    void setWndVisible(bool visible);

public:
    // Withdraws the local share and brings the room frame back. When the engine refuses, the
    // share still runs: its toolbar (and the floating videos) come back instead, and a tip says so.
    void stopScreen();
    void removeWhiteBoard(vexo::ovk::User user);
    // A screen or a whiteboard is already shared: shows the share-limit tip and answers true.
    bool CheckIsShareWhiteBoard();
    // The engine confirmed the start (shared) or the end of the local share.
    void updateLocascreenState(bool shared, std::string deviceId);
    void clearLocalScreenShared();
    // The point above which the share selector opens: the share button's left edge and the
    // window's height less the button's; false without frame toolbar.
    bool getShareButtonPos(int* x, int* y);
    CScreenPage* getScreenPage() const { return m_screenPage; }
    CSharedPage* getSharedPage() const { return m_sharedPage; }
    // The whiteboard size for a primary screen: at most 800 x 600, height kept, width 4:3 of it
    // on a landscape screen and 3:4 on a portrait one.
    static QSize whiteBoardSize(QSize primaryScreen);
    QPointer<CVideoView> m_focusView;
    QString m_focusUserId;
    QPointer<CSetPage> m_devicePage;
};
