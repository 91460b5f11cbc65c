// The screen-sharing module: publishing this machine's screen or a window, subscribing to
// another's share, the annotation tools over a local share, and whether a remote share can be
// controlled from here.

#include "annotation_view.h"
#include "screen_share.h"

#include "module_support.h"

namespace vexo {
namespace ovk {
namespace sim {

// Keeps the local share in the server's entry for this user and remote shares as a set of
// subscribed device ids; lookups by device id scan the server's user list. Publishing and
// subscribing check their input at once, then report the outcome through the screen listener, so
// kOk from the call alone does not mean success. Publishing comes before local annotation and
// subscribing before remote annotation, and one annotation is tracked at a time. Unpublishing also
// clears the control state held by the remote end.
bool ScreenImpl::isSelf(const UserId& userId) {
  LOCK_AND_LOG_VOID("IMScreen::isSelf", Args().s("userId", userId).str());
  return !userId.empty() && userId == room->self.userId;
}

// True only while the share is up: unpublishing resets the entry, after which the same id is no
// longer local.
bool ScreenImpl::isLocalScreen(const DeviceId& deviceId) {
  LOCK_AND_LOG_VOID("IMScreen::isLocalScreen", Args().s("deviceId", deviceId).str());
  const SimUser* me = room->selfUser();
  return me && me->screenPublished && me->screen.id == deviceId;
}

// The local user's share is searched as well; an id nobody shares gives an empty user id.
UserId ScreenImpl::getOwnerId(const DeviceId& deviceId) {
  LOCK_AND_LOG_VOID("IMScreen::getOwnerId", Args().s("deviceId", deviceId).str());
  for (const SimUser& u : room->server().users)
    if (u.screenPublished && u.screen.id == deviceId) return u.user.userId;
  return UserId();
}

std::string ScreenImpl::getDeviceName(const DeviceId& deviceId) {
  LOCK_AND_LOG_VOID("IMScreen::getDeviceName", Args().s("deviceId", deviceId).str());
  for (const SimUser& u : room->server().users)
    if (u.screenPublished && u.screen.id == deviceId) return u.screen.name;
  return std::string();
}

// Errors in the arguments or state are returned directly. Past those checks the call returns kOk
// and the real outcome goes to onPublishScreenResult, even when it is a failure.
Result ScreenImpl::publishLocalScreen(const ScreenWindow& source) {
  LOCK_AND_LOG("IMScreen::publishLocalScreen",
               Args().s("id", source.id).s("name", source.name)("type", source.type).str());
  SimUser* me = room->selfUser();
  if (!me) return kErrNotJoined;
  if (source.id.empty() || (source.type != kShareWholeScreen && source.type != kShareWindow)) return kErrInvalidParam;
  const ScreenWindowExt& e = source.ext;
  // The shared region is given on a scale of 0 to 100 with a little slack for float rounding: x 60
  // with width 40 passes, x 60 with width 41 is refused.
  if (e.x < 0 || e.y < 0 || e.width < 0 || e.height < 0 || e.x + e.width > 100.01f || e.y + e.height > 100.01f)
    return kErrInvalidParam;
  if (me->screenPublished) return kErrAlreadyPublished;
  const Result outcome = c.takeForced("onPublishScreenResult").value_or(kOk);
  // The id is built from the user, not the source, so user "u1" shares as "screen:u1" whichever
  // window is chosen. The remote-control module builds the same id.
  const DeviceId did = "screen:" + room->selfId();
  if (outcome == kOk) {
    me->screenPublished = true;
    me->screen = source;
    // Only the stored copy gets the new id. The feed below is handed source itself, which still
    // carries the id the caller chose, along with the published one.
    me->screen.id = did;
    me->screen.ownerId = room->selfId();
    if (me->screen.name.empty()) me->screen.name = source.type == kShareWholeScreen ? "Desktop" : "Window";
    startScreenFeed(room, source, did);
  }
  room->notifyScreen([did, outcome](IListener* l) {
    // On success the opened status is delivered before the publish result; a failed outcome sends
    // the result alone.
    if (outcome == kOk) l->onScreenStatusNotify(ss_opened, did);
    l->onPublishScreenResult(outcome, did);
  });
  return kOk;
}

// The new list replaces the old one, so an empty list excludes nothing. A list over the limit is
// refused and the earlier one stays.
Result ScreenImpl::setExcludedWindows(const std::vector<NativeWindow>& windows) {
  LOCK_AND_LOG("IMScreen::setExcludedWindows", Args()("count", windows.size()).str());
  if (windows.size() > kMaxExcludedWindows) return kErrInvalidParam;
  excluded = windows;
  return kOk;
}

Result ScreenImpl::unpublishLocalScreen() {
  LOCK_AND_LOG("IMScreen::unpublishLocalScreen", "");
  SimUser* me = room->selfUser();
  if (!me) return kErrNotJoined;
  if (!me->screenPublished) return kErrNotPublished;
  // The id is copied first because the entry is reset two lines below, while the steps after it
  // still need the id.
  const DeviceId did = me->screen.id;
  me->screenPublished = false;
  me->screen = ScreenWindow();
  stopScreenFeed(room);
  // Only an annotation on this share ends with it; one drawn over a remote share goes on.
  if (annotating == did) {
    annotating.clear();
    annotatingLocally = false;
    hideAnnotationTools();
  }
  room->mediaStats.erase(did);
  // Being controlled ends with the share.
  room->remote.end.ctrlState = 0;
  room->remote.end.peer.clear();
  // Requests not yet answered go too, so a later acceptApply or rejectApply for them returns
  // kErrInvalidStatus.
  room->remote.end.pendingApplies.clear();
  room->notifyScreen([did](IListener* l) {
    l->onScreenStatusNotify(ss_closed, did);
    l->onUnpublishScreenResult(kOk, did);
  });
  return kOk;
}

// Only the id of sw is read. The share must belong to another user and be up now; subscribing to
// one's own gives kErrDeviceNotFound.
Result ScreenImpl::subscribe(const ScreenWindow& sw) {
  LOCK_AND_LOG("IMScreen::subscribe", Args().s("id", sw.id).str());
  if (!room->joined()) return kErrNotJoined;
  bool known = false;
  for (const SimUser& u : room->server().users) known = known || (!u.local && u.screenPublished && u.screen.id == sw.id);
  if (!known) return kErrDeviceNotFound;
  const Result outcome = c.takeForced("onSubscribeScreenResult").value_or(kOk);
  // The set keeps one entry per share, so subscribing twice is undone by a single unsubscribe.
  if (outcome == kOk) subscriptions.insert(sw.id);
  const DeviceId did = sw.id;
  room->notifyScreen([did, outcome](IListener* l) { l->onSubscribeScreenResult(outcome, did); });
  return kOk;
}

// The erase doubles as the check for a subscription, so a second call returns kErrNotPublished and
// notifies nobody.
Result ScreenImpl::unsubscribe(const ScreenWindow& sw) {
  LOCK_AND_LOG("IMScreen::unsubscribe", Args().s("id", sw.id).str());
  if (!subscriptions.erase(sw.id)) return kErrNotPublished;
  const DeviceId did = sw.id;
  room->mediaStats.erase(did);
  room->notifyScreen([did](IListener* l) { l->onUnsubscribeScreenResult(kOk, did); });
  return kOk;
}

Result ScreenImpl::getScreenWindows(std::vector<ScreenWindow>& out) {
  LOCK_AND_LOG("IMScreen::getScreenWindows", "");
  listShareSources(out, true);
  return kOk;
}

// Only this user's own running share can be annotated this way. The toolbar opens at the position
// last stored by setAnnotationToolbarPos.
Result ScreenImpl::startLocalAnnotation(const DeviceId& deviceId) {
  LOCK_AND_LOG("IMScreen::startLocalAnnotation", Args().s("deviceId", deviceId).str());
  const SimUser* me = room->selfUser();
  if (!me || !me->screenPublished || me->screen.id != deviceId) return kErrInvalidParam;
  annotating = deviceId;
  annotatingLocally = true;
  showAnnotationTools(shareSourceRect(me->screen), toolbarX, toolbarY);
  return kOk;
}

Result ScreenImpl::stopAnnotation(const DeviceId& deviceId) {
  LOCK_AND_LOG("IMScreen::stopAnnotation", Args().s("deviceId", deviceId).str());
  // The test for an empty annotating keeps an empty deviceId from matching the state where nothing
  // is annotated.
  if (annotating.empty() || annotating != deviceId) return kErrInvalidStatus;
  annotating.clear();
  // The tools are on screen only for a local annotation, so the flag must be read before it is
  // cleared.
  if (annotatingLocally) hideAnnotationTools();
  annotatingLocally = false;
  return kOk;
}

Result ScreenImpl::startRemoteAnnotation(const DeviceId& deviceId, IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMScreen::startRemoteAnnotation", Args().s("deviceId", deviceId)("sink", sink ? "set" : "null").str());
  if (!sink) return kErrInvalidParam;
  if (!subscriptions.count(deviceId)) return kErrDeviceNotFound;
  // A local annotation gives way to the remote one. Its tools are hidden here, while the flag
  // still tells they are shown.
  if (annotatingLocally) hideAnnotationTools();
  annotating = deviceId;
  annotatingLocally = false;
  room->bindSink(sink, deviceId);
  return kOk;
}

Result ScreenImpl::setAnnotationToolbarPos(int x, int y) {
  LOCK_AND_LOG("IMScreen::setAnnotationToolbarPos", Args()("x", x)("y", y).str());
  // The position is stored as well as applied, so it also holds for annotations started later.
  toolbarX = x;
  toolbarY = y;
  moveAnnotationToolbar(x, y);
  return kOk;
}

bool ScreenImpl::isPcScreen(DeviceId deviceId) {
  LOCK_AND_LOG_VOID("IMScreen::isPcScreen", Args().s("deviceId", deviceId).str());
  for (const SimUser& u : room->server().users)
    if (u.screenPublished && u.screen.id == deviceId) return isPcPlatform(u.user.platform);
  return false;
}

// A share that is up is enough: the own share is accepted and no subscription is required.
Result ScreenImpl::attachRender(const DeviceId& deviceId, IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMScreen::attachRender", Args().s("deviceId", deviceId)("sink", sink ? "set" : "null").str());
  if (!sink || deviceId.empty()) return kErrInvalidParam;
  bool known = false;
  for (const SimUser& u : room->server().users) known = known || (u.screenPublished && u.screen.id == deviceId);
  if (!known) return kErrDeviceNotFound;
  room->bindSink(sink, deviceId);
  return kOk;
}

Result ScreenImpl::detachRender(IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMScreen::detachRender", Args()("sink", sink ? "set" : "null").str());
  return room->unbindSink(sink);
}

// Stricter than isPcScreen: the share must also be another user's and a whole screen, so a window
// on a desktop machine gives false.
bool ScreenImpl::isRemoteControllable(const DeviceId& deviceId) {
  LOCK_AND_LOG_VOID("IMScreen::isRemoteControllable", Args().s("deviceId", deviceId).str());
  for (const SimUser& u : room->server().users)
    if (!u.local && u.screenPublished && u.screen.id == deviceId)
      return u.screen.type == kShareWholeScreen && isPcPlatform(u.user.platform);
  return false;
}

void ScreenImpl::setRemoteCtrl(IRemoteCtrl* module) {
  LOCK_AND_LOG_VOID("IMScreen::setRemoteCtrl", Args()("remoteCtrl", module ? "set" : "null").str());
  remoteCtrl = module;
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
