// Test control of the simulated engine.

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "room_impl.h"
#include "room_rules.h"

namespace vexo {
namespace ovk {
namespace sim {
// Lets a test play the world around the simulated engine: the clock, the server's rooms, the
// devices and the other participants. State sits in the one Core and is changed under its
// recursive mutex, which lets participantDo call addParticipant or removeParticipant with the lock
// already held. A participant's action first changes the ServerRoom record and then, if the local
// user has joined that room, notifies the listeners through its RoomImpl. Scripts become timed
// calls of participantDo. Callbacks that are still queued can be run with deliverPending. A user
// must be in the room before setHost accepts them, and must be host before closing the room or
// kicking the local user.
uint64 renderedFramesOf(IVideoRenderView* view, int streamId);
bool lastPictureOf(IVideoRenderView* view, int streamId, std::vector<uint32>& argb, int& width, int& height);
}  // namespace sim

namespace test {

using sim::Core;
using sim::RoomImpl;
using sim::ServerRoom;
using sim::SimUser;

namespace {

// The client's room of that id, when the local user is in it.
RoomImpl* joinedRoom(const RoomId& id) {
  // Null covers both a room the client does not have and one it has not joined, so callers treat
  // null as "nobody to notify". The callers here hold the engine lock, and must, since the pointer
  // is used after the return.
  RoomImpl* r = Core::get().roomOf(id);
  return r && r->joined() ? r : nullptr;
}

// The names a script step may use, matched by actionFromName. A new Action needs a row here to be
// scriptable and a case in participantDo to have an effect.
const std::pair<const char*, Action> kActionNames[] = {
    {"join", Action::Join},
    {"leave", Action::Leave},
    {"publish_camera", Action::PublishCamera},
    {"unpublish_camera", Action::UnpublishCamera},
    {"open_microphone", Action::OpenMicrophone},
    {"mute_microphone", Action::MuteMicrophone},
    {"unmute_microphone", Action::UnmuteMicrophone},
    {"close_microphone", Action::CloseMicrophone},
    {"set_audio_level", Action::SetAudioLevel},
    {"chat", Action::Chat},
    {"private_chat", Action::PrivateChat},
    {"raise_hand", Action::RaiseHand},
    {"lower_hand", Action::LowerHand},
    {"set_user_data", Action::SetUserData},
    {"rename", Action::Rename},
    {"share_screen", Action::ShareScreen},
    {"stop_screen", Action::StopScreen},
    {"create_board", Action::CreateBoard},
    {"remove_board", Action::RemoveBoard},
    {"annotate", Action::Annotate},
    {"apply_control", Action::ApplyControl},
    {"cancel_apply", Action::CancelApply},
    {"stop_control", Action::StopControl},
    {"invite_control", Action::InviteControl},
    {"write_app_data", Action::WriteAppData},
    {"send_public_data", Action::SendPublicData},
    {"send_private_data", Action::SendPrivateData},
    {"close_room", Action::CloseRoom},
    {"kick_local_user", Action::KickLocalUser},
};

// Accepts a decimal number only if it fills the whole string: "12" gives 12, while "12x" stops at
// the x and gives the fallback.
int toInt(const std::string& s, int fallback) {
  // Without this test an empty string would give 0 instead of the fallback: strtol leaves end on
  // the terminating zero, which looks like a complete parse.
  if (s.empty()) return fallback;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  return end && *end == '\0' ? int(v) : fallback;
}

// Sets the status without judging the transition; participantDo checks beforehand that muting
// starts from opened and unmuting from muted. With a null r the record changes and nobody is told.
void setMic(RoomImpl* r, SimUser& u, MicrophoneStatus st) {
  u.mic = st;
  const UserId uid = u.user.userId;
  if (r) r->notifyAudio([st, uid](IMAudio::IListener* l) { l->onMicrophoneStatusNotify(st, uid); });
}

// Replaces the user's data as a whole and keeps nothing of the old text. The listeners get a
// snapshot of the user taken after the change.
void setUserData(RoomImpl* r, SimUser& u, const std::string& data) {
  u.user.userData = data;
  const User user = u.user;
  if (r)
    r->notifyUsers([user](IMUserManager::IListener* l) {
      // Both notices go out in one callback, the data first, so a listener sees them back to back
      // and with the same content.
      l->onUserDataNotify(user.userData, user.userId);
      l->onUserUpdateNotify(user);
    });
}

}  // namespace

// ---- clock -------------------------------------------------------------------------------------

void setManualClock(bool manual) {
  // Switching to manual stops the real-time drive. Switching back starts it only on an initialized
  // engine; before that only the flag is remembered.
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  c.manual = manual;
  if (manual)
    c.stopRealTime();
  else if (c.initialized)
    c.startRealTime();
}

bool isManualClock() {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  return Core::get().manual;
}

void advance(int64 ms) { Core::get().advance(ms); }

int64 now() {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  return Core::get().simNow;
}

// Runs the queued callbacks on the calling thread until none is pending, and returns how many were
// delivered meanwhile. Callbacks that queue further callbacks are followed too, up to 1000 rounds,
// so a chain that keeps feeding itself cannot hang the test.
int deliverPending() {
  Core& c = Core::get();
  const int before = c.delivered.load();
  for (int round = 0; round < 1000 && c.pending.load() > 0; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    // Deferred deletions have to be asked for by type: processEvents does not carry out
    // deleteLater by itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The full event loop turns only if the posted calls alone did not empty the queue, which
    // keeps unrelated events out of the simple case.
    if (c.pending.load() > 0) QCoreApplication::processEvents();
  }
  return c.delivered.load() - before;
}

// Reads the counter without taking the engine lock, as deliverPending does between its rounds.
int pendingCallbacks() { return Core::get().pending.load(); }

void schedule(int64 delayMs, std::function<void()> action) { Core::get().scheduleIn(delayMs, std::move(action)); }

// ---- engine ------------------------------------------------------------------------------------

void reset() { Core::get().resetAll(); }

// Keeps one entry per call name, so a second forceResult for the same call replaces the code and
// the count of the first.
void forceResult(const std::string& call, int code, int times) {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  // Zero times leaves an earlier entry for the call in force; clearForcedResults is the way to
  // remove it.
  if (times == 0) return;
  Core::get().forced[call] = std::make_pair(code, times);
}

void clearForcedResults() {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  Core::get().forced.clear();
}

// Returns a copy made under the lock, so the caller can walk it while the engine goes on logging.
std::vector<CallRecord> callLog() {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  return Core::get().calls;
}

// The matching records keep the order of the log; the name must match exactly.
std::vector<CallRecord> callsNamed(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  std::vector<CallRecord> out;
  for (const CallRecord& r : Core::get().calls)
    if (r.name == name) out.push_back(r);
  return out;
}

void clearCallLog() {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  Core::get().calls.clear();
}

// Replaces the whole list. Unlike plugging in a camera, this tells no room's listeners.
void setScreens(const std::vector<ScreenArea>& screens) {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  Core::get().screens = screens;
}

void setDemoParticipants(int count) {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  // A negative count is stored as -1 and a large one is cut to 12: -5 becomes -1, 0 stays 0, 20
  // becomes 12.
  Core::get().demoCount = count < 0 ? -1 : std::min(count, 12);
}

int demoParticipants() {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  return Core::get().demoParticipants();
}

// ---- rooms -------------------------------------------------------------------------------------

int setRoomPassword(const RoomId& roomId, const std::string& password) {
  // Works on the server's room, whether or not the client has joined it. Participants already
  // inside are left alone, and no listener is told.
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  if (roomId.empty()) return kErrInvalidParam;
  Core::get().server(roomId).password = password;
  return kOk;
}

int setRoomLocked(const RoomId& roomId, bool locked) {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  if (roomId.empty()) return kErrInvalidParam;
  Core::get().server(roomId).locked = locked;
  return kOk;
}

// An empty userId leaves the room without a host; otherwise the user must already be in the room.
// CloseRoom and KickLocalUser in participantDo depend on this value. The change is made silently,
// with no callback.
int setHost(const RoomId& roomId, const UserId& userId) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  ServerRoom& s = c.server(roomId);
  if (!userId.empty() && !s.find(userId)) return kErrUserNotFound;
  s.hostId = userId;
  return kOk;
}

// Schedules one notice per status, the first without delay: three statuses at an interval of 500
// come after 0, 500 and 1000 ms. A negative interval counts as 0. The client must have the room,
// but need not have joined it.
int injectConnectionStatus(const RoomId& roomId, const std::vector<int>& statuses, int64 intervalMs) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  RoomImpl* r = c.roomOf(roomId);
  if (!r) return kErrInvalidParam;
  int64 at = 0;
  for (int st : statuses) {
    c.scheduleIn(at, [roomId, r, st] {
      Core& core = Core::get();
      // The step runs later, when the room may have been released or replaced. The captured
      // pointer is therefore compared with the current one before it is used, and the notice is
      // dropped if they differ.
      if (core.roomOf(roomId) != r) return;
      const auto status = ConnectionStatus(st);
      r->notifyRoom([status](IRoom::IListener* l) { l->onConnectionStatus(status); });
    });
    at += std::max<int64>(0, intervalMs);
  }
  return kOk;
}

// The same spacing as for a room's statuses, but for the engine's own listener, and it requires an
// initialized engine.
int injectEngineConnectionStatus(const std::vector<int>& statuses, int64 intervalMs) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  if (!c.initialized) return kErrNotInitialized;
  int64 at = 0;
  for (int st : statuses) {
    c.scheduleIn(at, [st] {
      Core& core = Core::get();
      IOVKEngine::IListener* l = core.engineListener;
      if (!l) return;
      // The listener is looked up again at delivery, since it may have been changed or removed
      // after the post. The inner block releases its lock before the call, so that lock is not
      // held while the listener's code runs.
      core.post(nullptr, [st] {
        IOVKEngine::IListener* now;
        {
          std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
          now = Core::get().engineListener;
        }
        if (now) now->onConnectionStatusNotify(ConnectionStatus(st));
      });
    });
    at += std::max<int64>(0, intervalMs);
  }
  return kOk;
}

// Posted at once rather than scheduled, so it does not wait for the simulated clock. As with the
// engine's connection status, the listener is read at delivery and called after the block's lock
// is released.
int injectTokenExpired(int reason) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  if (!c.initialized) return kErrNotInitialized;
  c.post(nullptr, [reason] {
    IOVKEngine::IListener* l;
    {
      std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
      l = Core::get().engineListener;
    }
    if (l) l->onTokenExpiredNotify(reason);
  });
  return kOk;
}

// Only delivers the notice: no invitation is looked up or recorded, so a status can be reported
// for an invitation that was never made.
int injectOutgoingInviteStatus(const RoomId& roomId, OutgoingInviteType type, const RoomId& realRoomId,
                               const std::string& addr, OutgoingStatus status, const std::string& msg) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  RoomImpl* r = joinedRoom(roomId);
  if (!r) return kErrNotJoined;
  r->notifyRoom([type, realRoomId, addr, status, msg](IRoom::IListener* l) {
    l->onOutgoingInviteStatusNotify(type, realRoomId, addr, status, msg);
  });
  return kOk;
}

// Reports a timeout directly, without stalling a stream or waiting for the configured limit;
// setStreamStalled is the way to affect the stream's own state.
int injectKeepAliveTimeout(const RoomId& roomId, const UserId& userId, int mediaType, const DeviceId& deviceId,
                           int ssrc) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  RoomImpl* r = joinedRoom(roomId);
  if (!r) return kErrNotJoined;
  const SimUser* u = r->server().find(userId);
  // An unknown user is no error: the notice goes out with an empty name.
  const std::string name = u ? u->user.userName : std::string();
  r->notifyRoom([userId, name, mediaType, deviceId, ssrc](IRoom::IListener* l) {
    l->onStreamKeepAliveTimeoutNotify(userId, name, mediaType, deviceId, ssrc);
  });
  return kOk;
}

// Marks a stream by its device id and does not check that such a stream exists, so it can be
// marked before it is published.
int setStreamStalled(const RoomId& roomId, const DeviceId& deviceId, bool stalled) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  RoomImpl* r = c.roomOf(roomId);
  if (!r) return kErrInvalidParam;
  if (stalled) {
    r->stalled.insert(deviceId);
  } else {
    // Ending a stall resets its traces: the reported mark is removed, and the last frame is dated
    // now, so that the silent span is not left standing in lastFrameAt.
    r->stalled.erase(deviceId);
    r->keepAliveReported.erase(deviceId);
    r->lastFrameAt[deviceId] = c.simNow;
  }
  return kOk;
}

int setNetworkLoss(const RoomId& roomId, int downLoss, int upLoss) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  RoomImpl* r = c.roomOf(roomId);
  if (!r) return kErrInvalidParam;
  // Negative values are all stored as -1, so -5 and -1 mean the same, while 0 stays a value of its
  // own. No upper bound is applied.
  r->forcedRecvLoss = std::max(-1, downLoss);
  r->forcedSendLoss = std::max(-1, upLoss);
  return kOk;
}

void setKeepAliveTimeout(int64 ms) {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  // At least 1 ms, so a zero or negative timeout cannot be stored.
  Core::get().keepAliveMs = std::max<int64>(1, ms);
}

// ---- local devices -----------------------------------------------------------------------------

namespace {

// Adds a device to a list of the simulated computer; every room's device listener hears of it.
template <class Device, class Notify>
int plugInto(std::vector<Device>& list, DeviceId& current, const Device& device, Notify notify) {
  // Works for cameras, microphones and speakers alike; list and current must be Core's own
  // members, as they are changed under its lock. The rooms are notified after the list is updated,
  // with the lock still held.
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  // The fake microphone's id is reserved in each of the three lists, so a camera or speaker cannot
  // take it either.
  if (device.id.empty() || device.id == Core::fakeMicrophoneId()) return kErrInvalidParam;
  for (const Device& d : list)
    if (d.id == device.id) return kErrAlreadyPublished;
  list.push_back(device);
  // The first device to arrive where none is chosen becomes the current one; later ones do not
  // displace it.
  if (current.empty()) current = device.id;
  for (auto& r : c.rooms) notify(r.second, device);
  return kOk;
}

template <class Device, class Notify>
int unplugFrom(std::vector<Device>& list, DeviceId& current, const DeviceId& id, Notify notify) {
  // The counterpart of plugInto: the device is gone from the list, and a successor chosen, before
  // any room hears of it.
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  auto it = std::find_if(list.begin(), list.end(), [&](const Device& d) { return d.id == id; });
  if (it == list.end()) return kErrDeviceNotFound;
  // The copy is needed because erasing invalidates the iterator, while the listeners still have to
  // be told which device left.
  const Device gone = *it;
  list.erase(it);
  // With a, b and c plugged in and b current, removing b makes a current; removing c leaves b. An
  // emptied list leaves an empty id, which the next plugInto fills.
  if (current == id) current = list.empty() ? DeviceId() : list.front().id;
  for (auto& r : c.rooms) notify(r.second, gone);
  return kOk;
}

}  // namespace

int plugCamera(const Camera& camera) {
  // Works on a copy so that a camera arrives closed, whatever status the caller put in it.
  Camera cam = camera;
  cam.status = cs_closed;
  Core& c = Core::get();
  return plugInto(c.cameras, c.defaultCamera, cam, [](RoomImpl* r, const Camera& d) {
    r->notifyCameraDevice([d](ICameraDevice::IListener* l) { l->onCameraPlugin(d); });
  });
}

int unplugCamera(const DeviceId& id) {
  Core& c = Core::get();
  return unplugFrom(c.cameras, c.defaultCamera, id, [](RoomImpl* r, const Camera& d) {
    // A camera that goes away stops its preview and its publication.
    r->video.previews.erase(d.id);
    // Only a published camera is unpublished, and that happens before the plug-out notice, so the
    // listener hears of the removal when the publication has already been ended.
    if (r->video.published.count(d.id)) r->video.unpublish("unplug", d.id);
    r->notifyCameraDevice([d](ICameraDevice::IListener* l) { l->onCameraPlugout(d); });
  });
}

// The id is not checked against the plugged cameras, so a camera can be marked busy before it
// arrives, and the mark outlives its unplugging.
int setCameraBusy(const DeviceId& id, bool busy) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  if (busy)
    c.busyCameras.insert(id);
  else
    c.busyCameras.erase(id);
  return kOk;
}

int plugMicrophone(const Microphone& microphone) {
  Core& c = Core::get();
  return plugInto(c.microphones, c.currentMicrophone, microphone, [](RoomImpl* r, const Microphone& d) {
    r->notifyAudioDevice([d](IAudioDevice::IListener* l) { l->onMicrophonePlugin(d); });
  });
}

int unplugMicrophone(const DeviceId& id) {
  Core& c = Core::get();
  return unplugFrom(c.microphones, c.currentMicrophone, id, [](RoomImpl* r, const Microphone& d) {
    r->notifyAudioDevice([d](IAudioDevice::IListener* l) { l->onMicrophonePlugout(d); });
  });
}

int plugSpeaker(const Speaker& speaker) {
  Core& c = Core::get();
  return plugInto(c.speakers, c.currentSpeaker, speaker, [](RoomImpl* r, const Speaker& d) {
    r->notifyAudioDevice([d](IAudioDevice::IListener* l) { l->onSpeakerPlugin(d); });
  });
}

int unplugSpeaker(const DeviceId& id) {
  Core& c = Core::get();
  return unplugFrom(c.speakers, c.currentSpeaker, id, [](RoomImpl* r, const Speaker& d) {
    r->notifyAudioDevice([d](IAudioDevice::IListener* l) { l->onSpeakerPlugout(d); });
  });
}

// ---- participants ------------------------------------------------------------------------------

int addParticipant(const RoomId& roomId, const UserId& userId, const std::string& name,
                   const ParticipantOptions& options) {
  // Creates a simulated user in the server's room, which the client need not have joined. An id
  // already present is refused, the local user's included. An empty name falls back to the user
  // id.
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  if (roomId.empty() || userId.empty() || userId.size() > 128) return kErrInvalidParam;
  ServerRoom& s = c.server(roomId);
  if (s.find(userId)) return kErrInvalidParam;
  SimUser u;
  u.user.userId = userId;
  u.user.userName = name.empty() ? userId : name;
  u.user.status = us_joined;
  u.user.platform = options.platform;
  // Derived from the id's hash, so the same id gets the same values each time: a node from 1 to 8,
  // and a phase from 0 to 6.27, just under a full turn in radians.
  u.user.nodeId = int(sim::hashOf(userId) % 8) + 1;
  u.phase = (sim::hashOf(userId) % 628) / 100.0;
  u.mic = options.microphone ? ms_opened : ms_closed;
  if (options.camera) {
    u.cameraPublished = true;
    u.camera.id = "camera:" + userId;
    u.camera.ownerId = userId;
    u.camera.name = u.user.userName + "'s camera";
    u.camera.status = cs_opened;
  }
  // The rules are applied before the user is stored and announced, so the record in the room and
  // the one given to onUserJoined already agree with them.
  sim::applyRoomRules(s, u);
  s.users.push_back(u);
  if (RoomImpl* r = joinedRoom(roomId)) r->onUserJoined(u);
  return kOk;
}

// Removes simulated users only; the local user is refused as not found.
int removeParticipant(const RoomId& roomId, const UserId& userId, int reason) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  auto it = c.servers.find(roomId);
  if (it == c.servers.end()) return kErrInvalidParam;
  ServerRoom& s = *it->second;
  SimUser* u = s.find(userId);
  if (!u || u->local) return kErrUserNotFound;
  // u points into s.users, so the copy must be taken before the erase; onUserLeft works from it.
  const SimUser gone = *u;
  s.users.erase(std::remove_if(s.users.begin(), s.users.end(), [&](const SimUser& x) { return x.user.userId == userId; }),
                s.users.end());
  // A host who leaves is not replaced: the room has no host until setHost names one.
  if (s.hostId == userId) s.hostId.clear();
  if (RoomImpl* r = joinedRoom(roomId)) r->onUserLeft(gone, reason);
  return kOk;
}

// An exact, case-sensitive match. On failure out is left untouched, so the caller must check the
// result before using it.
bool actionFromName(const std::string& name, Action& out) {
  for (const auto& a : kActionNames) {
    if (name == a.first) {
      out = a.second;
      return true;
    }
  }
  return false;
}

// Performs one action as a simulated participant; the meaning of arg and arg2 depends on the
// action. Checks come first, then the server's record changes, then the listeners are told. With
// the local user outside the room r is null: most actions then still change the record silently,
// while those that need the client's side return an error.
int participantDo(const RoomId& roomId, const UserId& userId, Action action, const std::string& arg,
                  const std::string& arg2) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  // Handled before the lookups below, because neither the user nor the room has to exist yet. Here
  // arg is the display name and arg2, if given, the platform.
  if (action == Action::Join) {
    ParticipantOptions options;
    if (!arg2.empty()) options.platform = arg2;
    return addParticipant(roomId, userId, arg, options);
  }
  auto sit = c.servers.find(roomId);
  if (sit == c.servers.end()) return kErrInvalidParam;
  ServerRoom& s = *sit->second;
  SimUser* u = s.find(userId);
  if (!u || u->local) return kErrUserNotFound;
  RoomImpl* r = joinedRoom(roomId);
  const UserId self = r ? r->selfId() : UserId();
  // A message is dated when it is sent, on the calendar (the simulated clock counts from the
  // library's start, not from the epoch).
  const auto now32 = uint32(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count());
  switch (action) {
    case Action::Join: return kOk;
    case Action::Leave: return removeParticipant(roomId, userId, toInt(arg, 0));
    case Action::PublishCamera: {
      if (u->cameraPublished) return kErrAlreadyPublished;
      // A camera its owner starts again is his: a later stop is his own, not the rule's.
      u->cameraStoppedByRule = false;
      u->cameraPublished = true;
      u->camera.id = "camera:" + userId;
      u->camera.ownerId = userId;
      u->camera.name = u->user.userName + "'s camera";
      u->camera.status = cs_opened;
      // The listeners get a copy made now, so the notice does not depend on u, which points into
      // s.users and may be moved or erased later.
      const Camera cam = u->camera;
      if (r) r->notifyVideo([cam](IMVideo::IListener* l) { l->onPublishCameraNotify(cam); });
      return kOk;
    }
    case Action::UnpublishCamera: {
      if (!u->cameraPublished) return kErrNotPublished;
      u->cameraPublished = false;
      // Only the copy is marked closed. The stored camera keeps its id and opened status, so
      // cameraPublished is what tells whether it is live.
      Camera cam = u->camera;
      cam.status = cs_closed;
      if (r) {
        // The client's subscription and statistics are dropped before the notice, so a listener
        // reacting to it finds them gone.
        r->video.subscriptions.erase(cam.id);
        r->mediaStats.erase(cam.id);
        r->notifyVideo([cam](IMVideo::IListener* l) { l->onUnpublishCameraNotify(cam); });
      }
      return kOk;
    }
    case Action::OpenMicrophone:
      // Likewise a microphone its owner opens again.
      u->micClosedByRule = false;
      setMic(r, *u, ms_opened);
      return kOk;
    case Action::MuteMicrophone:
      if (u->mic != ms_opened) return kErrInvalidStatus;
      setMic(r, *u, ms_muted);
      return kOk;
    case Action::UnmuteMicrophone:
      if (u->mic != ms_muted) return kErrInvalidStatus;
      setMic(r, *u, ms_opened);
      return kOk;
    case Action::CloseMicrophone: setMic(r, *u, ms_closed); return kOk;
    case Action::SetAudioLevel: {
      // The fallback of -1 lies outside the range, so empty or non-numeric text is refused by the
      // same test as 101: "50" is accepted, "loud" is not.
      const int level = toInt(arg, -1);
      if (level < 0 || level > 100) return kErrInvalidParam;
      u->baseLevel = level;
      return kOk;
    }
    case Action::Chat:
    case Action::PrivateChat: {
      if (arg.empty() || arg.size() > 4096) return kErrInvalidParam;
      Message m;
      m.time = now32;
      m.fromId = userId;
      m.fromName = u->user.userName;
      m.text = arg;
      if (action == Action::Chat) {
        // Simulated users receive chat in their inbox, as in "chat:alice:hello", which a test
        // reads through participantState. The sender gets no copy, and the local user is served by
        // the listener instead.
        for (SimUser& other : s.users)
          if (!other.local && other.user.userId != userId) other.inbox.push_back("chat:" + userId + ":" + arg);
        if (r) r->notifyChat([m](IMChat::IListener* l) { l->onPublicMessage(m); });
        return kOk;
      }
      // Without a recipient the message goes to the local user. If that user is not in the room,
      // self is empty and the call fails, yet a message between two simulated users still works.
      const UserId to = arg2.empty() ? self : arg2;
      if (to.empty()) return kErrNotJoined;
      if (to == self) {
        if (r) r->notifyChat([m](IMChat::IListener* l) { l->onPrivateMessage(m); });
        return kOk;
      }
      SimUser* other = s.find(to);
      if (!other) return kErrUserNotFound;
      other->inbox.push_back("private_chat:" + userId + ":" + arg);
      return kOk;
    }
    // A raised hand is carried in the user data, so raising or lowering it overwrites whatever
    // SetUserData stored before.
    case Action::RaiseHand: setUserData(r, *u, "{\"handup\":true}"); return kOk;
    case Action::LowerHand: setUserData(r, *u, "{}"); return kOk;
    case Action::SetUserData:
      if (arg.size() > 4096) return kErrInvalidParam;
      setUserData(r, *u, arg);
      return kOk;
    case Action::Rename: {
      if (arg.empty() || arg.size() > 256) return kErrInvalidParam;
      u->user.userName = arg;
      const User user = u->user;
      if (r) r->notifyUsers([user](IMUserManager::IListener* l) { l->onUserUpdateNotify(user); });
      return kOk;
    }
    case Action::ShareScreen: {
      if (u->screenPublished) return kErrAlreadyPublished;
      // The local user's share counts as well, since that user is also in s.users.
      for (const SimUser& other : s.users)
        if (other.screenPublished) return kErrInvalidStatus;   // one share at a time in a room
      u->screenPublished = true;
      // Starts from a fresh window so that nothing of an earlier share survives in the new one.
      u->screen = ScreenWindow();
      u->screen.id = "screen:" + userId;
      u->screen.handle = "0";
      u->screen.name = arg.empty() ? "Desktop 1" : arg;
      u->screen.ownerId = userId;
      u->screen.ext.screenWidth = 1920;
      u->screen.ext.screenHeight = 1080;
      u->screen.type = 1;
      const ScreenWindow sw = u->screen;
      if (r) r->notifyScreen([sw](IMScreen::IListener* l) { l->onPublishScreenNotify(sw); });
      return kOk;
    }
    case Action::StopScreen: {
      if (!u->screenPublished) return kErrNotPublished;
      u->screenPublished = false;
      const ScreenWindow sw = u->screen;
      if (r) {
        r->screen.subscriptions.erase(sw.id);
        r->mediaStats.erase(sw.id);
        // If the client was controlling, or applying to control, this participant's screen, that
        // ends with the share. The state is cleared silently; the listener learns of it through
        // the unpublish notice alone.
        if (r->remote.ctrllor.peer == userId) {
          r->remote.ctrllor.ctrlState = 0;
          r->remote.ctrllor.applyState = 0;
          r->remote.ctrllor.peer.clear();
        }
        r->notifyScreen([sw](IMScreen::IListener* l) { l->onUnpublishScreenNotify(sw); });
      }
      return kOk;
    }
    case Action::CreateBoard: {
      Whiteboard b;
      b.id = "board-" + userId + "-" + std::to_string(s.boards.size() + 1);
      b.ownerId = userId;
      b.name = arg.empty() ? u->user.userName + "'s board" : arg;
      b.width = 800;
      b.height = 600;
      b.bgColor = Color{255, 255, 255, 255};
      s.boards.push_back(b);
      if (r)
        r->notifyBoard([b](IMWhiteboard::IListener* l) {
          // A board is created and shared in one action, and the creation is reported first so
          // that the share refers to a board the listener already knows.
          l->onCreateBoardNotify(b);
          l->onShareBoardNotify(b);
        });
      return kOk;
    }
    case Action::RemoveBoard: {
      auto it = std::find_if(s.boards.begin(), s.boards.end(), [&](const Whiteboard& b) {
        // Without arg the participant's first own board is taken. With arg the id alone decides,
        // so a participant can remove another's board.
        return arg.empty() ? b.ownerId == userId : b.id == arg;
      });
      if (it == s.boards.end()) return kErrDeviceNotFound;
      // The id is copied before the erase invalidates it; the board's annotations are then removed
      // under the same id.
      const BoardId bid = it->id;
      s.boards.erase(it);
      s.annotations.erase(bid);
      if (r) r->notifyBoard([bid](IMWhiteboard::IListener* l) { l->onRemoveBoardNotify(bid); });
      return kOk;
    }
    case Action::Annotate: {
      auto it = std::find_if(s.boards.begin(), s.boards.end(), [&](const Whiteboard& b) { return b.id == arg; });
      if (it == s.boards.end() || arg2.empty()) return kErrInvalidParam;
      // Here arg names the board and arg2 is the annotation's text, kept in order of arrival. The
      // annotator need not own the board.
      s.annotations[arg].push_back(arg2);
      const BoardId bid = arg;
      const std::string text = arg2;
      if (r) r->notifyAnnotation([bid, text](IMAnnotationInternal::IListener* l) { l->onAnnotationAddNotifyStr(bid, text); });
      return kOk;
    }
    case Action::ApplyControl: {
      const SimUser* me = r ? r->selfUser() : nullptr;
      // One can only apply for control of a screen the local user is sharing, and not while it is
      // already being controlled.
      if (!me || !me->screenPublished) return kErrInvalidStatus;
      if (r->remote.end.ctrlState == sim::kCtrlControlling) return kErrRemoteBusy;
      r->remote.end.pendingApplies.insert(userId);
      r->notifyRemoteEnd([userId, self](IRemoteEnd::IListener* l) { l->onApplyCtrlNotify(userId, self, sim::kCtrlApplyPending); });
      return kOk;
    }
    case Action::CancelApply: {
      // The erase is also the check: it returns 0 if this user has no application pending, which
      // makes the cancellation invalid.
      if (!r || !r->remote.end.pendingApplies.erase(userId)) return kErrInvalidStatus;
      r->notifyRemoteEnd([userId, self](IRemoteEnd::IListener* l) { l->onCancelCtrlNotify(userId, self, 1); });
      return kOk;
    }
    case Action::StopControl: {
      // Valid only in the controlling state that InviteControl also sets, and only for the
      // participant whose screen the client controls.
      if (!r || r->remote.ctrllor.ctrlState != 1000 || r->remote.ctrllor.peer != userId) return kErrInvalidStatus;
      r->remote.ctrllor.ctrlState = 0;
      r->remote.ctrllor.peer.clear();
      r->notifyCtrllor([self, userId](IRemoteCtrllor::IListener* l) { l->onStopCtrlbyControlEnd(self, userId); });
      return kOk;
    }
    case Action::InviteControl: {
      if (!r || !u->screenPublished) return kErrInvalidStatus;
      if (r->remote.ctrllor.ctrlState == 1000) return kErrRemoteBusy;
      r->remote.ctrllor.ctrlState = 1000;
      r->remote.ctrllor.peer = userId;
      r->notifyCtrllor([self, userId](IRemoteCtrllor::IListener* l) { l->onInvitNotify(self, userId, 1); });
      return kOk;
    }
    case Action::WriteAppData: return sim::writeRoomData(roomId, userId, arg, arg2);
    case Action::SendPublicData:
    case Action::SendPrivateData: {
      if (arg.empty() || arg.size() > 64 * 1024) return kErrInvalidParam;
      if (!r) return kErrNotJoined;
      // The callback owns this copy, so the pointer given to the listener is good only during the
      // call. The length is passed with it, so data containing zero bytes arrive whole.
      const std::string data = arg;
      const bool priv = action == Action::SendPrivateData;
      r->notifyRoom([data, priv, userId](IRoom::IListener* l) {
        if (priv)
          l->onPrivateData(data.c_str(), uint32(data.size()), userId);
        else
          l->onPublicData(data.c_str(), uint32(data.size()), userId);
      });
      return kOk;
    }
    case Action::CloseRoom:
    case Action::KickLocalUser: {
      // Only the host may do this, so a test names one with setHost first.
      if (s.hostId != userId) return kErrNotPermitted;
      if (!r) return kErrNotJoined;
      const int reason = action == Action::CloseRoom ? int(lr_room_closed) : toInt(arg, lr_kicked_out);
      // The client leaves the server's room before the notice is sent, so the listener hears of a
      // departure already made.
      r->leaveServer(reason);
      if (action == Action::CloseRoom) {
        // Closing sends the simulated users away too, and with them the record u points to: u must
        // not be used from here on. The room's password and lock are kept, whereas a kick leaves
        // the room's contents as they are.
        s.users.erase(std::remove_if(s.users.begin(), s.users.end(), [](const SimUser& x) { return !x.local; }),
                      s.users.end());
        s.hostId.clear();
        s.appData.clear();
        s.appDataOrder.clear();
        s.appDataHost.clear();
        s.boards.clear();
        s.demoAdded = false;
      }
      r->notifyRoom([reason, userId](IRoom::IListener* l) {
        l->onLeaveIndication(reason, userId);
        l->onRoomStatusNotify(rs_left);
      });
      return kOk;
    }
  }
  // Each case above returns, so this is reached only by a value that has no case, such as a number
  // cast to Action.
  return kErrInvalidParam;
}

// Steps are timed from this call, not from one another: steps at 0 and 500 run 0 and 500 ms from
// now. The room is not checked here, since a join step may create it.
int runScript(const RoomId& roomId, const std::vector<ScriptStep>& steps) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  // The whole script is checked before anything is scheduled, so one bad step means that none of
  // them runs.
  std::vector<Action> actions;
  for (const ScriptStep& st : steps) {
    Action a;
    if (!actionFromName(st.action, a) || st.atMs < 0 || st.userId.empty()) return kErrInvalidParam;
    actions.push_back(a);
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    // Copied into the callback, because the caller's vector may be gone when the step runs. What
    // participantDo returns then is dropped, so a step refused at its time fails silently.
    const ScriptStep st = steps[i];
    const Action a = actions[i];
    c.scheduleIn(st.atMs, [roomId, st, a] { participantDo(roomId, st.userId, a, st.arg, st.arg2); });
  }
  return kOk;
}

// Only stores the answer and its delay with the participant, so it has to be set before the
// request it is meant for; a negative delay becomes 0.
int setRemoteControlAnswer(const RoomId& roomId, const UserId& userId, int rv, int64 delayMs) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  auto it = c.servers.find(roomId);
  SimUser* u = it == c.servers.end() ? nullptr : it->second->find(userId);
  if (!u || u->local) return kErrUserNotFound;
  u->ctrlAnswer = rv;
  u->ctrlDelay = std::max<int64>(0, delayMs);
  return kOk;
}

// Fills out with copies of a simulated user's state. For an unknown or local user it returns false
// and leaves out untouched.
bool participantState(const RoomId& roomId, const UserId& userId, ParticipantState& out) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  auto it = c.servers.find(roomId);
  const SimUser* u = it == c.servers.end() ? nullptr : it->second->find(userId);
  if (!u || u->local) return false;
  out.user = u->user;
  out.microphone = u->mic;
  out.level = u->baseLevel;
  out.cameraPublished = u->cameraPublished;
  // The stored camera and screen keep their ids after unpublishing, so the ids are given out only
  // while published and are empty otherwise.
  out.cameraId = u->cameraPublished ? u->camera.id : DeviceId();
  out.screenPublished = u->screenPublished;
  out.screenId = u->screenPublished ? u->screen.id : DeviceId();
  out.inbox = u->inbox;
  return true;
}

// Holds the engine lock during the lookup in the view, as lastRenderedPicture does.
uint64 renderedFrames(IVideoRenderView* view, int streamId) {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  return sim::renderedFramesOf(view, streamId);
}

bool lastRenderedPicture(IVideoRenderView* view, int streamId, std::vector<uint32>& argb, int& width, int& height) {
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  return sim::lastPictureOf(view, streamId, argb, width, height);
}

}  // namespace test
}  // namespace ovk
}  // namespace vexo
