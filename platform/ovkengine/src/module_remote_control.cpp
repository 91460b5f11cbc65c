// The remote-control modules: this user asking to control another's shared screen (the
// controller) and answering, inviting or ending another's control of this screen (the
// remote end).

#include "module_support.h"

namespace vexo {
namespace ovk {
namespace sim {

namespace {

// Ends the control this side runs with peer, either side may end it, and tells the peer.
// Returns kErrInvalidStatus when no control runs.
int endControl(RoomImpl* room, int& ctrlState, UserId& peer) {
  // Both ends pass their own state and peer by reference, so the two can be changed only together.
  // A state other than controlling is refused before the peer is told anything.
  if (ctrlState != kCtrlControlling) return kErrInvalidStatus;
  // The lookup has to come before peer is cleared below. A peer the server no longer lists is
  // simply not told, and the control still ends.
  if (SimUser* u = room->server().find(peer)) u->inbox.push_back("control_stopped:" + room->selfId());
  ctrlState = kCtrlIdle;
  peer.clear();
  return kOk;
}

// What either side reports of a control: the peer and the state, and while a peer is known the
// session (named controller first) and the controlled user's screen.
CtrlInfo ctrlInfo(int ctrlState, const UserId& peer, const UserId& controller, const UserId& controlled) {
  CtrlInfo info;
  info.peerUserId = peer;
  info.state = ctrlState;
  // The test is on the peer, not on the state: applyCtrl sets the peer while its request is still
  // pending, so the ids are filled then too. With controller "a" and controlled "b" they are
  // "ctrl-a-b" and "screen:b", the form publishLocalScreen gives a share's id.
  if (!peer.empty()) {
    info.sessionId = "ctrl-" + controller + "-" + controlled;
    info.deviceId = "screen:" + controlled;
  }
  return info;
}

}  // namespace

// The order of the checks ranks the states. Sharing this screen is enough to report controlled,
// even with no controller, and it wins over controlling or watching someone else.
int RemoteCtrlImpl::getState() {
  LOCK_AND_LOG_VOID("IRemoteCtrl::getState", "");
  const SimUser* me = room->selfUser();
  if (!me) return kCtrlIdle;
  if (me->screenPublished || end.ctrlState == kCtrlControlling) return kRemoteStateControlled;
  if (ctrllor.ctrlState == kCtrlControlling) return kRemoteStateControlling;
  // Watching needs a subscription to another user's whole screen on a desktop platform; a
  // subscribed window or phone screen leaves the state idle.
  for (const DeviceId& d : room->screen.subscriptions)
    for (const SimUser& u : room->server().users)
      if (!u.local && u.screenPublished && u.screen.id == d && u.screen.type == kShareWholeScreen && isPcPlatform(u.user.platform))
        return kRemoteStateWatching;
  return kCtrlIdle;
}

// Returning kOk only means the request was made. The answer arrives later through
// onApplyCtrlResult, after the target's ctrlDelay, and until then any further request gets
// kCtrlApplyUnderWay.
int CtrllorImpl::applyCtrl(std::string userId) {
  LOCK_AND_LOG("IRemoteCtrllor::applyCtrl", Args().s("userId", userId).str());
  if (!room->joined()) return kErrNotJoined;
  if (applyState == kCtrlApplying) return kCtrlApplyUnderWay;
  if (ctrlState == kCtrlControlling) return kErrRemoteBusy;
  SimUser* u = room->server().find(userId);
  if (!u || u->local || !u->screenPublished || u->screen.type != kShareWholeScreen || !isPcPlatform(u->user.platform))
    return kErrRemoteNoUser;
  applyState = kCtrlApplying;
  peer = userId;
  // The number ties the delayed answer to this request. If this one takes 5, a cancel makes it 6
  // and a new request 7; the first callback still carries 5 and drops out, even though the state
  // is applying again.
  const uint64 seq = ++applySeq;
  const int64 delay = u->ctrlDelay;
  RoomImpl* r = room;
  const RoomId rid = room->id;
  c.scheduleIn(delay, [rid, r, seq, userId] {
    Core& core = Core::get();
    // The room may have been released during the delay, so it is looked up by id and compared with
    // the pointer before the pointer is used.
    if (core.roomOf(rid) != r || !r->joined()) return;
    CtrllorImpl& self = r->remote.ctrllor;
    if (self.applySeq != seq || self.applyState != kCtrlApplying) return;   // withdrawn meanwhile
    SimUser* target = r->server().find(userId);
    // A target who left before answering counts as a timeout.
    int rv = target ? target->ctrlAnswer : kCtrlApplyTimedOut;
    if (auto f = core.takeForced("onApplyCtrlResult")) rv = *f;
    self.applyState = kCtrlIdle;
    if (rv == kCtrlAnswerGranted) {
      self.ctrlState = kCtrlControlling;
    } else {
      // Anything but a grant drops the peer, so getCtrlInfo stops naming a session.
      self.peer.clear();
    }
    const UserId me = r->selfId();
    r->notifyCtrllor([me, userId, rv](IListener* l) { l->onApplyCtrlResult(me, userId, rv); });
  });
  return kOk;
}

// Withdraws the pending request only when userId is the one it was made to; the listener hears of
// it through onCancelCtrlResult.
int CtrllorImpl::cancelApplyCtrl(std::string userId) {
  LOCK_AND_LOG("IRemoteCtrllor::cancelApplyCtrl", Args().s("userId", userId).str());
  if (applyState != kCtrlApplying || peer != userId) return kErrInvalidStatus;
  applyState = kCtrlIdle;
  peer.clear();
  // Moving the number on makes the callback already scheduled for this request ignore itself.
  ++applySeq;
  const UserId me = room->selfId();
  room->notifyCtrllor([me, userId](IListener* l) { l->onCancelCtrlResult(me, userId, 1); });
  return kOk;
}

int CtrllorImpl::getApplyState() {
  LOCK_AND_LOG_VOID("IRemoteCtrllor::getApplyState", "");
  return applyState;
}

int CtrllorImpl::getCtrlState() {
  LOCK_AND_LOG_VOID("IRemoteCtrllor::getCtrlState", "");
  return ctrlState;
}

// A request still waiting for its answer is not ended here: it gives kErrInvalidStatus, and
// cancelApplyCtrl withdraws it.
int CtrllorImpl::stopCtrl() {
  LOCK_AND_LOG("IRemoteCtrllor::stopCtrl", "");
  return endControl(room, ctrlState, peer);
}

// This user is the controller, so the peer is both the other party and the controlled one;
// RemoteEndImpl::getCtrlInfo passes them the other way round.
CtrlInfo CtrllorImpl::getCtrlInfo() {
  LOCK_AND_LOG_VOID("IRemoteCtrllor::getCtrlInfo", "");
  return ctrlInfo(ctrlState, peer, room->selfId(), peer);
}

// Despite its name this carries either answer, a grant or a refusal, to a user whose request is
// pending.
int RemoteEndImpl::acceptApply(std::string userId, int value) {
  LOCK_AND_LOG("IRemoteEnd::acceptApply", Args().s("userId", userId)("value", value).str());
  if (value != kCtrlAnswerGranted && value != kCtrlAnswerRefused) return kErrInvalidParam;
  if (!pendingApplies.count(userId)) return kErrInvalidStatus;
  // The request is used up before the applicant is looked up, so it can be answered once. An
  // applicant who has left leaves the control state untouched, and the call still returns kOk.
  pendingApplies.erase(userId);
  SimUser* u = room->server().find(userId);
  if (value == kCtrlAnswerGranted && u) {
    ctrlState = kCtrlControlling;
    peer = userId;
    u->inbox.push_back("control_granted");
  } else if (u) {
    u->inbox.push_back("control_refused");
  }
  return kOk;
}

// Value is only logged; a refusal is sent whatever it holds. The erase doubles as the check that a
// request was pending.
int RemoteEndImpl::rejectApply(std::string userId, int value) {
  LOCK_AND_LOG("IRemoteEnd::rejectApply", Args().s("userId", userId)("value", value).str());
  if (!pendingApplies.erase(userId)) return kErrInvalidStatus;
  if (SimUser* u = room->server().find(userId)) u->inbox.push_back("control_refused");
  return kOk;
}

int RemoteEndImpl::stopCtrl() {
  LOCK_AND_LOG("IRemoteEnd::stopCtrl", "");
  return endControl(room, ctrlState, peer);
}

int RemoteEndImpl::setCtrlRect(int x, int y, int width, int height) {
  LOCK_AND_LOG("IRemoteEnd::setCtrlRect", Args()("x", x)("y", y)("width", width)("height", height).str());
  // The origin may be zero but the size may not; a refused rectangle leaves the stored one as it
  // was.
  if (width <= 0 || height <= 0 || x < 0 || y < 0) return kErrInvalidParam;
  rect[0] = x;
  rect[1] = y;
  rect[2] = width;
  rect[3] = height;
  return kOk;
}

int RemoteEndImpl::getApplyState() {
  LOCK_AND_LOG_VOID("IRemoteEnd::getApplyState", "");
  return pendingApplies.empty() ? kCtrlIdle : kCtrlApplyPending;
}

int RemoteEndImpl::getCtrlState() {
  LOCK_AND_LOG_VOID("IRemoteEnd::getCtrlState", "");
  return ctrlState;
}

// Forgets both a pending request and a running control of this user. Unlike endControl it puts
// nothing in the inbox, and a user with neither still gives kOk.
int RemoteEndImpl::notifyUserLeave(std::string userId) {
  LOCK_AND_LOG("IRemoteEnd::notifyUserLeave", Args().s("userId", userId).str());
  pendingApplies.erase(userId);
  if (peer == userId) {
    peer.clear();
    ctrlState = kCtrlIdle;
  }
  return kOk;
}

// Inviting needs this user's own share to be up and no control running. As with applyCtrl, kOk
// only means the invitation went out; onInvitResult brings the outcome.
int RemoteEndImpl::inviteCtrl(std::string userId) {
  LOCK_AND_LOG("IRemoteEnd::inviteCtrl", Args().s("userId", userId).str());
  const SimUser* me = room->selfUser();
  if (!me || !me->screenPublished) return kErrInvalidStatus;
  if (ctrlState == kCtrlControlling) return kErrRemoteBusy;
  SimUser* u = room->server().find(userId);
  if (!u || u->local) return kErrRemoteNoUser;
  u->inbox.push_back("control_invited");
  const int64 delay = u->ctrlDelay;
  RoomImpl* r = room;
  const RoomId rid = room->id;
  c.scheduleIn(delay, [rid, r, userId] {
    Core& core = Core::get();
    if (core.roomOf(rid) != r || !r->joined()) return;
    SimUser* target = r->server().find(userId);
    // An invited user who refuses and one who has left are both reported as kCtrlInviteTimedOut.
    int st = target && target->ctrlAnswer == kCtrlAnswerGranted ? kCtrlAnswerGranted : kCtrlInviteTimedOut;
    if (auto f = core.takeForced("onInvitResult")) st = *f;
    RemoteEndImpl& self = r->remote.end;
    const SimUser* mine = r->selfUser();
    // The share is checked again because it may have been unpublished during the delay; a late
    // grant must not bring back the control state that unpublishLocalScreen reset.
    if (st == kCtrlAnswerGranted && mine && mine->screenPublished) {
      self.ctrlState = kCtrlControlling;
      self.peer = userId;
    }
    const UserId me = r->selfId();
    r->notifyRemoteEnd([userId, me, st](IListener* l) { l->onInvitResult(userId, me, st); });
  });
  return kOk;
}

// Resets this end whatever its state, dropping unanswered requests too, and sends no message to
// the peer, where stopCtrl does.
int RemoteEndImpl::closeCtrl() {
  LOCK_AND_LOG("IRemoteEnd::closeCtrl", "");
  ctrlState = kCtrlIdle;
  peer.clear();
  pendingApplies.clear();
  return kOk;
}

CtrlInfo RemoteEndImpl::getCtrlInfo() {
  LOCK_AND_LOG_VOID("IRemoteEnd::getCtrlInfo", "");
  return ctrlInfo(ctrlState, peer, peer, room->selfId());
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
