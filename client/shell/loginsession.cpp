// The signed-in session the sign-in frame keeps once the lobby is open: the hourly session
// refresh, the token's age and its renewal, the room parameters for the lobby, and the account
// actions (log off, switch user, quit).
#include "AppUtils.h"
#include "CHttpHandle.h"
#include "CRoomProfile.h"
#include "CSerializeUserData.h"
#include "CWndManger.h"
#include "RoomWindow.h"
#include "HttpSender.h"
#include "LogLine.h"
#include "MsgBox.h"
#include "brelclient.h"
#include "loginframe.h"
#include "loginjoin.h"
#include "ui_loginframe.h"
#include "ServiceCodes.h"
#include "ShellStates.h"

#include <QCoreApplication>
#include <QTimerEvent>

void loginframe::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_hourlyTimerId || m_hourlyTimerId == 0) {
        QMainWindow::timerEvent(event);
        return;
    }
    CRoomProfile* profile = CRoomProfile::Instance();
    emit HttpSender::Instance()->sig_http_refresh_session(m_serverUrl, profile->getSessionId(), profile->getToken());
}

void loginframe::slot_refresh_respond(bool, RefreshSession respond)
{
    if (respond.ret == servicecode::kSessionInvalid) {
        showErrorTip(QStringLiteral("请重新登录！"), nullptr);
        slot_action_log_off();
    } else if (respond.ret == -1) {
        LOG_LINE << "refresh respond err=" << respond.msg;
        showErrorTip(respond.msg, this);
    }
}

bool loginframe::CheckTokenIsTimeOut(qint64 minutes)
{
    if (minutes <= 0)
        return false;
    // A monotonic clock: a change of the wall clock or a day boundary does not age the token.
    qint64 ageMs = 0;
    if (m_tokenAge)
        ageMs = m_tokenAge();
    else if (m_tokenClock.isValid())
        ageMs = m_tokenClock.elapsed();
    const qint64 elapsedMinutes = ageMs / 60000;
    if (elapsedMinutes >= minutes) {
        LOG_LINE << "time elapse = " << elapsedMinutes << "(s) > " << minutes;
        return true;
    }
    return false;
}

void loginframe::requestRelogin()
{
    if (m_account.isEmpty() || m_password.isEmpty()) {
        // A sign-in by link or session has no password to renew with; sending an empty one
        // would only fail at the service. The user signs in again instead.
        LOG_LINE << "relogin without a password: sign in again";
        if (m_lobby)
            m_lobby->setBusy(false);
        showErrorTip(QStringLiteral("登录已失效，请重新登录！"), nullptr);
        slot_changeuser();
        return;
    }
    emit HttpSender::Instance()->sig_http_relogin_request(m_account, m_password, m_serverUrl);
}

void loginframe::slot_reloin_token(bool ok, LoginRespond respond)
{
    LOG_LINE << "relgoin ret = " << respond.ret << "token length" << respond.room_token.size() << respond.room_id;
    if (ok && respond.ret == 0) {
        m_loginRespond = respond;
        // The renewed token and session are the ones every later request must carry.
        CRoomProfile* profile = CRoomProfile::Instance();
        profile->setToken(respond.room_token);
        profile->setSessionId(respond.session_id);
        // Set before the engine starts: an engine that refuses at once (an empty token) answers
        // before initSdkWithToken returns, and that failure must end the renewal.
        m_renewalPending = true;
        initSdkWithToken(respond.room_token, false);
        return;
    }
    if (respond.ret == -1) {
        LOG_LINE << "relogin resp.msg" << respond.msg;
        showErrorTip(respond.msg, this);
    } else {
        showErrorTip(getStringVar(respond.msg.isEmpty() ? QStringLiteral("ovk3.login.fail.connect_net")
                                                        : QStringLiteral("ovk3.login.fail.get_token")),
                     this);
    }
    m_connectionState = shellstate::kNotSignedIn;
    if (m_lobby)
        m_lobby->setBusy(false);
}

void loginframe::requestRoomParams(QString roomId, bool flag)
{
    if (roomId.isEmpty())
        roomId = m_loginRespond.room_id;
    emit HttpSender::Instance()->sig_requestParams(m_serverUrl, roomId, !flag, CRoomProfile::Instance()->getSessionId(),
                                                   true, QString());
}

void loginframe::slot_get_master_param_respond(bool ok, ParamInfo respond)
{
    if (ok && respond.ret == 0) {
        m_roomParams = respond;
        CRoomProfile::Instance()->UpdateParams(respond);
        if (m_lobby)
            m_lobby->continueOpenMeeting();
        return;
    }
    if (m_lobby) {
        m_lobby->activateWindow();
        m_lobby->showNormal();
    }
    switch (respond.ret) {
    case servicecode::kRoomMissing:
        showErrorTip(getStringVar(QStringLiteral("ovk3.join.fail.meeting_is_closed")), this);
        break;
    case servicecode::kRoomIdWrong:
        showErrorTip(getStringVar(QStringLiteral("ovk3.join.fail.roomid_wrong")), this);
        break;
    case servicecode::kSessionInvalid:
        showErrorTip(QStringLiteral("登录已失效，请重新登录！"), nullptr);
        slot_changeuser();
        break;
    case -1:
        LOG_LINE << "param respond.msg=" << respond.msg;
        showErrorTip(respond.msg, this);
        break;
    default:
        LOG_LINE << "isRoom.ret = " << respond.ret;
        showErrorTip(getStringVar(QStringLiteral("ovk3.join.fail.net_error")), this);
        break;
    }
    if (m_lobby)
        m_lobby->setBusy(false);
}

void loginframe::clearPasswordField()
{
    // setText, not clear(): clear() keeps the removed characters in the field's undo history.
    ui->lineEdit_pwd->setText(QString());
}

void loginframe::forgetPassword()
{
    m_password.clear();
    clearPasswordField();
    // The remembered password belongs to the account being left, and automatic sign-in has
    // nothing to sign in with without it: it is off until a sign-in turns it on again.
    if (m_userData)
        m_userData->password.clear();
    CRoomProfile::Instance()->setIsAutoLogin(false);
    ui->checkBox->setChecked(false);
}

void loginframe::backToSignIn()
{
    uinitEngin();
    if (m_joinPage)
        m_joinPage->setFromMainPage(false);
    if (m_lobby) {
        // Emptied first: its meeting window goes with it, and the lobby stays hidden after.
        m_lobby->resetLobby();
        m_lobby->hide();
    }
    ui->stackedWidget->setCurrentIndex(1);
    showNormal();
    activateWindow();
    // The next account signs in with its own password: the previous one's stays nowhere.
    ui->lineEdit_user->setText(m_account);
    forgetPassword();
    ui->pushButton_login->setEnabled(false);
    updateActionStatus(shellstate::kNotSignedIn, shellstate::kSignedOut);
    m_loginRespond = LoginRespond();
    if (m_hourlyTimerId != 0)
        killTimer(m_hourlyTimerId);
    m_hourlyTimerId = 0;
}

void loginframe::slot_action_log_off()
{
    LOG_LINE << "slot_action_log_off";
    backToSignIn();
}

void loginframe::slot_changeuser()
{
    LOG_LINE << "slot_changeuser";
    backToSignIn();
    dispatchLaunchMap();
}

void loginframe::slot_action_quit()
{
    // A recording of the running meeting is finished before the client goes; a meeting the
    // join page opened is the one running when there is one.
    CWndManger* window = m_lobby ? m_lobby->getMeetingWindow() : nullptr;
    if (m_joinPage && m_joinPage->getWndManager())
        window = m_joinPage->getWndManager();
    if (window) {
        if (RoomWindow* room = window->getRoomWindow())
            room->slot_stopRecord();
    }
    if (m_joinPage)
        m_joinPage->setFromMainPage(false);
    m_quitAsked = true;
    uninit();
    // Queued: a quit asked from the command line comes before the event loop runs, and an
    // exit() outside the loop would be lost.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
