#pragma once
// The lobby: the main window a signed-in user sees. Its main page opens the user's own meeting,
// joins one by number, opens the web administration and the settings; its meetings page lists
// the scheduled meetings from the web service and the local recording folders. Meetings are
// opened from here, and the lobby hides while one runs.
#include "RespondRecords.h"
#include "initworker.h"  // Result

#include <QMainWindow>
#include <QPointer>

class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class CWaitTipWidget;
class CWndManger;
class loginframe;

// The switches a meeting window is opened with.
struct JoinOptions {
    bool camera = false;
    bool microphone = false;
    bool confirmLeave = true;
};

namespace Ui {
// The lobby's form; the widgets keep the object names the style sheets and tests rely on.
struct brelclientClass {
    QWidget* centralWidget = nullptr;
    QVBoxLayout* vboxLayout = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QFrame* frame_bottom = nullptr;
    QWidget* main_page = nullptr;
    QToolButton* toolButton_setting = nullptr;
    QToolButton* toolButton_video = nullptr;
    QToolButton* toolButton_audio = nullptr;
    QToolButton* toolButton_join_meeting = nullptr;
    QToolButton* toolButton_set_meeting = nullptr;
    QToolButton* toolButton_share = nullptr;
    QLabel* label_flag = nullptr;
    QLabel* label_useName = nullptr;
    QToolButton* toolButton_user = nullptr;
    QWidget* my_meeting = nullptr;
    QToolButton* toolButton_mymetting = nullptr;
    QToolButton* toolButton_Quarnet = nullptr;
    QToolButton* toolButton_refresh = nullptr;
    QStackedWidget* stackedWidget_info = nullptr;
    QListWidget* listWidget_meeting = nullptr;
    QListWidget* listWidget_record = nullptr;
    QLabel* label_empty_tip = nullptr;
    QStackedWidget* stackedWidget_empty_tip = nullptr;
    QLabel* label_tip = nullptr;
    QLabel* label_tip_2 = nullptr;
    QToolButton* toolButton_main = nullptr;
    QToolButton* toolButton_metting = nullptr;

    void setupUi(QMainWindow* window);
};
}  // namespace Ui

class brelclient : public QMainWindow
{
    Q_OBJECT
public:
    explicit brelclient(loginframe* owner, QWidget* parent = nullptr);
    ~brelclient() override;

    // The answer of the sign-in that opened the lobby: whose lobby it is.
    void SetLoginRespon(const LoginRespond& respond);
    const LoginRespond& loginRespond() const { return m_respond; }
    void setUserName(const QString& name);
    void setBusy(bool busy);
    // Enables or disables the buttons that open or join a meeting.
    void setMeetingButtons(bool enabled);
    bool meetingButtonsEnabled() const;
    void setVideoButtonEnabled(bool enabled);
    void resetLobby();
    // Shows the lobby (restored from minimised) in the middle of its screen and activates it.
    void showCentred();
    void listRecordFolders();

    // Opening meetings.
    void requestOpenMeeting(const QString& roomId);
    void continueOpenMeeting();
    CWndManger* getMeetingWindow() const;
    // Deletes the meeting window when there is one.
    void closeMeetingWindow();

    // What tests and the sign-in frame read of the lobby's state.
    Ui::brelclientClass* form() const { return ui; }
    QLabel* nameLabel() const;
    QString displayName() const { return m_displayName; }
    bool isInMeeting() const { return m_inMeeting; }
    bool isBusy() const { return m_busy; }
    int openKind() const { return m_openKind; }
    int refreshTimerId() const { return m_refreshTimer; }
    bool isRefreshPending() const { return m_refreshPending; }
    CWaitTipWidget* waitTip() const { return m_waitTip; }
    QMenu* accountMenu() const { return m_accountMenu; }
    const InviteMeetingInfo& selectedMeeting() const { return m_selected; }
    // The meeting-list request's time-out (3000 ms).
    void setRefreshTimeoutMs(int ms) { m_refreshTimeoutMs = ms; }
    // The administration address for the current session; the session id is part of it.
    QString adminPageUrl() const;
    // The switches of the last opening, as handed to the meeting window.
    const JoinOptions& lastJoinOptions() const { return m_lastJoinOptions; }

signals:
    void sig_update_status(int userstaus, int connstatus);
    void sig_session_expired();
    void sig_change_usr();
    void sig_log_off();
    void sig_quit();
    void sig_emit_join_bymainpage(QString username, QString roomid, QString userid);

public slots:
    void slot_switch_mainpage(bool);
    void slot_switch_mettingpage(bool checked);
    void slot_open_videometting();
    void slot_join_metting();
    void slot_set_meeting();
    void slot_setting_page(bool);
    void slot_my_metting_info();
    void slot_my_record_info();
    void slot_refresh_listitems(bool showTip = true);
    void slot_handle_getInviteListRespond(bool ok, GetInviteListRespond resp);
    void slot_convert_Quarnets(QString folder);
    void slot_start_arranged_meeting(InviteMeetingInfo info);
    void slot_join_arranged_meeting(InviteMeetingInfo info);
    void slot_join_meeting_result(Result r);
    void slot_close_meetingroom(int reson);
    void slot_destroyed_meeting();

protected:
    void showEvent(QShowEvent* event) override;
    // A hidden lobby has nothing under the pointer: its widgets forget the pointer (see the .cpp).
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // Closing hides the lobby; where the desktop has a tray the client runs on and the tray brings
    // it back, elsewhere nothing would, and the client ends (sig_quit).
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void initWindow();
    void updateEmptyTip();
    bool meetingsTabCurrent() const;
    void openMeetingWindow(bool asHost, int kind);
    // The meeting window's own part of an opening: create it (or reuse the one not yet
    // destroyed), hand it the join options, connect it and have it join.
    void startMeetingWindow(const QString& roomId, const JoinOptions& options, bool asHost);
    QString mixedRecordingsFolder() const;

    Ui::brelclientClass* ui = nullptr;
    loginframe* m_owner = nullptr;
    bool m_inMeeting = false;
    bool m_busy = false;
    QString m_displayName;
    int m_refreshTimer = 0;
    bool m_refreshPending = false;
    bool m_silentRefresh = true;
    int m_refreshTimeoutMs = 3000;
    QPointer<QWidget> m_meetingWindow;  // a CWndManger; forgotten when it is destroyed
    LoginRespond m_respond;
    InviteMeetingInfo m_selected;
    int m_openKind = 0;
    JoinOptions m_lastJoinOptions;
    QMenu* m_accountMenu = nullptr;
    CWaitTipWidget* m_waitTip = nullptr;
};
