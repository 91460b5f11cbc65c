#pragma once
// The top-level window of one meeting: it holds the room window (and, merged, the participants
// list), names the meeting in its title, turns every leave request into its own close, asks or
// tells the user how the room ends, and hands the user back to whoever opened it.
#include "initworker.h"  // Result

#include <QSplitter>
#include <QString>

class CCloseGuest;
class CCloseMaster;
class CTipsDlg;
class QVBoxLayout;
class RoomWindow;

class CWndManger : public QSplitter
{
    Q_OBJECT
public:
    CWndManger(QString roomId, QWidget* parent);
    ~CWndManger() override;

    RoomWindow* getRoomWindow() const { return m_roomWindow; }
    CTipsDlg* getTipsDlg() const { return m_tipsDlg; }
    CCloseGuest* getGuestDialog() const { return m_guestDlg; }
    CCloseMaster* getHostDialog() const { return m_hostDlg; }
    QSplitter* innerSplitter() const { return m_innerSplitter; }
    QString reportedRoomId() const { return m_reportedRoomId; }
    int labelOffset() const { return m_labelOffset; }

signals:
    void sig_close_hide(int rt);
    void sig_mgr_wnd_joinresult(Result re);

public slots:
    void slot_combinUserPage(bool checked);
    void uinit();
    void handleCloseReason(QString text, int reason, bool shotTip = true);
    QString GetRoomId();
    void updateWndTitle(QString str);
    void updateRealyRoomId(QString rid);
    void setVideoOpen(bool isOpenVideo);
    void setAutoOpenAV(bool isOpenMic);
    void setIsNotifyDlg(bool isNotifyDlg);
    int Join(QString name, QString uid, QString password, bool joinSelf = false);
    QString getMixQuarnetsFolder();
    bool IsRoomOwner();
    void slot_close_room(int reason);

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Leaves the room after the user's choice and tells the opener.
    void leaveAsChosen(QCloseEvent* event, bool endForAll);
    void placeDialog(QWidget* dialog);

    QVBoxLayout* m_layout = nullptr;
    RoomWindow* m_roomWindow = nullptr;
    QSplitter* m_innerSplitter = nullptr;
    QString m_roomId;
    QString m_reportedRoomId;
    bool m_firstShow = true;
    CCloseGuest* m_guestDlg = nullptr;
    CCloseMaster* m_hostDlg = nullptr;
    CTipsDlg* m_tipsDlg = nullptr;
    int m_labelOffset = 0;
    // Set once the room has been left: a later close or leave request finds nothing to end.
    bool m_roomLeft = false;
};

// The frames of the rooms the client is in, by room id.
CWndManger* findWndManager(QString roomId);
void renameWndManager(QString oldId, QString newId);
