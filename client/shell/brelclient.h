#pragma once
// The lobby: the main window a signed-in user sees. Here it carries what the sign-in frame
// relies on (the user's sign-in answer, the meeting buttons, the session signals); the meeting
// lists, scheduling and opening of meetings are added with the meeting window.
#include "RespondRecords.h"

#include <QMainWindow>

class QLabel;
class QPushButton;
class loginframe;

class brelclient : public QMainWindow
{
    Q_OBJECT
public:
    explicit brelclient(loginframe* owner, QWidget* parent = nullptr);
    ~brelclient() override;

    // The answer of the sign-in that opened the lobby: whose lobby it is.
    void SetLoginRespon(const LoginRespond& respond);
    const LoginRespond& loginRespond() const { return m_respond; }
    // Enables or disables the buttons that open or join a meeting.
    void setMeetingButtons(bool enabled);
    bool meetingButtonsEnabled() const;
    // Goes on with the opening of a meeting that waited for a renewed sign-in.
    void continueOpenMeeting();

    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* roomLabel() const { return m_roomLabel; }
    QPushButton* openButton() const { return m_openButton; }
    QPushButton* joinButton() const { return m_joinButton; }
    QPushButton* logOffButton() const { return m_logOffButton; }
    QPushButton* quitButton() const { return m_quitButton; }

signals:
    void sig_update_status(int userstatus, int constatus);
    void sig_change_usr();
    void sig_session_expired();
    void sig_log_off();
    void sig_quit();
    void sig_emit_join_bymainpage(QString roomId);
    // Asks for the meeting window of a room; the meeting window subscribes to it.
    void sig_open_meeting(QString roomId);

public slots:
    // Opens the user's own room.
    void slot_open_videometting();
    // Hands a join by room number to the join page.
    void slot_join_metting();

protected:
    // Without a tray icon to fall back to, closing the lobby ends the client like its quit
    // button; otherwise the process would run on with no window.
    void closeEvent(QCloseEvent* event) override;

private:
    loginframe* m_owner = nullptr;
    LoginRespond m_respond;
    QString m_pendingRoom;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_roomLabel = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_joinButton = nullptr;
    QPushButton* m_logOffButton = nullptr;
    QPushButton* m_quitButton = nullptr;
};
