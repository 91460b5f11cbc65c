#pragma once
// The room's page for the engine's remote-control module. A participant who watches another's
// shared screen applies for control from the title label over it; the sharer answers in a
// dialog, or invites a participant from the screen toolbar. The page turns these actions into
// module calls, reports every outcome as a tip and keeps the title label and the screen
// toolbar's invitation menu in step. The module holds the state; the page keeps none of its own.
#include "CDetailMod.h"

#include <ovkengine/ovkengine.h>

#include <QString>

#include <string>

class RoomWindow;

class CRemoteMod : public CDetailMod<vexo::ovk::IRemoteCtrl, vexo::ovk::IRemoteCtrl::IListener>,
                   public vexo::ovk::IRemoteCtrllor::IListener,
                   public vexo::ovk::IRemoteEnd::IListener
{
    Q_OBJECT
public:
    // Roles (IRemoteCtrl::getState): 10 and 12 the controller side, 11 the controlled end.
    static constexpr int kRoleWatching = 10;
    static constexpr int kRoleControlled = 11;
    static constexpr int kRoleControlling = 12;
    static constexpr int kControlRunning = 1000;
    // Apply statuses the title label's action reads.
    static constexpr int kApplyIdle = 0;
    static constexpr int kApplyBusy = 3;
    static constexpr int kApplyPending = 2003;
    // Answers passed with an apply, and the state of an incoming apply that can be accepted.
    static constexpr int kAccept = 1;
    static constexpr int kRefuse = 2;
    static constexpr int kApplyAcceptable = 1002;
    // Results of an apply and of an invitation.
    static constexpr int kGranted = 1;
    static constexpr int kApplyTimedOut = 4001;
    static constexpr int kInviteTimedOut = 4000;
    // Statuses of an incoming invitation, and the invitation-menu marks.
    static constexpr int kInviteIgnored = 3;
    static constexpr int kMarkControlling = 1;
    static constexpr int kMarkCleared = 1003;

    CRemoteMod(QWidget* parent, vexo::ovk::IRemoteCtrl* module);
    ~CRemoteMod() override;

    // Asks the local user whether uid may control the shared screen and, on yes, invites;
    // the engine's answer, 0 when not asked through or without a controlled end.
    int InviteCtrl(std::string uid, std::string uname);
    // Ends remote control on the local side by role; nothing when the module reports no role.
    void stopCtrl();
    void stopCtrlByEnd();
    int getCtrlStatus();
    int getApplyStatus();
    // The user id of the other side of the running control.
    std::string getPeerUserId();
    // 0 without a controller; 3 while an apply is already under way.
    int applyCtrl(std::string uid);
    int cancelApplyCtrl(std::string uid);
    int acceptApply(std::string uid, int value);
    int rejectApply(std::string uid, int value);
    int notifyUserLeave(std::string uid);
    void setSharedScreenRect(int x, int y, int width, int height);
    void showTip(QString text);

    // vexo::ovk::IRemoteCtrllor::IListener
    void onApplyCtrlResult(std::string fromUserId, std::string toUserId, int rv) override;
    void onCancelCtrlResult(std::string fromUserId, std::string toUserId, int rv) override;
    void onStopCtrlbyControlEnd(std::string controlUserId, std::string controlledEndId) override;
    void onInvitNotify(std::string controlUserId, std::string controlledEndId, int rv) override;
    // vexo::ovk::IRemoteEnd::IListener
    void onApplyCtrlNotify(std::string fromUserId, std::string toUserId, int status) override;
    void onCancelCtrlNotify(std::string fromUserId, std::string toUserId, int status) override;
    void onInvitResult(std::string controlUserId, std::string controlledEndId, int status) override;

public slots:
    void slot_onApplyCtrlResult(QString fromuserid, QString touserid, int rv);
    void slot_onCancelCtrlResult(QString fromuserid, QString touserid, int rv);
    void slot_onStopCtrlbyControlEnd(QString controluid, QString controlendId);
    void slot_onInvitNotify(QString contruid, QString conendId, int rt);
    void slot_onApplyCtrlNotify(QString fromuserid, QString touserid, int st);
    void slot_onCancelCtrlNotify(QString fromuserid, QString touserid, int st);
    void slot_onInvitResult(QString contruid, QString conendId, int st);
    // A renamed participant is offered under his new name in the screen toolbar's invitation
    // menu (its question asks by the name the participants page has now).
    void slot_onUserRenamed(QString userId, QString name);

private:
    RoomWindow* room() const;
    vexo::ovk::IRemoteCtrllor* controller() const;
    vexo::ovk::IRemoteEnd* controlledEnd() const;
    int role() const;
    QString selfId() const;
    QString nameOf(const QString& userId) const;
    // The title label's apply and control state together (label on / label off).
    void setLabelState(bool on);
    void markInvitedUser(const QString& userId, int mark);
};
