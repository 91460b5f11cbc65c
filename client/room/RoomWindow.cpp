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

using namespace vexo::ovk;

namespace {

// Where the bars sit over the video (pixels, in the window).
constexpr int kTopBarsY = 5;
constexpr int kRoomInfoX = 15;
constexpr int kRoomInfoMinWidth = 140;
// The record toolbar sits below the room information (30 px when that shows).
constexpr int kRecordBarBelowInfo = 30;
constexpr int kRecordBarWidth = 160;
constexpr int kCentreButtonBelowRecord = 32;
constexpr int kSwitchBarRightMargin = 20;
// The network-state dialog beside the window's top-left corner, below the network picture.
constexpr QPoint kNetDlgOffset(115, 60);
constexpr QSize kNetDlgSize(200, 100);
// Tips sit this far below the middle of the window.
constexpr int kTipsBelowMiddle = 40;
// Between a notice and the invitation dialog it keeps clear of.
constexpr int kTipsInviteGap = 8;
// Auto-hide of the toolbars: after the mouse rests, and after it left the window.
constexpr int kMouseRestMs = 3000;
constexpr int kMouseLeftMs = 1000;
constexpr int kBitstreamMs = 1000;
constexpr int kMoreMenuGap = 5;
constexpr int kReconnectTipMs = 2000;
// The chat bubble's distance from the bottom edge while the frame toolbar shows.
constexpr int kBubbleOverToolbar = 70;
// The share selector opens a little left of the share button.
constexpr int kShareSelectorLeft = 20;
constexpr QSize kBoardIconSize(36, 32);

// Client commands of the participants page.
constexpr int kCmdPutDownOne = 100;
constexpr int kCmdPutDownAll = 101;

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
    m_screenToolbar = new ScreenToolbar(nullptr, this);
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

    // The video wall, the network picture and the tips reach the toolbars and full screen.
    if (!profile->isAutoAvcMode())
        connect(m_videoPage, &CVideoPage::videoPageActived, this, &RoomWindow::onVideoPageActived);
    connect(m_videoPage, &CVideoPage::videoPageDoubleClick, this, &RoomWindow::onCenterDoubleClicked);
    connect(m_videoPage, &CVideoPage::sigVideoEcsKeyPrss, this, &RoomWindow::showFrameScreen);
    connect(m_videoPage, &CVideoPage::sigvideoRightClickded, this, &RoomWindow::slot_rightclicked);
    m_roomInfoBar->lable_netState->installEventFilter(this);
    m_tips->installEventFilter(this);
    // The tiles take the mouse moves over the video for their own menus; the toolbars must come
    // back on those moves too.
    qApp->installEventFilter(this);
    // The participants page lowers the local hand in its list once it offers the slot.
    connect(this, &RoomWindow::sig_putdown_hand, this, [this]() {
        if (m_usersPage)
            QMetaObject::invokeMethod(m_usersPage->getUserPageUi(), "slot_putdown");
    });

    createPageButtons();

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
        if (m_screenToolbar)
            m_screenToolbar->clearInviteUserStatus();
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
    updateHostToolButtons();
    refreshInvitePage();
}

void RoomWindow::showTipsMsg(QString text, int ms)
{
    if (!m_tips)
        return;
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
    if (m_netStateDlg)
        m_netStateDlg->setLocalVideoState(on);
    if (m_frameToolbar)
        m_frameToolbar->locacamera->setChecked(on);
    if (m_screenToolbar)
        m_screenToolbar->sc_locacamera->setChecked(on);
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
    if (code == kErrNoDevice)
        text = getStringVar(kind == 0 ? "ovk3.meeting.tip.lack_audio_device" : "ovk3.meeting.tip.lack_video_device");
    else if (code == kErrDeviceBusy)
        text = getStringVar("ovk3.meeting.tip.local_camera_occupied");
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
    if (m_switchToolbar && m_videoPage) {
        const QString next = getStringVar(m_videoPage->isCenterLayout() ? "ovk3.meeting.gallery_mode"
                                                                         : "ovk3.meeting.orator_mode");
        m_switchToolbar->videlayout->setText(next);
        m_switchToolbar->videlayout->setToolTip(next);
        // The other text has another width: the toolbar is placed again for it.
        placeToolbars();
    }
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
    const QPoint centre = mapToGlobal(rect().center());
    m_livePage->move(centre.x() - m_livePage->width() / 2, centre.y() - m_livePage->height() / 2);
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
        if (!overFrameBar && !overSwitchBar)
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
    deleteAndClear(m_whiteboardSettings);
    deleteAndClear(m_netStateDlg);
    deleteAndClear(m_livePage);
    deleteAndClear(m_invitePage);
    deleteAndClear(m_sharedPage);
    deleteAndClear(m_recordManager);
    delete m_prevPageBtn.data();
    delete m_nextPageBtn.data();
    LOG_LINE << ",end.";
}

// ---- room events ----------------------------------------------------------------------------

void RoomWindow::onPublicData(const char* data, uint32 len, const UserId& fromId)
{
    LOG_LINE << "public data";
    // The data is read with its length: a NUL inside does not cut it short.
    slot_onPublicData(data ? QString::fromUtf8(data, static_cast<int>(len)) : QString(), len, fromId);
}

void RoomWindow::onPrivateData(const char* data, uint32 len, const UserId& fromId)
{
    LOG_LINE << "private data";
    slot_onPrivateData(data ? QString::fromUtf8(data, static_cast<int>(len)) : QString(), len, fromId);
}

void RoomWindow::onAppDataNotify(const vexo::String& key, const vexo::String& value)
{
    slot_onAppDataNotify(key, value);
    LOG_LINE << "app data";
}

void RoomWindow::onOutgoingInviteStatusNotify(OutgoingInviteType type, std::string roomId, std::string addr,
                                              OutgoingStatus status, std::string msg)
{
    LOG_LINE << "onOutgoingInviteStatusNotify,roomid=" << roomId.c_str();
    slot_onOutgoingInviteStatusNotify(type, roomId, addr, status, msg);
}

void RoomWindow::onStreamKeepAliveTimeoutNotify(std::string userId, std::string userName, int mediaType,
                                                std::string deviceId, int ssrc)
{
    LOG_LINE << "onStreamKeepAliveTimeoutNotify " << userId.c_str() << ",type:" << mediaType;
    slot_onStreamKeepAliveTimeoutNotify(userId, userName, mediaType, deviceId, ssrc);
}

void RoomWindow::slot_onPublicData(QString data, uint32 len, vexo::UserId fromId)
{
    LOG_LINE << "onPublicData, len:" << len << ",fromId:" << fromId.c_str();
    handleClientData(data, len, fromId, false);
}

void RoomWindow::slot_onPrivateData(QString data, uint32 len, vexo::UserId fromId)
{
    LOG_LINE << "onPrivateData, len:" << len << ",fromId:" << fromId.c_str();
    handleClientData(data, len, fromId, true);
}

void RoomWindow::handleClientData(const QString& data, uint32, const vexo::UserId& fromId, bool isPrivate)
{
    // The engine's word on who is host, not a flag of this client.
    const QString hostId = m_room ? QString::fromStdString(m_room->getHostId()) : QString();
    const ClientCommand command =
        readClientCommand(data.toLatin1(), isPrivate, QString::fromStdString(fromId), hostId, localUserId());
    if (command == ClientCommand::PutDownHand)
        emit sig_putdown_hand();
}

RoomWindow::ClientCommand RoomWindow::readClientCommand(const QByteArray& data, bool isPrivate, const QString& fromId,
                                                        const QString& hostId, const QString& selfId)
{
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return ClientCommand::None;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return ClientCommand::None;
    const QJsonObject message = doc.object();
    const QJsonValue cmd = message.value("cmd");
    if (!cmd.isDouble())
        return ClientCommand::None;
    // Only the host lowers hands.
    if (fromId.isEmpty() || fromId != hostId)
        return ClientCommand::None;
    const double value = cmd.toDouble();
    if (value == kCmdPutDownAll && !isPrivate)
        return ClientCommand::PutDownHand;
    if (value == kCmdPutDownOne && isPrivate) {
        // A command naming another user is not for the local one.
        const QJsonValue target = message.value("content").toObject().value("userId");
        if (!target.isUndefined() && target.toString() != selfId)
            return ClientCommand::None;
        return ClientCommand::PutDownHand;
    }
    return ClientCommand::None;
}

void RoomWindow::slot_onOutgoingInviteStatusNotify(OutgoingInviteType type, std::string roomId, std::string,
                                                   OutgoingStatus status, std::string)
{
    LOG_LINE << ",roomId = " << roomId.c_str() << ",type:" << type << ",status:" << status;
    // Only a call that is being made or runs carries the room's real id; a failed, idle or
    // unknown report must not overwrite the saved room id.
    const bool isCall = type != oit_none;
    const bool carriesRoom = status == ogs_calling || status == ogs_connected;
    if (roomId.empty() || !isCall || !carriesRoom) {
        LOG_LINE << "no room id in this report";
        return;
    }
    const QString newId = QString::fromStdString(roomId);
    CWndManger* frame = GetSelfMgr();
    CRoomProfile::Instance()->SetRoomID(newId);
    if (m_invitePage)
        m_invitePage->updateRoomId(newId);
    if (!frame) {
        LOG_LINE << "mgr is null 1";
        return;
    }
    frame->updateRealyRoomId(newId);
    m_roomId = newId;
    if (m_roomInfoBar)
        m_roomInfoBar->setRoomId(newId);
    if (CWndManger* renamed = GetSelfMgr())
        renamed->updateWndTitle(QString());
    else
        LOG_LINE << "mgr is null 2";
}

namespace {

// One text for the whole process: repeats of the same time-out are logged once.
QString& keepAliveText()
{
    static QString text;
    return text;
}

}  // namespace

QString RoomWindow::lastKeepAliveText()
{
    return keepAliveText();
}

void RoomWindow::slot_onStreamKeepAliveTimeoutNotify(std::string userId, std::string userName, int mediaType,
                                                     std::string, int)
{
    const QString text = "[userId:" + QString::fromStdString(userId) + ",userName:" + QString::fromStdString(userName) +
                         ",mediatype:" + QString::number(mediaType);
    if (text == keepAliveText())
        return;
    keepAliveText() = text;
    LOG_LINE << "timeoutNotify: " << text;
}


// ---- layout, auto-hide and statistics ---------------------------------------------------------

void RoomWindow::restartTimer(int& id, int ms)
{
    if (id > 0)
        killTimer(id);
    id = startTimer(ms, Qt::CoarseTimer);
}

CVideoView* RoomWindow::toolbarReferenceTile() const
{
    if (!m_videoPage || !m_videoPage->getCenterLayout())
        return nullptr;
    CVideoOneCenterLayout* centre = m_videoPage->getCenterLayout();
    return m_localScreenShared ? centre->getShareView() : centre->getCenterView();
}

void RoomWindow::showToolbar(bool show)
{
    if (m_roomInfoBar) {
        m_roomInfoBar->setVisible(show);
        m_roomInfoBar->setLocked(CRoomProfile::Instance()->isRoomLocked());
    }
    placeToolbars();
    if (m_frameToolbar && m_videoPage) {
        CVideoView* tile = toolbarReferenceTile();
        if (show) {
            if (tile)
                tile->setNameLabelOffset(m_frameToolbar->height());
            m_frameToolbar->show();
        } else {
            // The toolbar's menu does not stay behind without its button.
            if (m_frameToolbar->moreMenu && m_frameToolbar->moreMenu->isVisible())
                m_frameToolbar->moreMenu->close();
            m_frameToolbar->hide();
            if (tile)
                tile->setNameLabelOffset(0);
            if (m_sharedPage)
                m_sharedPage->showShareSelector(false, 0, 0);
        }
    }
    if (m_switchToolbar)
        m_switchToolbar->setVisible(show);
    // The chat bubble stays just above the toolbar, or drops to the bottom edge without it.
    if (m_chatsPage && m_chatsPage->bubble())
        m_chatsPage->bubble()->updatePos(show ? kBubbleOverToolbar : 0);
}

void RoomWindow::positionTipsMsg()
{
    if (!m_tips)
        return;
    QPoint frame;
    if (CWndManger* mgr = GetSelfMgr())
        frame = mgr->pos();
    QRect tip(QPoint(frame.x() + width() / 2 - m_tips->width() / 2, frame.y() + height() / 2 + kTipsBelowMiddle),
              m_tips->size());
    // A notice never covers the invitation the user is reading: it goes just above the dialog,
    // or just below it when the screen has no room above.
    if (m_invitePage && m_invitePage->isVisible()) {
        const QRect invite = m_invitePage->frameGeometry();
        if (tip.intersects(invite)) {
            QScreen* screen = QGuiApplication::screenAt(invite.center());
            const int screenTop = screen ? screen->availableGeometry().top() : 0;
            const int above = invite.top() - kTipsInviteGap - tip.height();
            tip.moveTop(above >= screenTop ? above : invite.bottom() + 1 + kTipsInviteGap);
        }
    }
    m_tips->move(tip.topLeft());
}

void RoomWindow::showStickyTipsMsg(QString text, bool show)
{
    if (!m_tips)
        return;
    m_tips->showStickyTipMsg(text, show);
    positionTipsMsg();
}

void RoomWindow::showBitStreamStats()
{
    if (!m_room)
        return;
    const RoomStats stats = m_room->getRoomStats();
    const long up = static_cast<long>(stats.sendBitrate) / 1024;
    const long down = static_cast<long>(stats.recvBitrate) / 1024;
    const long third = stats.streamCount;
    const QString text = third <= 0 ? QString::asprintf("↑%ld ↓%ld", up, down)
                                    : QString::asprintf("↑%ld ↓%ld %ld", up, down, third);
    if (CWndManger* frame = GetSelfMgr())
        frame->updateWndTitle(text);
    if (m_videoPage)
        m_videoPage->updateVideoStats();
}

void RoomWindow::hideBitStreamStats()
{
    if (CWndManger* frame = GetSelfMgr())
        frame->updateWndTitle(QString());
    if (m_videoPage)
        m_videoPage->hideAllStats();
}

const MediaStats& RoomWindow::getStreamStats(const std::string& deviceId)
{
    static const MediaStats kNone;
    return m_room ? m_room->getMediaStats(deviceId) : kNone;
}

void RoomWindow::sampleNetwork()
{
    if (!m_room || !m_netStateDlg)
        return;
    const RoomStats stats = m_room->getRoomStats();
    if (!m_netStateDlg->isVisible())
        placeNetStateDlg();
    m_netStateDlg->updateNetState(static_cast<int>(stats.recvLossRate), static_cast<int>(stats.sendLossRate));
    if (m_roomInfoBar) {
        m_roomInfoBar->setNetStateIcon(m_netStateDlg->getStateIcon());
        // The first picture widens the bar.
        if (m_roomInfoBar->width() < m_roomInfoBar->sizeHint().width())
            placeToolbars();
    }
}

void RoomWindow::setUserCount(QString text)
{
    if (m_frameToolbar && m_frameToolbar->userslist)
        m_frameToolbar->userslist->setTipText(text);
}

int RoomWindow::askInformation(QString type, QString text)
{
    if (type != "information")
        return 0;
    return QMessageBox::information(this, "information", text, QMessageBox::Yes | QMessageBox::Cancel);
}

void RoomWindow::showRecording(bool on)
{
    LOG_LINE << "showRecording:" << on;
    askInformation("information", QStringLiteral("showRecording 暂无实现"));
}

void RoomWindow::onBlockanno(bool on)
{
    LOG_LINE << "showRecording:" << on;
    askInformation("information", QStringLiteral("onBlockanno 暂无实现"));
}

void RoomWindow::onSettinga(bool on)
{
    LOG_LINE << "showRecording:" << on;
    askInformation("information", QStringLiteral("onSettinga 暂无实现"));
}

void RoomWindow::onSettingv(bool on)
{
    LOG_LINE << "onSettingv:" << on;
    askInformation("information", QStringLiteral("onSettingv 暂无实现"));
}

void RoomWindow::onHidevideo(bool on)
{
    LOG_LINE << "showRecording:" << on;
    if (m_videoPage)
        m_videoPage->showFloatWnd(0, on);
}

void RoomWindow::onVideoPageActived()
{
    showToolbar(true);
}

bool RoomWindow::IsfullScreenWnd()
{
    CWndManger* frame = GetSelfMgr();
    if (!frame) {
        LOG_LINE << "find mgr =NULL,roomid=" << m_roomId;
        return false;
    }
    return frame->isFullScreen();
}

void RoomWindow::onCenterDoubleClicked()
{
    if (m_switchToolbar)
        m_switchToolbar->fullscreen->setChecked(!isFullScreen());
    showFrameScreen();
}

void RoomWindow::showFrameScreen()
{
    CWndManger* frame = GetSelfMgr();
    if (!frame) {
        LOG_LINE << "find mgr =NULL,roomid=" << m_roomId;
        return;
    }
    if (m_localScreenShared) {
        LOG_LINE << "shared screen now.";
        return;
    }
    CVideosBar* strip = m_videoPage && m_videoPage->getCenterLayout() ? m_videoPage->getCenterLayout()->getVideosBar()
                                                                      : nullptr;
    const bool centre = m_videoPage && m_videoPage->isCenterLayout();
    if (frame->isFullScreen()) {
        LOG_LINE << "show min b..";
        if (m_userPageCombined)
            frame->slot_combinUserPage(true);
        if (m_usersPage)
            m_usersPage->setMoreActionVisible(true);
        if (centre)
            m_videoPage->showFloatWnd(0, false);
        if (centre && strip) {
            if (CRoomProfile::Instance()->isAutoAvcMode())
                strip->hide();
            else
                strip->setFullStautsBar(false);
        }
        frame->showNormal();
        m_screenMode = false;
        if (m_switchToolbar) {
            m_switchToolbar->fullscreen->setChecked(false);
            m_switchToolbar->fullscreen->setToolTip(getStringVar("ovk3.meeting.enter_full_screen"));
        }
        if (m_tips && m_tips->isVisible())
            positionTipsMsg();
    } else {
        LOG_LINE << "show max  b..";
        if (m_userPageCombined)
            frame->slot_combinUserPage(false);
        // A full-screen frame has no room for the list beside it.
        if (m_usersPage)
            m_usersPage->setMoreActionVisible(false);
        if (centre && strip)
            strip->setFullStautsBar(true);
        if (centre)
            m_videoPage->showFloatWnd(0, true);
        else
            LOG_LINE << "one by one max b..";
        frame->showFullScreen();
        showTipsMsg(getStringVar("ovk3.meeting.tip.exit_full_screen"), 3000);
        m_screenMode = true;
        if (m_switchToolbar) {
            m_switchToolbar->fullscreen->setChecked(true);
            m_switchToolbar->fullscreen->setToolTip(getStringVar("ovk3.meeting.exit_full_screen"));
        }
        LOG_LINE << "show max onebyone e..";
    }
    showToolbar(true);
}

void RoomWindow::leaveFullScreenByKey()
{
    if (m_switchToolbar && IsfullScreenWnd())
        emit m_switchToolbar->fullscreen->clicked(false);
}

bool RoomWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove && watched != this && watched->isWidgetType() &&
        isAncestorOf(static_cast<QWidget*>(watched)))
        noteMouseMove();
    // The filter sees every object of the application; the rest is only for the network picture
    // and the tips.
    QLabel* netState = m_roomInfoBar ? m_roomInfoBar->lable_netState : nullptr;
    if (!watched || (watched != netState && watched != m_tips))
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        enterEvent(event);
        if (watched == netState && m_netStateDlg) {
            placeNetStateDlg();
            m_netStateDlg->showDlg(true, false);
        }
        break;
    case QEvent::Leave:
        leaveEvent(event);
        if (watched == netState && m_netStateDlg)
            m_netStateDlg->startLeaveTimer();
        break;
    case QEvent::MouseMove:
        if (watched == netState && m_netStateDlg) {
            if (!m_netStateDlg->isVisible())
                placeNetStateDlg();
            m_netStateDlg->showDlg(true, false);
        }
        break;
    case QEvent::KeyRelease:
        if (watched == m_tips && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            leaveFullScreenByKey();
        break;
    default:
        break;
    }
    if (watched == netState && netState)
        netState->setMouseTracking(true);
    return false;
}

void RoomWindow::noteMouseMove()
{
    if (!is_working())
        return;
    if (m_frameToolbar && !m_frameToolbar->isVisible())
        showToolbar(true);
    restartTimer(m_toolbarTimer, kMouseRestMs);
}

void RoomWindow::mouseMoveEvent(QMouseEvent* event)
{
    noteMouseMove();
    if (m_localScreenShared && m_screenToolbar && m_screenToolbar->isVisible())
        QCoreApplication::sendEvent(m_screenToolbar, event);
}

void RoomWindow::mousePressEvent(QMouseEvent* event)
{
    if (!m_localScreenShared)
        return;
    if (m_screenToolbar)
        QCoreApplication::sendEvent(m_screenToolbar, event);
    const QPoint cursor = QCursor::pos();
    for (QWidget* w : std::initializer_list<QWidget*>{m_invitePage, m_tips}) {
        if (w && w->isVisible() && w->frameGeometry().contains(cursor)) {
            w->setFocus();
            w->activateWindow();
            break;
        }
    }
}

void RoomWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        leaveFullScreenByKey();
}

void RoomWindow::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
}

void RoomWindow::enterEvent(QEvent*)
{
    if (m_toolbarTimer2 > 0)
        killTimer(m_toolbarTimer2);
    m_toolbarTimer2 = 0;
    showToolbar(true);
}

void RoomWindow::leaveEvent(QEvent*)
{
    if (m_toolbarTimer2 == 0)
        m_toolbarTimer2 = startTimer(kMouseLeftMs, Qt::CoarseTimer);
}

void RoomWindow::paintEvent(QPaintEvent*) {}

void RoomWindow::moveEvent(QMoveEvent* event)
{
    placeNetStateDlg();
    placePageButtons();
    QWidget::moveEvent(event);
}

void RoomWindow::placeNetStateDlg()
{
    if (!m_netStateDlg)
        return;
    // Screen coordinates of the window's own corner: the window is a child of its frame, whose
    // moves it never sees, so the dialog is placed again before it opens as well.
    m_netStateDlg->setGeometry(QRect(mapToGlobal(QPoint(0, 0)) + kNetDlgOffset, kNetDlgSize));
    m_netStateDlg->placeTips();
}

void RoomWindow::hideEvent(QHideEvent* event)
{
    if (m_remoteTitle)
        m_remoteTitle->hide();
    for (QToolButton* button : {m_prevPageBtn.data(), m_nextPageBtn.data()})
        if (button)
            button->hide();
    QWidget::hideEvent(event);
}

// ---- room data and host actions ----------------------------------------------------------------

namespace {

// Room-data flags are read alike by every client, whatever the writer's spelling.
bool isTrueText(const QString& value)
{
    return value.compare("true", Qt::CaseInsensitive) == 0;
}

// The notice of a started cloud recording was shown (one flag for the whole process).
bool& cloudRecordNoticeShown()
{
    static bool shown = false;
    return shown;
}

}  // namespace

void RoomWindow::slot_onAppDataNotify(vexo::String key, vexo::String value)
{
    const QString text = QString::fromStdString(value);
    LOG_LINE << "app data key:" << key.c_str() << ",value:" << text;
    static const struct {
        const char* key;
        void (RoomWindow::*apply)(const QString&);
    } kHostKeys[] = {
        {"meeting_host", &RoomWindow::onHostData},
        {"meeting_lock", &RoomWindow::onLockData},
        {"meeting_muteAudioAll", &RoomWindow::onMuteAllData},
        {"meeting_forbiddenCameraAll", &RoomWindow::onForbiddenCamerasData},
        {"meeting_serverRecord", &RoomWindow::onServerRecordData},
        {"meeting_lecturer", &RoomWindow::onLecturerData},
    };
    if (key == "meeting_focusVideo") {
        const std::string writer = m_room ? m_room->getAppDataWriter(key) : std::string();
        if (!mayWriteFocus(text, writer)) {
            LOG_LINE << "focus video not set by the host, ignored: " << text;
            return;
        }
        onFocusData(text, writer);
        return;
    }
    for (const auto& k : kHostKeys) {
        if (key != k.key)
            continue;
        if (!writtenByHost(key, text)) {
            LOG_LINE << "room data not written by the host, ignored: " << key.c_str();
            return;
        }
        (this->*k.apply)(text);
        return;
    }
}

bool RoomWindow::writtenByHost(const std::string& key, const QString& value)
{
    if (!m_room)
        return false;
    const QString host = QString::fromStdString(m_room->getHostId());
    if (host.isEmpty())
        return false;
    if (key == "meeting_host")
        return value == host;
    return QString::fromStdString(m_room->getAppDataWriter(key)) == host;
}

void RoomWindow::onHostData(const QString& hostId)
{
    if (m_hostAnnounced && m_host) {
        // The echo of this client's own announcement.
        m_hostAnnounced = false;
        return;
    }
    const QString previous = m_hostId;
    m_hostId = hostId;
    const QString name = m_usersPage ? m_usersPage->getUserName(hostId) : QString();
    if (hostId == localUserId()) {
        if (!m_host)
            showTipsDlg(name + getStringVar("ovk3.meeting.you") + getStringVar("ovk3.meeting.tip.set_host_notify"));
        m_host = true;
        if (m_audioPage) {
            if (CRoomProfile::Instance()->isAutoAvcMode())
                m_audioPage->stopAudioLevelMonitor();
            else if (!m_audioPage->isAudioLevelMonitoring())
                m_audioPage->startAudioLevelMonitor();
        }
        updateFocusView();
        refreshHostView();
    } else {
        if (hostId != previous)
            showTipsDlg(name + getStringVar("ovk3.meeting.tip.set_host_notify"));
        if (m_audioPage && m_audioPage->isAudioLevelMonitoring())
            m_audioPage->stopAudioLevelMonitor();
        // Only the host records: the role moving away ends the recording.
        if (m_host && m_recordManager && m_recordManager->isRecording())
            m_recordManager->slot_stopRecord();
        if (m_usersPage)
            m_usersPage->updateHostButtons(hostId);
        m_host = false;
    }
    // The host marker moves from the former host's name to the new one's.
    if (m_videoPage) {
        m_videoPage->updateUserName(m_hostId, QString());
        if (!previous.isEmpty() && previous != m_hostId)
            m_videoPage->updateUserName(previous, QString());
    }
    // The AVC terminal is the lecture view whoever is host.
    if (m_usersPage)
        showLecturer(QString::fromStdString(m_usersPage->getAvcUserId().userId));
    updateHostToolButtons();
    refreshInvitePage();
}

QString RoomWindow::localUserId()
{
    // A participant who joins with an id of his own keeps it only in the participants module.
    if (m_selfUserId.isEmpty() && m_usersPage)
        return m_usersPage->getSelfUserId();
    return m_selfUserId;
}

void RoomWindow::updateHostToolButtons()
{
    if (!m_frameToolbar)
        return;
    m_frameToolbar->startRecord->setVisible(m_host);
    // The share button offers what the role may share: the desktop, the whiteboard, or both.
    const ParamInfo* params = CRoomProfile::Instance()->getParamInfo();
    const bool whiteboard = m_host ? params->is_host_white_board_on : params->is_user_white_board_on;
    const bool desktop = canShareDesktop();
    QToolButton* share = m_frameToolbar->screenshare;
    share->setVisible(desktop || whiteboard);
    if (!desktop && !whiteboard)
        return;
    if (desktop) {
        share->setText(whiteboard ? QStringLiteral("共享") : QStringLiteral("共享桌面"));
        share->setIcon(QIcon(getAppDir() + "custom/images/icon-share.png"));
    } else {
        share->setText(QStringLiteral("共享白板"));
        share->setIcon(QIcon(QPixmap(getAppDir() + "custom/images/icon-board.png")
                                 .scaled(kBoardIconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
}

void RoomWindow::onLockData(const QString& value)
{
    const bool locked = isTrueText(value);
    if (m_roomInfoBar)
        m_roomInfoBar->setLocked(locked);
    if (!m_host)
        showTipsMsg(locked ? QStringLiteral("会议锁定") : QStringLiteral("会议解除锁定"), 3000);
    CRoomProfile::Instance()->setRoomLocked(locked);
}

void RoomWindow::onMuteAllData(const QString& value)
{
    const bool muted = isTrueText(value);
    if (m_host) {
        m_muteAudioAll = muted;
        return;
    }
    if (muted) {
        if (!m_muteAudioAll)
            showTipsMsg(getStringVar("ovk3.meeting.mute"), 3000);
        // Closed on the host's behalf: the control-mode check does not apply.
        if (m_audioPage)
            m_audioPage->openMicrophone(false, true);
        updateMicrophoneState(false);
        m_muteAudioAll = true;
    } else {
        if (m_muteAudioAll)
            showTipsMsg(getStringVar("ovk3.meeting.cancel_mute"), 3000);
        m_muteAudioAll = false;
    }
}

void RoomWindow::onForbiddenCamerasData(const QString& value)
{
    const bool forbidden = isTrueText(value);
    if (!m_host) {
        // A camera already closed is left alone: closing it again only brings the engine's error.
        const bool cameraOn = m_frameToolbar && m_frameToolbar->locacamera->isChecked();
        if (forbidden && cameraOn && m_videoPage)
            m_videoPage->openLocaCamera(false);
        if (forbidden != m_forbiddenCameras)
            showTipsMsg(forbidden ? QStringLiteral("全体禁用视频") : QStringLiteral("解除禁用视频"), 3000);
    }
    m_forbiddenCameras = forbidden;
}

void RoomWindow::onServerRecordData(const QString& value)
{
    if (m_host)
        return;
    if (isTrueText(value)) {
        showTipsMsg(QStringLiteral("主持人开启了云端录制"), 3000);
        cloudRecordNoticeShown() = true;
        return;
    }
    if (cloudRecordNoticeShown())
        showTipsMsg(QStringLiteral("主持人关闭了云端录制"), 3000);
    cloudRecordNoticeShown() = false;
}

void RoomWindow::slots_muteaudio_all()
{
    // Only the host mutes the room; the engine refuses the others too.
    if (!m_host || !m_room)
        return;
    m_muteAudioAll = !m_muteAudioAll;
    m_room->updateAppData("meeting_muteAudioAll", m_muteAudioAll ? "true" : "false");
}

void RoomWindow::slots_forbiddenCams_all()
{
    if (!m_host || !m_room)
        return;
    m_forbiddenCameras = !m_forbiddenCameras;
    m_room->updateAppData("meeting_forbiddenCameraAll", m_forbiddenCameras ? "true" : "false");
}

void RoomWindow::setUserPageCombined(bool merged)
{
    m_userPageCombined = merged;
    emit sig_combine_userpage(merged);
}

void RoomWindow::showTipsDlg(QString text)
{
    CWndManger* frame = GetSelfMgr();
    if (!frame || !frame->getTipsDlg())
        return;
    CTipsDlg* box = frame->getTipsDlg();
    box->move(width() - box->width() - 10, y() + 10);
    box->showTips(text);
    // The frame's box cannot be seen while the local share hides the room.
    if (m_localScreenShared && !isVisible() && m_screenToolbar)
        m_screenToolbar->showTipsDlg(text);
}

// ---- local devices ------------------------------------------------------------------------------

bool RoomWindow::canShareDesktop() const
{
    const ParamInfo* params = CRoomProfile::Instance()->getParamInfo();
    return m_host ? params->is_host_desktop_share_on : params->is_user_desktop_share_on;
}

void RoomWindow::updateCameraList(std::string deviceId, bool published)
{
    if (published) {
        if (std::find(m_cameraList.begin(), m_cameraList.end(), deviceId) == m_cameraList.end())
            m_cameraList.push_back(deviceId);
    } else {
        m_cameraList.erase(std::remove(m_cameraList.begin(), m_cameraList.end(), deviceId), m_cameraList.end());
    }
    updateUserCameraState(deviceId, published);
}

bool RoomWindow::get_video_isopen(CVideoView* view)
{
    if (!view || !m_videoPage || !m_videoPage->getModule())
        return false;
    const std::string uid = view->getUid().toStdString();
    for (const std::string& id : m_cameraList) {
        if (m_videoPage->getModule()->getOwnerId(id) == uid)
            return true;
    }
    return false;
}

bool RoomWindow::get_audio_isopen(CVideoView* view)
{
    if (!view || !m_audioPage)
        return false;
    const QString uid = view->getUid();
    LOG_LINE << "get_audio_isopen uid = " << uid;
    return m_audioPage->isMicrophoneOpen(uid.toStdString());
}

void RoomWindow::showMessageBox(QString type, QString text)
{
    if (type == "information")
        QMessageBox::information(this, type, text, QMessageBox::Ok);
    else if (type == "warning")
        QMessageBox::warning(this, type, text, QMessageBox::Ok);
    else
        QMessageBox::critical(this, type, text, QMessageBox::Abort);
}

void RoomWindow::onMicrophoneOnOff()
{
    LOG_LINE << "onMicrophoneOnOff, checked:" << (m_frameToolbar && m_frameToolbar->microphone->isChecked());
    IMAudio* audio = m_room ? IMAudio::getAudio(m_room) : nullptr;
    if (!audio) {
        showMessageBox("warning", QStringLiteral("房间状态异常，无法获取音频操作接口！"));
        return;
    }
    const Result r = audio->openMicrophone();
    if (r != 0)
        showMessageBox("warning", QStringLiteral("麦克风开启失败，错误信息：") +
                                      QString::fromStdString(IOVKEngine::getErrorMessage(r)));
}

void RoomWindow::onLocacameraOnOff()
{
    LOG_LINE << "onLoclcameraOnOff, checked:" << (m_frameToolbar && m_frameToolbar->locacamera->isChecked());
    IMVideo* video = m_room ? IMVideo::getVideo(m_room) : nullptr;
    if (!video) {
        showMessageBox("warning", QStringLiteral("房间状态异常，无法获取视频操作接口！"));
        return;
    }
    const Result r = video->publishLocalCamera();
    if (r != 0)
        showMessageBox("warning", QStringLiteral("摄像头开启失败，错误信息：") +
                                      QString::fromStdString(IOVKEngine::getErrorMessage(r)));
}

int RoomWindow::getCurrentScreenNum()
{
    return QApplication::desktop()->screenNumber(this);
}

QRect RoomWindow::getScreenToolbarGeometry()
{
    return m_screenToolbar ? m_screenToolbar->geometry() : QRect();
}

// ---- the tile menu --------------------------------------------------------------------------------

void RoomWindow::slot_rightclicked(CVideoView* view)
{
    if (!view)
        return;
    LOG_LINE << "video item:" << view->describe();
    // A menu still running is only closed: its own exec returns and deletes it.
    if (m_tileMenu)
        m_tileMenu->close();
    m_rightClickedView = view;
    QPointer<QMenu> menu = new QMenu(this);
    m_tileMenu = menu;
    menu->setObjectName("WndMenu");
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint);
    fillTileMenu(menu, view);

    QPoint p = QCursor::pos();
    const int right = mapToGlobal(geometry().topLeft()).x() + width();
    const int menuWidth = menu->sizeHint().width();
    if (p.x() + menuWidth > right)
        p.setX(p.x() - menuWidth - 20);
    menu->exec(p);

    const bool mine = m_tileMenu == menu;
    delete menu.data();
    if (mine) {
        m_tileMenu = nullptr;
        m_rightClickedView = nullptr;
    }
}

void RoomWindow::slot_userItemMenu(QString& uid)
{
    if (CVideoView* tile = m_videoPage ? m_videoPage->findVideoWnd(uid) : nullptr)
        slot_rightclicked(tile);
}

void RoomWindow::fillTileMenu(QMenu* menu, CVideoView* view)
{
    auto add = [&](const char* key, void (RoomWindow::*slot)()) {
        connect(menu->addAction(getStringVar(key)), &QAction::triggered, this, slot);
    };
    auto addToggle = [&](const char* key, void (RoomWindow::*slot)(bool)) {
        connect(menu->addAction(getStringVar(key)), &QAction::triggered, this, slot);
    };
    const bool avc = CRoomProfile::Instance()->isAutoAvcMode();
    const bool self = view->getUid() == localUserId();
    const bool focus = isFocusTile(view);
    if (self) {
        const bool cameraOn = m_frameToolbar && m_frameToolbar->locacamera->isChecked();
        const bool micOn = m_frameToolbar && m_frameToolbar->microphone->isChecked();
        add(cameraOn ? "ovk3.meeting.menu.close_local_video" : "ovk3.meeting.menu.open_local_video",
            &RoomWindow::slots_open_self_video);
        add(micOn ? "ovk3.meeting.menu.stop_local_audio" : "ovk3.meeting.menu.open_local_audio",
            &RoomWindow::slots_open_self_audio);
        add("ovk3.meeting.menu.self_rename", &RoomWindow::slots_rename_self);
    } else if (m_host) {
        addToggle(get_video_isopen(view) ? "ovk3.meeting.menu.close_remote_video" : "ovk3.meeting.menu.open_remote_video",
                  &RoomWindow::slots_open_other_video);
        addToggle(isOtherMicrophoneOpen(view) ? "ovk3.meeting.menu.close_remote_audio"
                                              : "ovk3.meeting.menu.open_remote_audio",
                  &RoomWindow::slots_open_other_audio);
        add("ovk3.meeting.menu.other_rename", &RoomWindow::slots_rename_other);
    }
    if (!avc) {
        const bool locked = m_lockedView && (view == m_lockedView || view->getUid() == m_lockedView->getUid());
        add(locked ? "ovk3.meeting.menu.unselect_video" : "ovk3.meeting.menu.select_video", &RoomWindow::slots_lockview);
        // The host sets the focus on a tile with video; anybody may end the focus on himself.
        const bool hasVideo = self ? !view->getDeviceId().isEmpty() : get_video_isopen(view);
        if (focus && (m_host || self))
            add("ovk3.meeting.menu.cancel_focus_video", &RoomWindow::slots_focusview);
        else if (!focus && m_host && hasVideo)
            add("ovk3.meeting.menu.set_focus_video", &RoomWindow::slots_focusview);
    }
    if (m_host && !self) {
        add("ovk3.meeting.menu.kick_out", &RoomWindow::slots_kickUse);
        add("ovk3.meeting.menu.set_host", &RoomWindow::slots_sethost);
    }
}

void RoomWindow::slots_open_self_audio()
{
    if (m_audioPage && m_frameToolbar)
        m_audioPage->openMicrophone(!m_frameToolbar->microphone->isChecked(), false);
    LOG_LINE << "open self audido";
}

void RoomWindow::slots_open_self_video()
{
    if (m_videoPage && m_frameToolbar)
        m_videoPage->openLocaCamera(!m_frameToolbar->locacamera->isChecked());
    LOG_LINE << "open self video";
}

void RoomWindow::slots_open_other_video(bool)
{
    if (!m_rightClickedView || !m_videoPage || !m_host)
        return;
    // The entry's text was chosen by the same test.
    m_videoPage->openRemoteCamera(m_rightClickedView->getUid().toStdString(), !get_video_isopen(m_rightClickedView));
    LOG_LINE << "open other video";
}

void RoomWindow::slots_kickUse()
{
    if (!m_msgBox || !m_host || !m_rightClickedView || !m_room)
        return;
    QPointer<CVideoView> view = m_rightClickedView;
    const std::string uid = view->getUid().toStdString();
    const QString text = getStringVar("ovk3.meeting.tip.kick_out_confirm").replace("%1", view->getUserName());
    if (showNotifyTipInBox(m_msgBox, text, GetSelfMgr()) != 1 || !m_room)
        return;
    // The tile may have gone while the user was asked.
    if (view && m_videoPage && m_videoPage->getModule() && !m_videoPage->getModule()->isSelf(uid))
        view->setKicked();
    m_room->kickoutUser(0, uid);
}

void RoomWindow::slots_sethost()
{
    if (!m_msgBox || !m_host || !m_rightClickedView)
        return;
    const QString uid = m_rightClickedView->getUid();
    if (showNotifyTipInBox(m_msgBox, getStringVar("ovk3.meeting.tip.transfer_host_confirm"), GetSelfMgr()) == 1)
        setHost(uid);
}

// ---- the record toolbar ---------------------------------------------------------------------------

void RoomWindow::placeRecordToolbar()
{
    if (!m_recordToolbar)
        return;
    // Below the room information at the left, clear of the strip of tiles in the middle of the
    // top; never narrower than its buttons.
    const int offset = m_roomInfoBar && m_roomInfoBar->isVisible() ? kRecordBarBelowInfo : 0;
    const QSize hint = m_recordToolbar->sizeHint();
    QRect place(kRoomInfoX, offset + kTopBarsY, qMax(kRecordBarWidth, hint.width()), hint.height());
    // In a narrow window the strip comes close to the left edge: the bar goes below it.
    const QRect strip = videoStripRect();
    if (place.intersects(strip))
        place.moveTop(strip.bottom() + 1 + kTopBarsY);
    m_recordToolbar->setGeometry(place);
    CVideoView* centre = m_videoPage && m_videoPage->getCenterLayout() ? m_videoPage->getCenterLayout()->getCenterView()
                                                                       : nullptr;
    if (!centre)
        return;
    const bool recording = m_recordManager && m_recordManager->isRecording();
    CWndManger* frame = GetSelfMgr();
    if (frame && frame->isFullScreen())
        centre->setLayoutMode(offset + (recording ? kCentreButtonBelowRecord : kTopBarsY));
    else
        centre->setLayoutMode(kTopBarsY);
}

QRect RoomWindow::videoStripRect()
{
    if (!m_videoPage || !m_videoPage->getCenterLayout())
        return QRect();
    CVideosBar* strip = m_videoPage->getCenterLayout()->getVideosBar();
    if (!strip || strip->isHidden())
        return QRect();
    QRect area;
    for (QWidget* child : strip->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isHidden())
            area |= QRect(mapFromGlobal(child->mapToGlobal(QPoint(0, 0))), child->size());
    }
    return area;
}

// ---- what the audio and remote-control pages need of the room window ----------------------------

void RoomWindow::updateUserAudioState(const vexo::UserId& userId, bool open)
{
    LOG_LINE << "user:" << userId.c_str() << ",microphone open:" << open;
    if (m_usersPage)
        m_usersPage->updateMicphone(userId, open);
    if (m_videoPage)
        m_videoPage->updateAudioTip(QString::fromStdString(userId), open);
}

void RoomWindow::updateUserCameraState(std::string deviceId, bool on)
{
    if (!m_videoPage || !m_usersPage)
        return;
    // An unpublished camera has no owner at the engine any more; its tile still knows him.
    QString owner = m_videoPage->getDeviceOwner(deviceId);
    if (owner.isEmpty())
        owner = m_videoPage->ownerOnWall(deviceId);
    if (!owner.isEmpty())
        m_usersPage->updateCamera(owner.toStdString(), on);
}

void RoomWindow::showRemoteBtn(bool show)
{
    if (m_remoteTitle)
        m_remoteTitle->showRemoteBtn(show);
}

void RoomWindow::setRemoteLabTxt(QString text)
{
    if (m_remoteTitle)
        m_remoteTitle->setLabText(text);
}

int RoomWindow::invateRemoteContrl(QString uid, QString uname)
{
    return m_remoteMod ? m_remoteMod->InviteCtrl(uid.toUtf8().toStdString(), uname.toUtf8().toStdString()) : 0;
}

void RoomWindow::termialRemoteContrl()
{
    if (m_remoteMod)
        m_remoteMod->stopCtrlByEnd();
}

// ---- the screen toolbar's callers ---------------------------------------------------------------

void RoomWindow::updateScreenToolbarUser(QString userId, QString userName, bool joined)
{
    if (!m_screenToolbar || userId.isEmpty() || userId == localUserId())
        return;
    // The mixer of automatic AVC mode is no participant who could take control.
    if (CRoomProfile::Instance()->isAutoAvcMode() && userName == QLatin1String("ovk_media_mixer"))
        return;
    m_screenToolbar->updateUserList(userId, userName, joined);
}

// ---- gallery page buttons ------------------------------------------------------------------------

namespace {

constexpr QSize kPageButtonSize(50, 50);
constexpr QSize kPageIconSize(32, 32);
constexpr int kPageButtonMargin = 5;
// A page button rests this long after a click, so that a double click turns one page.
constexpr int kPageButtonRestMs = 1500;

}  // namespace

void RoomWindow::createPageButtons()
{
    m_showPrevPage = false;
    m_showNextPage = false;
    const struct {
        QPointer<QToolButton>& button;
        const char* name;
        const char* icon;
        const char* tip;
    } buttons[] = {{m_prevPageBtn, "left_page_btn", "toolbar/page_left.png", "上一页"},
                   {m_nextPageBtn, "right_page_btn", "toolbar/page_right.png", "下一页"}};
    for (const auto& b : buttons) {
        auto* button = new QToolButton(this);
        button->setAttribute(Qt::WA_TranslucentBackground);
        button->setWindowFlags(button->windowFlags() | Qt::FramelessWindowHint);
        // Tool windows over the video wall, which may be drawn natively beneath them.
        button->setWindowFlags((button->windowFlags() & ~Qt::WindowMinimizeButtonHint) | Qt::WindowStaysOnTopHint |
                               Qt::Tool);
        button->setObjectName(b.name);
        button->setFixedSize(kPageButtonSize);
        button->setIcon(imageIcon(QString::fromLatin1(b.icon)));
        button->setIconSize(kPageIconSize);
        button->setToolTip(QString::fromUtf8(b.tip));
        button->hide();
        b.button = button;
    }
    if (CRoomProfile::Instance()->isAutoAvcMode())
        return;
    connect(m_prevPageBtn, &QToolButton::clicked, this, &RoomWindow::slot_pre_page);
    connect(m_nextPageBtn, &QToolButton::clicked, this, &RoomWindow::slot_next_page);
}

void RoomWindow::setPageButtonsVisible(bool previous, bool next)
{
    m_showPrevPage = previous;
    m_showNextPage = next;
}

void RoomWindow::updatePageButtons()
{
    // Hidden with the window (the frame hides while the local screen is shared): tool windows
    // would stay over whatever is beneath.
    const bool shown = isVisible();
    if (m_prevPageBtn)
        m_prevPageBtn->setVisible(shown && m_showPrevPage);
    if (m_nextPageBtn)
        m_nextPageBtn->setVisible(shown && m_showNextPage);
    // A button that appears appears at its place.
    if (shown && (m_showPrevPage || m_showNextPage))
        movePageButtons();
}

void RoomWindow::placePageButtons()
{
    if (!m_videoPage || m_videoPage->isCenterLayout())
        return;
    updatePageButtons();
    movePageButtons();
}

void RoomWindow::movePageButtons()
{
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    if (m_prevPageBtn)
        m_prevPageBtn->move(origin.x() + kPageButtonMargin, origin.y() + (height() - m_prevPageBtn->height()) / 2);
    if (m_nextPageBtn)
        m_nextPageBtn->move(origin.x() + width() - m_nextPageBtn->width() - kPageButtonMargin,
                            origin.y() + (height() - m_nextPageBtn->height()) / 2);
}

void RoomWindow::showEvent(QShowEvent* event)
{
    updatePageButtons();
    QWidget::showEvent(event);
}

void RoomWindow::turnPage(QToolButton* button, void (CVideoPage::*turn)())
{
    if (!m_videoPage)
        return;
    if (button) {
        button->setEnabled(false);
        QPointer<QToolButton> guarded = button;
        auto enable = [guarded]() {
            if (guarded)
                guarded->setEnabled(true);
        };
        if (m_singleShot)
            m_singleShot(kPageButtonRestMs, enable);
        else
            QTimer::singleShot(kPageButtonRestMs, this, enable);
    }
    (m_videoPage->*turn)();
}

void RoomWindow::slot_pre_page()
{
    turnPage(m_prevPageBtn, &CVideoPage::slot_pre_page);
}

void RoomWindow::slot_next_page()
{
    turnPage(m_nextPageBtn, &CVideoPage::slot_next_page);
}

// ---- focus, lecturer and selected views ------------------------------------------------------------

namespace {

const char kFocusKey[] = "meeting_focusVideo";
const char kLecturerKey[] = "meeting_lecturer";

}  // namespace

void RoomWindow::setSelfUser(QString id, bool host)
{
    m_selfUserId = id;
    m_host = host;
    m_hostId = host ? id : QString();
}

bool RoomWindow::isFocusTile(CVideoView* view) const
{
    if (!view)
        return false;
    // The wall shows a user on several tiles (strip, centre, float window): the focus is his.
    if (m_focusView && view == m_focusView)
        return true;
    return !m_focusUserId.isEmpty() && view->getUid() == m_focusUserId;
}

bool RoomWindow::mayWriteFocus(const QString& value, const std::string& writer) const
{
    if (!m_room)
        return false;
    const std::string host = m_room->getHostId();
    if (!host.empty() && writer == host)
        return true;
    // A participant ends the focus on his own video, or names the focus that is set already
    // (the live page announces it when a live starts).
    const QString from = QString::fromStdString(writer);
    if (value.isEmpty())
        return !from.isEmpty() && from == m_focusUserId;
    return !m_focusUserId.isEmpty() && value == m_focusUserId;
}

void RoomWindow::onFocusData(const QString& value, const std::string&)
{
    if (!m_videoPage)
        return;
    if (CRoomProfile::Instance()->isAutoAvcMode()) {
        m_videoPage->clearFocus();
        return;
    }
    if (value.isEmpty()) {
        m_videoPage->clearFocus();
        m_focusView = nullptr;
        m_focusUserId.clear();
        return;
    }
    const bool again = value == m_focusUserId;
    m_focusUserId = value;
    m_focusView = m_videoPage->setFocus(std::string(), value.toStdString(), std::string());
    // In the gallery (or behind a shared screen) no strip selects the tile; it is the focus all
    // the same.
    if (!m_focusView)
        m_focusView = m_videoPage->findVideoWnd(value);
    // The focus takes the place of the local selection.
    m_lockedView = nullptr;
    m_videoPage->clearLockedInfo();
    if (!again) {
        const QString name = m_usersPage ? m_usersPage->getUserName(value) : QString();
        showTipsDlg(name + getStringVar("ovk3.meeting.tip.set_focus_video_notify"));
    }
}

void RoomWindow::slots_focusview()
{
    if (!m_rightClickedView || !m_room || !m_videoPage)
        return;
    QPointer<CVideoView> view = m_rightClickedView;
    const QString uid = view->getUid();
    if (isFocusTile(view)) {
        // Only the host or the focus user himself ends the focus.
        if (!m_host && uid != localUserId())
            return;
        m_videoPage->clearFocus();
        if (m_room->updateAppData(kFocusKey, std::string()) == 0)
            m_focusView = nullptr;
        return;
    }
    if (!m_host)
        return;
    if (view->getDeviceId().isEmpty()) {
        showInfoTip(getStringVar("ovk3.meeting.tip.set_focus_video"), GetSelfMgr());
        return;
    }
    if (!m_msgBox || showNotifyTipInBox(m_msgBox, getStringVar("ovk3.meeting.tip.set_focus_video_confirm"),
                                        GetSelfMgr()) != 1)
        return;
    // The room may have been left, or the tile gone, while the user was asked.
    if (!m_room || !m_videoPage || !m_host)
        return;
    m_videoPage->setFocus(std::string(), uid.toStdString(), std::string());
    m_lockedView = nullptr;
    m_videoPage->clearLockedInfo();
    if (m_room->updateAppData(kFocusKey, uid.toStdString()) == 0 && view)
        m_focusView = view;
}

void RoomWindow::slot_staus_selected(CVideoView* view)
{
    if (!view || !m_videoPage)
        return;
    if (view->getStatus() == E_VIDEO_FOCUS) {
        if (!m_host && view->getUid() != localUserId())
            return;
        m_videoPage->clearFocus();
        if (m_room && m_room->updateAppData(kFocusKey, std::string()) == 0)
            m_focusView = nullptr;
    } else if (view->getStatus() == E_VIDEO_LOCKED) {
        m_videoPage->clearLocked();
        m_lockedView = nullptr;
    }
}

// ---- sharing the screen and the whiteboard ---------------------------------------------------------

bool RoomWindow::isLocalScreenShared() const
{
    return m_screenPage && m_screenPage->isScreenPublished();
}

void RoomWindow::clearLocalScreenShared()
{
    if (m_screenPage)
        m_screenPage->setScreenPublished(false);
}

bool RoomWindow::getShareButtonPos(int* x, int* y)
{
    if (!m_frameToolbar || !x || !y)
        return false;
    QToolButton* button = m_frameToolbar->screenshare;
    *x = button->geometry().x();
    *y = height() - button->height();
    return true;
}

void RoomWindow::setWndVisible(bool visible)
{
    LOG_LINE << "visible:" << visible;
    CWndManger* frame = findWndManager(m_roomId);
    if (!frame) {
        LOG_LINE << "shareScreenMode find mgr =NULL,roomid=" << m_roomId;
        return;
    }
    frame->setVisible(visible);
}

void RoomWindow::shareScreenMode(bool)
{
    if (!canShareDesktop()) {
        showTipsMsg(getStringVar("ovk3.meeting.tip.only_host_desktop_share"), 3000);
        return;
    }
    if (m_whiteBoard && m_whiteBoard->isBoardShared()) {
        showTipsMsg(getStringVar("ovk3.meeting.tip.share_screen_limit"), 3000);
        return;
    }
    if (!m_sharedPage || !m_screenPage)
        return;
    LOG_LINE << "shared b";
    int x = m_sharedPage->x();
    int y = m_sharedPage->y();
    getCenterPos(GetSelfMgr(), m_sharedPage, &x, &y);
    m_sharedPage->move(x, y);
    m_sharedPage->show();
    QMap<QString, ScreenWindow> items;
    m_screenPage->GetAllItems(&items);
    m_sharedPage->adjustListHeight(items.size());
    m_sharedPage->clearItems();
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        m_sharedPage->addWindowItem(it.key(), it.value());
    m_sharedPage->setItemClicked();
}

void RoomWindow::startScreen(vexo::ovk::ScreenWindow screen, QVector<vexo::ovk::ScreenWindow>& ex_idx)
{
    LOG_LINE << "scren type:" << screen.type << ",name:" << QString::fromStdString(screen.name)
             << ",screenNum:" << getCurrentScreenNum();
    if (m_localScreenShared) {
        LOG_LINE << "has shared.";
        return;
    }
    if (CheckIsShareWhiteBoard())
        return;
    if (screen.id.empty()) {
        LOG_LINE << "invalid screen,name:" << QString::fromStdString(screen.name);
        return;
    }
    LOG_LINE << "share screen begin";
    if (m_room) {
        const int frameRate = CSharedPage::isHighFps() ? 30 : 20;
        m_room->setOption(ro_screen_frame_rate, &frameRate);
        const bool flag = CSharedPage::screenFlagOption();
        m_room->setOption(ro_screen_flag, &flag);
    }
    // The engine's result arrives later, through the screen-sharing page.
    if (!m_screenPage || !m_screenPage->openLocaScreen(true, screen, ex_idx))
        LOG_LINE << "share screen failed";
}

void RoomWindow::updateLocascreenState(bool shared, std::string deviceId)
{
    LOG_LINE << "start, shared:" << shared << ",deviceId:" << QString::fromStdString(deviceId);
    const int n = getCurrentScreenNum();
    CWndManger* frame = findWndManager(m_roomId);
    if (!frame) {
        LOG_LINE << "shareScreenMode find mgr =NULL,roomid=" << m_roomId;
        return;
    }
    m_localScreenShared = shared;
    if (shared) {
        frame->hide();
        for (QWidget* button : {m_prevPageBtn.data(), m_nextPageBtn.data()})
            if (button)
                button->hide();
        if (m_screenToolbar) {
            m_screenToolbar->setScreenNum(n);
            m_screenToolbar->show();
            m_screenToolbar->raise();
            m_screenToolbar->sc_annotation->setChecked(false);
            m_screenToolbar->setRecordingState(m_recordManager && m_recordManager->isRecording());
        }
        if (m_videoPage) {
            m_videoPage->showfloatpage(true, n);
            CVideoView* centre = m_videoPage->getCenterLayout()->getCenterView();
            if (centre && !centre->getDeviceId().isEmpty())
                m_videoPage->changeSubscribedVideoQuality(centre->getDeviceId().toStdString(),
                                                          m_videoPage->getThumbnailQuality());
        }
        if (m_screenToolbar)
            LOG_LINE << "shareScreenMode _tb_screen W:" << m_screenToolbar->width() << m_screenToolbar->height();
    } else {
        LOG_LINE << "close shared screen successful!";
    }
    if (m_frameToolbar)
        m_frameToolbar->screenshare->setChecked(shared);
    if (m_screenToolbar)
        m_screenToolbar->sc_annotation->setEnabled(shared);
    // The shared screen takes the recording's centre, and gives it back.
    if (m_recordManager)
        m_recordManager->resetRecordLayout();
    LOG_LINE << "end";
}

void RoomWindow::stopScreen()
{
    const int n = getCurrentScreenNum();
    CWndManger* frame = findWndManager(m_roomId);
    LOG_LINE << "close screen begin";
    if (m_screenToolbar)
        m_screenToolbar->hide();
    const bool fullScreen = m_screenMode;
    const bool avc = CRoomProfile::Instance()->isAutoAvcMode();
    // The floating videos: a full-screen frame keeps them, a normal one takes the wall back.
    auto showFloating = [this, n, fullScreen, avc](bool show) {
        if (!m_videoPage)
            return;
        if (fullScreen) {
            if (!avc)
                m_videoPage->getFloatVideos()->setVisible(show);
        } else {
            m_videoPage->showfloatpage(show, n);
        }
    };
    if (fullScreen)
        showFloating(true);
    else
        showFloating(false);
    QVector<ScreenWindow> none;
    if (!m_screenPage || !m_screenPage->openLocaScreen(false, ScreenWindow(), none)) {
        LOG_LINE << "stop share screen failed";
        // The engine still shares the screen: its toolbar and the floating videos come back, so
        // that the user sees the share goes on and can stop it again.
        if (m_localScreenShared) {
            if (m_screenToolbar) {
                m_screenToolbar->show();
                m_screenToolbar->raise();
            }
            showFloating(true);
        } else if (frame) {
            frame->show();
        }
        showTipsMsg(QStringLiteral("停止共享失败，屏幕仍在共享中"), 3000);
        return;
    }
    if (frame) {
        LOG_LINE << "stopScreen mgr begin";
        if (m_videoPage && m_videoPage->isCenterLayout()) {
            CVideoOneCenterLayout* centre = m_videoPage->getCenterLayout();
            CVideoView* view = centre->getCenterView();
            if (view && !view->getDeviceId().isEmpty())
                m_videoPage->changeSubscribedVideoQuality(view->getDeviceId().toStdString(),
                                                          m_videoPage->getCenterQuality());
            LOG_LINE << "stopScreen 1";
            if (avc)
                centre->getVideosBar()->hide();
            else
                centre->getVideosBar()->setFullStautsBar(false);
            LOG_LINE << "stopScreen 2";
        } else if (m_videoPage) {
            LOG_LINE << "stopScreen 0";
            m_videoPage->changeVideosLayout(m_screenMode, false);
        }
        LOG_LINE << "active normale windows";
        if (fullScreen)
            frame->show();
        else
            frame->showNormal();
        updatePageButtons();
        frame->activateWindow();
    } else {
        LOG_LINE << "mgr == null";
    }
    LOG_LINE << "close screen end";
}

bool RoomWindow::CheckIsShareWhiteBoard()
{
    const bool shared = isLocalScreenShared();
    LOG_LINE << "CheckIsShareWhiteBoard isshared = " << shared;
    if (shared) {
        showTipsMsg(getStringVar("ovk3.meeting.tip.share_screen_limit"), 3000);
        return true;
    }
    const bool boardShared = m_whiteBoard && m_whiteBoard->isBoardShared();
    LOG_LINE << "CheckIsShareWhiteBoard isboardshare = " << boardShared;
    if (boardShared) {
        showTipsMsg(getStringVar("ovk3.meeting.tip.share_screen_limit"), 3000);
        return true;
    }
    return false;
}

QSize RoomWindow::whiteBoardSize(QSize primaryScreen)
{
    constexpr int kMaxWidth = 800;
    constexpr int kMaxHeight = 600;
    int w = qMin(primaryScreen.width(), kMaxWidth);
    const int h = qMin(primaryScreen.height(), kMaxHeight);
    w = w > h ? 4 * h / 3 : 3 * h / 4;
    return QSize(w, h);
}

void RoomWindow::createWhiteBoard(bool)
{
    if (CheckIsShareWhiteBoard())
        return;
    LOG_LINE << "createWhiteBoard start";
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QSize size = whiteBoardSize(primary ? primary->size() : QSize());
    Whiteboard board;
    board.id = QUuid::createUuid().toString().remove('{').remove('}').toStdString();
    const QString self = m_usersPage ? m_usersPage->getSelfUserId() : m_selfUserId;
    board.ownerId = self.toUtf8().toStdString();
    const QString name = m_usersPage ? m_usersPage->getUserName(self) : m_userName;
    board.name = (name + QStringLiteral("的白板")).toUtf8().toStdString();
    board.width = size.width();
    board.height = size.height();
    board.bgColor = Color{255, 255, 255, 255};
    board.hwnd = NativeWindow(winId());
    board.embedded = true;
    if (m_whiteBoard)
        m_whiteBoard->OpenWhiteBoard(board);
    LOG_LINE << "createWhiteBoard end";
}

void RoomWindow::removeWhiteBoard(vexo::ovk::User user)
{
    if (m_whiteBoard)
        m_whiteBoard->RemoveWhiteBoard(user.userId);
}

void RoomWindow::cancelFocusVideo()
{
    const QString uid = m_focusView ? m_focusView->getUid() : m_focusUserId;
    m_focusView = nullptr;
    if (!m_room)
        return;
    if (m_host || (!uid.isEmpty() && uid == localUserId()))
        m_room->updateAppData(kFocusKey, std::string());
}

void RoomWindow::updateFocusView()
{
    if (!m_focusView || !m_videoPage || CRoomProfile::Instance()->isAutoAvcMode())
        return;
    const std::string uid = m_focusView->getUid().toStdString();
    m_focusView = m_videoPage->setFocus(std::string(), uid, std::string());
    if (!m_focusView) {
        LOG_LINE << "updateFocusView fail " << QString::fromStdString(uid);
        return;
    }
    CVideoOneCenterLayout* centre = m_videoPage->getCenterLayout();
    CVideoView* centreView = centre ? centre->getCenterView() : nullptr;
    if (m_videoPage->isCenterLayout() && centreView && centreView->getUid() == m_focusView->getUid() &&
        m_focusView->getStatus() == E_VIDEO_FOCUS && m_host)
        centreView->setMenuMode(E_VIDEO_FOCUS);
}

void RoomWindow::slots_lockview()
{
    if (!m_rightClickedView || !m_videoPage)
        return;
    QPointer<CVideoView> view = m_rightClickedView;
    if (m_lockedView) {
        m_videoPage->clearLocked();
        const bool same = view == m_lockedView || view->getUid() == m_lockedView->getUid();
        m_lockedView = nullptr;
        if (same)
            return;
    }
    if (isLocalScreenShared()) {
        showInfoTip(getStringVar("ovk3.meeting.tip.sharing.select_video_fail"));
        return;
    }
    if (hasFocusVideo()) {
        showInfoTip(getStringVar("ovk3.meeting.tip.sharing.set_focus_video_fail"));
        return;
    }
    // The info boxes run an event loop: the tile may be gone now.
    if (!view || !m_videoPage)
        return;
    m_videoPage->setLocked(view->getDeviceId().toStdString(), view->getUid().toStdString(),
                           view->getUserName().toStdString());
    m_lockedView = view;
}

void RoomWindow::refreshHostView()
{
    if (!m_usersPage)
        return;
    if (m_muteAudioAll)
        m_usersPage->updateAllMicphone(false);
    m_usersPage->updateHostButtons(m_hostId);
}

void RoomWindow::refreshInvitePage()
{
    if (m_invitePage && m_invitePage->isVisible())
        m_invitePage->show();
}

// ---- the tile menu's media and rename entries ---------------------------------------------------

bool RoomWindow::isOtherMicrophoneOpen(CVideoView* view)
{
    if (!view || !get_audio_isopen(view))
        return false;
    // A user without a row in the list counts as closed: the host's click asks him to open.
    CUserPageUi* list = m_usersPage ? m_usersPage->getUserPageUi() : nullptr;
    CUserItem* row = list ? list->getUserItem(view->getUid()) : nullptr;
    return row && row->isAudioOpen();
}

void RoomWindow::slots_open_other_audio(bool)
{
    if (!m_rightClickedView || !m_audioPage || !m_host)
        return;
    // The entry's text was chosen by the same test.
    m_audioPage->openRemoteMicrophone(m_rightClickedView->getUid().toStdString(),
                                      !isOtherMicrophoneOpen(m_rightClickedView));
    LOG_LINE << "open other audido";
}

void RoomWindow::slots_rename_self()
{
    if (m_usersPage)
        m_usersPage->renameSelf();
}

void RoomWindow::slots_rename_other()
{
    if (m_usersPage && m_rightClickedView)
        m_usersPage->renameUser(m_rightClickedView->getUid());
}

// ---- the voice-activated lecturer ---------------------------------------------------------------

QString RoomWindow::lecturerId() const
{
    return m_videoPage ? m_videoPage->getLecture().userId : QString();
}

void RoomWindow::showLecturer(const QString& userId)
{
    if (userId.isEmpty() || !m_videoPage)
        return;
    const QString deviceId = m_videoPage->getDeviceIdOfUser(userId);
    if (deviceId.isEmpty())
        return;
    const QString name = m_usersPage ? m_usersPage->getUserName(userId) : QString();
    m_videoPage->setLecture(deviceId.toStdString(), userId.toStdString(), name.toStdString());
}

void RoomWindow::onLecturerData(const QString& value)
{
    if (!m_videoPage)
        return;
    if (CRoomProfile::Instance()->isAutoAvcMode()) {
        showLecturer(m_videoPage->getAvcUserId());
        return;
    }
    if (value.isEmpty()) {
        m_videoPage->resetLectureView();
        return;
    }
    if (m_audioPage && m_audioPage->isMicrophoneOpen(value.toStdString()))
        showLecturer(value);
}

void RoomWindow::removeLecturer(QString userId)
{
    if (!m_host || !m_videoPage || userId.isEmpty() || userId != m_videoPage->getLecture().userId)
        return;
    cancelLecturer();
}

void RoomWindow::cancelLecturer()
{
    if (!m_host || !m_videoPage)
        return;
    if (m_room)
        m_room->updateAppData(kLecturerKey, std::string());
    m_videoPage->resetLectureView();
    m_videoPage->clearLectureRecord();
}

void RoomWindow::updateAudioLevelEx(AudioLevels levels)
{
    if (levels.empty() || !m_host || !m_room || !m_videoPage)
        return;
    // The loudest user; among equal levels the one reported first.
    auto top = levels.begin();
    for (auto it = levels.begin(); it != levels.end(); ++it)
        if (it->second > top->second)
            top = it;
    const QString topUser = QString::fromStdString(top->first);
    const int topLevel = top->second;
    CVideoPage::LectureInfo lecture = m_videoPage->getLecture();
    if (!lecture.userId.isEmpty()) {
        const std::string lecturer = lecture.userId.toStdString();
        for (const auto& entry : levels)
            if (entry.first == lecturer)
                lecture.level = entry.second;
    }
    if (topUser.isEmpty() || topLevel <= kSilentLevel)
        return;
    const bool speaking = topUser == localUserId()
                              ? (m_frameToolbar && m_frameToolbar->microphone->isChecked())
                              : (m_audioPage && m_audioPage->isMicrophoneOpen(top->first));
    if (!speaking || topUser == lecture.userId)
        return;
    // A lecturer who still speaks keeps the word; a silent one gives it to a clearly louder one.
    if (!lecture.userId.isEmpty() &&
        (lecture.level > kSilentLevel || topLevel - lecture.level < kTakeOverMargin)) {
        LOG_LINE << " uid = " << topUser << ",audiovalue=" << topLevel << ",last uid=" << lecture.userId
                 << ",last value=" << lecture.level;
        return;
    }
    lecture.userId = topUser;
    lecture.level = topLevel;
    m_room->updateAppData(kLecturerKey, top->first);
    const QString name = m_usersPage ? m_usersPage->getUserName(topUser) : QString();
    m_videoPage->setLecture(m_videoPage->getDeviceIdOfUser(topUser).toStdString(), top->first, name.toStdString());
    m_videoPage->setLectureRecord(lecture);
}

// ---- the device settings page -------------------------------------------------------------------

void RoomWindow::showDevicePage(int section)
{
    if (!m_room)
        return;
    // A new page lists the devices plugged in now.
    closeDevicePage();
    if (m_micMenu)
        m_micMenu->close();
    if (m_cameraMenu)
        m_cameraMenu->close();
    auto* page = new CSetPage(m_room, nullptr);
    page->setAttribute(Qt::WA_DeleteOnClose);
    m_devicePage = page;
    QListWidget* sections = page->findChild<QListWidget*>(QStringLiteral("listWidget"));
    if (QListWidgetItem* item = sections ? sections->item(section) : nullptr)
        page->slot_itemClicked(item);
    showCentredOnFrame(page);
}

void RoomWindow::showCentredOnFrame(QWidget* page)
{
    int x = page->x();
    int y = page->y();
    getCenterPos(GetSelfMgr(), page, &x, &y);
    page->move(x, y);
    page->show();
    page->activateWindow();
}

CSetPage* RoomWindow::getDevicePage() const
{
    return m_devicePage;
}

void RoomWindow::closeDevicePage()
{
    // The page holds the room's modules and previews a camera: it goes before the room does.
    delete m_devicePage.data();
}
