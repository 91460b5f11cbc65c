#pragma once
// The join page: joining a meeting by its room number, for a guest from the front page, for a
// signed-in user handed over by the lobby, or from a link. It runs the whole join road: a room
// token (directly or through the certificate exchange), the engine's initialisation with it
// (done by the sign-in frame), the room parameters, the lock and password checks, then the
// meeting window and its join; and it takes the user back when the meeting ends.
#include "ParamInfo.h"
#include "RespondRecords.h"
#include "initworker.h"  // Result

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class joinpage;
}
class CPassValidateDlg;
class CWndManger;
class QCheckBox;
class QLineEdit;
class QMovie;
class brelclient;
class loginframe;

// The room number as the page shows it: dashes removed, then one after the third and one after
// the seventh digit where the text is long enough. A text holding "sip" is an address and is
// left as it is.
QString roomIdDisplayForm(const QString& text);
// The room number the requests carry: trimmed, without dashes.
QString roomIdForRequest(const QString& text);

class loginjoin : public QWidget
{
    Q_OBJECT
public:
    // The stacked widget's pages.
    enum Page { kEntryPage = 0, kLoadingPage = 1 };

    explicit loginjoin(loginframe* owner, QWidget* parent = nullptr);
    ~loginjoin() override;

    void setMainWindow(brelclient* lobby) { m_lobby = lobby; }
    brelclient* mainWindow() const { return m_lobby; }
    // After the engine initialisation the join asked for: true asks for the room parameters,
    // false (the sign-in frame has shown why) returns to the entry form, ready for a new try.
    void requestRoomParams(bool engineReady);
    // A link's join: fills the form and presses join. When the link asks for the camera or the
    // microphone the user is asked first; declined, the form stays filled and nothing is joined.
    void joinFromLaunchParams(QString id, QString name, QString pwd, bool video, bool audio);
    // The lobby's join of a scheduled meeting whose room needs its password: handed over as a
    // join by number and started at once.
    void joinHandedOver(QString username, QString roomId, QString userid);
    // The lobby's log off, switch user and quit end a hand-over (always with false).
    void setFromMainPage(bool fromMainPage);
    void setMeetingNow(bool meetingNow) { m_meetingNow = meetingNow; }
    // The meeting window this page opened, or null.
    CWndManger* getWndManager() const { return m_wndManager; }

    // What tests and the sign-in frame read of the page.
    Ui::joinpage* form() const { return ui.get(); }
    QLineEdit* roomEdit() const;
    QLineEdit* nameEdit() const;
    QCheckBox* useCurrentNameBox() const;
    QCheckBox* audioBox() const;
    QCheckBox* videoBox() const;
    CPassValidateDlg* passwordPrompt() const { return m_passDlg; }
    int currentPage() const;
    bool wantsVideo() const { return m_wantsVideo; }
    bool wantsAudio() const { return m_wantsAudio; }
    bool isFromLobby() const { return m_fromLobby; }
    bool isMeetingNow() const { return m_meetingNow; }
    QString lobbyRoomId() const { return m_lobbyRoomId; }
    QString lobbyUserId() const { return m_lobbyUserId; }
    QString joiningRoomId() const { return m_roomId; }
    const ParamInfo& roomParams() const { return m_paramInfo; }

signals:
    void sig_close_wnd(bool ismain);
    void sig_update_status(int userstaus, int connstatus);

public slots:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void slot_close_meetingroom(int reason);
    void slot_destroy_meeting();
    void slot_join_room_meeting();
    void slot_join_result(Result re);
    void slot_room_certificate(bool ok, QString akey, QString skey);
    void slot_room_token(bool ok, RoomToken rt);
    void slot_get_param_info(bool ok, ParamInfo info);
    void slot_join_room_bymainpage(QString username, QString room_id, QString userid);
    void slot_pass_validate_result(bool ok, PassValidate pv);
    void slot_pass_validate(QString pwd);
    void slot_combox_roomid_changed(QString text);
    void slot_return_join();
    void slot_name_changed(QString joinName);

protected:
    // Shows the entry form and goes back where the page was opened from.
    void closeEvent(QCloseEvent* event) override;

private:
    void joinRoom();
    // The first request of the road: the certificate or, without certificates, the room token.
    void requestTokenRoad();
    // Back to the entry form after a failure, with its reason; the page is usable again.
    void failBack(const QString& text, bool info = false);
    // The status report to the sign-in frame (connection state 258).
    void reportStatus(int userState);
    void setRoomLimit(bool address);
    // Room-number key handling of eventFilter.
    void roomKeyPress(QKeyEvent* key);
    void roomKeyRelease(QKeyEvent* key);
    void rememberJoin();

    std::unique_ptr<Ui::joinpage> ui;
    loginframe* m_owner = nullptr;
    QPointer<brelclient> m_lobby;
    QMovie* m_loading = nullptr;
    CPassValidateDlg* m_passDlg = nullptr;  // no parent: deleted by the destructor
    CWndManger* m_wndManager = nullptr;     // deletes itself on close; destroyed() clears this
    bool m_fromLobby = false;
    bool m_meetingNow = false;
    QString m_lobbyRoomId;
    QString m_roomId;
    QString m_name;
    QString m_lobbyUserId;
    bool m_openAudio = true;
    bool m_openVideo = true;
    bool m_wantsVideo = false;
    bool m_wantsAudio = false;
    ParamInfo m_paramInfo;
    int m_keyCursor = 0;
};
