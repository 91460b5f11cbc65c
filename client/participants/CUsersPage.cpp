/*
 * Links the engine's participant events with the list window and the room's other pages. Engine
 * callbacks are logged and passed to slots, which update wall, chat, list and toolbars by user id.
 * Clicks in the list come back as signals and are turned into engine calls or messages to the
 * room. The page owns the list window and counts its rows in m_count, which is separate from the
 * engine's own count. The room window is the page's parent and is looked up at each use; steps
 * that need it are skipped when there is none.
 */
#include "CUsersPage.h"

#include "ui_CUserPageUi.h"

#include <QAction>

#include "AppUtils.h"
#include "CChatsPage.h"
#include "CRoomProfile.h"
#include "CSetNameDlg.h"
#include "CVideoPage.h"
#include "CWndManger.h"
#include "CinvitePage.h"
#include "HandMessages.h"
#include "LogLine.h"
#include "RoomWindow.h"
#include "CAudioPage.h"
#include "CRemoteMod.h"
#include "CWhiteBoard.h"

using namespace vexo::ovk;

namespace {

const char kMixerName[] = "ovk_media_mixer";
constexpr int kJoinLeaveTipMs = 1500;
// The engine's platform text of a Windows client, the one platform remote control reaches.
const char kRemoteControlPlatform[] = "win";

QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

std::string toStd(const QString& s)
{
    return s.toUtf8().toStdString();
}

bool runNameDialog(const QString& current, QString& chosen, QWidget* centreOn)
{
    // The dialog has no parent, so it is placed over centreOn by hand. chosen is written only
    // after acceptance; a cancelled dialog leaves it as it was.
    CSetNameDlg dialog(nullptr, current);
    if (centreOn) {
        int x = 0;
        int y = 0;
        getCenterPos(centreOn, &dialog, &x, &y);
        dialog.move(x, y);
    }
    if (dialog.exec() != 1)
        return false;
    chosen = dialog.getName();
    return true;
}

}  // namespace

CUsersPage::CUsersPage(QWidget* parent, IMUserManager* module)
    : CDetailMod(parent, module)
{
    setObjectName("usersPage");
    createUserPageUi();
    m_count = 0;
    hide();
}

CUsersPage::~CUsersPage()
{
    // A merged list sits in the frame's splitter; deleting it here takes it out of there too.
    delete m_ui.data();
    module = nullptr;
}

RoomWindow* CUsersPage::room() const
{
    // Null when the parent is no RoomWindow, so callers have to check.
    return qobject_cast<RoomWindow*>(parent);
}

void CUsersPage::createUserPageUi()
{
    m_ui = new CUserPageUi(nullptr);
    // Comes before any row is added, because addUser connects a row's menu signal to the room
    // window at creation.
    m_ui->setRoomWindow(room());
    connect(m_ui, &CUserPageUi::sig_close_userpage, this, &CUsersPage::slot_close_userpage);
    connect(m_ui, &CUserPageUi::sig_combineToMainWnd, this, &CUsersPage::slot_combinetownd);
    connect(m_ui, &CUserPageUi::sig_muteAllclicked, this, &CUsersPage::slot_muteAllClicked);
    connect(m_ui, &CUserPageUi::sig_forbiddenCams, this, &CUsersPage::slot_forbiddenCamsClicked);
    connect(m_ui, &CUserPageUi::sig_handup, this, &CUsersPage::slot_self_handup);
    connect(m_ui, &CUserPageUi::sig_putdown, this, &CUsersPage::slot_self_putdown);
    connect(m_ui, &CUserPageUi::sig_putdownOther, this, &CUsersPage::slot_putdownOhterUser);
    connect(m_ui, &CUserPageUi::sig_putdownAll, this, &CUsersPage::slot_putdownAllUsers);
    connect(m_ui, &CUserPageUi::sig_renameUser, this, &CUsersPage::slot_rename);
    // The list hides its mute buttons itself but not these two; updateHostButtons shows one of
    // them once the local user is host.
    m_ui->form()->pushButton_forbidden_cams->hide();
    m_ui->form()->pushButton_unforbidden_cams->hide();
}

CUserPageUi* CUsersPage::getUserPageUi()
{
    // Makes a new list if the old one is gone, so the caller gets one in any case. A new list
    // starts without rows.
    if (!m_ui)
        createUserPageUi();
    return m_ui;
}

// ---- engine callbacks ------------------------------------------------------------------------------

void CUsersPage::onUserJoinNotify(const User& user)
{
    LOG_LINE << "onUserJoinNotify";
    slot_onUserJoinNotify(user);
}

void CUsersPage::onUserLeaveNotify(int reason, const User& user)
{
    LOG_LINE << "onUserLeaveNotify";
    slot_onUserLeaveNotify(reason, user);
}

void CUsersPage::onUserLeaveNotify(const User& user)
{
    LOG_LINE << "onUserLeaveNotify";
    slot_onUserLeaveNotify(user);
}

void CUsersPage::onUserUpdateNotify(const User& user)
{
    LOG_LINE << "onUserUpdateNotify";
    slot_onUserUpdateNotify(user);
}

void CUsersPage::onUserStatusNotify(UserStatus status, const UserId& fromId)
{
    LOG_LINE << "onUserStatusNotify";
    slot_onUserStatusNotify(status, fromId);
}

void CUsersPage::onUserDataNotify(const vexo::String& userData, const UserId& fromId)
{
    LOG_LINE << "onUserDataNotify";
    slot_onUserDataNotify(userData, fromId);
}

// ---- joins and leaves ------------------------------------------------------------------------------

void CUsersPage::slot_onUserJoinNotify(User user)
{
    LOG_LINE << ",onjoin user=" << fromStd(user.userId);
    RoomWindow* w = room();
    if (w && w->getVideoPage())
        w->getVideoPage()->addUserView(user);
    // A participant who joins with the id of a pending invitation ends it successfully.
    if (w && w->getInvitePage())
        w->getInvitePage()->updateInviteInfo(fromStd(user.userId), true, 0);
    // The engine's count is asked here, because m_count changes only in addOtherUser below.
    if (w && getUsersCount() > 0)
        w->updateSwitchToolbar(true);
    if (w && w->getChatsPage())
        w->getChatsPage()->addUser(user);
    addOtherUser(user);
    // Only a Windows client can be controlled from afar: nobody else is offered in the screen
    // toolbar's remote-control menu.
    if (w && getUser(user.userId).platform == kRemoteControlPlatform)
        w->updateScreenToolbarUser(fromStd(user.userId), fromStd(user.userName), true);
    const ParamInfo* params = CRoomProfile::Instance()->getParamInfo();
    if (w && params && params->is_show_text)
        w->showTipsMsg(fromStd(user.userName) + QStringLiteral("加入会议"), kJoinLeaveTipMs);
}

void CUsersPage::addOtherUser(User user)
{
    // Both the mode and the name have to fit: in another mode a participant of that name is listed
    // like the rest. The mixer's id, name and node are kept in mixerUser, and it gets neither a
    // row nor a place in the count.
    if (CRoomProfile::Instance()->isAutoAvcMode() && user.userName == kMixerName) {
        mixerUser.userId = user.userId;
        mixerUser.userName = user.userName;
        mixerUser.nodeId = user.nodeId;
        LOG_LINE << "avc_video.userId = " << fromStd(mixerUser.userId);
        LOG_LINE << "avc_video.userName = " << fromStd(mixerUser.userName);
        LOG_LINE << "avc_video.nodeId = " << mixerUser.nodeId;
        return;
    }
    // The engine may report a participant again (a reconnect): one row and one count each.
    if (getUserPageUi()->getUserItem(fromStd(user.userId))) {
        LOG_LINE << "already listed, user=" << fromStd(user.userId);
        return;
    }
    // Added as neither local user nor host; updateHostButtons gives the host tag and the second
    // row later.
    getUserPageUi()->addUser(user, false, false, getUserPageUi()->getUserItemFlagBkgroud(), -1);
    ++m_count;
    showCount();
}

void CUsersPage::addSelfUser(bool isHost)
{
    if (module) {
        const User self = module->getSelfUser();
        // The same check as in addOtherUser, so a second call doubles neither the row nor the
        // count.
        if (!getUserPageUi()->getUserItem(fromStd(self.userId))) {
            getUserPageUi()->addUser(self, true, isHost, getUserPageUi()->getUserItemFlagBkgroud(), -1);
            ++m_count;
        }
    }
    // The count holds the listed rows only: the mixer of automatic AVC mode never got one
    // (addOtherUser), so there is nothing to take off for it here.
    showCount();
}

void CUsersPage::showCount()
{
    getUserPageUi()->setTitle(QStringLiteral("参会者(") + QString::number(m_count) + ")");
    if (m_count != 0 && room())
        room()->setUserCount(QString::number(m_count));
}

void CUsersPage::slot_onUserLeaveNotify(int reason, User user)
{
    // Only a log entry: the overload without a reason takes the participant out of the list, the
    // wall and the chat.
    LOG_LINE << ",leave user=" << fromStd(user.userId) << ",reason=" << reason;
}

void CUsersPage::slot_onUserLeaveNotify(User user)
{
    LOG_LINE << ",leave user=" << fromStd(user.userId);
    RoomWindow* w = room();
    if (w && w->getVideoPage())
        w->getVideoPage()->HideUserByLeave(user.userId);
    // Counterpart of the step at a join. The engine is asked, so it does not matter that the row
    // is still listed here.
    if (w && getUsersCount() == 0)
        w->updateSwitchToolbar(false);
    if (w && w->getChatsPage())
        w->getChatsPage()->removeUser(user.userId);
    removeOtherUser(user);
    if (w)
        endLeaverSharing(w, user);
    const ParamInfo* params = CRoomProfile::Instance()->getParamInfo();
    if (w && params && params->is_show_text)
        w->showTipsMsg(fromStd(user.userName) + QStringLiteral("已退出会议"), kJoinLeaveTipMs);
}

// Works by id, so the leaver's row may be gone already. A running remote control stops only when
// its other side is this participant; a control with someone else goes on.
void CUsersPage::endLeaverSharing(RoomWindow* w, const User& user)
{
    CRemoteMod* remote = w->getRemoteMod();
    if (remote)
        remote->notifyUserLeave(user.userId);
    // Whatever his platform: a leaver can be offered for control no longer.
    w->updateScreenToolbarUser(fromStd(user.userId), fromStd(user.userName), false);
    // Nobody is left on the other side of a control with the leaver.
    if (remote && remote->getCtrlStatus() == CRemoteMod::kControlRunning && remote->getPeerUserId() == user.userId)
        remote->stopCtrl();
    if (CWhiteBoard* boards = w->getWhiteBoard())
        boards->RemoveWhiteBoard(user.userId);
}

void CUsersPage::removeOtherUser(const User& user)
{
    CUserPageUi* list = getUserPageUi();
    // Only a listed participant was counted (the mixer of automatic AVC mode never is).
    if (!list->getUserItem(fromStd(user.userId)))
        return;
    list->removeUser(user);
    if (m_count > 0)
        --m_count;
    showCount();
}

void CUsersPage::slot_onUserUpdateNotify(User user)
{
    // Runs for every reported change of the record, so userRenamed is emitted even when the name
    // is the same. The list ignores a participant without a row.
    getUserPageUi()->updateUserName(user);
    RoomWindow* w = room();
    if (w && w->getVideoPage())
        w->getVideoPage()->updateUserName(fromStd(user.userId), fromStd(user.userName));
    if (w && w->getChatsPage())
        w->getChatsPage()->updateUser(user);
    emit userRenamed(fromStd(user.userId), fromStd(user.userName));
}

void CUsersPage::slot_onUserStatusNotify(UserStatus status, UserId fromId)
{
    LOG_LINE << ",status user=" << fromStd(fromId) << ",status=" << int(status);
}

// ---- hands -----------------------------------------------------------------------------------------

void CUsersPage::slot_onUserDataNotify(vexo::String userData, UserId fromId)
{
    // A raised hand travels in the participant's user data. Data that cannot be read as a hand
    // state leaves the row as it is instead of lowering the hand.
    const hand::HandState state = hand::readHandData(userData);
    if (state == hand::HandState::Unreadable)
        return;
    const QString uid = fromStd(fromId);
    if (state == hand::HandState::Raised) {
        getUserPageUi()->raiseHand(uid);
        if (RoomWindow* w = room(); w && w->isHost())
            w->showTipsDlg(QStringLiteral("%1正在举手").arg(getUserName(uid)));
    } else {
        getUserPageUi()->lowerHand(uid);
    }
}

void CUsersPage::setHandButtons(bool raised)
{
    Ui::userpage* form = getUserPageUi()->form();
    form->pushButton_handup->setVisible(!raised);
    form->pushButton_putdown->setVisible(raised);
}

void CUsersPage::slot_self_handup()
{
    // When the list's button leads here, the list has already moved the row. This sends the state
    // to the room as user data and sets the mark and the buttons once more.
    if (module)
        module->updateSelfUserData(hand::kRaisedData);
    if (RoomWindow* w = room())
        if (CUserItem* row = getUserPageUi()->getUserItem(w->getSelfUserId()))
            row->setHandUp(true);
    setHandButtons(true);
}

void CUsersPage::slot_self_putdown()
{
    if (module)
        module->updateSelfUserData(hand::kLoweredData);
    // Also reached from updateItemStatus when the local user becomes host. That loop still holds a
    // row pointer, so only the mark is set here; lowerHand could rebuild the row under it.
    if (RoomWindow* w = room())
        if (CUserItem* row = getUserPageUi()->getUserItem(w->getSelfUserId()))
            row->setHandUp(false);
    setHandButtons(false);
}

void CUsersPage::sendToRoom(const QByteArray& payload, const QString& toUserId)
{
    RoomWindow* w = room();
    IRoom* r = w ? w->getRoom() : nullptr;
    if (!r)
        return;
    // An empty toUserId means the whole room, otherwise the data goes to that one participant.
    // Without a room object the payload was dropped above without a message.
    if (toUserId.isEmpty())
        r->sendPublicData(payload.constData(), uint32(payload.size()));
    else
        r->sendPrivateData(payload.constData(), uint32(payload.size()), toStd(toUserId));
}

void CUsersPage::slot_putdownOhterUser(QString& uid)
{
    RoomWindow* w = room();
    // The test for an empty id matters: sendToRoom would take it as the whole room.
    if (!w || !w->isHost() || uid.isEmpty()) {
        LOG_LINE << "only the host lowers another participant's hand";
        return;
    }
    // Only the request goes out. The row here changes when the participant's new user data arrives
    // in slot_onUserDataNotify.
    sendToRoom(hand::putdownOnePayload(w->getSelfUserId(), uid), uid);
}

void CUsersPage::slot_putdownAllUsers()
{
    RoomWindow* w = room();
    if (!w || !w->isHost()) {
        LOG_LINE << "only the host lowers every hand";
        return;
    }
    sendToRoom(hand::putdownAllPayload(w->getSelfUserId()), QString());
}

// ---- names -----------------------------------------------------------------------------------------

uint CUsersPage::getUsersCount()
{
    return module ? module->getParticipantsCount() : 0;
}

void CUsersPage::getUserIdList(std::vector<User>& list)
{
    if (!module)
        return;
    uint32 count = module->getParticipantsCount();
    module->getParticipants(0, count, list);
    LOG_LINE << "getUserIdList " << count;
}

QString CUsersPage::getSelfUserId()
{
    RoomWindow* w = room();
    // The id is empty without a module or while the room window is not working; updateAudioLevels
    // tests for that before it uses the id.
    if (!module || (w && !w->is_working()))
        return QString();
    return fromStd(module->getSelfUserId());
}

bool CUsersPage::isSelf(QString userId)
{
    return userId == getSelfUserId();
}

QString CUsersPage::getUserName(QString userId)
{
    return module ? fromStd(module->getUser(toStd(userId)).userName) : QString();
}

QString CUsersPage::getDisplayName(QString userId)
{
    // The name comes from the engine and not from the row, so participants without a row get one
    // too. With the tag texts filled in, Ann becomes Ann(host), Ann(me) or Ann(me,host), and stays
    // plain Ann when neither applies.
    QString name = getUserName(userId);
    RoomWindow* w = room();
    const bool host = w && w->isHostUser(userId);
    const bool self = isSelf(userId);
    if (host && !self)
        name += "(" + getStringVar("ovk3.meeting.host") + ")";
    else if (self && !host)
        name += "(" + getStringVar("ovk3.meeting.me") + ")";
    else if (self && host)
        name += "(" + getStringVar("ovk3.meeting.me") + "," + getStringVar("ovk3.meeting.host") + ")";
    return name;
}

User CUsersPage::getUser(std::string userId)
{
    return module ? module->getUser(userId) : User();
}

Result CUsersPage::changeUserName(const std::string& userId, const std::string& name)
{
    return module ? module->updateUserName(userId, name) : Result(kErrInvalidStatus);
}

void CUsersPage::renameSelf()
{
    if (!module)
        return;
    renameRecord(module->getUser(module->getSelfUserId()));
}

void CUsersPage::renameUser(QString userId)
{
    if (!module)
        return;
    RoomWindow* w = room();
    // Another participant's name is the host's to change (the engine refuses others too).
    if (!isSelf(userId) && !(w && w->isHost())) {
        LOG_LINE << "rename refused, not host, user=" << userId;
        return;
    }
    renameRecord(module->getUser(toStd(userId)));
}

void CUsersPage::renameRecord(User user)
{
    // A record without an id names nobody, so no dialog opens.
    if (user.userId.empty())
        return;
    QString chosen;
    RoomWindow* w = room();
    // m_askName, when set, takes the place of the dialog and has to behave like it: fill chosen
    // and return true, or return false to cancel.
    const bool accepted = m_askName ? m_askName(fromStd(user.userName), chosen)
                                    : runNameDialog(fromStd(user.userName), chosen, w ? w->GetSelfMgr() : nullptr);
    if (!accepted)
        return;
    const std::string name = toStd(chosen);
    // The engine may refuse (the host role moved on meanwhile): then the list, the wall and the
    // chat keep the name the room knows.
    const Result renamed = changeUserName(user.userId, name);
    if (renamed != 0) {
        LOG_LINE << "rename refused, user=" << fromStd(user.userId) << ",result=" << renamed;
        return;
    }
    // The record is changed only now that the engine agreed; list and chat take the new name from
    // it.
    user.userName = name;
    getUserPageUi()->updateUserName(user);
    if (w && w->getVideoPage())
        w->getVideoPage()->updateUserName(fromStd(user.userId), chosen);
    if (w && w->getChatsPage())
        w->getChatsPage()->updateUser(user);
    emit userRenamed(fromStd(user.userId), chosen);
}

void CUsersPage::slot_rename(QString& uid)
{
    renameUser(uid);
}

// ---- host ------------------------------------------------------------------------------------------

void CUsersPage::updateHostButtons(QString hostId)
{
    CUserPageUi* list = getUserPageUi();
    // Has to come before the buttons are set. When the local user becomes host, this emits
    // sig_putdown, and the slot behind it shows the raise-hand button, which the branch below
    // hides again.
    list->updateItemStatus(hostId);
    Ui::userpage* form = list->form();
    RoomWindow* w = room();
    // The id passed in decides the role, while the mute and camera states are asked of the room.
    // The host sees one button of each pair, the one that would change the present state.
    if (w && hostId == w->getSelfUserId()) {
        form->pushButton_muteall->setVisible(!w->isMuteAll());
        form->pushButton_unmuteall->setVisible(w->isMuteAll());
        form->pushButton_forbidden_cams->setVisible(!w->isCamerasForbidden());
        form->pushButton_unforbidden_cams->setVisible(w->isCamerasForbidden());
        form->pushButton_handup->hide();
        form->pushButton_putdown->hide();
    } else {
        form->pushButton_muteall->hide();
        form->pushButton_unmuteall->hide();
        form->pushButton_forbidden_cams->hide();
        form->pushButton_unforbidden_cams->hide();
        form->pushButton_putdown->hide();
        form->pushButton_handup->show();
    }
}

void CUsersPage::slot_muteAllClicked()
{
    RoomWindow* w = room();
    if (!w)
        return;
    // The buttons turn over only when the room took the toggle: a refused write leaves them
    // offering what they offered.
    w->slots_muteaudio_all();
    // Someone who is not the host sees neither button, and without this check would be given one.
    if (!w->isHost())
        return;
    Ui::userpage* form = getUserPageUi()->form();
    form->pushButton_muteall->setVisible(!w->isMuteAll());
    form->pushButton_unmuteall->setVisible(w->isMuteAll());
}

void CUsersPage::slot_forbiddenCamsClicked()
{
    RoomWindow* w = room();
    if (!w)
        return;
    // The state is read after the toggle, so the button offers the opposite of what now holds:
    // with cameras forbidden, the one that lifts the ban shows.
    w->slots_forbiddenCams_all();
    if (!w->isHost())
        return;
    Ui::userpage* form = getUserPageUi()->form();
    form->pushButton_unforbidden_cams->setVisible(w->isCamerasForbidden());
    form->pushButton_forbidden_cams->setVisible(!w->isCamerasForbidden());
}

void CUsersPage::setHostId(QString hostId)
{
    // Both copies have to change together. Rows and buttons stay as they are until
    // updateHostButtons runs.
    m_hostId = hostId;
    getUserPageUi()->setHostId(hostId);
}

void CUsersPage::updateForbiddenState(bool forbidden)
{
    RoomWindow* w = room();
    getUserPageUi()->updateForbiddenState(forbidden, w && w->isHost());
}

void CUsersPage::updateAllMicphone(bool ison)
{
    RoomWindow* w = room();
    getUserPageUi()->updateAllMicphone(ison, w && w->isHost());
}

// ---- the list window -------------------------------------------------------------------------------

void CUsersPage::slot_combinetownd(bool checked)
{
    CUserPageUi* list = getUserPageUi();
    list->setCombined(checked);
    if (!list->isVisible()) {
        list->form()->lineEdit_searchKey->setText(list->form()->lineEdit_searchKey->text());
        // Setting an unchanged text emits no textChanged, so the filter is applied by a direct
        // call.
        list->slot_searchKeyChanged(list->form()->lineEdit_searchKey->text());
        list->form()->widget_search->hide();
    }
    if (RoomWindow* w = room())
        w->setUserPageCombined(checked);
}

void CUsersPage::showUserPage(bool show)
{
    RoomWindow* w = room();
    CUserPageUi* list = getUserPageUi();
    // With show false nothing happens; the list is not hidden. An open list is left alone too,
    // except while the local screen is shared, when it is brought up again.
    if (!show || !(list->isHidden() || (w && w->isLocalScreenShared())))
        return;
    // A list docked in the frame keeps its place in the frame's splitter; only a list window of
    // its own is centred over the frame.
    if (w && w->GetSelfMgr() && list->isWindow()) {
        int x = list->x();
        int y = list->y();
        getCenterPos(w->GetSelfMgr(), list, &x, &y);
        list->move(x, y);
    }
    // addUser marks a raised hand without ranking the row, so the order is put right before the
    // list appears.
    list->refreshHandOrder();
    list->showNormal();
    list->raise();
    startLevelMonitor();
}

void CUsersPage::setMoreActionVisible(bool visible)
{
    getUserPageUi()->combineAction()->setVisible(visible);
}

void CUsersPage::slot_close_userpage()
{
    stopLevelMonitor();
}

void CUsersPage::startLevelMonitor()
{
    RoomWindow* w = room();
    CAudioPage* audio = w ? w->getAudioPage() : nullptr;
    // A running monitor is left alone; the host's may still be running from an earlier time the
    // list was open.
    if (audio && !audio->isAudioLevelMonitoring())
        audio->startAudioLevelMonitor();
}

void CUsersPage::stopLevelMonitor()
{
    RoomWindow* w = room();
    CAudioPage* audio = w ? w->getAudioPage() : nullptr;
    // The host's monitoring keeps running for the host's own view of who speaks.
    if (audio && audio->isAudioLevelMonitoring() && !w->isHost())
        audio->stopAudioLevelMonitor();
}

// ---- device states and levels ----------------------------------------------------------------------

void CUsersPage::updateSelfMicphone(bool on)
{
    getUserPageUi()->updateMicphone(getSelfUserId(), on);
}

void CUsersPage::updateSelfCamera(bool on)
{
    getUserPageUi()->updataCamera(getSelfUserId(), on);
}

void CUsersPage::updateMicphone(std::string userId, bool on)
{
    getUserPageUi()->updateMicphone(fromStd(userId), on);
}

void CUsersPage::updateCamera(std::string userId, bool on)
{
    // Does more than swap a picture: the list may also move the row and the participant's video
    // tile.
    getUserPageUi()->updataCamera(fromStd(userId), on);
}

void CUsersPage::updateLocalVideoStatus(bool shown)
{
    getUserPageUi()->updateLocalVideoStatus(shown);
}

void CUsersPage::updateAudioLevels(const AudioInfo& info)
{
    // The own level is applied from 0 up, those of others only above 0: an entry of 0 leaves that
    // participant's picture and stored level as they were.
    const QString self = getSelfUserId();
    if (info.selfLevel >= 0 && !self.isEmpty())
        applyUserAudioLevel(self, info.selfLevel);
    for (const UserAudioLevel& entry : info.levels)
        if (entry.level > 0)
            applyUserAudioLevel(fromStd(entry.userId), entry.level);
}

void CUsersPage::applyUserAudioLevel(const QString& userId, int level)
{
    // Kept even when the participant has no row or a closed microphone, cases in which the list
    // changes no picture.
    m_levels[userId] = level;
    getUserPageUi()->updateUserAudioLeve(userId, level);
}

void CUsersPage::clearUsers()
{
    // Uses m_ui directly and not getUserPageUi, which would create a list only to empty it.
    if (m_ui)
        m_ui->clearUsers();
}
