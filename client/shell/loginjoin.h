#pragma once
// The join page: joining a meeting by room number, from the front page, the lobby or a link.
// Here it carries what the sign-in frame relies on; the room-token request and the join itself
// are added with the meeting window.
#include <QWidget>

class CWndManger;
class QCheckBox;
class QLineEdit;
class QPushButton;
class brelclient;
class loginframe;

class loginjoin : public QWidget
{
    Q_OBJECT
public:
    explicit loginjoin(loginframe* owner, QWidget* parent = nullptr);
    ~loginjoin() override;

    void setMainWindow(brelclient* lobby) { m_lobby = lobby; }
    brelclient* mainWindow() const { return m_lobby; }
    // After the engine initialisation the join page asked for: true goes on with the join,
    // false returns to the entry form.
    void requestRoomParams(bool engineReady);
    // Fills the entry form from a link. The camera and microphone wishes are only offered as
    // ticked boxes: a link never turns a device on by itself.
    void joinFromLaunchParams(QString id, QString name, QString pwd, bool video, bool audio);

    QLineEdit* roomEdit() const { return m_roomEdit; }
    QLineEdit* nameEdit() const { return m_nameEdit; }
    QLineEdit* passwordEdit() const { return m_pwdEdit; }
    bool wantsVideo() const { return m_wantsVideo; }
    bool wantsAudio() const { return m_wantsAudio; }
    bool isFromLobby() const { return m_fromLobby; }
    QString lobbyRoomId() const { return m_lobbyRoomId; }
    QString lobbyUserId() const { return m_lobbyUserId; }
    QCheckBox* useCurrentNameBox() const { return m_useCurName; }
    QCheckBox* audioBox() const { return m_conAudio; }
    QCheckBox* videoBox() const { return m_conVideo; }
    // The lobby's log off, switch user and quit end a hand-over (always with false).
    void setFromMainPage(bool fromMainPage);
    // The meeting window this page opened, or null; it is made by the page's own join road.
    CWndManger* getWndManager() const { return m_wndManager; }

signals:
    void sig_close_wnd(bool ismain);
    void sig_update_status(int userstatus, int constatus);

public slots:
    void slot_join_room_bymainpage(QString username, QString room_id, QString userid);

protected:
    // Closing the window goes back where the page was opened from, as its back button does.
    void closeEvent(QCloseEvent* event) override;

private:
    loginframe* m_owner = nullptr;
    brelclient* m_lobby = nullptr;
    QLineEdit* m_roomEdit = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_pwdEdit = nullptr;
    QPushButton* m_backButton = nullptr;
    bool m_wantsVideo = false;
    bool m_wantsAudio = false;
    bool m_fromLobby = false;
    bool m_meetingNow = false;
    QString m_lobbyRoomId;
    QString m_lobbyUserId;
    QCheckBox* m_useCurName = nullptr;
    QCheckBox* m_conAudio = nullptr;
    QCheckBox* m_conVideo = nullptr;
    CWndManger* m_wndManager = nullptr;
};
