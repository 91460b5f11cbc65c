#pragma once
// The client's first window and the owner of its top-level objects: the front page, the sign-in
// page and the connecting page; it signs the user in, has the engine initialised with the
// token of the answer and hands over to the lobby. It stays alive, hidden, for the whole run.
#include "CRecvParamThread.h"
#include "RespondRecords.h"
#include "initworker.h"
#include "ShellStates.h"

#include <QMainWindow>
#include <QMap>
#include <QSystemTrayIcon>
#include <QString>
#include <QElapsedTimer>

#include <functional>

namespace Ui {
class loginframeClass;
}
class QAction;
class QMenu;
class QMovie;
class brelclient;
class loginjoin;
class CSerializeUserData;
class CWndManger;

class loginframe : public QMainWindow
{
    Q_OBJECT
public:
    explicit loginframe(QWidget* parent = nullptr);
    ~loginframe() override;

    // Shows the frame; signs in at once when automatic sign-in is on.
    void showAtStart();
    // Has the engine initialised with token; join tells whether the join page asked for it.
    void initSdkWithToken(QString token, bool join);
    void uinitEngin();
    bool isEngineReady() const { return m_engineReady; }
    bool& linkLaunchFlag() { return m_linkLaunch; }
    void setMeetingIdle(bool idle);
    void updateActionStatus(int connectionState, int userState);
    void dispatchLaunchMap();
    void uninit();
    // A quit was asked (tray, account menu, a link's "uninstall"). Asked before the event loop
    // runs, from the command line or inside a box shown at start, its exit() is lost on the loop
    // that follows, which then must not start.
    bool quitAsked() const { return m_quitAsked; }

    // The wait at the start of each sign-in answer (500 ms), for tests.
    void setAnswerDelayMs(int ms) { m_answerDelayMs = ms; }

    // What tests and the later pages read of the frame's state.
    int userState() const { return m_userState; }
    int connectionState() const { return m_connectionState; }
    bool isSignInPending() const { return m_signInPending; }
    bool isRenewalPending() const { return m_renewalPending; }
    // Marks the next engine initialisation as the one after a renewed sign-in: its success
    // resumes the lobby's opening of a meeting instead of entering the lobby.
    void setRenewalPending(bool pending) { m_renewalPending = pending; }
    const LoginRespond& loginRespond() const { return m_loginRespond; }
    brelclient* lobby() const { return m_lobby; }
    loginjoin* joinPage() const { return m_joinPage; }
    CSerializeUserData* userData() const { return m_userData; }
    CRecvParamThread& paramThread() { return m_recvThread; }
    Ui::loginframeClass* form() const { return ui; }
    QMap<QString, QString> launchMap() const { return m_launchMap; }
    int previousUserState() const { return m_prevUserState; }

    // The tray icon and its menu, rebuilt for each user state.
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QMenu* trayMenu() const { return m_trayMenu; }
    QAction* joinAction() const { return m_actJoin; }
    QAction* openAction() const { return m_actOpen; }
    QAction* logOffAction() const { return m_actLogOff; }
    QAction* quitAction() const { return m_actQuit; }
    QAction* loginAction() const { return m_actLogin; }

    // The signed-in session the lobby relies on.
    // True when the engine token is at least minutes old (0 or fewer: never).
    bool CheckTokenIsTimeOut(qint64 minutes);
    // A renewed sign-in with the account of the last sign-in; the lobby's opening goes on after it.
    void requestRelogin();
    // The room parameters for the lobby's opening of a meeting (an empty room: the own room).
    void requestRoomParams(QString roomId, bool flag);
    const ParamInfo& roomParams() const { return m_roomParams; }
    int hourlyTimerId() const { return m_hourlyTimerId; }
    // How old the token is, in milliseconds; by default a monotonic clock restarted at each
    // engine start. Tests put their own clock here.
    void setTokenAgeSource(std::function<qint64()> source) { m_tokenAge = std::move(source); }

signals:
    void sig_initSdkWithToken(QString token, bool join_tag);
    void sig_uinitEngin();

public slots:
    void directJoinMeeting(QMap<QString, QString> params);
    void slot_onInitResult(Result result);
    void slot_enter_loginpage();
    void slot_enter_frontpage();
    void slot_enter_joinpage();
    void slot_close_loginpage(bool ismain);
    void slot_login_brel();
    void slot_return_lgoin();
    void slot_login_by_session(QString sessionid);
    void slot_change_url();
    void slot_login_respond(bool ok, LoginRespond respond);
    void slot_refresh_respond(bool ok, RefreshSession respond);
    void slot_reloin_token(bool ok, LoginRespond respond);
    void slot_get_master_param_respond(bool ok, ParamInfo respond);
    void login_timeou();
    void slot_password_changed(QString text);
    void slot_update_action_status(int userstatus, int constatus);
    void slot_action_log_off();
    void slot_changeuser();
    void slot_action_quit();
    void slot_action_join_meeting();
    void slot_action_open_page();
    void slot_action_login();
    void iconIsActived(QSystemTrayIcon::ActivationReason reason);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void setUp();
    void handleInitResult(int code);
    void enterLobby();
    void applyButtonRule();
    // Empties the password field, its undo history included.
    void clearPasswordField();
    // Leaves the password of the account being left nowhere: not in the field, the member the
    // renewal signs in with, nor the user data (whose file then keeps none); automatic sign-in,
    // which would need it, goes off.
    void forgetPassword();
    // From the lobby back to the sign-in page, signed out (logging off and switching account):
    // the engine ends, the lobby is emptied and hidden, the password forgotten, the hourly
    // renewal stopped.
    void backToSignIn();
    // Takes the lobby down: its meeting window at once, the lobby itself at once or, inside a
    // running event loop, once control is back in it.
    void releaseLobby();
    // The tray icon is made with the form, its menu once the frame's pages exist.
    void setUpTrayIcon();
    void setUpTrayMenu();
    void rebuildTrayMenu();
    // The dispatch of a launch map by the user state.
    void dispatchInLobby();
    void dispatchSignedOut();
    // In a meeting: the link's own room only brings the meeting forward; anything else asks
    // whether to leave it first. A guest's meeting is always the join page's.
    void dispatchFromMeeting(CWndManger* window, bool guest);
    // The meeting window of the running meeting: the join page's when it has one, else the
    // lobby's; null when there is none.
    CWndManger* currentMeetingWindow() const;
    // Asks a link's question; true only for a yes while the client still runs.
    bool confirmLink(const char* question);
    // Shows the running meeting's room window with the tip that the user is already in it.
    void showAlreadyInMeeting(CWndManger* window);
    // A link handled at start leaves the frame hidden: when its road ends with no window of the
    // client on the screen (a declined or failed session sign-in), the frame shows, as at a
    // start without the link.
    void showIfNothingShown();

    Ui::loginframeClass* ui = nullptr;
    QMovie* m_loading = nullptr;
    loginjoin* m_joinPage = nullptr;
    brelclient* m_lobby = nullptr;
    initworker* m_initWorker = nullptr;
    CRecvParamThread m_recvThread;
    CSerializeUserData* m_userData = nullptr;
    QString m_serverUrl;
    QString m_account;
    QString m_password;
    int m_userState = shellstate::kSignedOut;
    int m_prevUserState = shellstate::kSignedOut;
    int m_connectionState = shellstate::kNotSignedIn;
    LoginRespond m_loginRespond;
    QElapsedTimer m_tokenClock;
    bool m_engineReady = false;
    bool m_joinTag = false;
    bool m_renewalPending = false;
    bool m_inMeeting = false;
    bool m_linkLaunch = false;
    // A sign-in request (or its answer) is under way: a second one is not started meanwhile.
    bool m_signInPending = false;
    int m_hourlyTimerId = 0;
    int m_answerDelayMs = 500;
    QMap<QString, QString> m_launchMap;
    // The user has agreed to what the kept map asks (leaving a meeting or switching account for
    // its session): the sign-in with its session asks no more.
    bool m_launchConfirmed = false;
    bool m_quitAsked = false;
    // A dispatch of the kept map runs, maybe with its question open.
    bool m_askingAboutLink = false;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    QAction* m_actJoin = nullptr;
    QAction* m_actOpen = nullptr;
    QAction* m_actLogOff = nullptr;
    QAction* m_actQuit = nullptr;
    QAction* m_actLogin = nullptr;
    ParamInfo m_roomParams;
    std::function<qint64()> m_tokenAge;
};

// Set by the dispatch before a session sign-in; entering the lobby then opens the own room.
extern bool g_openOwnRoom;
