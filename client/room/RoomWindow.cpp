// The room window's set-up and life: it builds its pages and toolbars, joins, forwards the video
// page's changes to the mixed recording, shows tips and notices, and leaves and takes itself
// down. Its other concerns live in RoomWindowEvents.cpp (the room's events), RoomWindowHost.cpp
// (room data and host actions, the tile menu), RoomWindowDevices.cpp (devices and sharing) and
// RoomWindowToolbars.cpp (bars, timers and statistics).
#include "RoomWindow.h"

#include "AppUtils.h"
#include "CAudioPage.h"
#include "CAudioSetMenu.h"
#include "CSetWhiteboard.h"
#include "CVideoSetMenu.h"
#include "CinvitePage.h"
#include "CNumToolButton.h"
#include "CHttpHandle.h"
#include "HttpSender.h"
#include "CRoomProfile.h"
#include "CTipsMsg.h"
#include "CWndManger.h"
#include "CRemoteMod.h"
#include "CRemoteTitleLab.h"
#include "CWhiteBoard.h"
#include "CLivePage.h"
#include "LogLine.h"
#include "MsgBox.h"
#include "CChatsPage.h"
#include "CUsersPage.h"
#include "CTipsDlg.h"
#include "HandMessages.h"
#include "CRecordManager.h"
#include "RoomToolbars.h"
#include "CScreenPage.h"
#include "CShareSelector.h"
#include "CSharedPage.h"
#include "CSetPage.h"
#include "CUserItem.h"
#include "CUserPageUi.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"

#include "CTipsDlg.h"
#include "CnetStateDlg.h"
#include "CVideosBar.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPushButton>
#include <QTime>
#include <QTimerEvent>
#include <QToolButton>
#include <QUuid>

#include <algorithm>

#include "RoomWindowParts.h"

using namespace vexo::ovk;


RoomWindow::RoomWindow(QString roomId, QWidget* parent)
    : QWidget(parent, Qt::WindowFlags())
    , m_roomId(roomId)
{
    setFocusPolicy(Qt::ClickFocus);
    m_room = IRoom::obtain(roomId.toUtf8().toStdString());
    if (!m_room) {
        LOG_LINE << "error ,room null.roomid=" << roomId;
        return;
    }
    m_room->setListener(this);
    setObjectName("roomwindow");

    m_tips = new CTipsMsg(nullptr, 3000);

    m_usersPage = new CUsersPage(this, IMUserManager::getUserManager(m_room));
    m_audioPage = new CAudioPage(this, IMAudio::getAudio(m_room));
    m_videoPage = new CVideoPage(this, IMVideo::getVideo(m_room));
    m_chatsPage = new CChatsPage(this, IMChat::getChat(m_room));
    m_screenPage = new CScreenPage(this, IMScreen::getScreen(m_room));
    m_whiteBoard = new CWhiteBoard(this, IMWhiteboard::getWhiteboard(m_room));
    m_remoteMod = new CRemoteMod(this, IRemoteCtrl::getRemoteCtrlModule(m_room));
    // The invitation menu is filled on joins and leaves; a rename between them reaches it here.
    connect(m_usersPage, &CUsersPage::userRenamed, m_remoteMod, &CRemoteMod::slot_onUserRenamed);

    m_netStateDlg = new CnetStateDlg(this);
    m_livePage = new CLivePage(this);
    m_recordManager = new CRecordManager(this);

    // Remote control of the local share goes through the room's remote-control module.
    if (m_screenPage->getModule())
        m_screenPage->getModule()->setRemoteCtrl(m_remoteMod->getModule());

    m_pages << m_audioPage << m_videoPage << m_screenPage << m_usersPage << m_chatsPage << m_remoteMod;
    // The video wall fills the window beneath the toolbars; the other pages show their own
    // windows when asked.
    for (QWidget* page : std::initializer_list<QWidget*>{m_usersPage, m_audioPage, m_chatsPage, m_screenPage,
                                                         m_whiteBoard, m_remoteMod})
        page->hide();
    m_videoPage->lower();

    CRoomProfile* profile = CRoomProfile::Instance();
    if (!profile->isAutoAvcMode())
        connect(m_videoPage, &CVideoPage::videoPageActived, this, &RoomWindow::onVideoPageActived);
    connect(m_videoPage, &CVideoPage::videoPageDoubleClick, this, &RoomWindow::onCenterDoubleClicked);
    connect(m_videoPage, &CVideoPage::sigvideoRightClickded, this, &RoomWindow::slot_rightclicked);
    connect(m_videoPage, &CVideoPage::sigVideoEcsKeyPrss, this, &RoomWindow::showFrameScreen);

    m_frameToolbar = new FrameToolbar(this, m_bitstreamShown);
    m_frameToolbar->setObjectName("roomToolbarinFrame");
    connectFrameToolbar();
    m_micMenu = new CAudioSetMenu(this);
    connect(m_micMenu, &CAudioSetMenu::clickAudioSet, this, &RoomWindow::showAudioSetPage);
    m_cameraMenu = new CVideoSetMenu(this);
    connect(m_cameraMenu, &CVideoSetMenu::clickVideoSet, this, &RoomWindow::showVideoSetPage);
    m_switchToolbar = new SwitchToolbar(this);
    connect(m_switchToolbar->videlayout, &QToolButton::clicked, this, &RoomWindow::showVideoLayout);
    connect(m_switchToolbar->fullscreen, &QToolButton::clicked, this, &RoomWindow::showFrameScreen);
    m_recordToolbar = new RecordToolbar(this);
    m_recordToolbar->hide();
    connectRecordToolbar();
    m_localScreenShared = false;
    m_screenToolbar = new ScreenToolbar(nullptr, this);
    connectScreenToolbar();

    connect(m_netStateDlg, &CnetStateDlg::sig_operate_local, m_videoPage, &CVideoPage::openLocaCamera);
    connect(m_netStateDlg, &CnetStateDlg::sig_operate_remote, m_videoPage, &CVideoPage::SubAllRemoteVideos);

    m_screenToolbar->setRoomId(QString::fromUtf8(m_room->getRoomId().c_str()));
    m_screenToolbar->hide();
    m_switchToolbar->raise();
    m_frameToolbar->raise();
    m_recordToolbar->raise();

    m_roomInfoBar = new RoomInfoToolBar(this);
    m_roomInfoBar->setRoomId(m_roomId);
    m_roomInfoBar->setFixedHeight(30);
    m_roomInfoBar->raise();
    m_roomInfoBar->setLocked(profile->isRoomLocked());
    // A press on the network picture opens the network-state dialog.
    m_roomInfoBar->lable_netState->installEventFilter(this);
    m_frameToolbar->updateMenuItem(profile->isRoomLocked(), 1);

    setMouseTracking(true);
    m_room->setStopErrorIgnorable(true);
    setMinimumSize(670, 360);

    m_invitePage = new CinvitePage(profile->GetInviteSite(), m_roomId, this);
    m_sharedPage = new CSharedPage(nullptr, this);
    m_whiteboardSettings = new CSetWhiteboard(nullptr, this);
    m_tips->installEventFilter(this);
    // The tiles take the mouse moves over the video for their own menus; the toolbars must come
    // back on those moves too.
    qApp->installEventFilter(this);

    createPageButtons();

    m_screenRecorder = IOVKScreenRecorder::create();
    setMouseTracking(true);
    m_msgBox = new MsgBox(nullptr);
    if (profile->isRemoteControlOn())
        m_remoteTitle = new CRemoteTitleLab(m_remoteMod, this);

    connect(CHttpHandle::Instance(), &CHttpHandle::sig_room_lock_respond, this, &RoomWindow::slots_lockmeetingRespond);

    if (profile->isAutoAvcMode()) {
        LOG_LINE << "------------AVC MODE-----------------";
        m_switchToolbar->videlayout->hide();
        m_switchToolbar->fullscreen->hide();
        LOG_LINE << "-----------------start----------------------";
        LOG_LINE << "avc uid = " << m_videoPage->getAvcUserId();
        LOG_LINE << "-----------------start----------------------";
    }
}

RoomWindow::~RoomWindow()
{
    killTimers();
    closeDevicePage();
    // A window destroyed without the leave sequence must not leave the engine calling its
    // pages or itself: the room is released before the pages go, as the leave sequence does.
    if (m_room) {
        for (CModBase* page : m_pages)
            page->onRoomLeft();
        m_pages.clear();
        m_room->release();
        m_room = nullptr;
    }
    uinit();
}

void RoomWindow::connectFrameToolbar()
{
    FrameToolbar* f = m_frameToolbar;
    connect(f->microphone, &QToolButton::clicked, m_audioPage, [this](bool on) { m_audioPage->openMicrophone(on); });
    connect(f->locacamera, &QToolButton::clicked, m_videoPage, &CVideoPage::openLocaCamera);
    connect(f->userslist, &QToolButton::clicked, this, &RoomWindow::showUsersList);
    connect(f->screenshare, &QToolButton::clicked, this, &RoomWindow::showShareSelectPage);
    connect(f->microphoneSelect, &QToolButton::clicked, this, &RoomWindow::showAudioSetMenu);
    connect(f->locacameraSelect, &QToolButton::clicked, this, &RoomWindow::showVideoSetMenu);
    connect(f->inviteing, &QToolButton::clicked, this, &RoomWindow::showInviteing);
    connect(f->morelist, &QToolButton::clicked, this, &RoomWindow::showMoreItem);
    connect(f->switchbitstream, &QAction::triggered, this, &RoomWindow::slot_switchBitStream);
    connect(f->outboundcall, &QAction::triggered, this, &RoomWindow::slots_lockmeeting);
    connect(f->liveFunciton, &QAction::triggered, this, &RoomWindow::slot_liveFunction);
    connect(f->startRecord, &QToolButton::clicked, m_recordManager, &CRecordManager::slot_startRecord);
    connect(f->pauseRecord, &QToolButton::clicked, m_recordManager, &CRecordManager::slot_pauseRecord);
    connect(f->restoreRecord, &QToolButton::clicked, m_recordManager, &CRecordManager::slot_restoreRecord);
    connect(f->stopRecord, &QToolButton::clicked, m_recordManager, &CRecordManager::slot_stopRecord);
    connect(f->chatslist, &QToolButton::clicked, this, &RoomWindow::showChatsList);
    connect(f->room_exit, &QToolButton::clicked, this, &RoomWindow::onRoomdoleave);
}

void RoomWindow::connectRecordToolbar()
{
    // Pause and continue keep the recording; only the stop button ends it.
    connect(m_recordToolbar->pauseRecord_min, &QToolButton::clicked, m_recordManager, &CRecordManager::slot_pauseRecord);
    connect(m_recordToolbar->restoreRecord_min, &QToolButton::clicked, m_recordManager,
            &CRecordManager::slot_restoreRecord);
    connect(m_recordToolbar->stopRecord_min, &QToolButton::clicked, m_recordManager, &CRecordManager::slot_stopRecord);
}

void RoomWindow::connectScreenToolbar()
{
    ScreenToolbar* s = m_screenToolbar;
    connect(s->sc_microphone, &QToolButton::clicked, m_audioPage, [this](bool on) { m_audioPage->openMicrophone(on); });
    connect(s->sc_locacamera, &QToolButton::clicked, m_videoPage, &CVideoPage::openLocaCamera);
    connect(s->sc_userslist, &QToolButton::clicked, this, &RoomWindow::showUsersList);
    connect(s->sc_annotation, &QToolButton::clicked, this, &RoomWindow::slots_open_Annotation);
    connect(s->sharestop, &QToolButton::clicked, this, &RoomWindow::stopShareScreen);
    connect(s->chatslist, &QAction::triggered, this, &RoomWindow::showChatsList);
    connect(s->inviteing, &QAction::triggered, this, &RoomWindow::showInviteing);
    connect(s->room_exit, &QAction::triggered, this, &RoomWindow::onRoomdoleave);
}

int RoomWindow::Join(QString name, QString uid, QString password, bool joinSelf)
{
    if (!m_room) {
        LOG_LINE << "join without a room, roomid=" << m_roomId;
        return -1;
    }
    CRoomProfile* profile = CRoomProfile::Instance();
    m_userName = name;
    m_password = password;
    if (uid.isEmpty())
        uid = profile->getUserId();
    // Guests join with the id the service gave them: the pages ask for it as the local user's.
    setSelfUser(uid, joinSelf);
    if (joinSelf) {
        m_roomOwner = true;
    } else {
        m_frameToolbar->startRecord->hide();
        m_roomOwner = false;
    }

    User self;
    self.userId = uid.toUtf8().toStdString();
    self.userName = name.toUtf8().toStdString();

    const bool dtls = profile->isMediaUseDtls();
    m_room->setOption(ro_media_use_tls, static_cast<const void*>(&dtls));
    LOG_LINE << "setAudioCodec type = " << profile->getAudioCodec().c_str();
    m_room->setOption(ro_audio_codec, profile->getAudioCodec());
    bool isNumber = false;
    int rejoin = profile->getReconnectTime().toInt(&isNumber, 10);
    if (!isNumber)
        rejoin = 0;
    m_room->setOption(ro_room_rejoin_timeout, static_cast<const void*>(&rejoin));
    const bool aec = profile->isAudioAecDAEcho();
    IOVKEngine::Instance()->setOption(eo_audio_ae_echo, &aec);
    IOVKEngine::Instance()->setOption(eo_audio_ae_echo_delay, &aec);
    LOG_LINE << "room window setOption ro_room_rejoin_timeout = "
             << m_room->getOption(ro_room_rejoin_timeout).c_str();

    return m_room->join(self, password.toUtf8().toStdString(), 0);
}

void RoomWindow::onJoinResult(Result result)
{
    LOG_LINE << " ." << result;
    slot_onJoinResult(result);
}

void RoomWindow::slot_onJoinResult(Result result)
{
    CRoomProfile* profile = CRoomProfile::Instance();
    if (result != 0) {
        CWndManger* frame = findWndManager(m_roomId);
        QString text;
        switch (result) {
        case 1014: text = getStringVar("ovk3.join.fail.connect_net"); break;
        case 445: text = getStringVar("ovk3.join.fail.meeting_is_closed"); break;
        case 438: text = getStringVar("ovk3.join.fail.password_wrong"); break;
        case 927: text = QStringLiteral("system upgrading"); break;
        case 1016: text = getStringVar("ovk3.join.fail.net_error"); break;
        // The engine's refusal of a locked room; the owner's own room skips the lobby's check.
        case 1013: text = QStringLiteral("房间已经锁定，禁止加入会议！"); break;
        default: text = getStringVar("ovk3.join.fail.connect_net"); break;
        }
        showErrorTip(text, frame);
        emit sig_joinresult_notifypage(result);
        LOG_LINE << "onJoinResult, failed. back to login. result:" << result;
        return;
    }

    m_controlMode = (profile->getRoomType() & 8) != 0;
    LOG_LINE << "room type:" << profile->getRoomType();
    for (CModBase* page : m_pages)
        page->onRoomJoined();
    if (m_host) {
        setHost(m_selfUserId);
        if (m_audioPage && !m_audioPage->isAudioLevelMonitoring())
            m_audioPage->startAudioLevelMonitor();
    }
    if (m_videoPage) {
        m_videoPage->SetDefaultCapOption(profile->getVideoCapability());
        m_videoPage->addUserView(m_usersPage->getModule()->getSelfUser());
    }
    if (m_usersPage && m_usersPage->getUsersCount() > 1)
        updateSwitchToolbar(true);
    if (!m_controlMode || m_host) {
        m_videoPage->openLocaCamera(m_openCameraOnJoin);
        m_audioPage->openMicrophone(m_openMicOnJoin, false);
    }
    emit sig_joinresult_notifypage(0);
    // The room can be left from inside the join result's receivers; nothing more to do then.
    if (!m_usersPage)
        return;
    m_usersPage->addSelfUser(m_host);
    m_chatsPage->setSelfInfo(m_userName, m_selfUserId);

    if (profile->isNetworkStatusOn()) {
        const int period = profile->getNetworkData()->sampling_time;
        if (period > 0)
            m_netSampleTimer = startTimer(period * 1000, Qt::CoarseTimer);
    }
    switch (profile->getExDevOption()) {
    case 1:
        m_frameToolbar->microphoneSelect->hide();
        m_frameToolbar->locacameraSelect->hide();
        break;
    case 2: m_frameToolbar->microphoneSelect->hide(); break;
    case 3: m_frameToolbar->locacameraSelect->hide(); break;
    default: break;
    }
    const ParamInfo* params = profile->getParamInfo();
    if (!params->is_have_chat)
        m_frameToolbar->chatslist->hide();
    if (!params->is_have_inviting)
        m_frameToolbar->inviteing->hide();
    LOG_LINE << "onJoinResult,success";
}

void RoomWindow::onLeaveIndication(Result reason, const UserId& fromId)
{
    LOG_LINE << " .reason:" << reason << ",fromId:" << fromId.c_str();
    slot_onLeaveIndication(reason, fromId);
}

void RoomWindow::slot_onLeaveIndication(Result reason, vexo::UserId fromId)
{
    LOG_LINE << "onLeaveIndication, reason:" << reason << ",fromId:" << fromId.c_str();
    if (m_videoPage)
        m_videoPage->clearStatesOfUser(fromId);
    if (m_usersPage) {
        m_usersPage->clearUsers();
        if (m_usersPage->getUsersCount() == 1)
            updateSwitchToolbar(false);
    }
    if (m_msgBox)
        m_msgBox->hide();
    if (m_usersPage)
        m_usersPage->getUserPageUi()->hide();
    if (m_tips)
        m_tips->hide();
    emit sig_room_levae(reason == 0 ? 808 : reason);
    LOG_LINE << "end";
}

void RoomWindow::onConnectionStatus(ConnectionStatus status)
{
    LOG_LINE << "being status=" << status;
    slot_onConnectionStatus(status);
    LOG_LINE << "end.";
}

void RoomWindow::slot_onConnectionStatus(ConnectionStatus status)
{
    LOG_LINE << QTime::currentTime().toString("hh:mm:ss.zzz ") << ": onConnectionStatus, status:" << status;
    switch (status) {
    case cns_connecting:
        showStickyTipsMsg(getStringVar("ovk3.meeting.tip.is_connecting"), true);
        if (m_recordManager)
            m_recordManager->onNetInterrupted();
        break;
    case cns_reconnected:
        showStickyTipsMsg(QString(), false);
        showTipsMsg(getStringVar("ovk3.meeting.tip.reconnect_succeed"), kReconnectTipMs);
        if (m_recordManager)
            m_recordManager->onNetRecovered();
        // A control that ran over the lost link cannot be trusted to be in step on both ends.
        if (m_remoteMod)
            m_remoteMod->stopCtrl();
        if (m_host) {
            setHost(m_selfUserId);
            if (m_audioPage) {
                const bool avc = CRoomProfile::Instance()->isAutoAvcMode();
                if (avc)
                    m_audioPage->stopAudioLevelMonitor();
                else if (!m_audioPage->isAudioLevelMonitoring())
                    m_audioPage->startAudioLevelMonitor();
            }
        }
        if (m_screenToolbar)
            m_screenToolbar->clearInviteUserStatus();
        if (m_remoteTitle) {
            m_remoteTitle->setApplyState(false);
            m_remoteTitle->setCtrlState(false);
        }
        break;
    case cns_failed:
        showStickyTipsMsg(QString(), false);
        emit sig_room_levae(-1);
        break;
    case cns_connected:
    case cns_disconnected:
    case cns_closed:
        break;
    default:
        showStickyTipsMsg(QString(), false);
        break;
    }
    LOG_LINE << "end.";
}

void RoomWindow::slot_onRoomStatusNotify(RoomStatus) {}

void RoomWindow::setHost(QString hostId)
{
    const bool avc = CRoomProfile::Instance()->isAutoAvcMode();
    // The AVC terminal is represented by the user who first showed it in the centre.
    if (avc && m_videoPage && !hostId.isEmpty() && hostId == m_videoPage->getAvcUserId())
        hostId = m_videoPage->getAvcMappedUserId();
    // The owner may take the role from another host: that is a hand-over too. A reconnecting
    // host, whom the room still names, changes nothing.
    const std::string roomHost = m_room ? m_room->getHostId() : std::string();
    const bool takesOver = hostId == m_selfUserId && !roomHost.empty() && QString::fromStdString(roomHost) != m_selfUserId;
    if (hostId != m_selfUserId) {
        m_host = false;
        m_hostId = hostId;
        if (m_audioPage && (m_audioPage->isAudioLevelMonitoring() || avc))
            m_audioPage->stopAudioLevelMonitor();
        updateFocusView();
        if (m_recordManager && m_recordManager->isRecording())
            m_recordManager->slot_stopRecord();
    } else {
        m_host = true;
        m_hostId = m_selfUserId;
        m_hostAnnounced = true;
        if (avc && m_audioPage)
            m_audioPage->stopAudioLevelMonitor();
    }
    refreshHostView();
    if (m_room)
        m_room->updateAppData("meeting_host", hostId.toUtf8().toStdString());
    if (takesOver)
        endFocusOnHandOver();
    updateHostToolButtons();
    refreshInvitePage();
}

void RoomWindow::showTipsMsg(QString text, int ms)
{
    if (!m_tips)
        return;
    // Over the room in full screen too: the room's window owns the tip.
    keepOverOwnerWindow(m_tips, this);
    // The tip takes the width of its text first; it is placed by that width.
    m_tips->showTipMsg(text, ms);
    positionTipsMsg();
    setFocus();
}

void RoomWindow::updateMicrophoneState(bool on)
{
    if (m_frameToolbar)
        m_frameToolbar->microphone->setChecked(on);
    if (m_screenToolbar)
        m_screenToolbar->sc_microphone->setChecked(on);
    showToolbar(true);
    LOG_LINE << "update micphone state = " << on;
    if (m_usersPage)
        m_usersPage->updateSelfMicphone(on);
    if (m_videoPage)
        m_videoPage->updateAudioTip(m_selfUserId, on);
    if (m_recordManager)
        m_recordManager->updateRecordAudio(on);
}

void RoomWindow::updateLocacameraState(bool on)
{
    if (m_frameToolbar)
        m_frameToolbar->locacamera->setChecked(on);
    if (m_screenToolbar)
        m_screenToolbar->sc_locacamera->setChecked(on);
    if (m_netStateDlg)
        m_netStateDlg->setLocalVideoState(on);
    showToolbar(true);
    LOG_LINE << "update camera state = " << on;
    if (m_usersPage)
        m_usersPage->updateSelfCamera(on);
}

void RoomWindow::updateSwitchToolbar(bool show)
{
    if (!m_switchToolbar)
        return;
    m_switchToolbar->videlayout->setVisible(show && !CRoomProfile::Instance()->isAutoAvcMode());
    placeToolbars();
}

void RoomWindow::placeToolbars()
{
    const int w = width();
    const int h = height();
    // The frame toolbar along the bottom edge, over the video; the switch toolbar at the top
    // right; the room information at the top left; the recording bar in the middle of the top.
    if (m_frameToolbar) {
        const int barHeight = m_frameToolbar->sizeHint().height();
        m_frameToolbar->setGeometry(0, h - barHeight, w, barHeight);
        // The centre's name stays readable above the toolbar.
        if (CVideoView* tile = toolbarReferenceTile())
            tile->setNameLabelOffset(m_frameToolbar->isVisible() ? barHeight : 0);
        raiseGalleryNames();
    }
    if (m_switchToolbar) {
        const int switchWidth = m_switchToolbar->visibleWidth();
        m_switchToolbar->setGeometry(w - switchWidth - kSwitchBarRightMargin, kTopBarsY, switchWidth,
                                     m_switchToolbar->sizeHint().height());
    }
    if (m_roomInfoBar) {
        m_roomInfoBar->setGeometry(kRoomInfoX, kTopBarsY, qMax(kRoomInfoMinWidth, m_roomInfoBar->sizeHint().width()),
                                   m_roomInfoBar->height());
    }
    placeRecordToolbar();
}

void RoomWindow::showDeviceError(int code, int kind)
{
    if (code == 0)
        return;
    // The device did not start (or stopped): its button goes off.
    if (kind == 1)
        updateLocacameraState(false);
    else
        updateMicrophoneState(false);
    QString text;
    // The kind is 1 for the camera; every other kind is the microphone.
    if (code == kErrDeviceBusy)
        text = getStringVar("ovk3.meeting.tip.local_camera_occupied");
    else if (code == kErrNoDevice)
        text = getStringVar(kind == 1 ? "ovk3.meeting.tip.lack_video_device" : "ovk3.meeting.tip.lack_audio_device");
    else
        text = QString::fromStdString(IOVKEngine::getErrorMessage(code));
    showTipsMsg(text, 3000);
}

void RoomWindow::updateLocalVideoStatus(bool hasCamera)
{
    m_hasLocalCamera = hasCamera;
    // The local user's row shows a camera icon only while this computer has a camera.
    if (m_usersPage)
        m_usersPage->updateLocalVideoStatus(hasCamera);
}

void RoomWindow::onRoomdoleave()
{
    emit sig_room_levae(0);
}

void RoomWindow::leaveSilently()
{
    emit sig_room_levae(457);
}

void RoomWindow::showUsersList(bool show)
{
    LOG_LINE << "showUsersList:" << show;
    // Every press opens the list, whatever the button's checked state; the camera column of the
    // local user follows the cameras present now.
    if (m_usersPage)
        m_usersPage->showUserPage(true);
    if (m_videoPage)
        m_videoPage->checkCameraDevices();
}

void RoomWindow::showChatsList(bool show)
{
    LOG_LINE << "showChatsList:" << show;
    // Every press of a chat button opens the chat window, whatever the button's checked state.
    if (m_chatsPage)
        m_chatsPage->showChatPage(true);
}

void RoomWindow::showInviteing(bool)
{
    // Every press opens the page, whatever the button's checked state.
    if (!m_invitePage || !GetSelfMgr())
        return;
    // The page refreshes its link, QR code and views for the current role each time it is
    // shown: through its own show, which a plain QWidget call would pass by.
    m_invitePage->show();
    showCentredOnFrame(m_invitePage);
    if (m_tips && m_tips->isVisible())
        positionTipsMsg();
}
void RoomWindow::showShareSelectPage(bool)
{
    int x = 0;
    int y = 0;
    getShareButtonPos(&x, &y);
    const ParamInfo* params = CRoomProfile::Instance()->getParamInfo();
    const bool whiteboard = m_host ? params->is_host_white_board_on : params->is_user_white_board_on;
    const bool desktop = canShareDesktop();
    if (!m_sharedPage || !m_sharedPage->shareSelector())
        return;
    // With one choice only there is nothing to pick: go straight to it.
    if (desktop && whiteboard) {
        m_sharedPage->showShareSelector(true, x - kShareSelectorLeft, y);
        // Over the chat bubble, which may sit just above the toolbar too.
        m_sharedPage->shareSelector()->raise();
    } else if (desktop)
        m_sharedPage->shareSelector()->showSharedPage(true);
    else if (whiteboard)
        m_sharedPage->shareSelector()->showBoardPage(true);
}
void RoomWindow::showMoreItem(bool)
{
    if (!m_frameToolbar)
        return;
    CRoomProfile* profile = CRoomProfile::Instance();
    const ParamInfo* params = profile->getParamInfo();
    FrameToolbar* bar = m_frameToolbar;
    bar->outboundcall->setVisible(m_roomOwner);
    bar->liveFunciton->setVisible(m_host ? params->is_host_have_liver : params->is_user_have_liver);
    bar->switchbitstream->setVisible(true);
    // As high as the style draws its visible entries: a height per entry left an empty row.
    bar->moreMenu->setFixedHeight(bar->moreMenu->sizeHint().height());
    bar->updateMenuItem(profile->isRoomLocked(), 1);
    const QPoint buttonTopLeft = bar->morelist->mapToGlobal(QPoint(0, 0));
    bar->moreMenu->exec(buttonTopLeft - QPoint(0, bar->moreMenu->height() + kMoreMenuGap));
}
void RoomWindow::showAudioSetMenu()
{
    if (m_audioPage && m_micMenu && m_frameToolbar)
        m_audioPage->showAudioSetMenu(m_micMenu, m_frameToolbar->microphoneSelect);
}
void RoomWindow::showVideoSetMenu()
{
    if (m_videoPage && m_cameraMenu && m_frameToolbar)
        m_videoPage->showVideoSetMenu(m_cameraMenu, m_frameToolbar->locacameraSelect);
}

void RoomWindow::showAudioSetPage()
{
    showDevicePage(0);
}

void RoomWindow::showVideoSetPage()
{
    showDevicePage(1);
}
void RoomWindow::showVideoLayout()
{
    // While a board is shown the gallery is not offered: the board would lie over its tiles.
    if (refuseGalleryForBoard())
        return;
    switchVideoLayout();
}

void RoomWindow::switchVideoLayout()
{
    if (m_localScreenShared && m_videoPage) {
        // The local share has a tile only in the centre layout.
        const bool toGallery = m_videoPage->isCenterLayout();
        if (m_remoteTitle)
            m_remoteTitle->setVisible(!toGallery);
        if (CVideoView* share = m_videoPage->getCenterLayout()->getShareView())
            share->setVisible(!toGallery);
    }
    if (m_videoPage) {
        m_videoPage->changeVideosLayout(m_screenMode, true);
        if (m_frameToolbar)
            m_frameToolbar->hide();
        QMouseEvent move(QEvent::MouseMove, QPointF(0, 0), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        mouseMoveEvent(&move);
    }
    showLayoutChoice();
}
void RoomWindow::stopShareScreen(bool value)
{
    LOG_LINE << "stop share screen :" << value;
    // The participants list comes back over the restored frame when it was open.
    const bool listShown = m_usersPage && !m_usersPage->getUserPageUi()->isHidden();
    stopScreen();
    if (m_usersPage) {
        m_usersPage->showUserPage(false);
        if (listShown)
            m_usersPage->showUserPage(true);
    }
}
void RoomWindow::slots_open_Annotation(bool on)
{
    if (m_screenPage)
        m_screenPage->showAnnotation(on);
}
void RoomWindow::slot_liveFunction()
{
    if (!m_livePage)
        return;
    int x = 0;
    int y = 0;
    getCenterPos(this, m_livePage, &x, &y);
    m_livePage->move(mapToGlobal(QPoint(x, y)));
    m_livePage->showLivePage();
    m_livePage->activateWindow();
}

void RoomWindow::slot_switchBitStream(bool)
{
    m_bitstreamShown = !m_bitstreamShown;
    if (m_bitstreamShown) {
        showBitStreamStats();
        restartTimer(m_bitstreamTimer, kBitstreamMs);
    } else {
        if (m_bitstreamTimer > 0)
            killTimer(m_bitstreamTimer);
        m_bitstreamTimer = 0;
        hideBitStreamStats();
    }
    if (m_frameToolbar)
        m_frameToolbar->updateMenuItem(m_bitstreamShown, 0);
}

void RoomWindow::slots_lockmeeting()
{
    if (!m_roomOwner)
        return;
    CRoomProfile* profile = CRoomProfile::Instance();
    const bool lock = !profile->isRoomLocked();
    m_lockRequested = lock ? 1 : 0;
    emit HttpSender::Instance()->sig_http_room_lock(profile->getSiteUrl(), m_roomId, profile->getSessionId(), lock);
}

void RoomWindow::slots_lockmeetingRespond(bool ok, RoomLock respond)
{
    if (!is_working())
        return;
    const int requested = m_lockRequested;
    m_lockRequested = -1;
    if (ok && respond.ret == 0) {
        // What was asked for, not a toggle of what is stored now: another client may have changed
        // the lock meanwhile. An answer nobody here asked for changes nothing.
        if (requested < 0)
            return;
        const bool locked = requested == 1;
        CRoomProfile::Instance()->setRoomLocked(locked);
        if (m_room)
            m_room->updateAppData("meeting_lock", locked ? "true" : "false");
        if (m_frameToolbar)
            m_frameToolbar->updateMenuItem(locked, 1);
        if (m_roomInfoBar)
            m_roomInfoBar->setLocked(locked);
        showTipsMsg(locked ? QStringLiteral("会议锁定") : QStringLiteral("会议解除锁定"), 3000);
        return;
    }
    if (!ok)
        return;
    if (respond.ret == 10004) {
        // An expired login ends the room from here: the frame reads the reason when it closes.
        m_closeReason = 10004;
        if (CWndManger* frame = GetSelfMgr())
            frame->close();
    }
}

void RoomWindow::slot_stopRecord()
{
    if (m_recordManager)
        m_recordManager->slot_stopRecord();
}

// ---- the video page's changes, forwarded to the mixed recording ----------------------------------

void RoomWindow::attachToMixRecord(vexo::DeviceId deviceId)
{
    LOG_LINE << ",did=" << deviceId.c_str();
    if (m_recordManager)
        m_recordManager->attachToMixRecord(deviceId);
}

void RoomWindow::detachFromMixRecord(vexo::DeviceId deviceId)
{
    if (m_recordManager)
        m_recordManager->detachFromMixRecord(deviceId);
}

void RoomWindow::resetRecordLayout()
{
    if (m_recordManager)
        m_recordManager->resetRecordLayout();
}

QString RoomWindow::getMixQuarnetsFolder() const
{
    return m_recordManager ? m_recordManager->getMixRecordFolder() : m_leftMixFolder;
}

CWndManger* RoomWindow::GetSelfMgr()
{
    return findWndManager(m_roomId);
}

void RoomWindow::setRemoteLabelPos(QPoint pt)
{
    if (m_remoteTitle)
        m_remoteTitle->move(pt);
}

void RoomWindow::setRemoteLabelShow(bool show)
{
    if (!m_remoteTitle)
        return;
    if (!show)
        m_remoteTitle->hide();
    else if (m_remoteTitle->isLabelEnabled())
        m_remoteTitle->show();
}

bool RoomWindow::is_working()
{
    return !m_leaving;
}

void RoomWindow::LeavRoom()
{
    LOG_LINE << "begin";
    if (m_videoPage)
        m_videoPage->clearSelfStates();
    prepareLeave();
    if (m_room)
        m_room->leave(0);
    LOG_LINE << "end";
}

void RoomWindow::closeRoomForAll()
{
    if (m_whiteBoard)
        m_whiteBoard->RemoveWhiteBoard();
    // The service keeps the room's lock apart from the engine, whose lock ends with the meeting:
    // a link to the room would still be refused as locked. Ending the meeting unlocks it there
    // too, whatever this client last heard of the lock.
    CRoomProfile* profile = CRoomProfile::Instance();
    m_lockRequested = -1;
    emit HttpSender::Instance()->sig_http_room_lock(profile->getSiteUrl(), m_roomId, profile->getSessionId(), false);
    profile->setRoomLocked(false);
    prepareLeave();
    if (m_room)
        m_room->close();
}

void RoomWindow::prepareLeave()
{
    m_leaving = true;
    if (m_whiteBoard)
        m_whiteBoard->RemoveWhiteBoard();
    if (m_usersPage)
        m_usersPage->clearUsers();
    if (m_videoPage) {
        m_videoPage->hide();
        m_videoPage->destroyRtspClient();
    }
    if (m_invitePage)
        m_invitePage->close();
    if (m_sharedPage)
        m_sharedPage->close();
    if (m_livePage) {
        // The live this client pushes ends with its push: nobody would feed it any more.
        m_livePage->endOwnLive();
        m_livePage->close();
    }
    closeDevicePage();
    if (m_screenRecorder) {
        IOVKScreenRecorder::destroy(m_screenRecorder);
        m_screenRecorder = nullptr;
    }
}

void RoomWindow::onBack2Login()
{
    onLeaveRoom(true);
    LOG_LINE << "back to login";
}

void RoomWindow::onLeaveRoom(bool leave)
{
    slot_onLeaveRoom(leave);
    LOG_LINE << "leave room" << leave;
}

void RoomWindow::slot_onLeaveRoom(bool leave)
{
    if (!leave)
        return;
    for (CModBase* page : m_pages)
        page->onRoomLeft();
    m_pages.clear();
    killTimers();
    closeDevicePage();
    uinit();
    if (m_room) {
        m_room->release();
        m_room = nullptr;
    }
}

void RoomWindow::killTimers()
{
    for (int* id : {&m_toolbarTimer, &m_toolbarTimer2, &m_bitstreamTimer, &m_netSampleTimer}) {
        if (*id > 0) {
            killTimer(*id);
            *id = 0;
        }
    }
}

void RoomWindow::resizeEvent(QResizeEvent*)
{
    placeToolbars();
    // An open share selector stays over the share button, which moved with the toolbar.
    if (m_frameToolbar && m_frameToolbar->isVisible() && m_sharedPage) {
        int x = 0;
        int y = 0;
        if (getShareButtonPos(&x, &y))
            m_sharedPage->moveShareSelector(x - kShareSelectorLeft, y);
    }
    if (m_videoPage)
        m_videoPage->setGeometry(0, 0, width(), height());
    placeNetStateDlg();
    if (m_tips)
        positionTipsMsg();
    placePageButtons();
}

bool RoomWindow::pointerOverShareChoice() const
{
    QWidget* choice = m_sharedPage ? m_sharedPage->shareSelector() : nullptr;
    return pointerOnFramelessWindow(choice);
}

void RoomWindow::timerEvent(QTimerEvent* event)
{
    if (!is_working())
        return;
    const int id = event->timerId();
    if (id == 0)
        return;
    if (id == m_toolbarTimer2) {
        // A menu of the toolbar keeps it (the menu took the mouse, which looks like leaving the
        // window); a later tick hides it once the menu has closed.
        if (QApplication::activePopupWidget())
            return;
        // The share choice is a window of its own above the toolbar: the pointer that went onto
        // it left the room, and the choice would go with the toolbar under the user's hand.
        if (pointerOverShareChoice())
            return;
        if (m_frameToolbar && m_frameToolbar->isVisible())
            showToolbar(false);
    } else if (id == m_bitstreamTimer) {
        showBitStreamStats();
    } else if (id == m_toolbarTimer) {
        // A menu of the toolbar stays over a toolbar that stays.
        if (QApplication::activePopupWidget())
            return;
        const QPoint cursor = mapFromGlobal(QCursor::pos());
        const bool overFrameBar = m_frameToolbar && m_frameToolbar->geometry().contains(cursor);
        const bool overSwitchBar = m_switchToolbar && m_switchToolbar->geometry().contains(cursor);
        if (!overFrameBar && !overSwitchBar && !pointerOverShareChoice())
            showToolbar(false);
    } else if (id == m_netSampleTimer) {
        sampleNetwork();
    }
}

template <typename T>
static void deleteAndClear(T*& p)
{
    delete p;
    p = nullptr;
}

void RoomWindow::deleteOwnedWidgets()
{
    deleteAndClear(m_msgBox);
    deleteAndClear(m_usersPage);
    deleteAndClear(m_tips);
}

void RoomWindow::uinit()
{
    LOG_LINE << ",begin.";
    if (m_screenRecorder) {
        IOVKScreenRecorder::destroy(m_screenRecorder);
        m_screenRecorder = nullptr;
    }
    deleteOwnedWidgets();
    deleteAndClear(m_remoteTitle);
    deleteAndClear(m_tips);
    deleteAndClear(m_whiteBoard);
    deleteAndClear(m_remoteMod);
    deleteAndClear(m_screenToolbar);
    deleteAndClear(m_videoPage);
    deleteAndClear(m_audioPage);
    deleteAndClear(m_chatsPage);
    deleteAndClear(m_screenPage);
    deleteAndClear(m_micMenu);
    deleteAndClear(m_cameraMenu);
    delete m_prevPageBtn.data();
    delete m_nextPageBtn.data();
    deleteAndClear(m_whiteboardSettings);
    deleteAndClear(m_netStateDlg);
    deleteAndClear(m_livePage);
    deleteAndClear(m_invitePage);
    deleteAndClear(m_sharedPage);
    if (m_recordManager)
        m_leftMixFolder = m_recordManager->getMixRecordFolder();
    deleteAndClear(m_recordManager);
    LOG_LINE << ",end.";
}
