// The room window's local devices and sharing: the own microphone and camera, what the audio and
// remote-control pages need of the window, sharing the screen or a whiteboard and ending it,
// and the device settings page. Part of RoomWindow, kept apart because these paths hold the
// engine's devices and the shared screen, which must be given back whichever way they end.
#include "RoomWindow.h"

#include "CFloatVideos.h"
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

// ---- local devices ------------------------------------------------------------------------------

bool RoomWindow::canShareDesktop() const
{
    // The permission is split by role: the host is ruled by one profile flag, everybody else by
    // another. m_host is read on each call, so a change of host takes effect at the next attempt
    // to share.
    const ParamInfo* params = CRoomProfile::Instance()->getParamInfo();
    return m_host ? params->is_host_desktop_share_on : params->is_user_desktop_share_on;
}

// Keeps m_cameraList as the set of published camera ids. Publishing the same id twice leaves one
// entry, and withdrawing an unknown id changes nothing. The user list is told in either case, even
// when the set did not change.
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

// Finds out whether the tile's user has a published camera by asking the video module for the
// owner of each id in m_cameraList. One match is enough, so a user with two cameras counts as open
// until both ids have left the list.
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
    LOG_LINE << "get_audio_isopen user mic status = " << m_audioPage->getMicrophoneStatus(uid.toStdString());
    return m_audioPage->isMicrophoneOpen(uid.toStdString());
}

// The type doubles as the title of the box, and whatever is neither "information" nor "warning" is
// shown as critical. The static QMessageBox calls run their own event loop, so the caller goes on
// only after the user has closed the box, and window state may have changed by then.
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
    // The engine can refuse the call itself. A result other than 0 is turned into readable text by
    // getErrorMessage, so the user learns the reason and not just a number.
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


// ---- what the audio and remote-control pages need of the room window ----------------------------

void RoomWindow::updateUserAudioState(const vexo::UserId& userId, bool open)
{
    if (m_usersPage)
        m_usersPage->updateMicphone(userId, open);
    if (m_videoPage)
        m_videoPage->updateAudioTip(QString::fromStdString(userId), open);
}

// Translates a device id into its user, because the user list is kept by user and not by camera.
// When neither the engine nor the wall knows an owner, the list stays as it is.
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

// Both strings go to the remote-control module as UTF-8. Without the module no invitation is sent
// and the result is 0.
int RoomWindow::invateRemoteContrl(QString uid, QString uname)
{
    return m_remoteMod ? m_remoteMod->InviteCtrl(uid.toUtf8().toStdString(), uname.toUtf8().toStdString()) : 0;
}

void RoomWindow::termialRemoteContrl()
{
    if (m_remoteMod)
        m_remoteMod->stopCtrlByEnd();
}


// ---- sharing the screen and the whiteboard ---------------------------------------------------------

bool RoomWindow::isLocalScreenShared() const
{
    // Asks the screen page, which is a different source from m_localScreenShared. That flag is set
    // in updateLocascreenState and guards startScreen and the failure path of stopScreen, so a
    // change to how sharing is tracked has to consider both.
    return m_screenPage && m_screenPage->isScreenPublished();
}

void RoomWindow::clearLocalScreenShared()
{
    if (m_screenPage)
        m_screenPage->setScreenPublished(false);
}

// Gives the place of the share button so that something can be put next to it. x comes from the
// button's geometry in its parent, y is counted up from the window's bottom edge: a window 720
// high with a button 60 high gives y = 660. On false, x and y are left untouched.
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
    // The refusals come before the picker is touched, so a user without the right, or one whose
    // room has an open whiteboard, sees a short tip and no half-filled list.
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
    // x and y start at the picker's present position, so that is where it stays should
    // getCenterPos leave them alone.
    int x = m_sharedPage->x();
    int y = m_sharedPage->y();
    getCenterPos(GetSelfMgr(), m_sharedPage, &x, &y);
    m_sharedPage->move(x, y);
    m_sharedPage->show();
    QMap<QString, ScreenWindow> items;
    m_screenPage->GetAllItems(&items);
    // The picker is on the screen while the engine lists this program's windows: it does not
    // offer itself.
    const std::string picker = std::to_string(quintptr(m_sharedPage->window()->winId()));
    // The loop has no step of its own, because erase() already returns the entry after the removed
    // one and advancing again would skip an item. The type is compared too, so an entry of another
    // kind with the same handle text stays.
    for (auto it = items.begin(); it != items.end();)
        it = it.value().type == kShareWindowType && it.value().handle == picker ? items.erase(it) : std::next(it);
    // The height is computed after the picker has been taken out: with six entries of which one is
    // the picker, room is made for five. The old rows are cleared before the new ones go in,
    // otherwise reopening the picker would list windows twice.
    m_sharedPage->adjustListHeight(items.size());
    m_sharedPage->clearItems();
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        m_sharedPage->addWindowItem(it.key(), it.value());
    m_sharedPage->setItemClicked();
}

// Only asks for the share. The frame is not hidden and m_localScreenShared not set here;
// updateLocascreenState does that when it is told the share is on. A request made while a share, a
// whiteboard or an empty screen id stands in the way ends before the engine's options are changed.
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
        // Frame rate and screen flag are room options and not arguments of openLocaScreen, so they
        // are set before the share is opened. The picker's high-rate choice gives 30 frames a
        // second, otherwise 20.
        const int frameRate = CSharedPage::isHighFps() ? 30 : 20;
        m_room->setOption(ro_screen_frame_rate, &frameRate);
        const bool flag = CSharedPage::screenFlagOption();
        m_room->setOption(ro_screen_flag, &flag);
    }
    // The engine's result arrives later, through the screen-sharing page.
    if (!m_screenPage || !m_screenPage->openLocaScreen(true, screen, ex_idx))
        LOG_LINE << "share screen failed";
}

// Brings the window in line with the share's real state. On start the frame gives way to the
// screen toolbar and the floating videos; on end only the flag, the buttons and the recording
// layout are updated here, since bringing the frame back is the work of stopScreen.
void RoomWindow::updateLocascreenState(bool shared, std::string deviceId)
{
    LOG_LINE << "start, shared:" << shared << ",deviceId:" << QString::fromStdString(deviceId);
    // The screen number is taken before the frame is hidden, while the window still has its place
    // on a screen. The toolbar and the floating page both get this number and so appear on the
    // same screen.
    const int n = getCurrentScreenNum();
    CWndManger* frame = findWndManager(m_roomId);
    if (!frame) {
        LOG_LINE << "shareScreenMode find mgr =NULL,roomid=" << m_roomId;
        return;
    }
    m_localScreenShared = shared;
    if (shared) {
        frame->hide();
        // A list merged into the frame would be hidden with it, and the screen toolbar's
        // participants button could not open it: it stands alone meanwhile, as in full screen.
        if (m_userPageCombined && !m_screenMode)
            frame->slot_combinUserPage(false);
        for (QWidget* button : {m_prevPageBtn.data(), m_nextPageBtn.data()})
            if (button)
                button->hide();
        // The toolbar may have been used in an earlier share, so its state is set afresh:
        // annotation starts switched off, and the recording state is read from the manager because
        // a recording can already be running.
        if (m_screenToolbar) {
            m_screenToolbar->setScreenNum(n);
            m_screenToolbar->show();
            m_screenToolbar->raise();
            m_screenToolbar->sc_annotation->setChecked(false);
            m_screenToolbar->setRecordingState(m_recordManager && m_recordManager->isRecording());
        }
        if (m_videoPage) {
            m_videoPage->showfloatpage(true, n);
            // With the frame hidden the centre video is no longer shown large, so its subscription
            // drops to thumbnail quality. stopScreen asks for centre quality again; the two calls
            // belong together. A centre tile without a device has no stream to change.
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
    // The button follows the reported state and not the click, so it also ends up right when the
    // share was started or ended from somewhere else.
    if (m_frameToolbar)
        m_frameToolbar->screenshare->setChecked(shared);
    if (m_screenToolbar)
        m_screenToolbar->sc_annotation->setEnabled(shared);
    // The shared screen takes the recording's centre, and gives it back.
    if (m_recordManager)
        m_recordManager->resetRecordLayout();
    LOG_LINE << "end";
}

// Ends the share in two stages. The toolbar and the floating videos are put away first, then the
// engine is asked to stop. Only when that succeeds are the video quality, the layout and the frame
// restored; when it fails, the first stage is undone as far as the share still stands.
void RoomWindow::stopScreen()
{
    const int n = getCurrentScreenNum();
    CWndManger* frame = findWndManager(m_roomId);
    LOG_LINE << "close screen begin";
    if (m_screenToolbar)
        m_screenToolbar->hide();
    // Mode and profile are read once at the start, so the lambda and the later branches decide by
    // the same value even if a call in between changes the window's mode.
    const bool fullScreen = m_screenMode;
    const bool avc = CRoomProfile::Instance()->isAutoAvcMode();
    // The floating videos: a full-screen frame keeps them, a normal one takes the wall back.
    auto showFloating = [this, n, fullScreen](bool show) {
        if (!m_videoPage)
            return;
        if (fullScreen)
            m_videoPage->showFloatVideos(show);
        else
            m_videoPage->showfloatpage(show, n);
    };
    // The argument is the mode itself. In full screen this means showFloatVideos(true), so the
    // videos stay; in a normal window it means showfloatpage(false, n), so they go back to the
    // wall.
    showFloating(fullScreen);
    // Stopping names no target: with false as first argument an empty ScreenWindow and an empty
    // exclusion list are handed over just to fill the parameters.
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
        // Only the centre layout has a large tile whose quality was lowered for the share. Any
        // other layout is rebuilt by changeVideosLayout instead.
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
        if (fullScreen) {
            // show() brings a full-screen frame back in the state it had, while showNormal() would
            // take it out of full screen. That is why the two modes part here.
            frame->show();
            // The float window went up while the frame was off the screen, when the window
            // manager could not take it as the room's; shown anew it is the room's again and lies
            // over the full-screen frame.
            CFloatVideos* floatWnd = m_videoPage ? m_videoPage->getFloatVideos() : nullptr;
            if (floatWnd && floatWnd->isVisible()) {
                floatWnd->setVisible(false);
                floatWnd->setVisible(true);
            }
        } else {
            frame->showNormal();
        }
        // The list that stood alone during the share goes back into the frame.
        if (m_userPageCombined && !fullScreen)
            frame->slot_combinUserPage(true);
        updatePageButtons();
        frame->activateWindow();
    } else {
        LOG_LINE << "mgr == null";
    }
    LOG_LINE << "close screen end";
}

// Despite its name it answers whether either kind of sharing is in progress, screen or whiteboard,
// and it shows the tip itself. Callers just return on true and must not add a message of their
// own.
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

// Fits a 4:3 board into at most 800 by 600. The height is capped first and the width then follows
// from it: a 1920x1080 screen gives 800x600, a 1024x576 screen is capped to 800x576 and ends as 4
// * 576 / 3 = 768 by 576. When the capped width is not larger than the height, the ratio turns to
// 3:4.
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
    // QUuid writes its text in braces; without them the 36 characters of digits and hyphens
    // remain. A fresh id for each board keeps a new one from being taken for an earlier one.
    board.id = QUuid::createUuid().toString().remove('{').remove('}').toStdString();
    // The user list is the first source for id and name. The window's own members stand in while
    // that page does not exist, so the board has an owner either way.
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
    // The id is read before m_focusView is cleared, since the tile is its first source;
    // m_focusUserId serves when the tile is already gone. Clearing the shared key affects the
    // whole room, so only the host or the focused user himself does it. The test for an empty id
    // keeps two empty ids from passing as the same user.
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
    // The tile is looked up again by its user id, with device and name left empty, and the pointer
    // is replaced by what setFocus returns. A null result means no focused tile is remembered any
    // more.
    const std::string uid = m_focusView->getUid().toStdString();
    m_focusView = m_videoPage->setFocus(std::string(), uid, std::string());
    if (!m_focusView) {
        LOG_LINE << "updateFocusView fail " << QString::fromStdString(uid);
        return;
    }
    CVideoOneCenterLayout* centre = m_videoPage->getCenterLayout();
    CVideoView* centreView = centre ? centre->getCenterView() : nullptr;
    // The focus menu is put on the centre tile only for the host, and only when that tile shows
    // the focused user and the focused tile really has focus status. Another tile in the centre
    // keeps its own menu.
    if (m_videoPage->isCenterLayout() && centreView && centreView->getUid() == m_focusView->getUid() &&
        m_focusView->getStatus() == E_VIDEO_FOCUS && m_host)
        centreView->setMenuMode(E_VIDEO_FOCUS);
}

// Works as a switch on the tile whose menu was used. Choosing the locked user again only unlocks
// him. Choosing another user drops the old lock first, so if a share or a focus video then forbids
// locking, no tile is locked at the end.
void RoomWindow::slots_lockview()
{
    QPointer<CVideoView> view = tileOfMenuUser(m_menuUserId);
    if (!view || !m_videoPage)
        return;
    if (m_lockedView) {
        m_videoPage->clearLocked();
        // Compared by user as well as by pointer, because the same user may be shown by a
        // different tile than the one that was locked. It is worked out before m_lockedView is
        // cleared, which would leave nothing to compare.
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
    // The list learns the host before its buttons are updated, so both work with the same id. The
    // mute-all state is applied in between and shows every microphone as closed.
    m_usersPage->setHostId(m_hostId);
    if (m_muteAudioAll)
        m_usersPage->updateAllMicphone(false);
    m_usersPage->updateHostButtons(m_hostId);
}

void RoomWindow::refreshInvitePage()
{
    if (m_invitePage && m_invitePage->isVisible())
        m_invitePage->show();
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
    // The page has no parent, so no other widget deletes it: it frees itself when the user closes
    // it, or closeDevicePage deletes it. m_devicePage is set at once so that the second way can
    // find it.
    auto* page = new CSetPage(m_room, nullptr);
    page->setAttribute(Qt::WA_DeleteOnClose);
    m_devicePage = page;
    // The list of sections is found by its object name in the page's form. If that name is
    // changed, or the section number lies outside the list, item is null and the page opens on the
    // section it starts with.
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
