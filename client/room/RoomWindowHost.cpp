// The room window's room data and host actions: what the host changes for everyone (mute all,
// cameras off, lock, focus video, host role, kick), the tile menu with its media and rename
// entries, and the focus, lecturer and selected views those settings show. Part of RoomWindow,
// kept apart because these paths check who may do what before anything reaches the room.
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

#include "RoomWindowParts.h"

using namespace vexo::ovk;

// ---- room data and host actions ----------------------------------------------------------------

void RoomWindow::slot_onAppDataNotify(vexo::String key, vexo::String value)
{
    const QString text = QString::fromStdString(value);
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
    // The role itself is the one the room gives now: a host named long ago may have left since.
    if (key == "meeting_host") {
        const QString host = QString::fromStdString(m_room->getHostId());
        return !host.isEmpty() && value == host;
    }
    // A rule is judged by its writer against the host of the moment he wrote it: a participant
    // who joins after a hand-over gets the rules the former host set, and they hold.
    const std::string writer = m_room->getAppDataWriter(key);
    return !writer.empty() && writer == m_room->getAppDataHost(key);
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
        // A host named again (a reconnection's announcement, or the room's data as a host who
        // rejoins finds it, before any host was known here) keeps the focus he has.
        if (!previous.isEmpty() && hostId != previous)
            endFocusOnHandOver();
        else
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
        m_videoPage->updateUserName(previous, QString());
    }
    // The AVC terminal is the lecture view whoever is host.
    if (m_usersPage)
        showLecturer(QString::fromStdString(m_usersPage->getAvcUserId().userId));
    updateHostToolButtons();
    refreshInvitePage();
}

void RoomWindow::endFocusOnHandOver()
{
    if (!m_videoPage || !m_room)
        return;
    // The room's data may name a focus this client has not heard of yet (a join's replay).
    const bool stored = !m_room->getAppData(kFocusKey).empty();
    if (!hasFocusVideo() && !stored)
        return;
    m_videoPage->clearFocus();
    // In automatic AVC mode no wall shows a focus, and the live page keeps its own in the data.
    if (CRoomProfile::Instance()->isAutoAvcMode())
        return;
    // Written once, by the new host: every wall, the room's data, the live page and a later
    // joiner then agree that no focus is set.
    if (m_room->updateAppData(kFocusKey, std::string()) == 0)
        m_focusView = nullptr;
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
    const bool locked = value.compare("true", Qt::CaseInsensitive) == 0;
    if (m_roomInfoBar)
        m_roomInfoBar->setLocked(locked);
    if (!m_host)
        showTipsMsg(locked ? QStringLiteral("会议锁定") : QStringLiteral("会议解除锁定"), 3000);
    CRoomProfile::Instance()->setRoomLocked(locked);
}

void RoomWindow::onMuteAllData(const QString& value)
{
    if (m_host) {
        // The host's own client takes anything but "false" as muted, the others only "true".
        const bool muted = value != "false";
        m_muteAudioAll = muted;
        // The host's buttons offer the opposite of what the room now holds.
        if (m_usersPage) {
            m_usersPage->updateAllMicphone(!muted);
            m_usersPage->setHostId(m_hostId);
        }
        return;
    }
    if (value == "true") {
        if (!m_muteAudioAll)
            showTipsMsg(getStringVar("ovk3.meeting.mute"), 3000);
        // Closed on the host's behalf: the control-mode check does not apply.
        if (m_audioPage)
            m_audioPage->openMicrophone(false, true);
        updateMicrophoneState(false);
        if (m_usersPage) {
            m_usersPage->setHostId(m_hostId);
            m_usersPage->updateAllMicphone(false);
        }
        m_muteAudioAll = true;
    } else {
        if (m_muteAudioAll)
            showTipsMsg(getStringVar("ovk3.meeting.cancel_mute"), 3000);
        m_muteAudioAll = false;
        if (m_usersPage)
            m_usersPage->setHostId(m_hostId);
    }
}

void RoomWindow::onForbiddenCamerasData(const QString& value)
{
    const bool forbidden = value == "true";
    if (!m_host) {
        if (forbidden && m_videoPage)
            m_videoPage->openLocaCamera(false);
        if (forbidden != m_forbiddenCameras)
            showTipsMsg(forbidden ? QStringLiteral("全体禁用视频") : QStringLiteral("解除禁用视频"), 3000);
    }
    m_forbiddenCameras = forbidden;
    if (m_usersPage)
        m_usersPage->updateForbiddenState(forbidden);
}

void RoomWindow::onServerRecordData(const QString& value)
{
    if (m_host)
        return;
    if (value == "true") {
        showTipsMsg(QStringLiteral("主持人开启了云端录制"), 3000);
        m_cloudRecordNoticeShown = true;
        return;
    }
    if (m_cloudRecordNoticeShown)
        showTipsMsg(QStringLiteral("主持人关闭了云端录制"), 3000);
    m_cloudRecordNoticeShown = false;
}

bool RoomWindow::toggleHostFlag(const char* key, bool& flag)
{
    // Only the host writes these; the engine refuses the others too.
    if (!m_host || !m_room)
        return false;
    const bool wanted = !flag;
    // A write the room refuses changes nothing: the buttons keep offering what they offered.
    const int written = m_room->updateAppData(key, wanted ? "true" : "false");
    if (written != 0) {
        LOG_LINE << key << " not written, result:" << written;
        return false;
    }
    flag = wanted;
    return true;
}

void RoomWindow::slots_muteaudio_all()
{
    if (!toggleHostFlag("meeting_muteAudioAll", m_muteAudioAll) || !m_usersPage)
        return;
    m_usersPage->setHostId(m_hostId);
    if (m_muteAudioAll)
        m_usersPage->updateAllMicphone(false);
}

void RoomWindow::slots_forbiddenCams_all()
{
    toggleHostFlag("meeting_forbiddenCameraAll", m_forbiddenCameras);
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
    m_menuUserId = view->getUid();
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
        m_menuUserId.clear();
    }
}

CVideoView* RoomWindow::tileOfMenuUser(const QString& uid)
{
    if (uid.isEmpty() || !m_videoPage)
        return nullptr;
    // Every participant in the room has a tile of his own on the wall; a leaver has none.
    CVideoView* own = m_videoPage->findVideoWnd(uid);
    if (!own)
        return nullptr;
    return m_rightClickedView && m_rightClickedView->getUid() == uid ? m_rightClickedView.data() : own;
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
    CVideoView* tile = tileOfMenuUser(m_menuUserId);
    if (!tile || !m_videoPage || !m_host)
        return;
    // The entry's text was chosen by the same test.
    m_videoPage->openRemoteCamera(m_menuUserId.toStdString(), !get_video_isopen(tile));
    LOG_LINE << "open other video";
}

void RoomWindow::slots_kickUse()
{
    const QString uid = m_menuUserId;
    CVideoView* tile = tileOfMenuUser(uid);
    if (!m_msgBox || !m_host || !tile || !m_room)
        return;
    const QString text = getStringVar("ovk3.meeting.tip.kick_out_confirm").replace("%1", tile->getUserName());
    if (showNotifyTipInBox(m_msgBox, text, GetSelfMgr()) != 1 || !m_room || !m_host)
        return;
    // He may have left while the user was asked.
    tile = tileOfMenuUser(uid);
    if (!tile) {
        LOG_LINE << "kick out: the participant left meanwhile," << uid;
        return;
    }
    if (m_videoPage && m_videoPage->getModule() && !m_videoPage->getModule()->isSelf(uid.toStdString()))
        tile->setKicked();
    m_room->kickoutUser(0, uid.toStdString());
}

void RoomWindow::slots_sethost()
{
    const QString uid = m_menuUserId;
    if (!m_msgBox || !m_host || !tileOfMenuUser(uid))
        return;
    const QString old = m_hostId;
    if (showNotifyTipInBox(m_msgBox, getStringVar("ovk3.meeting.tip.transfer_host_confirm"), GetSelfMgr()) == 1) {
        // The role may have left this client, or the participant the room, while the user was asked.
        if (m_host && tileOfMenuUser(uid))
            setHost(uid);
        else
            LOG_LINE << "host hand-over: the participant left meanwhile," << uid;
    }
    // The room's echo of the hand-over finds the host id already switched and renews only the
    // new host's tile: the host tag leaves the former host's tile here.
    if (m_videoPage) {
        m_videoPage->updateUserName(m_hostId, QString());
        m_videoPage->updateUserName(old, QString());
    }
}


// ---- focus, lecturer and selected views ------------------------------------------------------------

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
    const std::string hostThen = m_room->getAppDataHost("meeting_focusVideo");
    if (!hostThen.empty() && writer == hostThen)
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
    m_focusUserId = value;
    m_focusView = m_videoPage->setFocus(std::string(), value.toStdString(), std::string());
    // In the gallery (or behind a shared screen) no strip selects the tile; it is the focus all
    // the same.
    if (!m_focusView)
        m_focusView = m_videoPage->findVideoWnd(value);
    // The focus takes the place of the local selection.
    m_lockedView = nullptr;
    m_videoPage->clearLockedInfo();
    const QString name = m_usersPage ? m_usersPage->getUserName(value) : QString();
    showTipsDlg(name + getStringVar("ovk3.meeting.tip.set_focus_video_notify"));
}

void RoomWindow::slots_focusview()
{
    const QString uid = m_menuUserId;
    QPointer<CVideoView> view = tileOfMenuUser(uid);
    if (!view || !m_room || !m_videoPage)
        return;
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
    // The room may have been left, or the participant, while the user was asked.
    if (!m_room || !m_videoPage || !m_host || !tileOfMenuUser(uid))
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
    CVideoView* tile = tileOfMenuUser(m_menuUserId);
    if (!tile || !m_audioPage || !m_host)
        return;
    // The entry's text was chosen by the same test.
    m_audioPage->openRemoteMicrophone(m_menuUserId.toStdString(), !isOtherMicrophoneOpen(tile));
    LOG_LINE << "open other audido";
}

void RoomWindow::slots_rename_self()
{
    if (m_usersPage)
        m_usersPage->renameSelf();
}

void RoomWindow::slots_rename_other()
{
    if (m_usersPage && tileOfMenuUser(m_menuUserId))
        m_usersPage->renameUser(m_menuUserId);
}
