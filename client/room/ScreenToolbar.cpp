#include "ScreenToolbar.h"

#include "AppUtils.h"
#include "CNumToolButton.h"
#include "CRoomProfile.h"
#include "CScreenPage.h"
#include "CTipsDlg.h"
#include "CUsersPage.h"
#include "LogLine.h"
#include "RoomToolbars.h"  // TrackingWidget
#include "RoomWindow.h"

#include <QAction>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimerEvent>
#include <QToolButton>

namespace {

constexpr int kButtonWidth = 50;
constexpr int kToolbarHeight = 90;
constexpr int kStripHeight = 30;
constexpr int kRowEndSpacing = 15;
constexpr int kIconSide = 24;
constexpr int kSlideMs = 1500;
constexpr int kAutoHideTickMs = 600;
constexpr int kBlinkMs = 1000;
// Idle this long over the buttons, the toolbar slides up; a move over the strip younger than
// kWakeMs brings it down. Sliding up dates the strip's activity kStaleMs back, so that the move
// that may have led there does not bring it straight down again.
constexpr qint64 kIdleMs = 6000;
constexpr qint64 kWakeMs = 1000;
constexpr qint64 kStaleMs = 5000;
constexpr int kTipMarginPx = 10;
constexpr int kTipMs = 3000;

// Entry data of the remote-control menu.
constexpr int kNotControlling = 0;
constexpr int kControlling = 1000;
// Statuses of updateInviteUserStatus.
constexpr int kStatusControlling = 1;
constexpr int kStatusEnded = 1003;
// Results of an invitation that get their own tip.
constexpr int kOtherControlRuns = 2004;
constexpr int kControllingThePeer = 2003;

const char* const kPlaceholderName = "nobojet";
const QString kControlMark = QStringLiteral(" (控制)");

// Each entry keeps its participant's name as typed; its text is that name as a menu shows it.
const char* const kNameProperty = "userName";

// A menu takes "&" for the mark of a shortcut key: doubled, it shows as itself.
QString menuText(QString name)
{
    return name.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString entryName(const QAction* entry)
{
    return entry->property(kNameProperty).toString();
}

qint64 monotonicMs()
{
    static QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return origin.elapsed();
}

QVector<QRect> desktopScreens()
{
    QVector<QRect> rects;
    for (QScreen* screen : QGuiApplication::screens())
        rects.push_back(screen->geometry());
    return rects;
}

}  // namespace

ScreenToolbar::ScreenToolbar(QWidget* parent, RoomWindow* roomWindow)
    : QWidget(parent)
    , m_roomWindow(roomWindow)
    , upperActivity(monotonicMs)
    , lowerActivity(monotonicMs)
    , m_screens(desktopScreens)
{
    setObjectName("ScreenToolbar");
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    // Window lists show a frameless window by its title.
    setWindowTitle(getStringVar("ovk3.window.screen_toolbar"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    upper = new TrackingWidget(this, Qt::FramelessWindowHint);
    upper->setObjectName("upWininScreenTool");
    upper->setTrackTime(&upperActivity);
    upperLayout = new QHBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->addSpacing(kRowEndSpacing);
    sc_microphone = addScreenButton("sc_microphone", getStringVar("ovk3.meeting.mic"), true);
    sc_locacamera = addScreenButton("sc_locacamera", getStringVar("ovk3.meeting.video"), true);
    sc_userslist = addScreenButton("sc_userslist", getStringVar("ovk3.meeting.user_list"), false);
    sc_annotation = addScreenButton("sc_annotation", getStringVar("ovk3.meeting.annotation"), true);
    sc_remotectrl = addScreenButton("sc_remotectrl", getStringVar("ovk3.meeting.becontroled"), false);
    sc_remotectrl->hide();
    refreshRemoteLabel();
    sc_allothers = new CNumToolButton(upper);
    sc_allothers->setObjectName("sc_allothers");
    sc_allothers->setText(getStringVar("ovk3.more"));
    sc_allothers->setToolTip(sc_allothers->text());
    upperLayout->addWidget(sc_allothers);
    upperLayout->addSpacing(kRowEndSpacing);
    const std::pair<QToolButton*, QIcon> pictures[] = {
        {sc_microphone, imageIcon("bt_audio_close.png", "bt_audio_open.png")},
        {sc_locacamera, imageIcon("bt_video_close.png", "bt_video_open.png")},
        {sc_userslist, imageIcon("toolbar/users.png")},
        {sc_annotation, imageIcon("toolbar/annotate.png")},
        {sc_remotectrl, imageIcon("toolbar/remote.png")},
        {sc_allothers, imageIcon("toolbar/more.png")},
    };
    for (const auto& [button, icon] : pictures) {
        button->setIcon(icon);
        button->setIconSize(QSize(kIconSide, kIconSide));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCursor(Qt::PointingHandCursor);
    }

    allothersmenu = new QMenu(upper);
    allothersmenu->setObjectName("allothersmenu");
    chatslist = addMenuAction("chatslist", getStringVar("ovk3.meeting.chat"));
    inviteing = addMenuAction("inviteing", getStringVar("ovk3.meeting.invite"));
    allothersmenu->addSeparator();
    room_exit = addMenuAction("room_exit", getStringVar("ovk3.meeting.leave"));

    remoteUserlist = new QMenu(upper);
    remoteUserlist->setObjectName("remoteUserlist");
    updateUserList(QString(), QString(), false);  // the placeholder of an empty list

    lower = new TrackingWidget(this, Qt::FramelessWindowHint);
    lower->setObjectName("downScreenTool");
    lower->setTrackTime(&lowerActivity);
    lower->setFixedHeight(kStripHeight);
    auto* lowerLayout = new QHBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->setSpacing(0);
    roomid = new QLabel(QStringLiteral("ID:r1000"), lower);
    roomid->setObjectName("roomid");
    roomid->setAlignment(Qt::AlignCenter);
    roomid->setMouseTracking(true);
    roomid->setCursor(Qt::SizeAllCursor);
    roomid->adjustSize();
    sc_recordingTip = new QPushButton(QStringLiteral("录制中"), lower);
    sc_recordingTip->setObjectName("sc_recordingTip");
    // Checked and unchecked are the two looks the blink alternates between.
    sc_recordingTip->setCheckable(true);
    sc_recordingTip->hide();
    sharestop = new QToolButton(lower);
    sharestop->setObjectName("sharestop");
    sharestop->setText(getStringVar("ovk3.meeting.stop_share_screen"));
    sharestop->setToolTip(sharestop->text());
    sharestop->setIcon(imageIcon("toolbar/stop.png"));
    sharestop->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sharestop->setMouseTracking(true);
    sharestop->setCursor(Qt::PointingHandCursor);
    lowerLayout->addWidget(roomid, 0, Qt::AlignVCenter);
    lowerLayout->addWidget(sc_recordingTip, 0, Qt::AlignVCenter);
    lowerLayout->addWidget(sharestop, 0, Qt::AlignVCenter);

    main->addWidget(upper);
    main->addWidget(lower, 0, Qt::AlignHCenter);

    slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(kSlideMs);

    connect(sc_allothers, &QToolButton::clicked, this, &ScreenToolbar::slot_createMemu);
    connect(sc_remotectrl, &QToolButton::clicked, this, &ScreenToolbar::slot_creatRemoteUserMenu);

    setFixedHeight(kToolbarHeight);
    resize(kButtonWidth * buttonCount, kToolbarHeight);
    move(pos_x(), pos_y());
    placeSlide();
}

ScreenToolbar::~ScreenToolbar()
{
    killTimerId(autoHideTimer);
    killTimerId(blinkTimer);
    delete tipsDlg;
}

void ScreenToolbar::setClock(Clock clock)
{
    if (!clock)
        clock = monotonicMs;
    upperActivity.setClock(clock);
    lowerActivity.setClock(clock);
}

void ScreenToolbar::setScreenSource(ScreenSource source)
{
    m_screens = source ? std::move(source) : ScreenSource(desktopScreens);
    if (screenIndex >= screenCount())
        screenIndex = 0;
}

// ---- showing and sliding ----------------------------------------------------------------------

void ScreenToolbar::show()
{
    killTimerId(autoHideTimer);
    autoHideTimer = startTimer(kAutoHideTickMs, Qt::CoarseTimer);
    upperActivity.restart();
    lowerActivity.setBefore(upperActivity, kStaleMs);
    // A slide still under way would carry the toolbar off the place it is shown at.
    slide->stop();
    shown = true;
    // The buttons' texts may need more than the width the toolbar was made with.
    if (layout())
        layout()->activate();
    resize(qMax(width(), minimumSizeHint().width()), kToolbarHeight);
    placeSlide();
    move(pos_x(), pos_y());
    QWidget::show();
}

void ScreenToolbar::hide()
{
    killTimerId(autoHideTimer);
    QWidget::hide();
}

void ScreenToolbar::setRoomId(QString id)
{
    roomid->setText(QStringLiteral("ID:") + id);
    roomid->adjustSize();
}

void ScreenToolbar::setScreenNum(int n)
{
    screenIndex = (n >= 0 && n < screenCount()) ? n : 0;
    placeSlide();
    LOG_LINE << "x=" << pos_x() << ",y=" << pos_y() + pos_y_showpart();
}

void ScreenToolbar::placeSlide()
{
    // Both ends are taken from the selected screen's top edge: on a screen that does not start
    // at the desktop's top the toolbar must not slide off to another screen's height.
    slide->setStartValue(QPoint(pos_x(), pos_y() + pos_y_showpart()));
    slide->setEndValue(QPoint(pos_x(), pos_y()));
}

void ScreenToolbar::moveAnimation(bool show)
{
    if (slide->state() == QAbstractAnimation::Running) {
        LOG_LINE << "moveAnimation, invalid animation. show:" << show;
        return;
    }
    // A slide starts at its far end: asked for where the toolbar already stands (a chat message
    // while it is down), it would jump away and slide back under the user's hand.
    if (show == shown) {
        LOG_LINE << "moveAnimation, already there. show:" << show;
        return;
    }
    LOG_LINE << "moveAnimation, show:" << show;
    shown = show;
    // Whatever brings the toolbar down (the strip, a chat message) starts its idle time afresh:
    // dated from the last move over the buttons, long past, it would go up at the next check.
    if (show)
        upperActivity.restart();
    slide->setDirection(show ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    slide->start();
    LOG_LINE << ",end";
}

int ScreenToolbar::screenCount() const
{
    return m_screens().size();
}

QRect ScreenToolbar::screenRect() const
{
    const QVector<QRect> screens = m_screens();
    return screenIndex < screens.size() ? screens[screenIndex] : QRect();
}

int ScreenToolbar::pos_x()
{
    const QRect screen = screenRect();
    LOG_LINE << "cur screen = " << screenIndex << ",width=" << screen.width() << ",height = " << screen.height();
    return screen.x() + (screen.width() - width()) / 2;
}

int ScreenToolbar::pos_y()
{
    return screenRect().y();
}

int ScreenToolbar::pos_y_showpart()
{
    LOG_LINE << " H:" << height() << " _lbl_roomid H:" << roomid->height();
    return kStripHeight - height();
}

void ScreenToolbar::killTimerId(int& id)
{
    if (id != 0)
        killTimer(id);
    id = 0;
}

// ---- recording mark and notices ---------------------------------------------------------------

void ScreenToolbar::setRecordingState(bool on)
{
    sc_recordingTip->setVisible(on);
    // One blink timer however often the mark is switched on.
    if (on && blinkTimer == 0)
        blinkTimer = startTimer(kBlinkMs, Qt::CoarseTimer);
    if (!on) {
        killTimerId(blinkTimer);
        sc_recordingTip->setChecked(false);
    }
}

void ScreenToolbar::showTipsDlg(QString text)
{
    if (!tipsDlg)
        tipsDlg = new CTipsDlg(nullptr);
    const QRect screen = screenRect();
    tipsDlg->move(screen.x() + screen.width() - tipsDlg->width() - kTipMarginPx, screen.y() + kTipMarginPx);
    tipsDlg->showTips(text, true);
}

QToolButton* ScreenToolbar::addScreenButton(const QString& objectName, const QString& text, bool checkable)
{
    auto* button = new QToolButton(upper);
    button->setObjectName(objectName);
    button->setCheckable(checkable);
    button->setText(text);
    button->setToolTip(text);
    // Before the closing spacing, when there is one.
    const int at = upperLayout->count() > 1 && sc_allothers ? upperLayout->count() - 2 : upperLayout->count();
    upperLayout->insertWidget(at, button);
    button->setMouseTracking(true);
    ++buttonCount;
    return button;
}

QAction* ScreenToolbar::addMenuAction(const QString& objectName, const QString& text)
{
    auto* action = new QAction(text, upper);
    action->setObjectName(objectName);
    action->setToolTip(text);
    action->setCheckable(true);
    allothersmenu->addAction(action);
    return action;
}

// ---- menus ------------------------------------------------------------------------------------

void ScreenToolbar::slot_createMemu()
{
    const QPoint at = QCursor::pos();
    // The count of unread messages, while the badge shows one; a read badge is cleared and
    // must not leave its old count on the entry.
    const QString unread = sc_allothers->badge().text();
    chatslist->setText(unread.isEmpty() ? getStringVar("ovk3.meeting.chat")
                                        : getStringVar("ovk3.meeting.chat") + " (" + unread + ")");
    allothersmenu->exec(at);
}

void ScreenToolbar::slot_creatRemoteUserMenu()
{
    remoteUserlist->exec(QCursor::pos());
}

QAction* ScreenToolbar::userEntry(const QString& userId) const
{
    if (userId.isEmpty())
        return nullptr;
    for (QAction* entry : remoteUserlist->actions())
        if (entry->objectName() == userId)
            return entry;
    return nullptr;
}

QAction* ScreenToolbar::inviteEntry(const QString& userId) const
{
    QAction* entry = userEntry(userId);
    return entry && entry->data().toInt() == kControlling ? entry : nullptr;
}

QAction* ScreenToolbar::addUserEntry(const QString& uid, const QString& name)
{
    auto* entry = new QAction(menuText(name), upper);
    entry->setProperty(kNameProperty, name);
    entry->setObjectName(uid);
    entry->setData(kNotControlling);
    remoteUserlist->addAction(entry);
    removeEntries(kPlaceholderName);
    return entry;
}

void ScreenToolbar::removeEntries(const QString& objectName)
{
    for (QAction* entry : remoteUserlist->actions()) {
        if (entry->objectName() == objectName) {
            remoteUserlist->removeAction(entry);
            entry->deleteLater();
        }
    }
}

void ScreenToolbar::updateUserList(QString uid, QString uaneme, bool iadd)
{
    disconnect(remoteUserlist, &QMenu::triggered, this, &ScreenToolbar::slot_triggered_user_remote);
    if (iadd) {
        // The engine reports a participant again when he reconnects: one entry each.
        if (userEntry(uid))
            LOG_LINE << "already listed:" << uid;
        else if (!uid.isEmpty())
            addUserEntry(uid, uaneme);
    } else if (!uid.isEmpty()) {
        removeEntries(uid);
    }
    if (remoteUserlist->actions().isEmpty()) {
        auto* placeholder = new QAction(QStringLiteral("无用户可邀请"), upper);
        placeholder->setObjectName(kPlaceholderName);
        placeholder->setCheckable(true);
        placeholder->setData(kNotControlling);
        remoteUserlist->addAction(placeholder);
    } else {
        connect(remoteUserlist, &QMenu::triggered, this, &ScreenToolbar::slot_triggered_user_remote);
    }
}

void ScreenToolbar::renameUser(const QString& uid, const QString& name)
{
    QAction* entry = userEntry(uid);
    if (!entry || name.isEmpty())
        return;
    entry->setProperty(kNameProperty, name);
    markControlling(entry, entry->data().toInt() == kControlling);
}

void ScreenToolbar::markControlling(QAction* entry, bool controlling)
{
    const QString name = menuText(entryName(entry));
    entry->setText(controlling ? name + kControlMark : name);
    entry->setData(controlling ? kControlling : kNotControlling);
}

void ScreenToolbar::updateInviteUserStatus(QString uid, int st)
{
    CScreenPage* screens = m_roomWindow ? m_roomWindow->getScreenPage() : nullptr;
    if (!screens || !screens->isSharingUser()) {
        LOG_LINE << "not myself shared screen";
        return;
    }
    if (st == kStatusControlling) {
        QAction* target = userEntry(uid);
        // One participant controls this computer at a time; his mark is set once however often
        // the status repeats.
        for (QAction* entry : remoteUserlist->actions())
            if (entry->objectName() != kPlaceholderName)
                markControlling(entry, entry == target);
    } else if (st == kStatusEnded) {
        if (QAction* entry = userEntry(uid))
            markControlling(entry, false);
    }
    refreshRemoteLabel();
}

void ScreenToolbar::clearInviteUserStatus()
{
    for (QAction* entry : remoteUserlist->actions())
        if (entry->objectName() != kPlaceholderName)
            markControlling(entry, false);
    refreshRemoteLabel();
}

void ScreenToolbar::refreshRemoteLabel()
{
    bool controlled = false;
    for (QAction* entry : remoteUserlist ? remoteUserlist->actions() : QList<QAction*>())
        controlled = controlled || (entry->objectName() != kPlaceholderName && entry->data().toInt() == kControlling);
    // "Being controlled" only while someone controls; otherwise the button offers what it does.
    const QString text =
        getStringVar(controlled ? "ovk3.meeting.becontroled" : "ovk3.meeting.remote_control_invite");
    sc_remotectrl->setText(text);
    sc_remotectrl->setToolTip(text);
}

void ScreenToolbar::showInviteRemoteBtn(bool ishow)
{
    if (!CRoomProfile::Instance()->isRemoteControlOn()) {
        LOG_LINE << "> not open Remote Control";
        return;
    }
    sc_remotectrl->setVisible(ishow);
    // The row changed its width: stay centred.
    if (layout())
        layout()->activate();
    resize(qMax(kButtonWidth * buttonCount, minimumSizeHint().width()), kToolbarHeight);
    placeSlide();
    if (isVisible())
        move(pos_x(), y());
}

void ScreenToolbar::slot_triggered_user_remote(QAction* action)
{
    if (!action || action->objectName() == kPlaceholderName || !m_roomWindow)
        return;
    const QString uid = action->objectName();
    if (action->data().toInt() == kControlling) {
        m_roomWindow->termialRemoteContrl();
        CUsersPage* users = m_roomWindow->getUsersPage();
        const QString name = users ? users->getUserName(uid) : QString();
        if (!name.isEmpty())
            action->setProperty(kNameProperty, name);
        markControlling(action, false);
        refreshRemoteLabel();
        return;
    }
    // The entries are not marked while an invitation waits for its answer: the remote-control
    // page refuses a second one itself (a non-zero result below), and a mark would stay for
    // good after an invitation that timed out, which this menu never hears of.
    const int result = m_roomWindow->invateRemoteContrl(uid, entryName(action));
    if (result == 0)
        return;
    QString tip;
    switch (result) {
    case kOtherControlRuns: tip = QStringLiteral("请先结束当前用户控制!"); break;
    case kControllingThePeer: tip = QStringLiteral("邀请失败,你正在控制对方!!"); break;
    default: tip = QStringLiteral("邀请失败,当前正在邀请,请不要重复邀请!"); break;
    }
    m_roomWindow->showTipsMsg(tip, kTipMs);
}

// ---- events -----------------------------------------------------------------------------------

void ScreenToolbar::timerEvent(QTimerEvent* event)
{
    if (!isVisible())
        return;
    if (slide->state() == QAbstractAnimation::Stopped) {
        // 停止共享 shows on the strip whether the toolbar is up or down: a hand on it keeps the
        // toolbar where it is, so that the button stays under the click that comes.
        const bool onStop = sharestop->underMouse();
        if (shown) {
            // The pointer over an open menu of the toolbar is busy with it: the toolbar stays. So it
            // does while annotating, with 标注 and 停止共享 in reach of a hand busy drawing.
            if (allothersmenu->isVisible() || remoteUserlist->isVisible() || sc_annotation->isChecked() || onStop) {
                upperActivity.restart();
            } else if (upperActivity.elapsed() > kIdleMs) {
                moveAnimation(false);
                lowerActivity.setBack(kStaleMs);
            }
        } else if (!onStop && lowerActivity.elapsed() < kWakeMs) {
            moveAnimation(true);
        }
    }
    if (event->timerId() == blinkTimer && blinkTimer != 0)
        sc_recordingTip->setChecked(!sc_recordingTip->isChecked());
}

void ScreenToolbar::mouseMoveEvent(QMouseEvent* event)
{
    // The position is taken from the event: the room window forwards its own moves here.
    const QPoint at = mapFromGlobal(event->globalPos());
    const bool onStop = sharestop->geometry().translated(lower->pos()).contains(at);
    if (lower->geometry().contains(at) && !shown && !onStop)
        moveAnimation(true);
    event->accept();
}

void ScreenToolbar::mousePressEvent(QMouseEvent* event)
{
    const QPoint global = event->globalPos();
    if (allothersmenu->isVisible() && allothersmenu->geometry().contains(global)) {
        if (QAction* action = allothersmenu->actionAt(allothersmenu->mapFromGlobal(global)))
            action->trigger();
    }
    const QPoint at = mapFromGlobal(global);
    // Under the pointer the button takes the press itself and stops on the release; clicking it
    // here as well would stop twice, and hide the toolbar between the press and its release.
    if (sharestop->geometry().translated(lower->pos()).contains(at) && !pointerInside) {
        sharestop->click();
        QWidget::mousePressEvent(event);
        return;
    }
    if (upper->geometry().contains(at)) {
        const QPoint inRow = at - upper->pos();
        // Presses that reach the window itself, not a button under the pointer, work the
        // button they land on.
        const std::initializer_list<QToolButton*> buttons = {sc_microphone, sc_locacamera, sc_userslist,
                                                             sc_annotation, sc_allothers};
        for (QToolButton* button : buttons) {
            if (button && button->geometry().contains(inRow) && !pointerInside) {
                button->click();
                return;
            }
        }
    }
    QWidget::mousePressEvent(event);
}

void ScreenToolbar::enterEvent(QEvent* event)
{
    pointerInside = true;
    QWidget::enterEvent(event);
}

void ScreenToolbar::leaveEvent(QEvent* event)
{
    pointerInside = false;
    QWidget::leaveEvent(event);
}

void ScreenToolbar::closeEvent(QCloseEvent* event)
{
    if (!isVisible()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    LOG_LINE << "screen toolbar closed by the window system, the share stops";
    // After the close event: stopping the share hides this window and shows the room again.
    QMetaObject::invokeMethod(sharestop, "click", Qt::QueuedConnection);
}
