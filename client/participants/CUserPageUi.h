#pragma once
// The participant list window of one meeting: one row per participant in a fixed order (the
// local user first, the host second, then raised hands and open cameras ahead of the others),
// a name search, the local user's hand buttons, the host's mute-all and forbid-cameras buttons
// and a menu for merging the window into the room frame and lowering every hand. It holds no
// engine object: what reaches the engine leaves as a signal to the participants page.
#include "CUserItem.h"

#include <ovkengine/ovkengine.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QListWidgetItem;
class QMenu;
class RoomWindow;

namespace Ui {
class userpage;
}

class CUserPageUi : public QWidget
{
    Q_OBJECT
public:
    explicit CUserPageUi(QWidget* parent);
    ~CUserPageUi() override;

    Ui::userpage* form() const { return ui.get(); }
    QMenu* moreMenu() const { return m_moreMenu; }
    QAction* combineAction() const { return m_combine; }
    QAction* putdownAllAction() const { return m_putdownAll; }

    // Creates a row; index -1 puts the local user first, the host second, others at the end.
    CUserItem* addUser(vexo::ovk::User user, bool isSelf, bool isMaster, QString flagStyle, int index = -1);
    // Deletes the row of the record's user id; nothing without one.
    void removeUser(const vexo::ovk::User& user);
    void clearUsers();
    void setTitle(QString title);
    void setCombined(bool combined);
    bool isCombined() const { return m_combined; }
    // Gives up the window the hidden list had while it stood alone, before the frame docks it.
    // The window manager may still be busy with that window (taking it in, or letting it go after
    // the hide) and would move, resize and unmap it after the frame took it as a child; docked,
    // the list gets a window the window manager never knew.
    void dropStandAloneWindow();
    void setRoomWindow(RoomWindow* roomWindow);
    // The host's id as the participants page last passed it.
    void setHostId(const QString& hostId) { m_hostId = hostId; }
    QString hostId() const { return m_hostId; }
    // Re-creates the row at from at the corrected target (the local user 0, a host 1).
    void moveItem(int from, int to);
    void updateHandStatus(QString userId, bool up);
    void raiseHand(QString userId) { updateHandStatus(userId, true); }
    void lowerHand(QString userId) { updateHandStatus(userId, false); }
    // Re-places every row that shows a raised hand.
    void refreshHandOrder();
    QAction* addMenuAction(QString objectName, QString text);
    // Sets the more menu's entries for the moment (slot_more then opens it at the cursor).
    void prepareMoreMenu();
    int rowCount() const;
    CUserItem* rowAt(int index) const;

signals:
    void sig_combineToMainWnd(bool checked);
    void sig_muteAllclicked();
    void sig_forbiddenCams();
    void sig_handup();
    void sig_putdown();
    void sig_close_userpage();
    void sig_renameUser(QString& uid);
    void sig_putdownAll();
    void sig_putdownOther(QString& uid);

public slots:
    void slots_combinwnd(bool checked);
    void slot_muteall();
    void slot_forbiddenCams();
    void slot_handup();
    void slot_putdown();
    void slot_rename(QString& uid);
    void slot_enterListItem(CUserItem* item);
    void slot_putdwonAll();
    void slot_putdownOther(QString& uid);
    void slot_searchUser();
    void slot_quitSearch();
    void slot_searchKeyChanged(QString text);
    void slot_more();
    void updateMicphone(QString uid, bool ison);
    void updataCamera(QString uid, bool ison);
    void updateAllMicphone(bool ison, bool ismaster = false);
    void updateForbiddenState(bool forbiddend, bool ismaster);
    void updateItemStatus(QString masterId);
    void updateLocalVideoStatus(bool ishow);
    void updateUserName(vexo::ovk::User uu);
    QString getUserItemFlagBkgroud();
    // Level 0..9 picks the row's level picture while its microphone is open; other values keep
    // the picture. Returns the row, or null.
    CUserItem* updateUserAudioLeve(QString uid, int value);
    void setAudioIcon(CUserItem* item, QString iconname);
    CUserItem* getUserItem(QString uid);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Rows below the fixed ones start here: after the local user, and after the host when the
    // host is someone else.
    int baseIndex() const;
    bool isSelfId(const QString& uid) const;
    bool isHostId(const QString& uid) const;
    bool isLocalHost() const;
    // Whether a row that is neither the local user's nor a host's stands ahead of a participant
    // whose hand is up (true) or down (false).
    static bool ranksAhead(const CUserItem* row, bool up);
    int indexOfUser(const QString& uid) const;
    bool matchesSearch(const CUserItem* row) const;
    // Moves the participant's tile to where the tile of the participant now displaced was.
    void moveTileLike(const QString& uid, const QString& displacedUid);

    std::unique_ptr<Ui::userpage> ui;
    QMenu* m_moreMenu = nullptr;
    QAction* m_combine = nullptr;
    QAction* m_putdownAll = nullptr;
    QPointer<RoomWindow> m_roomWindow;
    QString m_hostId;
    bool m_combined = false;
};
