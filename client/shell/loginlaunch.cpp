// What the sign-in frame does with a link's launch parameters, judged by where the user stands
// (signed out, in the lobby, in a meeting signed in or as a guest), and the tray icon whose
// menu follows the same user state.
#include "AppUtils.h"
#include "CWndManger.h"
#include "LaunchParams.h"
#include "LogLine.h"
#include "MsgBox.h"
#include "RoomWindow.h"
#include "brelclient.h"
#include "loginframe.h"
#include "loginjoin.h"
#include "ShellStates.h"

#include <QAction>
#include <QMenu>
#include <QScopedValueRollback>

using namespace shellstate;

namespace {

constexpr int kAlreadyInTipMs = 3000;

const char* const kAskSwitchUser = "是否切换用户，登录指定账户";
const char* const kAskSignInWithLink = "是否登录链接指定的账户？";
const char* const kAskLeaveToJoin = "是否退出当前房间，加入指定房间";
const char* const kAskLeaveToSignIn = "是否退出当前房间，登录指定账户";
const char* const kAlreadyIn = "您已经在会议中";

void showRaised(QWidget* window)
{
    if (!window)
        return;
    window->showNormal();
    window->activateWindow();
}

// Hands a link's room number, name and device wishes to the join page. The map is cleared
// before: the join may ask a question, and a map arriving meanwhile must not be dropped.
void joinFromMap(loginjoin* page, const LaunchMap& map)
{
    auto wish = [&map](const char* key) {
        return map.value(QString::fromLatin1(key)).toLower() == QLatin1String("true");
    };
    // The number alone, without the blanks and dashes a link may carry: the room field's limit is
    // that of a number in its own groups, and would cut a longer text into another room's number.
    page->joinFromLaunchParams(roomIdForRequest(map.value(QStringLiteral("id"))), map.value(QStringLiteral("name")),
                               map.value(QStringLiteral("pwd")), wish("isOpenVideo"), wish("isOpenAudio"));
}

// The tray menu per user state: each entry with the enabled state it gets, or kKeep.
enum Enabled { kOff = 0, kOn = 1, kKeep = 2 };
struct MenuEntry {
    QAction* loginframe::*action;
    Enabled enabled;
};

}  // namespace

bool loginframe::confirmLink(const char* question)
{
    const bool yes = showNotifyTip(QString::fromUtf8(question), nullptr) == 1;
    // A quit that came while the question was open has taken the pages and the meeting down.
    return yes && !m_quitAsked;
}

void loginframe::directJoinMeeting(QMap<QString, QString> params)
{
    // Reading the key adds it: every map that arrives is non-empty from here on.
    if (params[QStringLiteral("uninstall")] == QLatin1String("true")) {
        slot_action_quit();
        return;
    }
    // A link's question is open: its answer decides about the kept map, which a second link
    // must not change under it, nor stack a second question over it.
    if (m_askingAboutLink) {
        LOG_LINE << "launch message dropped while a link's question is open";
        return;
    }
    m_launchMap = params;
    m_launchConfirmed = false;
    m_prevUserState = m_userState;
    m_linkLaunch = true;
    dispatchLaunchMap();
}

void loginframe::dispatchLaunchMap()
{
    if (m_launchMap.isEmpty() || !m_lobby || !m_joinPage)
        return;
    const QScopedValueRollback<bool> asking(m_askingAboutLink, true);
    LOG_LINE << "dispatch launch parameters, user state" << m_userState << "previous" << m_prevUserState;
    switch (m_userState) {
    case kInLobby:
    case kJoinFromLobby:
        dispatchInLobby();
        break;
    case kSignedOut:
        dispatchSignedOut();
        break;
    case kInMeeting:
    case kInMeetingByNumber:
        dispatchFromMeeting(currentMeetingWindow(), false);
        break;
    case kGuestMeeting:
        dispatchFromMeeting(m_joinPage->getWndManager(), true);
        break;
    default:
        // Kept until a dispatch in a state that serves it.
        break;
    }
}

void loginframe::dispatchInLobby()
{
    const QString sessionId = m_launchMap[QStringLiteral("sessionId")];
    if (sessionId.isEmpty()) {
        const LaunchMap map = m_launchMap;
        m_launchMap.clear();
        m_lobby->slot_join_metting();
        joinFromMap(m_joinPage, map);
        return;
    }
    if (m_launchMap[QStringLiteral("id")] == m_loginRespond.room_id) {
        m_launchMap.clear();
        m_lobby->slot_open_videometting();
        return;
    }
    // The user agreed in the meeting that has just closed: switch without asking again.
    if (m_prevUserState == kInMeeting || m_prevUserState == kInMeetingByNumber) {
        m_launchConfirmed = true;
        slot_changeuser();
        return;
    }
    if (!confirmLink(kAskSwitchUser)) {
        m_launchMap.clear();
        return;
    }
    m_launchConfirmed = true;
    m_joinPage->hide();
    slot_changeuser();
}

void loginframe::dispatchSignedOut()
{
    const QString sessionId = m_launchMap[QStringLiteral("sessionId")];
    if (sessionId.isEmpty()) {
        const LaunchMap map = m_launchMap;
        m_launchMap.clear();
        slot_enter_joinpage();
        joinFromMap(m_joinPage, map);
        return;
    }
    // A session signs in to whichever account made the link: the user decides, once.
    const bool agreed = m_launchConfirmed || confirmLink(kAskSignInWithLink);
    m_launchMap.clear();
    m_launchConfirmed = false;
    if (!agreed) {
        // Declined at start, nothing of the client would show: it starts as without the link.
        showIfNothingShown();
        return;
    }
    g_openOwnRoom = true;
    slot_login_by_session(sessionId);
}

CWndManger* loginframe::currentMeetingWindow() const
{
    if (m_joinPage && m_joinPage->getWndManager())
        return m_joinPage->getWndManager();
    return m_lobby ? m_lobby->getMeetingWindow() : nullptr;
}

void loginframe::showAlreadyInMeeting(CWndManger* window)
{
    if (RoomWindow* room = window->getRoomWindow())
        room->showTipsMsg(QString::fromUtf8(kAlreadyIn), kAlreadyInTipMs);
    showRaised(window);
}

void loginframe::dispatchFromMeeting(CWndManger* window, bool guest)
{
    RoomWindow* room = window ? window->getRoomWindow() : nullptr;
    if (!room) {
        // The close handling brings the map back once the states and windows agree again.
        LOG_LINE << "in a meeting without a meeting window, launch parameters kept";
        return;
    }
    const QString sessionId = m_launchMap[QStringLiteral("sessionId")];
    const QString id = m_launchMap[QStringLiteral("id")];
    // A guest with a session link is about an account, not about this room.
    const bool sameRoom = guest ? sessionId.isEmpty() && id == window->GetRoomId() : id == room->getRoomId();
    if (sameRoom) {
        m_launchMap.clear();
        showAlreadyInMeeting(window);
        return;
    }
    const char* question = sessionId.isEmpty() ? kAskLeaveToJoin : guest ? kAskLeaveToSignIn : kAskSwitchUser;
    if (!confirmLink(question)) {
        m_launchMap.clear();
        return;
    }
    m_launchConfirmed = true;
    room->leaveSilently();
}

// ---- the tray ----

void loginframe::setUpTrayIcon()
{
    m_tray = new QSystemTrayIcon(this);
    m_tray->setObjectName(QStringLiteral("systemtray"));
    m_tray->setIcon(QIcon(getAppDir() + QStringLiteral("custom/images/tray_icon.png")));
    m_tray->setToolTip(getStringVar(QStringLiteral("ovk3.un_login")));
    m_tray->show();
    connect(m_tray, &QSystemTrayIcon::activated, this, &loginframe::iconIsActived);
}

void loginframe::setUpTrayMenu()
{
    m_trayMenu = new QMenu(this);
    auto action = [this](const char* key) { return new QAction(getStringVar(QString::fromLatin1(key)), this); };
    m_actJoin = action("ovk3.join");
    m_actOpen = action("ovk3.open");
    m_actLogOff = action("ovk3.logoff");
    m_actQuit = action("ovk3.logout");
    m_actLogin = action("ovk3.login");
    m_trayMenu->addAction(m_actJoin);
    m_trayMenu->addAction(m_actLogin);
    m_trayMenu->addAction(m_actQuit);
    m_tray->setContextMenu(m_trayMenu);

    connect(m_actJoin, &QAction::triggered, this, &loginframe::slot_action_join_meeting);
    connect(m_actOpen, &QAction::triggered, this, &loginframe::slot_action_open_page);
    connect(m_actLogOff, &QAction::triggered, this, &loginframe::slot_action_log_off);
    connect(m_actQuit, &QAction::triggered, this, &loginframe::slot_action_quit);
    connect(m_actLogin, &QAction::triggered, this, &loginframe::slot_action_login);
}

void loginframe::updateActionStatus(int connectionState, int userState)
{
    m_prevUserState = m_userState;
    m_userState = userState;
    m_connectionState = connectionState;
    rebuildTrayMenu();
    if (m_tray)
        m_tray->setToolTip(getStringVar(QStringLiteral("ovk3.name")));
}

void loginframe::slot_update_action_status(int userstatus, int constatus)
{
    updateActionStatus(constatus, userstatus);
}

void loginframe::rebuildTrayMenu()
{
    if (!m_trayMenu)
        return;
    using E = MenuEntry;
    QList<MenuEntry> entries;
    switch (m_userState) {
    case kInLobby:
        entries = {E{&loginframe::m_actJoin, kOn}, E{&loginframe::m_actOpen, kKeep},
                   E{&loginframe::m_actLogOff, kOn}, E{&loginframe::m_actQuit, kKeep}};
        break;
    case kSignedOut:
        entries = {E{&loginframe::m_actJoin, kOn}, E{&loginframe::m_actLogin, kOn}, E{&loginframe::m_actQuit, kKeep}};
        break;
    case kJoinFromLobby:
        entries = {E{&loginframe::m_actJoin, kOn}, E{&loginframe::m_actLogin, kOff}, E{&loginframe::m_actQuit, kKeep}};
        break;
    case kInMeeting:
        entries = {E{&loginframe::m_actJoin, kOff}, E{&loginframe::m_actOpen, kKeep},
                   E{&loginframe::m_actLogOff, kOff}, E{&loginframe::m_actQuit, kKeep}};
        break;
    case kInMeetingByNumber:
    case kGuestMeeting:
        entries = {E{&loginframe::m_actJoin, kOff}, E{&loginframe::m_actOpen, kKeep}, E{&loginframe::m_actQuit, kKeep}};
        break;
    default:
        return;  // the menu stays as it is
    }
    m_trayMenu->clear();
    for (const MenuEntry& entry : entries) {
        QAction* action = this->*entry.action;
        if (entry.enabled != kKeep)
            action->setEnabled(entry.enabled == kOn);
        m_trayMenu->addAction(action);
    }
}

void loginframe::slot_action_join_meeting()
{
    if (m_userState == kInLobby && m_lobby)
        m_lobby->slot_join_metting();
    slot_enter_joinpage();
}

void loginframe::slot_action_open_page()
{
    LOG_LINE << "u_st:" << m_userState << ",pMain:" << m_lobby << ",pjoin:" << m_joinPage;
    switch (m_userState) {
    case kInLobby:
        showRaised(m_lobby);
        break;
    case kJoinFromLobby:
        showRaised(m_joinPage);
        break;
    case kInMeeting:
        LOG_LINE << "main conferenceWnd:";
        // The owner's meeting joined by number is the join page's.
        showRaised(currentMeetingWindow());
        break;
    case kInMeetingByNumber:
    case kGuestMeeting:
        LOG_LINE << "join conferenceWnd:";
        showRaised(m_joinPage ? m_joinPage->getWndManager() : nullptr);
        break;
    default:
        LOG_LINE << "show noraml.";
        showRaised(this);
        break;
    }
}

void loginframe::slot_action_login()
{
    if (m_joinPage)
        m_joinPage->hide();
    slot_enter_loginpage();
    showRaised(this);
}

void loginframe::iconIsActived(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick) {
        LOG_LINE << "DoubleClick";
        slot_action_open_page();
        return;
    }
    LOG_LINE << "open app reason:" << reason;
}
