// The room window's bars and their timers: where the toolbars, tips, chat bubble and record bar
// sit over the video, their auto-hide after the mouse rests or leaves, the bit-stream
// statistics, the record toolbar's and the screen toolbar's callers, and the gallery's page
// buttons. Part of RoomWindow: all that moves or hides with the window's size and the mouse.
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
#include "CFloatVideos.h"
#include "CVideoOneByOneLayout.h"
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
            raiseGalleryNames();
        } else {
            // The toolbar's menu does not stay behind without its button.
            if (m_frameToolbar->moreMenu && m_frameToolbar->moreMenu->isVisible())
                m_frameToolbar->moreMenu->close();
            m_frameToolbar->hide();
            if (tile)
                tile->setNameLabelOffset(0);
            raiseGalleryNames();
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

void RoomWindow::raiseGalleryNames()
{
    // The gallery lies under the toolbar as the centre does: its bottom row's names go above it.
    CVideoOneByOneLayout* gallery = m_videoPage ? m_videoPage->getOneByOneLayout() : nullptr;
    if (gallery && m_frameToolbar)
        gallery->setToolbarOffset(m_frameToolbar->isVisible() && !m_videoPage->isCenterLayout()
                                      ? m_frameToolbar->height()
                                      : 0);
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
    keepOverOwnerWindow(m_tips, this);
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
        m_videoPage->showFloatVideos(on);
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
        // The float window came up before the frame filled the screen: it goes on top of it.
        if (centre && m_videoPage->getFloatVideos()->isVisible())
            m_videoPage->getFloatVideos()->raise();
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
    if (isLocalScreenShared() && m_screenToolbar && m_screenToolbar->isVisible())
        QCoreApplication::sendEvent(m_screenToolbar, event);
}

void RoomWindow::mousePressEvent(QMouseEvent* event)
{
    // A press anywhere on the room, the wall's tiles included (they pass presses on), closes
    // the share choice as a click beside a menu does.
    if (m_sharedPage)
        m_sharedPage->showShareSelector(false, 0, 0);
    if (!isLocalScreenShared())
        return;
    if (m_screenToolbar)
        QCoreApplication::sendEvent(m_screenToolbar, event);
    const QPoint cursor = QCursor::pos();
    QWidget* chat = m_chatsPage ? m_chatsPage->chatWindow() : nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{chat, m_invitePage, m_tips}) {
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
    // Full screen moves the frame after it resized it: a tip placed at the resize stood where
    // the frame was.
    if (m_tips && m_tips->isVisible())
        positionTipsMsg();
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
    // A window of its own too, which would stay over whatever is beneath the hidden room.
    if (m_sharedPage)
        m_sharedPage->showShareSelector(false, 0, 0);
    QWidget::hideEvent(event);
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
    // The gallery's tiles begin right below the top bars: there the bar goes beside the room
    // information, in the top row, when it lies over no tile there.
    if (m_videoPage && !m_videoPage->isCenterLayout() && offset > 0) {
        const QRect beside(QPoint(m_roomInfoBar->geometry().right() + 1 + kRecordBarGap, kTopBarsY), place.size());
        const QList<QRect> tiles = shownTileRects();
        auto overTile = [&tiles](const QRect& r) {
            return std::any_of(tiles.begin(), tiles.end(), [&r](const QRect& t) { return t.intersects(r); });
        };
        if (overTile(place) && !overTile(beside) && rect().contains(beside))
            place = beside;
    }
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
    if (frame && frame->isFullScreen()) {
        centre->setLayoutMode(offset + (recording ? kCentreButtonBelowRecord : kTopBarsY));
        return;
    }
    // A bar that went below the strip lies at the centre's top-left corner, where the centre's
    // status button is: the button goes below the bar while a recording shows it.
    int top = kTopBarsY;
    if (recording && isAncestorOf(centre)) {
        const QRect centreRect(centre->mapTo(this, QPoint(0, 0)), centre->size());
        if (centreRect.intersects(place))
            top = qMax(top, place.bottom() + 1 + kTopBarsY - centreRect.top());
    }
    centre->setLayoutMode(top);
}

QList<QRect> RoomWindow::shownTileRects()
{
    QList<QRect> rects;
    if (!m_videoPage)
        return rects;
    for (CVideoView* tile : m_videoPage->findChildren<CVideoView*>())
        if (tile->isVisible())
            rects << QRect(mapFromGlobal(tile->mapToGlobal(QPoint(0, 0))), tile->size());
    return rects;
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
        button->setWindowTitle(button->toolTip());  // a window of its own, listed by this title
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
