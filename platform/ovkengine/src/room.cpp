// The room object: joining, leaving, room data, client messages, options and statistics.

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "room_impl.h"

#include "annotation_view.h"
#include "os/QueuedHandoff.h"
#include "room_rules.h"

namespace vexo {
namespace ovk {

using sim::Args;
using sim::Core;
using sim::RoomImpl;
using sim::SimUser;

namespace sim {

namespace {
// The limits count bytes, not characters, so a name in a multi-byte encoding reaches them sooner.
// The name limit also bounds the password in join.
constexpr size_t kMaxIdBytes = 128;
constexpr size_t kMaxNameBytes = 256;
constexpr uint32 kMaxDataBytes = 64 * 1024;
constexpr size_t kMaxKeyBytes = 256;
constexpr size_t kMaxValueBytes = 4096;

// Compares without leaving the position of the first difference in the time taken.
bool sameSecret(const std::string& a, const std::string& b) {
  // The lengths go into the result first because the loop pads the shorter string with zero bytes.
  // "ab" and "ab" followed by a NUL agree in each of the three rounds, and 2 ^ 3 = 1 is what tells
  // them apart.
  unsigned diff = unsigned(a.size() ^ b.size());
  const size_t n = std::max(a.size(), b.size());
  // The loop runs to the longer length and has no early exit. Leaving at the first mismatch would
  // make the time depend on how much of the password was right.
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? a[i] : 0;
    const unsigned char y = i < b.size() ? b[i] : 0;
    diff |= unsigned(x ^ y);
  }
  return diff == 0;
}

// addDemoParticipants picks a name with i % 12, so this list must keep at least twelve entries. A
// thirteenth participant is "demo-13" but is again called Ana Demo.
const char* kDemoNames[] = {"Ana Demo",  "Ben Demo",  "Chen Demo", "Dara Demo", "Eli Demo",  "Fay Demo",
                            "Gus Demo",  "Hana Demo", "Ivo Demo",  "Jun Demo",  "Kai Demo",  "Lea Demo"};
}  // namespace

// The cast is unchecked: the pointer must come from IRoom::obtain, which makes RoomImpl objects.
RoomImpl* roomFrom(IRoom* room) { return static_cast<RoomImpl*>(room); }

// ctx is the receiver of the room's posted callbacks, so the thread it lives in decides where the
// listeners run. It has no parent, because release decides when it goes. Moving it is allowed here
// since this thread has just created it; without a dispatcher it stays in this thread.
RoomImpl::RoomImpl(const RoomId& rid) : id(rid) {
  Core& c = Core::get();
  ctx = new QObject();
  ctx->setObjectName("ovkengine.room");
  QObject* d = c.ensureDispatcher();
  if (d && ctx->thread() != d->thread()) ctx->moveToThread(d->thread());
}

RoomImpl::~RoomImpl() = default;

ServerRoom& RoomImpl::server() { return Core::get().server(id); }

// The result is null outside a stay and points into the server's user list. Adding or removing a
// user can invalidate it, so it should not be kept across such a call.
SimUser* RoomImpl::selfUser() { return joined() ? server().find(self.userId) : nullptr; }

void RoomImpl::post(std::function<void()> fn) {
  Core& c = Core::get();
  RoomImpl* self_ = this;
  // The raw pointer holds up because the room is deleted when ctx is destroyed, and a callback
  // bound to ctx does not run after that. The alive check covers the time between release and that
  // deletion.
  c.post(ctx, [self_, fn] {
    if (!self_->alive) return;
    fn();
  });
}

void RoomImpl::bindSink(IVideoRenderSink* sink, const DeviceId& deviceId) {
  Core::get().sinks[sink] = SinkBinding{this, nullptr, deviceId};
}

// A sink that has since been bound to another room keeps its new binding: the call then reports
// kErrDeviceNotFound and erases nothing.
Result RoomImpl::unbindSink(IVideoRenderSink* sink) {
  Core& c = Core::get();
  auto it = c.sinks.find(sink);
  if (it == c.sinks.end() || it->second.room != this) return kErrDeviceNotFound;
  c.sinks.erase(it);
  return kOk;
}

// Each notice reads the listener when it runs, so a listener set after the event still hears
// it and a cleared one does not.
#define OVK_NOTIFY(Method, Type, member)                      \
  void RoomImpl::Method(std::function<void(Type*)> fn) {      \
    RoomImpl* r = this;                                       \
    post([r, fn] {                                            \
      Type* l;                                                \
      {                                                       \
        std::lock_guard<std::recursive_mutex> lock(Core::get().mu); \
        l = r->member;                                        \
      }                                                       \
      if (l) fn(l);                                           \
    });                                                       \
  }
// In each of these methods the lock covers just the reading of the pointer and is let go before
// the listener is called. A slow listener therefore does not block other threads' calls into the
// engine, nor can it deadlock with them over this mutex.
OVK_NOTIFY(notifyRoom, IRoom::IListener, listener)
OVK_NOTIFY(notifyUsers, IMUserManager::IListener, users.listener)
OVK_NOTIFY(notifyAudio, IMAudio::IListener, audio.listener)
OVK_NOTIFY(notifyAudioDevice, IAudioDevice::IListener, audio.device.listener)
OVK_NOTIFY(notifyVideo, IMVideo::IListener, video.listener)
OVK_NOTIFY(notifyCameraDevice, ICameraDevice::IListener, video.device.listener)
OVK_NOTIFY(notifyScreen, IMScreen::IListener, screen.listener)
OVK_NOTIFY(notifyChat, IMChat::IListener, chat.listener)
OVK_NOTIFY(notifyBoard, IMWhiteboard::IListener, board.listener)
OVK_NOTIFY(notifyAnnotation, IMAnnotationInternal::IListener, board.annotation.listener)
OVK_NOTIFY(notifyCtrllor, IRemoteCtrllor::IListener, remote.ctrllor.listener)
OVK_NOTIFY(notifyRemoteEnd, IRemoteEnd::IListener, remote.end.listener)
#undef OVK_NOTIFY

void RoomImpl::release() {
  LOCK_AND_LOG_VOID("IRoom::release", Args().s("roomId", id).str());
  // A second release before the deferred deletion has run ends here, so the context is not
  // scheduled for deletion twice.
  if (!alive) return;
  if (joined()) leaveServer(lr_normal);
  alive = false;
  // The sink table is shared by the rooms, so only this room's entries go. Taking the iterator
  // that erase returns keeps the loop valid after a removal.
  for (auto it = c.sinks.begin(); it != c.sinks.end();)
    it = it->second.room == this ? c.sinks.erase(it) : std::next(it);
  // The table is checked first, so that an entry for another object under the same id would stay.
  if (c.roomOf(id) == this) c.rooms.erase(id);
  // Deleting the context drops every callback still queued for this room; the room goes with
  // it, so that a release from inside a callback of this room is safe.
  QObject* context = ctx;
  RoomImpl* doomed = this;
  // The room hangs on the destroyed signal, so whichever branch below deletes the context also
  // frees the room, once, on the thread that does so. No member may be used after the direct
  // delete.
  QObject::connect(context, &QObject::destroyed, [doomed] { delete doomed; });
  // A thread that has ended (or is gone) runs no deferred delete any more: the room goes at once.
  QThread* home = context->thread();
  // In the two deferred cases the deletion waits until control is back in the event loop of the
  // context's thread, so a callback now running there can still return through this object. From
  // another thread the request itself is queued to that thread first.
  if (!QCoreApplication::instance() || !home || home->isFinished())
    delete context;
  else if (context->thread() == QThread::currentThread())
    context->deleteLater();
  else
    QMetaObject::invokeMethod(context, os::handedOff([context] { context->deleteLater(); }), Qt::QueuedConnection);
}

void RoomImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IRoom::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

// Failures come back in two ways. Bad arguments or a wrong state are returned at once and change
// nothing; a refusal by the room is reported through onJoinResult while the call itself returns
// kOk. On success the status is already rs_joined when join returns, though the listener hears of
// it later.
Result RoomImpl::join(const User& me, const std::string& password, int flags) {
  LOCK_AND_LOG("IRoom::join", Args()
                                  .s("roomId", id)
                                  .s("userId", me.userId)
                                  .s("userName", me.userName)("password", redacted(password))("flags", flags)
                                  .str());
  if (!c.initialized) return kErrNotInitialized;
  if (me.userId.empty() || me.userId.size() > kMaxIdBytes || me.userName.size() > kMaxNameBytes || flags != 0 ||
      password.size() > kMaxNameBytes)
    return kErrInvalidParam;
  // rs_idle and rs_left both pass, so a room object can be joined again after a refusal or a
  // leave.
  if (status == rs_joining || status == rs_joined) return kErrInvalidStatus;
  ServerRoom& s = server();
  if (s.find(me.userId)) return kErrInvalidParam;   // the id is taken by another participant
  self = me;
  self.status = us_joined;
  if (self.platform.empty()) self.platform = "linux";
  status = rs_joining;
  notifyRoom([](IRoom::IListener* l) { l->onRoomStatusNotify(rs_joining); });
  Result outcome = kOk;
  // A forced result decides alone, without a look at the password or the lock. Otherwise the
  // password comes first: a wrong one for a locked room gives kErrWrongPassword, not
  // kErrRoomLocked.
  if (auto f = c.takeForced("onJoinResult"))
    outcome = *f;
  else if (!s.password.empty() && !sameSecret(s.password, password))
    outcome = kErrWrongPassword;
  else if (s.locked)
    outcome = kErrRoomLocked;
  if (outcome != kOk) {
    // The status goes back before the notices are queued, so a listener that hears of the refusal
    // can call join again straight away.
    status = rs_idle;
    c.log(Core::kLogWarning, "join " + id + " refused: " + std::to_string(outcome));
    notifyRoom([outcome](IRoom::IListener* l) {
      l->onJoinResult(outcome);
      l->onRoomStatusNotify(rs_idle);
    });
    return kOk;
  }
  finishJoin();
  return kOk;
}

// The order of the notices is the rule here: the join result and the status are queued first, then
// the participants, the room data and the boards. A listener thus knows that it is in the room
// before it is told what the room holds.
void RoomImpl::finishJoin() {
  Core& c = Core::get();
  ServerRoom& s = server();
  SimUser me;
  me.user = self;
  me.local = true;
  me.mic = ms_closed;
  s.users.push_back(me);
  status = rs_joined;
  joinedAt = c.simNow;
  // The figures of an earlier stay are dropped, so the statistics start from nothing on each join.
  stats = RoomStats();
  mediaStats.clear();
  c.log(Core::kLogInfo, "joined " + id + " as " + self.userId);
  notifyRoom([](IRoom::IListener* l) {
    l->onJoinResult(kOk);
    l->onRoomStatusNotify(rs_joined);
    l->onConnectionStatus(cns_connected);
  });
  // The room as it stands: who is there, what they publish, the room data and the boards.
  for (const SimUser& u : s.users) {
    if (u.local) continue;
    onUserJoined(u);
  }
  // Keys are replayed in the order of their first write, each once and with its latest value.
  // After writes to a, b and a again, the newcomer hears a with its second value, then b.
  for (const String& key : s.appDataOrder) {
    const auto& entry = s.appData[key];
    const String value = entry.first, writer = entry.second;
    deliverAppData(key, value, writer, s.appDataHost[key]);
  }
  for (const Whiteboard& b : s.boards) notifyBoard([b](IMWhiteboard::IListener* l) { l->onCreateBoardNotify(b); });
  // The flag lives in the server's room, so leaving and joining again does not add the demo users
  // twice. close resets it.
  if (!s.demoAdded && c.demoParticipants() > 0) addDemoParticipants();
}

void RoomImpl::addDemoParticipants() {
  Core& c = Core::get();
  ServerRoom& s = server();
  s.demoAdded = true;
  const int n = c.demoParticipants();
  const RoomId rid = id;
  for (int i = 0; i < n; ++i) {
    const std::string uid = "demo-" + std::to_string(i + 1);
    const std::string name = kDemoNames[i % 12];
    // The step captures the room id and not this object, which may be released before the step is
    // due. Arrivals are spaced: i = 0 is due after 300, i = 1 after 600. Each third one is a
    // "mac", and the audio levels cycle through 30, 45, 60 and 75.
    c.scheduleIn(300 * (i + 1), [rid, uid, name, i] {
      test::ParticipantOptions o;
      o.platform = i % 3 == 2 ? "mac" : "win";
      test::addParticipant(rid, uid, name, o);
      test::participantDo(rid, uid, test::Action::SetAudioLevel, std::to_string(30 + 15 * (i % 4)));
    });
  }
  // The chat line must follow the arrival of its sender. With n = 3 the last participant is due at
  // 900 and the message at 1200 + 2000 = 3200.
  c.scheduleIn(300 * (n + 1) + 2000, [rid] {
    test::participantDo(rid, "demo-1", test::Action::Chat, "Hello from the demo room!");
  });
}

void RoomImpl::onUserJoined(const SimUser& u) {
  // The notices run later, when the SimUser may have changed or gone, so they carry copies. The
  // user is announced before the devices, so a listener can match the owner of a camera or share
  // to someone it knows. A closed microphone gets no notice.
  const User user = u.user;
  notifyUsers([user](IMUserManager::IListener* l) {
    l->onUserJoinNotify(user);
    l->onUserStatusNotify(us_joined, user.userId);
  });
  if (u.mic != ms_closed) {
    const MicrophoneStatus st = u.mic;
    notifyAudio([st, user](IMAudio::IListener* l) { l->onMicrophoneStatusNotify(st, user.userId); });
  }
  if (u.cameraPublished) {
    const Camera cam = u.camera;
    notifyVideo([cam](IMVideo::IListener* l) { l->onPublishCameraNotify(cam); });
  }
  if (u.screenPublished) {
    const ScreenWindow sw = u.screen;
    notifyScreen([sw](IMScreen::IListener* l) { l->onPublishScreenNotify(sw); });
  }
}

void RoomImpl::onUserLeft(const SimUser& u, int reason) {
  // This mirrors onUserJoined: camera and share are withdrawn first, the user last. Subscriptions
  // are erased at once, not in the notice, so the engine's own state is right even with no
  // listener set.
  if (u.cameraPublished) {
    video.subscriptions.erase(u.camera.id);
    const Camera cam = u.camera;
    notifyVideo([cam](IMVideo::IListener* l) { l->onUnpublishCameraNotify(cam); });
  }
  if (u.screenPublished) {
    screen.subscriptions.erase(u.screen.id);
    const ScreenWindow sw = u.screen;
    notifyScreen([sw](IMScreen::IListener* l) { l->onUnpublishScreenNotify(sw); });
  }
  // A control that involves the leaver cannot go on. Without this reset the state would stay busy
  // with a peer who is no longer there.
  if (remote.ctrllor.peer == u.user.userId) {
    remote.ctrllor.peer.clear();
    remote.ctrllor.ctrlState = 0;
    remote.ctrllor.applyState = 0;
  }
  if (remote.end.peer == u.user.userId) {
    remote.end.peer.clear();
    remote.end.ctrlState = 0;
  }
  remote.end.pendingApplies.erase(u.user.userId);
  User user = u.user;
  // The status is changed in the copy for the listener; the server's record is left as it is. Both
  // overloads of onUserLeaveNotify are called, the one with the reason first.
  user.status = us_left;
  notifyUsers([user, reason](IMUserManager::IListener* l) {
    l->onUserLeaveNotify(reason, user);
    l->onUserLeaveNotify(user);
  });
}

void RoomImpl::dropLocalMedia() {
  // Capturers are stopped before the map is cleared, because it holds the pointers to them. A
  // publication without a capturer has nothing to stop.
  for (auto& p : video.published) {
    if (FakeVideoCapturer* cap = p.second.capturer) stopCapturer(cap);
  }
  video.published.clear();
  video.previews.clear();
  video.subscriptions.clear();
  screen.subscriptions.clear();
  // The local annotation's windows end with the stay, as the share they lie over does.
  if (screen.annotatingLocally) hideAnnotationTools();
  screen.annotatingLocally = false;
  screen.annotating.clear();
  audio.monitoring = false;
  remote.ctrllor.applyState = 0;
  remote.ctrllor.ctrlState = 0;
  remote.ctrllor.peer.clear();
  remote.end.pendingApplies.clear();
  remote.end.ctrlState = 0;
  remote.end.peer.clear();
  // These records are kept per device and would otherwise carry over into the next stay.
  stalled.clear();
  keepAliveReported.clear();
  lastFrameAt.clear();
}

void RoomImpl::deliverAppData(const String& key, const String& value, const UserId& writer,
                              const UserId& hostThen) {
  RoomImpl* r = this;
  // This does not use the notify methods, because the key, writer and host must be in place around
  // the listener call. Say A and then B write the same key: during the first notice
  // getAppDataWriter answers A, although the stored writer is already B. getAppData makes no such
  // exception and returns the newest value.
  post([r, key, value, writer, hostThen] {
    IRoom::IListener* l;
    {
      std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
      l = r->listener;
    }
    if (!l) return;
    r->readingNotice = true;
    r->readingKey = key;
    r->readingWriter = writer;
    r->readingHost = hostThen;
    l->onAppDataNotify(key, value);
    r->readingNotice = false;
  });
}

// The local user leaves the server's room; the others hear of it.
void RoomImpl::leaveServer(int reason) {
  Core& c = Core::get();
  ServerRoom& s = server();
  // The host question is settled before anything is removed. The owner id is left alone, so an
  // owner who comes back can claim the host role again through writeRoomData.
  const bool wasHost = s.hostId == self.userId;
  s.users.erase(std::remove_if(s.users.begin(), s.users.end(), [&](const SimUser& u) { return u.local; }),
                s.users.end());
  if (wasHost) s.hostId.clear();   // a later participant may claim the host role
  // Boards and the screen share of the local user end with the stay.
  s.boards.erase(std::remove_if(s.boards.begin(), s.boards.end(),
                                [&](const Whiteboard& b) { return b.ownerId == self.userId; }),
                 s.boards.end());
  dropLocalMedia();
  // No notice is posted from here; callers see the change through the return value and
  // getRoomStatus.
  status = rs_left;
  c.log(Core::kLogInfo, "left " + id + " reason " + std::to_string(reason));
}

Result RoomImpl::leave(int reason) {
  LOCK_AND_LOG("IRoom::leave", Args()("reason", reason).str());
  if (!joined()) return kErrNotJoined;
  leaveServer(reason);
  return kOk;
}

Result RoomImpl::close() {
  LOCK_AND_LOG("IRoom::close", "");
  if (!joined()) return kErrNotJoined;
  ServerRoom& s = server();
  if (s.hostId != self.userId) return kErrNotPermitted;
  for (SimUser& u : s.users)
    if (!u.local) u.inbox.push_back("kicked:" + std::to_string(lr_room_closed));
  s.users.erase(std::remove_if(s.users.begin(), s.users.end(), [](const SimUser& u) { return !u.local; }),
                s.users.end());
  // leaveServer compares the boards' owners and the host id with the local user, so it runs before
  // the rest of the room is emptied. Afterwards someone who joins the same id finds no data,
  // boards or lock.
  leaveServer(lr_room_closed);
  s.appData.clear();
  s.appDataOrder.clear();
  s.appDataHost.clear();
  s.boards.clear();
  s.annotations.clear();
  s.locked = false;
  s.demoAdded = false;
  return kOk;
}

Result RoomImpl::kickoutUser(int reason, const UserId& userId) {
  LOCK_AND_LOG("IRoom::kickoutUser", Args()("reason", reason).s("userId", userId).str());
  if (!joined()) return kErrNotJoined;
  if (userId == self.userId) return kErrInvalidParam;
  ServerRoom& s = server();
  if (s.hostId != self.userId) return kErrNotPermitted;
  SimUser* u = s.find(userId);
  if (!u) return kErrUserNotFound;
  u->inbox.push_back("kicked:" + std::to_string(reason));
  // The removal can invalidate u, so the inbox entry is written before it. A reason of 0 is passed
  // on as lr_kicked_out, other values unchanged.
  return test::removeParticipant(id, userId, reason == 0 ? int(lr_kicked_out) : reason);
}

Result RoomImpl::sendPublicData(const char* data, uint32 len) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  // The length is checked before the buffer is read.
  const bool valid = data && len > 0 && len <= kMaxDataBytes;
  // The length is given explicitly, so zero bytes inside the data survive. An invalid call is
  // logged with an empty payload and refused further down, after the forced result and the joined
  // check.
  const std::string payload = valid ? std::string(data, len) : std::string();
  c.logCall("IRoom::sendPublicData", Args()("len", len).s("data", payload.substr(0, 256)).str());
  if (auto f = c.takeForced("IRoom::sendPublicData")) return *f;
  if (!joined()) return kErrNotJoined;
  if (!valid) return kErrInvalidParam;
  // The payload comes last in the entry, so colons inside it need no escaping. With nobody else in
  // the room the call still returns kOk.
  for (SimUser& u : server().users)
    if (!u.local) u.inbox.push_back("public_data:" + self.userId + ":" + payload);
  return kOk;
}

Result RoomImpl::sendPrivateData(const char* data, uint32 len, const UserId& to) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  const bool valid = data && len > 0 && len <= kMaxDataBytes;
  const std::string payload = valid ? std::string(data, len) : std::string();
  c.logCall("IRoom::sendPrivateData", Args()("len", len).s("data", payload.substr(0, 256)).s("to", to).str());
  if (auto f = c.takeForced("IRoom::sendPrivateData")) return *f;
  if (!joined()) return kErrNotJoined;
  // Sending to oneself counts as a bad argument, while an unknown recipient gives
  // kErrUserNotFound.
  if (!valid || to == self.userId) return kErrInvalidParam;
  SimUser* u = server().find(to);
  if (!u) return kErrUserNotFound;
  u->inbox.push_back("private_data:" + self.userId + ":" + payload);
  return kOk;
}

// The caller holds Core::mu. Each check comes before the first change, so a refused write leaves
// the stored data, the host and the lock as they were.
Result writeRoomData(const RoomId& roomId, const UserId& writer, const String& key, const String& value) {
  Core& c = Core::get();
  ServerRoom& s = c.server(roomId);
  if (key.empty() || key.size() > kMaxKeyBytes || value.size() > kMaxValueBytes) return kErrInvalidParam;
  // A later joiner judges the writer against the host of that moment, not of his own.
  const UserId hostThen = s.hostId;
  if (isHostOnlyKey(key)) {
    // The host role is claimed by naming oneself while the room has none, and by the room's
    // owner at any time; every other host-only write, the hand-over included, must come from
    // the current host.
    const bool announcesSelf = key == "meeting_host" && value == writer;
    // Example: A writes meeting_host = A in a fresh room and becomes host and owner. A then writes
    // B, who is present, and B is host. C writing C is refused, but A writing A succeeds again as
    // owner. While the room has no host, the other host-only keys are refused to everyone.
    const bool claim = announcesSelf && (s.hostId.empty() || writer == s.ownerId);
    if (!claim && s.hostId != writer) {
      c.log(Core::kLogWarning, "room data " + key + " refused from " + writer);
      return kErrNotPermitted;
    }
    if (key == "meeting_host") {
      // The new host must be in the room, otherwise the role would go to someone who cannot use
      // it. An empty value is refused too, so the role cannot be given up by writing nothing.
      if (value.empty() || !s.find(value)) return kErrUserNotFound;
      s.hostId = value;
      if (announcesSelf && s.ownerId.empty()) s.ownerId = writer;
    }
    // Three spellings lock the room; other values, "1" and the empty string included, unlock it.
    if (key == "meeting_lock") s.locked = value == "true" || value == "TRUE" || value == "True";
  }
  // The order list gets a key on its first write only, which keeps the replay in finishJoin free
  // of duplicates.
  if (!s.appData.count(key)) s.appDataOrder.push_back(key);
  s.appData[key] = std::make_pair(value, writer);
  s.appDataHost[key] = hostThen;
  // Every member hears every write, the writer included.
  RoomImpl* room = c.roomOf(roomId);
  if (room && room->joined()) room->deliverAppData(key, value, writer, hostThen);
  // This runs last, when the new value is stored and its notice is already queued.
  obeyRoomData(s, key, value);
  return kOk;
}

Result RoomImpl::updateAppData(const String& key, const String& value) {
  LOCK_AND_LOG("IRoom::updateAppData", Args().s("key", key).s("value", value).str());
  if (!joined()) return kErrNotJoined;
  return writeRoomData(id, self.userId, key, value);
}

bool RoomImpl::isStopErrorIgnorable() {
  LOCK_AND_LOG_VOID("IRoom::isStopErrorIgnorable", "");
  return stopErrorIgnorable;
}

void RoomImpl::setStopErrorIgnorable(bool ignorable) {
  LOCK_AND_LOG_VOID("IRoom::setStopErrorIgnorable", Args()("ignorable", ignorable).str());
  stopErrorIgnorable = ignorable;
}

// The reference points at the live member, which later updates and the next join overwrite. Copy
// it to keep a snapshot.
const RoomStats& RoomImpl::getRoomStats() {
  LOCK_AND_LOG_VOID("IRoom::getRoomStats", "");
  return stats;
}

const MediaStats& RoomImpl::getMediaStats(const DeviceId& deviceId) {
  LOCK_AND_LOG_VOID("IRoom::getMediaStats", Args().s("deviceId", deviceId).str());
  // The static object gives an unknown device a result that outlives the call. A reference to a
  // known device's entry holds until the map is cleared, as the next join does.
  static const MediaStats empty;
  auto it = mediaStats.find(deviceId);
  return it == mediaStats.end() ? empty : it->second;
}

// Callers must pass a real std::string: a bare literal such as "opus" converts to const void* more
// readily and picks the other overload, which refuses this key. Matching is exact, so "Opus" is
// refused. An empty value is accepted and reads back just like an unset option.
Result RoomImpl::setOption(int key, const std::string& value) {
  LOCK_AND_LOG_VOID("IRoom::setOption", Args()("key", key).s("value", value).str());
  if (key != ro_audio_codec) return kErrInvalidParam;
  static const char* known[] = {"opus", "OPUS", "isac", "ISAC", "pcma", "PCMA", "pcmu", "PCMU", "aac", "AAC",
                                "G722", "g722", "L16"};
  bool ok = value.empty();
  for (const char* k : known) ok = ok || value == k;
  if (!ok) return kErrInvalidParam;
  options[key] = value;
  return kOk;
}

Result RoomImpl::setOption(int key, const void* value) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  std::string shown = "null";
  // The key decides what value points to: a bool for these two, an int for the next two. For other
  // keys the pointer is not read. Copying the bytes avoids any demand on the pointer's alignment.
  if (value && (key == ro_media_use_tls || key == ro_screen_flag)) {
    bool b;
    std::memcpy(&b, value, sizeof b);
    shown = b ? "true" : "false";
  } else if (value && (key == ro_room_rejoin_timeout || key == ro_screen_frame_rate)) {
    int i;
    std::memcpy(&i, value, sizeof i);
    shown = std::to_string(i);
  }
  c.logCall("IRoom::setOption", Args()("key", key)("value", shown).str());
  if (!value) return kErrInvalidParam;
  switch (key) {
    case ro_media_use_tls:
    case ro_screen_flag:
      options[key] = shown;
      return kOk;
    case ro_room_rejoin_timeout: {
      int i;
      std::memcpy(&i, value, sizeof i);
      // Both ends are allowed, here 0 to 3600 and for the frame rate 1 to 60. A refused value
      // leaves the earlier setting in place.
      if (i < 0 || i > 3600) return kErrInvalidParam;
      options[key] = shown;
      return kOk;
    }
    case ro_screen_frame_rate: {
      int i;
      std::memcpy(&i, value, sizeof i);
      if (i < 1 || i > 60) return kErrInvalidParam;
      options[key] = shown;
      return kOk;
    }
    default: return kErrInvalidParam;
  }
}

// Values come back as the stored text, such as "true" or "25", whichever overload set them.
std::string RoomImpl::getOption(int key) {
  LOCK_AND_LOG_VOID("IRoom::getOption", Args()("key", key).str());
  auto it = options.find(key);
  return it == options.end() ? std::string() : it->second;
}

String RoomImpl::getAppData(const String& key) {
  LOCK_AND_LOG_VOID("IRoom::getAppData", Args().s("key", key).str());
  auto& d = server().appData;
  auto it = d.find(key);
  return it == d.end() ? String() : it->second.first;
}

UserId RoomImpl::getAppDataWriter(const String& key) {
  LOCK_AND_LOG_VOID("IRoom::getAppDataWriter", Args().s("key", key).str());
  // While a notice of the key is handled, that notice's writer; otherwise the last writer.
  if (readingNotice && key == readingKey) return readingWriter;
  auto& d = server().appData;
  auto it = d.find(key);
  return it == d.end() ? UserId() : it->second.second;
}

// The host is the one from before the write took effect. For a hand-over from A to B the answer is
// A, and for the first claim in a room it is empty.
UserId RoomImpl::getAppDataHost(const String& key) {
  LOCK_AND_LOG_VOID("IRoom::getAppDataHost", Args().s("key", key).str());
  if (readingNotice && key == readingKey) return readingHost;
  auto& d = server().appDataHost;
  auto it = d.find(key);
  return it == d.end() ? UserId() : it->second;
}

UserId RoomImpl::getHostId() {
  LOCK_AND_LOG_VOID("IRoom::getHostId", "");
  return server().hostId;
}

RoomStatus RoomImpl::getRoomStatus() {
  LOCK_AND_LOG_VOID("IRoom::getRoomStatus", "");
  return status;
}

}  // namespace sim

// There is one object per room id, and asking again returns the same pointer without counting the
// holders, so one release ends it for all of them. After a release the id gets a new object, even
// if the old one still waits for its deletion. Null means an engine that is not initialized, or an
// id that is empty or longer than 128 bytes.
IRoom* IRoom::obtain(const RoomId& roomId) {
  LOCK_AND_LOG_VOID("IRoom::obtain", Args().s("roomId", roomId).str());
  if (!c.initialized || roomId.empty() || roomId.size() > sim::kMaxIdBytes) return nullptr;
  if (RoomImpl* r = c.roomOf(roomId)) return r;
  auto* r = new RoomImpl(roomId);
  c.rooms[roomId] = r;
  c.server(roomId);
  return r;
}

}  // namespace ovk
}  // namespace vexo
