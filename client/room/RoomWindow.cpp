#include "RoomWindow.h"

#include "AppUtils.h"
#include "CAudioSetMenu.h"
#include "CSetWhiteboard.h"
#include "CVideoSetMenu.h"
#include "CinvitePage.h"
#include "CNumToolButton.h"
#include "CHttpHandle.h"
#include "CRoomProfile.h"
#include "CTipsMsg.h"
#include "CWndManger.h"
#include "LogLine.h"
#include "MsgBox.h"
#include "CChatsPage.h"
#include "CUsersPage.h"
#include "CTipsDlg.h"
#include "HandMessages.h"
#include "RoomPartsSeed.h"
#include "RoomToolbars.h"
#include "CScreenPage.h"
#include "CSharedPage.h"
#include "SharingSeed.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTimerEvent>
#include <QToolButton>

using namespace vexo::ovk;

namespace {

// Where the bars sit over the video (pixels, in the window).
constexpr int kTopBarsY = 5;
constexpr int kRoomInfoX = 15;
constexpr int kRoomInfoMinWidth = 140;
constexpr int kSwitchBarRightMargin = 20;

}  // namespace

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
    // Remote control of the local share goes through the room's remote-control module.
    if (m_screenPage->getModule())
        m_screenPage->getModule()->setRemoteCtrl(m_remoteMod->getModule());
    // The video wall fills the window beneath the toolbars; the other pages show their own
    // windows when asked.
    for (QWidget* page : std::initializer_list<QWidget*>{m_usersPage, m_audioPage, m_chatsPage, m_screenPage,
                                                         m_whiteBoard, m_remoteMod})
        page->hide();
    m_videoPage->lower();

    m_netStateDlg = new CnetStateDlg(this);
    m_livePage = new CLivePage(this);
    m_recordManager = new CRecordManager(this);

    m_pages << m_audioPage << m_videoPage << m_screenPage << m_usersPage << m_chatsPage << m_remoteMod;

    m_frameToolbar = new FrameToolbar(this, m_bitstreamShown);
    m_frameToolbar->setObjectName("roomToolbarinFrame");
    m_micMenu = new CAudioSetMenu(this);
    connect(m_micMenu, &CAudioSetMenu::clickAudioSet, this, &RoomWindow::showAudioSetPage);
    m_cameraMenu = new CVideoSetMenu(this);
    connect(m_cameraMenu, &CVideoSetMenu::clickVideoSet, this, &RoomWindow::showVideoSetPage);
    m_switchToolbar = new SwitchToolbar(this);
    m_recordToolbar = new RecordToolbar(this);
    m_recordToolbar->hide();
    m_localScreenShared = false;
    m_screenToolbar = new ScreenToolbar(this);
    connectToolbars();

    connect(m_netStateDlg, &CnetStateDlg::sig_operate_local, m_videoPage, &CVideoPage::openLocaCamera);
    connect(m_netStateDlg, &CnetStateDlg::sig_operate_remote, m_videoPage, &CVideoPage::SubAllRemoteVideos);

    m_screenToolbar->setRoomId(QString::fromUtf8(m_room->getRoomId().c_str()));
    m_screenToolbar->hide();
    m_switchToolbar->raise();
    m_frameToolbar->raise();
    m_recordToolbar->raise();

    CRoomProfile* profile = CRoomProfile::Instance();
    m_roomInfoBar = new RoomInfoToolBar(this);
    m_roomInfoBar->setRoomId(m_roomId);
    m_roomInfoBar->setFixedHeight(30);
    m_roomInfoBar->raise();
    m_roomInfoBar->setLocked(profile->isRoomLocked());
    m_frameToolbar->updateMenuItem(profile->isRoomLocked(), 1);

    setMouseTracking(true);
    m_room->setStopErrorIgnorable(true);
    setMinimumSize(670, 360);

    m_invitePage = new CinvitePage(profile->GetInviteSite(), m_roomId, this);
    m_sharedPage = new CSharedPage(nullptr, this);
    m_whiteboardSettings = new CSetWhiteboard(nullptr, this);

    m_screenRecorder = IOVKScreenRecorder::create();
    m_msgBox = new MsgBox(nullptr);
    if (profile->isRemoteControlOn())
        m_remoteTitle = new CRemoteTitleLab(m_remoteMod, this);

    connect(CHttpHandle::Instance(), &CHttpHandle::sig_room_lock_respond, this, &RoomWindow::slots_lockmeetingRespond);

    if (profile->isAutoAvcMode()) {
        LOG_LINE << "------------AVC MODE-----------------";
        m_switchToolbar->videlayout->hide();
        m_switchToolbar->fullscreen->hide();
        LOG_LINE << "-----------------start----------------------";
    }
}

RoomWindow::~RoomWindow()
{
    killTimers();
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

void RoomWindow::connectToolbars()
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

    connect(m_switchToolbar->videlayout, &QToolButton::clicked, this, &RoomWindow::showVideoLayout);
    connect(m_switchToolbar->fullscreen, &QToolButton::clicked, this, &RoomWindow::showFrameScreen);

    // Pause and continue keep the recording; only the stop button ends it.
    connect(m_recordToolbar->pauseRecord_min, &QToolButton::clicked, m_recordManager, &CRecordManager::slot_pauseRecord);
    connect(m_recordToolbar->restoreRecord_min, &QToolButton::clicked, m_recordManager,
            &CRecordManager::slot_restoreRecord);
    connect(m_recordToolbar->stopRecord_min, &QToolButton::clicked, m_recordManager, &CRecordManager::slot_stopRecord);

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
    m_selfUserId = uid;
    if (joinSelf) {
        m_selfUserId = uid;
        m_host = true;
        m_hostId = uid;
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
    LOG_LINE << ": onConnectionStatus, status:" << status;
    switch (status) {
    case cns_connecting:
        if (m_tips)
            m_tips->showStickyTipMsg(getStringVar("ovk3.meeting.tip.is_connecting"), true);
        break;
    case cns_reconnected:
        if (m_tips) {
            m_tips->showStickyTipMsg(QString(), false);
            showTipsMsg(getStringVar("ovk3.meeting.tip.reconnect_succeed"), 2000);
        }
        if (m_host)
            setHost(m_selfUserId);
        break;
    case cns_failed:
        if (m_tips)
            m_tips->showStickyTipMsg(QString(), false);
        emit sig_room_levae(-1);
        break;
    case cns_connected:
    case cns_disconnected:
    case cns_closed:
        break;
    default:
        if (m_tips)
            m_tips->showStickyTipMsg(QString(), false);
        break;
    }
}

void RoomWindow::slot_onRoomStatusNotify(RoomStatus) {}

void RoomWindow::setHost(QString hostId)
{
    if (hostId != m_selfUserId) {
        m_host = false;
        m_hostId = hostId;
        if (m_audioPage && m_audioPage->isAudioLevelMonitoring())
            m_audioPage->stopAudioLevelMonitor();
        if (m_recordManager && m_recordManager->isRecording())
            m_recordManager->slot_stopRecord();
    } else {
        m_host = true;
        m_hostId = m_selfUserId;
        m_hostAnnounced = true;
    }
    if (m_frameToolbar)
        m_frameToolbar->startRecord->setVisible(m_host);
    if (m_usersPage)
        m_usersPage->updateHostButtons(hostId);
    if (m_room)
        m_room->updateAppData("meeting_host", hostId.toUtf8().toStdString());
    // An open invitation page follows the new role.
    if (m_invitePage && m_invitePage->isVisible())
        m_invitePage->show();
}

void RoomWindow::showTipsMsg(QString text, int ms)
{
    if (!m_tips)
        return;
    m_tips->showTipMsg(text, ms);
    if (CWndManger* frame = GetSelfMgr()) {
        const QRect g = frame->geometry();
        m_tips->move(g.x() + (g.width() - m_tips->width()) / 2, g.y() + 60);
    }
}

void RoomWindow::updateMicrophoneState(bool on)
{
    if (m_frameToolbar)
        m_frameToolbar->microphone->setChecked(on);
    if (m_screenToolbar)
        m_screenToolbar->sc_microphone->setChecked(on);
}

void RoomWindow::updateLocacameraState(bool on)
{
    if (m_frameToolbar)
        m_frameToolbar->locacamera->setChecked(on);
    if (m_screenToolbar)
        m_screenToolbar->sc_locacamera->setChecked(on);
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
        if (m_videoPage && m_videoPage->getCenterLayout() && m_videoPage->getCenterLayout()->getCenterView())
            m_videoPage->getCenterLayout()->getCenterView()->setNameLabelOffset(m_frameToolbar->isVisible() ? barHeight : 0);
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
    if (m_recordToolbar) {
        const QSize hint = m_recordToolbar->sizeHint();
        m_recordToolbar->setGeometry((w - hint.width()) / 2, kTopBarsY, hint.width(), hint.height());
    }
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
    if (code == kErrNoDevice)
        text = getStringVar(kind == 0 ? "ovk3.meeting.tip.lack_audio_device" : "ovk3.meeting.tip.lack_video_device");
    else if (code == kErrDeviceBusy && kind == 1)
        text = getStringVar("ovk3.meeting.tip.local_camera_occupied");
    else
        text = QString::fromStdString(IOVKEngine::getErrorMessage(code));
    showTipsMsg(text, 3000);
}

void RoomWindow::showStickyTipsMsg(QString text, bool show)
{
    if (!m_tips)
        return;
    m_tips->showStickyTipMsg(text, show);
    if (show)
        if (CWndManger* frame = GetSelfMgr()) {
            const QRect g = frame->geometry();
            m_tips->move(g.x() + (g.width() - m_tips->width()) / 2, g.y() + 60);
        }
}

void RoomWindow::updateLocalVideoStatus(bool hasCamera)
{
    m_hasLocalCamera = hasCamera;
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
    if (!m_usersPage)
        return;
    if (show)
        m_usersPage->showUserPage(true);
    else
        m_usersPage->getUserPageUi()->hide();
}

void RoomWindow::showChatsList(bool)
{
    // Every press of a chat button opens the chat window, whatever the button's checked state.
    if (m_chatsPage)
        m_chatsPage->showChatPage(true);
}

void RoomWindow::showInviteing(bool show)
{
    if (!m_invitePage)
        return;
    if (!show) {
        m_invitePage->hide();
        return;
    }
    // The page refreshes its link and views for the current role each time it is shown.
    int x = m_invitePage->x();
    int y = m_invitePage->y();
    getCenterPos(GetSelfMgr(), m_invitePage, &x, &y);
    m_invitePage->move(x, y);
    m_invitePage->show();
    m_invitePage->activateWindow();
}
void RoomWindow::showShareSelectPage(bool) {}
void RoomWindow::showMoreItem(bool)
{
    if (!m_frameToolbar)
        return;
    m_frameToolbar->updateMenuItem(CRoomProfile::Instance()->isRoomLocked(), 1);
    m_frameToolbar->moreMenu->popup(m_frameToolbar->morelist->mapToGlobal(QPoint(0, 0)));
}
void RoomWindow::showAudioSetMenu() {}
void RoomWindow::showVideoSetMenu()
{
    if (m_videoPage && m_cameraMenu && m_frameToolbar)
        m_videoPage->showVideoSetMenu(m_cameraMenu, m_frameToolbar->locacameraSelect);
}

void RoomWindow::showAudioSetPage() {}
void RoomWindow::showVideoSetPage() {}
void RoomWindow::showVideoLayout() {}
void RoomWindow::showFrameScreen() {}
void RoomWindow::stopShareScreen(bool) {}
void RoomWindow::slots_open_Annotation(bool) {}
void RoomWindow::slot_liveFunction() {}

void RoomWindow::slot_switchBitStream(bool)
{
    m_bitstreamShown = !m_bitstreamShown;
    if (m_frameToolbar)
        m_frameToolbar->updateMenuItem(m_bitstreamShown, 0);
}

void RoomWindow::slots_lockmeeting() {}

void RoomWindow::slots_lockmeetingRespond(bool ok, RoomLock respond)
{
    if (!ok || !is_working())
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
    if (m_remoteTitle && m_remoteTitle->isLabelEnabled())
        m_remoteTitle->setVisible(show);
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
    if (m_livePage)
        m_livePage->close();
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
    if (m_videoPage)
        m_videoPage->setGeometry(0, 0, width(), height());
}

void RoomWindow::timerEvent(QTimerEvent* event)
{
    if (!is_working())
        return;
    QWidget::timerEvent(event);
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
    deleteAndClear(m_whiteboardSettings);
    deleteAndClear(m_netStateDlg);
    deleteAndClear(m_livePage);
    deleteAndClear(m_invitePage);
    deleteAndClear(m_sharedPage);
    deleteAndClear(m_recordManager);
    LOG_LINE << ",end.";
}

// ---- what the participants page and its list need of the room window ---------------------------

bool RoomWindow::IsfullScreenWnd()
{
    CWndManger* frame = GetSelfMgr();
    if (!frame) {
        LOG_LINE << "find mgr =NULL,roomid=" << m_roomId;
        return false;
    }
    return frame->isFullScreen();
}

void RoomWindow::setUserCount(QString count)
{
    if (m_frameToolbar && m_frameToolbar->userslist)
        m_frameToolbar->userslist->setTipText(count);
}

void RoomWindow::setUserPageCombined(bool combined)
{
    m_userPageCombined = combined;
    emit sig_combine_userpage(combined);
}

void RoomWindow::showTipsDlg(QString text)
{
    CWndManger* frame = GetSelfMgr();
    if (!frame || !frame->getTipsDlg())
        return;
    frame->getTipsDlg()->showTips(text, true);
}

void RoomWindow::onPublicData(const char* data, uint32 len, const UserId& fromId)
{
    slot_onPublicData(QByteArray(data, data ? int(len) : 0), len, fromId);
}

void RoomWindow::onPrivateData(const char* data, uint32 len, const UserId& fromId)
{
    slot_onPrivateData(QByteArray(data, data ? int(len) : 0), len, fromId);
}

namespace {

// A hand-lowering command from the host lowers the local user's own hand.
void applyHandCommand(RoomWindow* window, const QByteArray& data, bool isPrivate, const vexo::UserId& fromId)
{
    hand::ClientMessage message;
    if (!hand::readClientMessage(data.constData(), unsigned(data.size()), message))
        return;
    IRoom* room = window->getRoom();
    const QString host = room ? QString::fromStdString(room->getHostId()) : QString();
    if (!hand::asksToLowerOwnHand(message, isPrivate, QString::fromStdString(fromId), host, window->getSelfUserId())) {
        LOG_LINE_FN << "client message ignored, cmd=" << message.cmd << ",private=" << isPrivate;
        return;
    }
    if (window->getUsersPage())
        window->getUsersPage()->getUserPageUi()->slot_putdown();
}

}  // namespace

void RoomWindow::slot_onPublicData(QByteArray data, uint32, vexo::UserId fromId)
{
    applyHandCommand(this, data, false, fromId);
}

void RoomWindow::slot_onPrivateData(QByteArray data, uint32, vexo::UserId fromId)
{
    applyHandCommand(this, data, true, fromId);
}

void RoomWindow::slot_userItemMenu(QString& uid)
{
    if (!m_videoPage)
        return;
    if (CVideoView* tile = m_videoPage->findVideoWnd(uid))
        m_videoPage->videoRightClick(tile);
}

void RoomWindow::slots_muteaudio_all()
{
    if (!m_room || !m_host)
        return;
    m_muteAudioAll = !m_muteAudioAll;
    m_room->updateAppData("meeting_muteAudioAll", m_muteAudioAll ? "true" : "false");
    if (m_muteAudioAll && m_usersPage)
        m_usersPage->updateAllMicphone(false);
}

void RoomWindow::slots_forbiddenCams_all()
{
    if (!m_room || !m_host)
        return;
    m_forbiddenCameras = !m_forbiddenCameras;
    m_room->updateAppData("meeting_forbiddenCameraAll", m_forbiddenCameras ? "true" : "false");
}
