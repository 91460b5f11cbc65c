#include "CRemoteMod.h"

#include "CRemoteTitleLab.h"
#include "LogLine.h"
#include "MsgBox.h"
#include "CUsersPage.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"

using namespace vexo::ovk;

namespace {

constexpr int kTipMs = 3000;
constexpr int kAnswerYes = 1;

QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.c_str());
}

std::string toStd(const QString& s)
{
    return s.toUtf8().toStdString();
}

}  // namespace

CRemoteMod::CRemoteMod(QWidget* parent, IRemoteCtrl* module)
    : CDetailMod(parent, module)
{
    hide();
    if (IRemoteCtrllor* c = controller())
        c->setListener(static_cast<IRemoteCtrllor::IListener*>(this));
    if (IRemoteEnd* e = controlledEnd())
        e->setListener(static_cast<IRemoteEnd::IListener*>(this));
}

CRemoteMod::~CRemoteMod()
{
    LOG_LINE << "remote-control page released";
}

RoomWindow* CRemoteMod::room() const
{
    return qobject_cast<RoomWindow*>(parent);
}

IRemoteCtrllor* CRemoteMod::controller() const
{
    return module ? module->getController() : nullptr;
}

IRemoteEnd* CRemoteMod::controlledEnd() const
{
    return module ? module->getControlledEnd() : nullptr;
}

int CRemoteMod::role() const
{
    return module ? module->getState() : 0;
}

QString CRemoteMod::selfId() const
{
    RoomWindow* window = room();
    CUsersPage* users = window ? window->getUsersPage() : nullptr;
    return users ? users->getSelfUserId() : QString();
}

QString CRemoteMod::nameOf(const QString& userId) const
{
    RoomWindow* window = room();
    CUsersPage* users = window ? window->getUsersPage() : nullptr;
    return users ? users->getUserName(userId) : QString();
}

void CRemoteMod::setLabelState(bool on)
{
    RoomWindow* window = room();
    if (CRemoteTitleLab* label = window ? window->getRemoteLabe() : nullptr) {
        label->setApplyState(on);
        label->setCtrlState(on);
    }
}

void CRemoteMod::markInvitedUser(const QString& userId, int mark)
{
    RoomWindow* window = room();
    if (ScreenToolbar* toolbar = window ? window->getScreenToolbar() : nullptr)
        toolbar->updateInviteUserStatus(userId, mark);
}

void CRemoteMod::showTip(QString text)
{
    if (RoomWindow* window = room())
        window->showTipsMsg(text, kTipMs);
}

// ---- operations -------------------------------------------------------------------------------

int CRemoteMod::InviteCtrl(std::string uid, std::string)
{
    LOG_LINE << "InviteCtrl:" << uid.c_str();
    const QString question = QStringLiteral("是否邀请：") + nameOf(fromStd(uid)) + QStringLiteral(" 控制");
    if (showNotifyTipOnDesktop(question) != kAnswerYes)
        return 0;
    IRemoteEnd* end = controlledEnd();
    return end ? end->inviteCtrl(uid) : 0;
}

void CRemoteMod::stopCtrl()
{
    switch (role()) {
    case kRoleWatching:
    case kRoleControlling:
        controller()->stopCtrl();
        break;
    case kRoleControlled:
        stopCtrlByEnd();
        controlledEnd()->closeCtrl();
        break;
    default:
        break;
    }
}

void CRemoteMod::stopCtrlByEnd()
{
    if (IRemoteEnd* end = controlledEnd())
        end->stopCtrl();
}

int CRemoteMod::getCtrlStatus()
{
    switch (role()) {
    case kRoleWatching:
    case kRoleControlling: return controller()->getCtrlState();
    case kRoleControlled: return controlledEnd()->getCtrlState();
    default: return 0;
    }
}

int CRemoteMod::getApplyStatus()
{
    switch (role()) {
    case kRoleWatching:
    case kRoleControlling: return controller()->getApplyState();
    case kRoleControlled: return controlledEnd()->getApplyState();
    default: return 0;
    }
}

std::string CRemoteMod::getPeerUserId()
{
    if (role() == kRoleControlled) {
        IRemoteEnd* end = controlledEnd();
        return end ? end->getCtrlInfo().peerUserId : std::string();
    }
    IRemoteCtrllor* c = controller();
    return c ? c->getCtrlInfo().peerUserId : std::string();
}

int CRemoteMod::applyCtrl(std::string uid)
{
    IRemoteCtrllor* c = controller();
    return c ? c->applyCtrl(uid) : 0;
}

int CRemoteMod::cancelApplyCtrl(std::string uid)
{
    if (IRemoteCtrllor* c = controller())
        c->cancelApplyCtrl(uid);
    return 0;
}

int CRemoteMod::acceptApply(std::string uid, int value)
{
    if (IRemoteEnd* end = controlledEnd())
        end->acceptApply(uid, value);
    return 0;
}

int CRemoteMod::rejectApply(std::string uid, int value)
{
    if (IRemoteEnd* end = controlledEnd())
        end->rejectApply(uid, value);
    return 0;
}

int CRemoteMod::notifyUserLeave(std::string uid)
{
    if (IRemoteEnd* end = controlledEnd())
        end->notifyUserLeave(uid);
    return 0;
}

void CRemoteMod::setSharedScreenRect(int x, int y, int width, int height)
{
    if (IRemoteEnd* end = controlledEnd())
        end->setCtrlRect(x, y, width, height);
}

// ---- outcomes ---------------------------------------------------------------------------------

void CRemoteMod::slot_onApplyCtrlResult(QString fromuserid, QString touserid, int rv)
{
    if (fromuserid == selfId()) {
        RoomWindow* window = room();
        CRemoteTitleLab* label = window ? window->getRemoteLabe() : nullptr;
        switch (rv) {
        case kGranted:
            if (label)
                label->setApplyState(true);
            showTip(QStringLiteral("申请成功!"));
            if (label)
                label->setCtrlState(true);
            break;
        case kRefuse: showTip(QStringLiteral("拒绝被控制!")); break;
        case kApplyTimedOut: showTip(QStringLiteral("申请超时!")); break;
        default: showTip(QStringLiteral("申请失败!")); break;
        }
        return;
    }
    if (rv != kGranted)
        return;
    showTip(nameOf(fromuserid) + QStringLiteral("正在控制:") + nameOf(touserid));
    setLabelState(false);
    stopCtrl();
}

void CRemoteMod::slot_onCancelCtrlResult(QString, QString, int rv)
{
    RoomWindow* window = room();
    CRemoteTitleLab* label = window ? window->getRemoteLabe() : nullptr;
    if (rv == kGranted) {
        if (label)
            label->setApplyState(false);
    } else {
        showTip(QStringLiteral("拒绝控制!"));
    }
    if (label)
        label->setCtrlState(false);
}

void CRemoteMod::slot_onStopCtrlbyControlEnd(QString, QString)
{
    showTip(QStringLiteral("已停止控制!"));
    setLabelState(false);
    stopCtrl();
}

void CRemoteMod::slot_onInvitNotify(QString contruid, QString, int rt)
{
    // An invitation meant for another participant changes nothing here.
    if (contruid != selfId())
        return;
    if (rt == kInviteIgnored)
        return;
    if (rt == kGranted) {
        showTip(QStringLiteral("你可以控制对方电脑!"));
        setLabelState(true);
    } else {
        setLabelState(false);
    }
}

void CRemoteMod::slot_onInvitResult(QString contruid, QString conendId, int st)
{
    const QString self = selfId();
    if (conendId == self) {
        if (st == kGranted) {
            markInvitedUser(contruid, kMarkControlling);
            showTip(QStringLiteral("邀请成功!"));
        } else if (st == kInviteTimedOut) {
            showTip(QStringLiteral("邀请超时!"));
        }
    } else if (contruid != self) {
        if (st == kGranted) {
            setLabelState(false);
            markInvitedUser(contruid, kMarkControlling);
        }
    } else if (st == kGranted) {
        showTip(nameOf(contruid) + QStringLiteral("正在控制:") + nameOf(conendId));
    }
}

void CRemoteMod::slot_onUserRenamed(QString userId, QString name)
{
    RoomWindow* window = room();
    if (ScreenToolbar* toolbar = window ? window->getScreenToolbar() : nullptr)
        toolbar->renameUser(userId, name);
}

void CRemoteMod::slot_onApplyCtrlNotify(QString fromuserid, QString touserid, int st)
{
    const QString question = QStringLiteral("是否接受用户：") + nameOf(fromuserid) + QStringLiteral(" 的控制");
    if (touserid != selfId())
        return;
    const int answer = showNotifyTipOnDesktop(question);
    if (answer == kAnswerYes && st == kApplyAcceptable) {
        markInvitedUser(fromuserid, kMarkControlling);
        acceptApply(toStd(fromuserid), kAccept);
    } else {
        rejectApply(toStd(fromuserid), kRefuse);
    }
}

void CRemoteMod::slot_onCancelCtrlNotify(QString fromuserid, QString touserid, int)
{
    markInvitedUser(fromuserid, kMarkCleared);
    // A withdrawal addressed to someone else leaves the local control running.
    if (touserid != selfId())
        return;
    showTip(QStringLiteral("停止远程控制!"));
    stopCtrl();
}

// ---- engine callbacks, handled at once on the GUI thread ---------------------------------------

void CRemoteMod::onApplyCtrlResult(std::string fromUserId, std::string toUserId, int rv)
{
    LOG_LINE << "from:" << fromUserId.c_str() << ",to:" << toUserId.c_str() << ",rv:" << rv;
    slot_onApplyCtrlResult(fromStd(fromUserId), fromStd(toUserId), rv);
}

void CRemoteMod::onCancelCtrlResult(std::string fromUserId, std::string toUserId, int rv)
{
    LOG_LINE << "from:" << fromUserId.c_str() << ",to:" << toUserId.c_str() << ",rv:" << rv;
    slot_onCancelCtrlResult(fromStd(fromUserId), fromStd(toUserId), rv);
}

void CRemoteMod::onStopCtrlbyControlEnd(std::string controlUserId, std::string controlledEndId)
{
    LOG_LINE << "control:" << controlUserId.c_str() << ",end:" << controlledEndId.c_str();
    slot_onStopCtrlbyControlEnd(fromStd(controlUserId), fromStd(controlledEndId));
}

void CRemoteMod::onInvitNotify(std::string controlUserId, std::string controlledEndId, int rv)
{
    LOG_LINE << "control:" << controlUserId.c_str() << ",end:" << controlledEndId.c_str() << ",rv:" << rv;
    slot_onInvitNotify(fromStd(controlUserId), fromStd(controlledEndId), rv);
}

void CRemoteMod::onApplyCtrlNotify(std::string fromUserId, std::string toUserId, int status)
{
    LOG_LINE << "from:" << fromUserId.c_str() << ",to:" << toUserId.c_str() << ",st:" << status;
    slot_onApplyCtrlNotify(fromStd(fromUserId), fromStd(toUserId), status);
}

void CRemoteMod::onCancelCtrlNotify(std::string fromUserId, std::string toUserId, int status)
{
    LOG_LINE << "from:" << fromUserId.c_str() << ",to:" << toUserId.c_str() << ",st:" << status;
    slot_onCancelCtrlNotify(fromStd(fromUserId), fromStd(toUserId), status);
}

void CRemoteMod::onInvitResult(std::string controlUserId, std::string controlledEndId, int status)
{
    LOG_LINE << "control:" << controlUserId.c_str() << ",end:" << controlledEndId.c_str() << ",st:" << status;
    slot_onInvitResult(fromStd(controlUserId), fromStd(controlledEndId), status);
}
