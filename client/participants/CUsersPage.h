#pragma once
// The participants page of a room window: listener of the room's user module and the hub of
// who is in the room. A join or leave updates the participant list and its count (window title
// and toolbar badge) and the video wall; user data turns into hand marks; the host lowers
// hands with client messages sent through the room. The page itself stays invisible: what the
// user sees is the list window it creates and owns.
#include "CDetailMod.h"
#include "CUserPageUi.h"

#include <ovkengine/ovkengine.h>

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class RoomWindow;

class CUsersPage : public CDetailMod<vexo::ovk::IMUserManager, vexo::ovk::IMUserManager::IListener>
{
    Q_OBJECT
public:
    // Asks the user for a new name, starting from current; false when cancelled. Tests put
    // their own in place of the modal dialog.
    using NameAsker = std::function<bool(const QString& current, QString& chosen)>;

    CUsersPage(QWidget* parent, vexo::ovk::IMUserManager* module);
    ~CUsersPage() override;

    // engine user callbacks, handled at once on the GUI thread
    void onUserJoinNotify(const vexo::ovk::User& user) override;
    void onUserLeaveNotify(int reason, const vexo::ovk::User& user) override;
    void onUserLeaveNotify(const vexo::ovk::User& user) override;
    void onUserUpdateNotify(const vexo::ovk::User& user) override;
    void onUserStatusNotify(vexo::ovk::UserStatus status, const vexo::ovk::UserId& fromId) override;
    void onUserDataNotify(const vexo::String& userData, const vexo::ovk::UserId& fromId) override;

    // The module's participant count (the local user included); 0 without a module.
    uint getUsersCount();
    void getUserIdList(std::vector<vexo::ovk::User>& list);
    // "" without a module and while the room window is leaving.
    QString getSelfUserId();
    bool isSelf(QString userId);
    QString getUserName(QString userId);
    // The name with the tags for the host and the local user.
    QString getDisplayName(QString userId);
    vexo::ovk::User getUser(std::string userId);
    // The server mixer participant of automatic AVC mode (empty record outside it).
    vexo::ovk::User getAvcUserId() const { return mixerUser; }
    CUserPageUi* getUserPageUi();
    void createUserPageUi();
    void addSelfUser(bool isHost);
    // Removes every row; the count stays.
    void clearUsers();
    uint participantCount() const { return m_count; }
    void updateHostButtons(QString hostId);
    // Keeps the host's id, and gives it to the list.
    void setHostId(QString hostId);
    QString hostId() const { return m_hostId; }
    void showUserPage(bool show);
    void setMoreActionVisible(bool visible);
    void renameSelf();
    void renameUser(QString userId);
    void updateForbiddenState(bool forbidden);
    void updateAllMicphone(bool ison);
    void updateSelfMicphone(bool on);
    void updateSelfCamera(bool on);
    void updateMicphone(std::string userId, bool on);
    void updateCamera(std::string userId, bool on);
    void updateLocalVideoStatus(bool shown);
    void updateAudioLevels(const vexo::ovk::AudioInfo& info);
    // The last level reported for the user; -1 before any.
    int audioLevel(const QString& userId) const { return m_levels.value(userId, -1); }
    void setNameAsker(NameAsker asker) { m_askName = std::move(asker); }

signals:
    // A participant's name changed (the room told of it, or the local user renamed him and the
    // engine took the name): what shows his name elsewhere follows.
    void userRenamed(QString userId, QString name);

public slots:
    void slot_onUserJoinNotify(vexo::ovk::User user);
    void slot_onUserLeaveNotify(vexo::ovk::User user);
    void slot_onUserUpdateNotify(vexo::ovk::User user);
    void slot_onUserStatusNotify(vexo::ovk::UserStatus status, vexo::ovk::UserId fromId);
    void slot_onUserDataNotify(vexo::String userData, vexo::ovk::UserId fromId);
    void slot_onUserLeaveNotify(int reason, vexo::ovk::User user);
    void slot_combinetownd(bool checked);
    void slot_muteAllClicked();
    void slot_forbiddenCamsClicked();
    void slot_self_handup();
    void slot_self_putdown();
    void slot_close_userpage();
    void slot_rename(QString& uid);
    void slot_putdownOhterUser(QString& uid);
    void slot_putdownAllUsers();

private:
    RoomWindow* room() const;
    void addOtherUser(vexo::ovk::User user);
    void removeOtherUser(const vexo::ovk::User& user);
    // Title "参会者(n)" and, for a count above 0, the toolbar badge.
    void showCount();
    void applyUserAudioLevel(const QString& userId, int level);
    void startLevelMonitor();
    void stopLevelMonitor();
    // Asks the engine to rename the user; its answer (0 when it took the name), or
    // kErrInvalidStatus without a module.
    vexo::ovk::Result changeUserName(const std::string& userId, const std::string& name);
    // The rename steps for one record: dialog, engine, then list, wall and chat once the engine
    // took the name; a refused name shows nowhere.
    void renameRecord(vexo::ovk::User user);
    void sendToRoom(const QByteArray& payload, const QString& toUserId);
    void setHandButtons(bool raised);

    QPointer<CUserPageUi> m_ui;
    QHash<QString, int> m_levels;
    uint m_count = 0;
    QString m_hostId;
    vexo::ovk::User mixerUser;
    NameAsker m_askName;

    // A leaver's remote control ends, the screen toolbar forgets him and his whiteboard goes
    // with him.
    void endLeaverSharing(RoomWindow* w, const vexo::ovk::User& user);
};
