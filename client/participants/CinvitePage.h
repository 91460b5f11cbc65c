#pragma once
// The window in which a participant invites others into the running meeting: the join link and
// its QR code with the copy actions, calls to phone numbers and device addresses with their
// history, the search and invitation of the organisation's outgoing devices, and the list of
// invitation results. The room window creates it hidden, shows it on request and deletes it
// with itself. Everything here runs on the GUI thread; the web service's answers arrive queued.
#include "RespondRecords.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>

class QPushButton;

class CInviteRepItem;
class QCheckBoxEx;
class QLabel;
class QLayoutItem;
class QListWidgetItem;
class QTimer;
class QTimerEvent;
class RoomWindow;

namespace Ui {
class invite_page;
}

class CinvitePage : public QWidget
{
    Q_OBJECT
public:
    // How long an invitation waits for its outcome.
    static constexpr int kInvitationTimeoutMs = 60 * 1000;
    // How often the service is asked how the pending calls stand.
    static constexpr int kStatusPollMs = 5 * 1000;
    // The key prefix of a device invitation among the pending invitations (a call's key is its
    // call id).
    static const QString kDeviceKeyPrefix;

    // roomWindow: the meeting window that creates the page; not owned.
    CinvitePage(QString inviteSite, QString roomId, RoomWindow* roomWindow);
    ~CinvitePage() override;

    Ui::invite_page* form() const { return ui.get(); }
    QString roomId() const { return m_roomId; }
    QString inviteSite() const { return m_inviteSite; }

    // True when the selected call type accepts the address in the address field.
    bool checkInviteAddress();
    // Appends an entry to the call history list (not to its file).
    void addHistoryItem(int type, QString address, qint64 seconds);
    // Reads the history file of the user into the list; logs and leaves the list as it is when
    // there is none.
    void loadInviteHistory();
    // Writes the list to the history file of the user, replacing the file in one step; on a
    // failure the old file stays and the failure is logged.
    void saveInviteHistory();
    // The history file: inviteHistory.txt in the user's own data folder.
    static QString inviteHistoryPath();
    // Where the history lived before it moved to the user's folder; read when the user has
    // none of their own yet.
    static QString legacyInviteHistoryPath();

    // The type name shown in a history entry for a call type value.
    static QString historyTypeName(int type);

    // What the page keeps of its invitations (tests read these).
    QStringList pendingInvitationKeys() const;
    CInviteRepItem* pendingItem(const QString& key) const;
    QList<int> invitationTimerIds() const;
    int statusPollTimerId() const { return m_statusPollTimer; }
    int pendingSearches() const { return m_pendingSearches; }
    const QVector<DevItem>& foundDevices() const { return m_foundDevices; }
    const QList<QCheckBoxEx*>& typeBoxes() const { return m_typeBoxes; }
    // The notice shown inside the open window (null until the first one).
    QLabel* tipLabel() const { return m_tipLabel; }

public slots:
    // Stands in for the widget's own show: refreshes the join link, the QR code, the layout and
    // the views for the current room, password, role and room parameters, then shows the window.
    void show();
    // The join link: the invite site (http or https) + "/j" with the room id and, for a room
    // with a password, its digest. Also sets the password labels. Empty, with a log line, when
    // the invite site is not a web address with a host.
    QString genJoinUrl();
    void slot_cp_url();
    void slot_cp_invate();
    void slot_switch_qrcodePage();
    void slot_switch_devsPage();
    // 搜索设备: the device view, where devices are searched by type and invited.
    void slot_switch_searchPage();
    void slot_result_page();
    // true: prepares the call view once per page (call types, history) and activates the
    // window; false: hides the window.
    void showOutboundPage(bool bShow);
    void updateRoomId(QString roomid);

    // Calls and call types.
    void slot_update_types(bool ok, InviteTypes types);
    void slot_call();
    // Devices: their types, the search and the invitation.
    void slot_update_types(bool ok, EnumBitData types);
    void slot_selall_types();
    void slot_enquire();
    void slot_update_devs(bool ok, OutgoingDevs devs);
    void showDevsinfo(QVector<DevItem> devsInfo, bool bAppend = true);
    void slot_selall_devs();
    void slot_invite_devs();
    // Answers of the web service.
    void slot_handle_invite_respond(bool ok, InviteDevRespond respond);
    void slot_handle_invite_respond(bool ok, InviteDevice respond);
    void slot_handle_invite_status_respond(bool ok, InviteStatus respond);
    // Records the first outcome of a pending invitation (a joining user's id ends the call of
    // that id successfully); ids that are not pending are ignored.
    void updateInviteInfo(QString userId, bool bsuc = true, int error = 0);
    // Empties the result list; pending invitations stay pending out of sight until they end.
    void slot_clear_result();

    // History.
    void slot_clear_invite_history();
    void slot_historyItem_clicked(QListWidgetItem* item);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Permissions of the local user in this room.
    bool isHost() const;
    bool mayShowQrCode() const;
    bool mayInvite() const;
    // Opens one of the views that invite from outside (the calls or the device search) with its
    // button checked, when the user may invite; otherwise tells him he may not.
    void showInvitingView(int index, QPushButton* button);
    bool mayPhoneCall() const;
    void showTip(const QString& text);
    QLabel* m_tipLabel = nullptr;
    QTimer* m_tipTimer = nullptr;

    void showQrCode(const QString& link);
    // Puts the copy row at this index of the page's column.
    void placeCopyRow(int index);
    // Widens the window by the result list when the result button asks for it and the window
    // is narrow.
    void widenForResults();

    // Enters a sent invitation under key with its item and starts its time-out.
    void startInvitation(const QString& key, CInviteRepItem* item);
    void pollCallStatus();
    void endSearch();
    void killPageTimer(int& id);

    std::unique_ptr<Ui::invite_page> ui;
    QString m_inviteSite;
    QString m_roomId;
    QPointer<RoomWindow> m_roomWindow;
    bool m_firstOutboundShowing = true;
    bool m_firstDeviceShowing = true;  // the device types are not asked for yet
    int m_devFillIndex = 0;
    int m_pendingSearches = 0;
    QVector<DevItem> m_foundDevices;
    QList<QCheckBoxEx*> m_typeBoxes;
    // The pending invitations: key -> its result item, in the result list or, once 清空 took it
    // out of sight, owned by the page until its outcome. The page's own code takes
    // m_requestMutex around it; the inspection accessors above read it without (the page lives
    // on the GUI thread only).
    QMap<QString, CInviteRepItem*> m_pendingInvitations;
    // The time-out of every invitation sent: timer id -> key, until the timer fires. The page's
    // own code takes m_timerMutex around it; invitationTimerIds() reads it without. Neither
    // mutex is held while the other is taken or while a request is sent.
    QMap<int, QString> m_invitationTimers;
    QMutex m_requestMutex;
    QMutex m_timerMutex;
    int m_statusPollTimer = 0;
    QLayoutItem* m_copyRow = nullptr;
};
