/*
 * Takes the user from the front page through sign-in to the lobby or the join page. A sign-in slot
 * sends its request through HttpSender, slot_login_respond hands the token of a good answer to the
 * engine, and handleInitResult goes on to the join page, a resumed opening of a meeting, or
 * enterLobby. m_signInPending covers the road from request to engine result, while m_joinTag and
 * m_renewalPending choose where it ends. setUp builds the pages and their connections, and uninit
 * takes them down in an order that matters.
 */
#include "loginframe.h"

#include "AppUtils.h"
#include "CRoomProfile.h"
#include "CSerializeUserData.h"
#include "CSetUrlDlg.h"
#include "CWndManger.h"
#include "HttpSender.h"
#include "CHttpHandle.h"
#include "LaunchParams.h"
#include "LogLine.h"
#include "MsgBox.h"
#include "ServiceCodes.h"
#include "StartUp.h"
#include "brelclient.h"
#include "loginjoin.h"
#include "ui_loginframe.h"
#include "ShellStates.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QMovie>
#include <QThread>
#include <QTimer>

namespace {

// Engine initialisation results that mean the network, not the engine: the user gets the
// connection tip instead of the engine's error box.
constexpr int kEngineConnectFailed = 1014;
constexpr int kEngineNetworkError = 1016;

}  // namespace

bool g_openOwnRoom = false;

loginframe::loginframe(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::loginframeClass)
{
    // Registered before setUp makes the connections: Qt can queue a signal's argument only when
    // its type name is known to the meta-type system.
    qRegisterMetaType<Result>("Result");
    registerMetaTypes();

    m_userData = new CSerializeUserData();
    m_userData->ReadData();

    m_engineReady = false;
    m_joinTag = false;
    setUp();
    setUpTrayMenu();

    m_inMeeting = false;
    m_renewalPending = false;
    m_userState = shellstate::kSignedOut;
    m_hourlyTimerId = 0;
}

loginframe::~loginframe()
{
    // ui is freed last, because uninit still delivers queued calls, and slots reached that way,
    // such as slot_onInitResult, use the form.
    LOG_LINE << "loginframe::~loginframe()";
    uninit();
    delete ui;
}

void loginframe::setUp()
{
    ui->setupUi(this);
    setUpTrayIcon();

    m_loading = new QMovie(getAppDir() + QStringLiteral("custom/images/loading.gif"));
    ui->label_load->setMovie(m_loading);
    m_loading->start();

    setWindowTitle(getStringVar(QStringLiteral("ovk3.name")));
    // A working copy of the address for the sign-in requests. slot_change_url refreshes it; a
    // change of the profile made elsewhere does not reach it by itself.
    m_serverUrl = CRoomProfile::Instance()->getSiteUrl();

    // The style sheet draws the logo and gives the buttons their colours, but no button a
    // picture: without their texts from the string table they would stand blank.
    ui->pushButton_joinPage->setText(stringVarOr("ovk3.login.btn.join_page", QStringLiteral("Join a meeting")));
    ui->pushButton_loginPage->setText(stringVarOr("ovk3.login.btn.login_page", QStringLiteral("Sign in")));
    ui->pushButton_url->setText(stringVarOr("ovk3.login.btn.server", QStringLiteral("Server")));
    ui->pushButton_login->setText(stringVarOr("ovk3.login.btn.login", QStringLiteral("Sign in")));
    ui->pushButton_back->setText(stringVarOr("ovk3.login.btn.back", QStringLiteral("Back")));

    // Made without a parent, so no Qt parent frees it: uninit has to delete it.
    m_initWorker = new initworker();

    m_lobby = new brelclient(this);
    m_lobby->hide();
    connect(m_lobby, &brelclient::sig_update_status, this, &loginframe::slot_update_action_status);
    connect(m_lobby, &brelclient::sig_change_usr, this, &loginframe::slot_changeuser);
    connect(m_lobby, &brelclient::sig_session_expired, this, &loginframe::slot_changeuser);
    connect(m_lobby, &brelclient::sig_log_off, this, &loginframe::slot_action_log_off);
    connect(m_lobby, &brelclient::sig_quit, this, &loginframe::slot_action_quit);

    // The join page is made after the lobby because it is given the lobby as its main window, and
    // the connections below need both objects.
    m_joinPage = new loginjoin(this);
    m_joinPage->setMainWindow(m_lobby);
    m_joinPage->hide();
    connect(m_joinPage, &loginjoin::sig_update_status, this, &loginframe::slot_update_action_status);
    connect(m_lobby, &brelclient::sig_emit_join_bymainpage, m_joinPage, &loginjoin::slot_join_room_bymainpage);
    connect(m_joinPage, &loginjoin::sig_close_wnd, this, &loginframe::slot_close_loginpage);

    connect(ui->pushButton_loginPage, &QPushButton::clicked, this, &loginframe::slot_enter_loginpage);
    connect(ui->pushButton_back, &QPushButton::clicked, this, &loginframe::slot_enter_frontpage);
    connect(ui->pushButton_joinPage, &QPushButton::clicked, this, &loginframe::slot_enter_joinpage);
    connect(ui->pushButton_login, &QPushButton::clicked, this, &loginframe::slot_login_brel);
    connect(ui->lineEdit_user, &QLineEdit::returnPressed, this, &loginframe::slot_return_lgoin);
    connect(ui->lineEdit_pwd, &QLineEdit::returnPressed, this, &loginframe::slot_return_lgoin);
    connect(ui->pushButton_url, &QPushButton::clicked, this, &loginframe::slot_change_url);
    ui->pushButton_login->setEnabled(false);

    // Connected before the thread starts, so that parameters received right after the start are
    // not lost.
    connect(&m_recvThread, &CRecvParamThread::sig_joinMeetingParams, this, &loginframe::directJoinMeeting);
    m_recvThread.start(QThread::InheritPriority);

    // Frame and worker live on the same thread, so these default connections are direct calls:
    // when uinitEngin has emitted its signal, the worker's slot has already run.
    connect(this, &loginframe::sig_initSdkWithToken, m_initWorker, &initworker::slot_initSdkWithToken);
    connect(this, &loginframe::sig_uinitEngin, m_initWorker, &initworker::slot_uinitEngin);
    connect(m_initWorker, &initworker::sig_onInitResult, this, &loginframe::slot_onInitResult);

    CHttpHandle* handle = CHttpHandle::Instance();
    connect(handle, &CHttpHandle::sig_http_login_respond, this, &loginframe::slot_login_respond);
    connect(handle, &CHttpHandle::sig_refresh_session, this, &loginframe::slot_refresh_respond);
    connect(handle, &CHttpHandle::sig_relogin_token, this, &loginframe::slot_reloin_token);
    connect(handle, &CHttpHandle::sig_get_param_respond_login, this, &loginframe::slot_get_master_param_respond);

    connect(ui->lineEdit_pwd, &QLineEdit::textChanged, this, &loginframe::slot_password_changed);
    ui->lineEdit_user->installEventFilter(this);
    ui->lineEdit_pwd->installEventFilter(this);

    ui->label_version1->setText(QString::fromLatin1(kClientVersion));
    ui->label_version2->setText(QString::fromLatin1(kClientVersion));
}

void loginframe::showAtStart()
{
    LOG_LINE << "show the sign-in frame, automatic sign-in:" << CRoomProfile::Instance()->isAutoLogin();
    // The page is switched and the sign-in started before the frame is shown, so with a stored
    // account and password the first thing on the screen is the connecting page rather than the
    // front page.
    if (CRoomProfile::Instance()->isAutoLogin())
        slot_enter_loginpage();
    show();
}

void loginframe::showIfNothingShown()
{
    if (m_quitAsked || isVisible() || (m_joinPage && m_joinPage->isVisible()) || (m_lobby && m_lobby->isVisible()))
        return;
    // A running meeting counts as something shown, even though its window belongs to the join page
    // or the lobby and not to this frame.
    if (const CWndManger* meeting = currentMeetingWindow(); meeting && meeting->isVisible())
        return;
    LOG_LINE << "nothing on the screen: show the sign-in frame";
    showNormal();
    activateWindow();
}

void loginframe::initSdkWithToken(QString token, bool join)
{
    emit sig_initSdkWithToken(token, join);
    m_joinTag = join;
}

void loginframe::uinitEngin()
{
    LOG_LINE << "uinitEngin b";
    // Cleared before the signal, so code that runs during the uninit already sees the engine as
    // not ready.
    m_engineReady = false;
    emit sig_uinitEngin();
    LOG_LINE << "uinitEngin e";
}

void loginframe::setMeetingIdle(bool idle)
{
    // The flag is kept besides disabling the buttons because slot_enter_joinpage can be called
    // without a click, and tests it itself.
    m_inMeeting = !idle;
    if (m_joinPage)
        m_joinPage->setMeetingNow(!idle);
    ui->pushButton_joinPage->setEnabled(idle);
    ui->pushButton_loginPage->setEnabled(idle);
}

void loginframe::slot_enter_loginpage()
{
    // The stack's pages are 0 for the front page, 1 for signing in and 2 for connecting; the other
    // methods use the same numbers.
    ui->stackedWidget->setCurrentIndex(1);
    if (CRoomProfile::Instance()->isAutoLogin()) {
        ui->lineEdit_user->setText(m_userData->account);
        ui->lineEdit_pwd->setText(m_userData->password);
        ui->checkBox->setChecked(true);
        ui->pushButton_login->setEnabled(true);
        slot_login_brel();
    } else {
        ui->lineEdit_user->setText(m_userData->account);
    }
    updateActionStatus(shellstate::kSignedIn, shellstate::kSignedOut);
}

void loginframe::slot_enter_frontpage()
{
    ui->stackedWidget->setCurrentIndex(0);
}

void loginframe::login_timeou()
{
    // Called directly, after a failed answer and on entering the lobby, to take the stack off the
    // connecting page. The comparison depends on the numeric order of the shellstate constants, so
    // reordering them changes when the page is switched.
    if (m_connectionState <= shellstate::kSignedIn)
        ui->stackedWidget->setCurrentIndex(1);
}

void loginframe::slot_enter_joinpage()
{
    if (!m_joinPage)
        return;
    if (m_inMeeting) {
        LOG_LINE << "bjoin is true ,not join";
        return;
    }
    LOG_LINE << "enter join page";
    hide();
    // Changing the flags of a window makes Qt hide it, so this has to come before show().
    m_joinPage->setWindowFlags(m_joinPage->windowFlags() & ~Qt::WindowMinimizeButtonHint &
                               ~Qt::WindowMaximizeButtonHint);
    m_joinPage->show();
    m_joinPage->activateWindow();
}

void loginframe::slot_close_loginpage(bool ismain)
{
    if (!m_lobby || !m_joinPage)
        return;
    // The way back leads to the lobby when the caller asks for it or the lobby is already on the
    // screen, and otherwise to this frame. In both branches the next window is shown before the
    // join page is hidden.
    if (ismain || (m_lobby && m_lobby->isVisible())) {
        m_lobby->setMeetingButtons(true);
        m_lobby->showNormal();
        m_lobby->activateWindow();
        m_joinPage->hide();
        updateActionStatus(shellstate::kSignedIn, shellstate::kInLobby);
        hide();
    } else {
        // Placed explicitly: a window shown again without a place of its own is put in the
        // screen's corner by the window manager.
        move(centredOnScreen(frameGeometry().size(), screen()));
        showNormal();
        activateWindow();
        m_joinPage->hide();
    }
}

void loginframe::slot_return_lgoin()
{
    slot_login_brel();
}

void loginframe::slot_login_brel()
{
    if (m_signInPending) {
        LOG_LINE << "sign-in already under way";
        return;
    }
    if (m_joinPage)
        m_joinPage->hide();
    m_connectionState = shellstate::kSigningIn;
    m_account = ui->lineEdit_user->text();
    m_password = ui->lineEdit_pwd->text();
    if (m_account.isEmpty()) {
        ui->label_err_tips->setText(getStringVar(QStringLiteral("ovk3.login.fail.mail_account")));
        LOG_LINE << "user err null";
        return;
    }
    if (m_password.isEmpty()) {
        ui->label_err_tips->setText(getStringVar(QStringLiteral("ovk3.login.fail.empty_pwd")));
        LOG_LINE << "pwd is null";
        return;
    }
    // Without an address the request builder sends nothing and no answer would end the
    // connecting page: the user is told at once and may put the address right.
    if (m_serverUrl.isEmpty()) {
        ui->label_err_tips->setText(getStringVar(QStringLiteral("ovk3.login.fail.connect_net")));
        LOG_LINE << "no service address";
        return;
    }
    // The choice is stored only once the input has passed the checks above, so an attempt with an
    // empty field leaves the earlier setting alone.
    CRoomProfile::Instance()->setIsAutoLogin(ui->checkBox->isChecked());
    ui->stackedWidget->setCurrentIndex(2);
    // Set before the request goes out, so an answer can never find it unset. It is cleared by a
    // refused answer or by the engine's result, not by a good answer alone.
    m_signInPending = true;
    emit HttpSender::Instance()->sig_http_login_request(m_account, m_password, m_serverUrl);
}

void loginframe::slot_login_by_session(QString sessionid)
{
    if (m_signInPending) {
        LOG_LINE << "sign-in already under way";
        return;
    }
    if (m_serverUrl.isEmpty()) {
        LOG_LINE << "no service address";
        // Shown through showErrorTip and not in label_err_tips, which nobody would see while the
        // frame is hidden, as it is after a link at start.
        showErrorTip(getStringVar(QStringLiteral("ovk3.login.fail.connect_net")), this);
        showIfNothingShown();
        return;
    }
    ui->stackedWidget->setCurrentIndex(2);
    m_signInPending = true;
    emit HttpSender::Instance()->sig_loginbySessionid(m_serverUrl, sessionid);
}

void loginframe::slot_login_respond(bool ok, LoginRespond respond)
{
    // The wait runs its own event loop, so the window keeps painting and other slots may run
    // before the answer is handled. m_signInPending is still set during it, which turns away a
    // second sign-in. A delay of 0 skips the loop.
    if (m_answerDelayMs > 0) {
        QEventLoop loop;
        QTimer::singleShot(m_answerDelayMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    LOG_LINE << "login respond=" << respond.ret << respond.user_id << respond.room_id << "token length"
             << respond.room_token.size() << "respond msg:" << respond.msg;

    if (ok && respond.ret == 0) {
        // The request stays "pending" until the engine has answered: a second click meanwhile
        // would start a second session on top of this one.
        m_loginRespond = respond;
        initSdkWithToken(respond.room_token, false);
        CRoomProfile* profile = CRoomProfile::Instance();
        profile->setSiteId(respond.site_id);
        profile->setToken(respond.room_token);
        profile->setSessionId(respond.session_id);
        profile->SetRoomID(respond.room_id);
        return;
    }

    m_signInPending = false;
    // The order of the tests decides the text. For -1 the answer's own message is shown, for too
    // many tries a fixed text; any other refusal with a message gets the account-or-password text,
    // not the message itself. A failure with no message is taken as a connection problem.
    if (respond.ret == -1) {
        showErrorTip(respond.msg, this);
    } else if (respond.ret == servicecode::kTooManyTries) {
        showErrorTip(servicecode::tooManyTriesText(), this);
    } else if (!respond.msg.isEmpty()) {
        ui->label_err_tips->setText(getStringVar(QStringLiteral("ovk3.login.fail.pwd_account")));
    } else {
        showErrorTip(getStringVar(QStringLiteral("ovk3.login.fail.connect_net")), this);
    }
    m_password.clear();
    clearPasswordField();
    // Set before login_timeou, which reads this state to decide whether to go back to the sign-in
    // page.
    m_connectionState = shellstate::kNotSignedIn;
    login_timeou();
    showIfNothingShown();
}

void loginframe::slot_onInitResult(Result result)
{
    handleInitResult(result);
}

void loginframe::handleInitResult(int code)
{
    // Success or failure, the engine's result ends the sign-in, so a new one may start from here
    // on.
    m_signInPending = false;
    if (code != 0) {
        LOG_LINE << "init failed =" << code;
        // Whatever waited for this initialisation is off: a later, unrelated success must not
        // resume it.
        m_renewalPending = false;
        m_joinTag = false;
        // Codes 1014 and 1016 give the connection tip; any other code, 1015 for example, gives the
        // message box with the engine's error text.
        if (code == kEngineNetworkError || code == kEngineConnectFailed) {
            showErrorTip(getStringVar(QStringLiteral("ovk3.join.fail.connect_net")), this);
        } else {
            QMessageBox::information(this, getStringVar(QStringLiteral("ovk3.note")),
                                     getEngineErrorText(getStringVar(QStringLiteral("ovk3.login.fail.init_engine")), code),
                                     QMessageBox::Yes, QMessageBox::Yes);
        }
        ui->stackedWidget->setCurrentIndex(1);
        // The join page is told of each failure, whether or not it had asked for this
        // initialisation.
        if (m_joinPage)
            m_joinPage->requestRoomParams(false);
        showIfNothingShown();
        return;
    }
    LOG_LINE << "init engine success!";
    int elapsed = 0;
    // The clock starts at the first success, which logs 0. Later ones log the milliseconds since
    // the one before and start counting anew: a second success 90 seconds after the first logs
    // 90000.
    if (m_tokenClock.isValid())
        elapsed = m_tokenClock.restart();
    else
        m_tokenClock.start();
    LOG_LINE << "init sdk satrt rtime = " << elapsed;
    m_engineReady = true;
    // Each flag is cleared before its continuation is called, so it serves one initialisation only
    // and a later success does not repeat the step. With neither flag set this was a plain
    // sign-in, which enters the lobby.
    if (m_joinTag) {
        m_joinTag = false;
        if (m_joinPage)
            m_joinPage->requestRoomParams(true);
    } else if (m_renewalPending) {
        m_renewalPending = false;
        if (m_lobby)
            m_lobby->continueOpenMeeting();
    } else {
        enterLobby();
    }
}

void loginframe::enterLobby()
{
    m_userData->account = ui->lineEdit_user->text();
    m_userData->password = ui->lineEdit_pwd->text();
    // Set before SaveData, so that the file is written under the current choice about keeping the
    // password.
    m_userData->setKeepPassword(CRoomProfile::Instance()->isAutoLogin());
    m_userData->SaveData();
    hide();
    if (m_lobby) {
        updateActionStatus(shellstate::kSignedIn, shellstate::kInLobby);
        // The lobby gets the answer's data before it is shown, so it does not appear with those of
        // an earlier account.
        m_lobby->SetLoginRespon(m_loginRespond);
        m_lobby->showCentred();
        ui->label_err_tips->clear();
        login_timeou();
        // The lobby can be entered more than once in a run. Without stopping the old timer each
        // entry would add another, and the hourly work would run several times an hour.
        if (m_hourlyTimerId != 0)
            killTimer(m_hourlyTimerId);
        // 3600000 ms is 3600 seconds, or one hour. A coarse timer may be off by about 5 percent,
        // here some 3 minutes either way.
        m_hourlyTimerId = startTimer(3600000, Qt::CoarseTimer);
        if (g_openOwnRoom) {
            // Cleared before the room is opened, so the request holds for this entry only and the
            // next sign-in stops at the lobby.
            g_openOwnRoom = false;
            m_lobby->slot_open_videometting();
        }
    }
    m_connectionState = shellstate::kSignedIn;
}

void loginframe::slot_change_url()
{
    auto* dialog = new CSetUrlDlg(CRoomProfile::Instance()->getSiteUrl(), nullptr);
    dialog->exec();
    delete dialog;
    // Read again however the dialog was closed; if nothing was changed, the copy simply keeps its
    // value.
    m_serverUrl = CRoomProfile::Instance()->getSiteUrl();
}

void loginframe::applyButtonRule()
{
    // Five characters leave the button disabled, six enable it. This governs the button only:
    // Return in either field calls slot_login_brel directly, which asks just for a password that
    // is not empty.
    ui->pushButton_login->setEnabled(ui->lineEdit_pwd->text().size() >= 6);
}

void loginframe::slot_password_changed(QString text)
{
    // The length only, never the text.
    LOG_LINE << "password length" << text.size();
    applyButtonRule();
}

bool loginframe::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->lineEdit_user || watched == ui->lineEdit_pwd) {
        if (event->type() == QEvent::MouseButtonPress)
            ui->label_err_tips->clear();
        else if (event->type() == QEvent::KeyRelease && watched == ui->lineEdit_pwd)
            applyButtonRule();
    }
    // The filter only watches: the event goes on through the base class, so clicks and keys still
    // reach the fields.
    return QMainWindow::eventFilter(watched, event);
}

void loginframe::closeEvent(QCloseEvent* event)
{
    event->accept();
    // Closing this window ends the whole application's event loop, not just the window; where the
    // frame is only to disappear, the code calls hide() instead.
    QCoreApplication::exit(0);
}

void loginframe::releaseLobby()
{
    if (!m_lobby)
        return;
    // The meeting window holds a room of the engine: it goes now, before the engine does.
    m_lobby->closeMeetingWindow();
    // Inside a running event loop the call may come from the lobby's own account menu, which is
    // still delivering the click (the quit entry): the lobby and that menu are freed once
    // control is back in the loop, or when the application's loop ends. Until then the lobby
    // is hidden and hears nothing.
    if (QThread::currentThread()->loopLevel() > 0) {
        m_lobby->hide();
        // The first call cuts every signal the lobby sends, the second those it receives from
        // CHttpHandle, so an answer arriving before the deferred deletion does not reach it.
        QObject::disconnect(m_lobby, nullptr, nullptr, nullptr);
        QObject::disconnect(CHttpHandle::Instance(), nullptr, m_lobby, nullptr);
        m_lobby->deleteLater();
    } else {
        delete m_lobby;
    }
    // Cleared even when the object still waits for its deletion, so the null tests in the other
    // methods treat the lobby as gone from now on.
    m_lobby = nullptr;
}

void loginframe::uninit()
{
    LOG_LINE << "loginframe::uninit";
    // The engine is ended while the worker and its connections still exist, since the call travels
    // to the engine through them.
    uinitEngin();
    m_recvThread.stop();
    // The engine answers the uninit, and may still hold other notices, through the event loop;
    // they must reach the engine's listener before it is deleted, not after.
    if (m_initWorker)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    delete m_loading;
    m_loading = nullptr;
    delete m_joinPage;
    // Each pointer is cleared along with its object, because slots and helpers of the frame test
    // it before use. It also makes a second run harmless here, as the destructor calls uninit even
    // if it has run before.
    m_joinPage = nullptr;
    delete m_tray;
    m_tray = nullptr;
    // The lobby closes its meeting window here, before the worker is deleted, because the worker's
    // destructor releases the engine that holds the room.
    releaseLobby();
    delete m_initWorker;
    m_initWorker = nullptr;
    if (m_userData) {
        // The setting is applied once more before saving, since automatic sign-in may have been
        // switched since the lobby was entered.
        m_userData->setKeepPassword(CRoomProfile::Instance()->isAutoLogin());
        m_userData->SaveData();
        delete m_userData;
        m_userData = nullptr;
    }
    if (m_hourlyTimerId != 0) {
        killTimer(m_hourlyTimerId);
        m_hourlyTimerId = 0;
    }
}
