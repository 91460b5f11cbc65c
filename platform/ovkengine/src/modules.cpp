// The modules of a room: participants, audio, video, screen sharing, chat, whiteboards,
// remote control, local recording and stream export; and the periodic simulation steps.

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "annotation_view.h"
#include "board_view.h"
#include "room_impl.h"
#include "screen_share.h"

namespace vexo {
namespace ovk {
namespace sim {

namespace {

constexpr size_t kMaxTextBytes = 4096;
constexpr size_t kMaxIdBytes = 128;

#define LOCK_AND_LOG(name, args)                     \
  Core& c = Core::get();                             \
  std::lock_guard<std::recursive_mutex> lock(c.mu);  \
  c.logCall(name, args);                             \
  if (auto forcedCode = c.takeForced(name)) return *forcedCode

#define LOCK_AND_LOG_VOID(name, args)                \
  Core& c = Core::get();                             \
  std::lock_guard<std::recursive_mutex> lock(c.mu);  \
  c.logCall(name, args)

int normalQuality(int q) {
  if (q == 1 || q == 2 || q == 4) return q;
  if (q == 3) return 2;
  return 0;
}

bool isPcPlatform(const std::string& p) { return p != "android" && p != "ios"; }

}  // namespace

// ---- participants -----------------------------------------------------------------------------

void UserManagerImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IMUserManager::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

Result UserManagerImpl::updateUserName(const UserId& userId, const String& name) {
  LOCK_AND_LOG("IMUserManager::updateUserName", Args().s("userId", userId).s("name", name).str());
  if (!room->joined()) return kErrNotJoined;
  if (name.empty() || name.size() > 256) return kErrInvalidParam;
  ServerRoom& s = room->server();
  SimUser* u = s.find(userId);
  if (!u) return kErrUserNotFound;
  if (!u->local && s.hostId != room->selfId()) return kErrNotPermitted;
  u->user.userName = name;
  if (u->local) room->self.userName = name;
  const User user = u->user;
  room->notifyUsers([user](IListener* l) { l->onUserUpdateNotify(user); });
  return kOk;
}

User UserManagerImpl::getUser(const UserId& userId) {
  LOCK_AND_LOG_VOID("IMUserManager::getUser", Args().s("userId", userId).str());
  if (const SimUser* u = room->server().find(userId)) return u->user;
  if (!userId.empty() && userId == room->self.userId) return room->self;
  return User();
}

User UserManagerImpl::getSelfUser() {
  LOCK_AND_LOG_VOID("IMUserManager::getSelfUser", "");
  if (const SimUser* u = room->selfUser()) return u->user;
  return room->self;
}

UserId UserManagerImpl::getSelfUserId() {
  LOCK_AND_LOG_VOID("IMUserManager::getSelfUserId", "");
  return room->self.userId;
}

Result UserManagerImpl::updateSelfUserData(const String& userData) {
  LOCK_AND_LOG("IMUserManager::updateSelfUserData", Args().s("userData", userData).str());
  if (!room->joined()) return kErrNotJoined;
  if (userData.size() > kMaxTextBytes) return kErrInvalidParam;
  room->self.userData = userData;
  if (SimUser* u = room->selfUser()) u->user.userData = userData;
  return kOk;
}

uint32 UserManagerImpl::getParticipantsCount() {
  LOCK_AND_LOG_VOID("IMUserManager::getParticipantsCount", "");
  return room->joined() ? uint32(room->server().users.size()) : 0;
}

Result UserManagerImpl::getParticipants(uint32 begin, uint32& count, std::vector<User>& list) {
  LOCK_AND_LOG("IMUserManager::getParticipants", Args()("begin", begin)("count", count).str());
  if (!room->joined()) {
    count = 0;
    return kErrNotJoined;
  }
  const auto& users = room->server().users;
  uint32 filled = 0;
  for (uint32 i = begin; i < users.size() && filled < count; ++i, ++filled) list.push_back(users[i].user);
  count = filled;
  return kOk;
}

// ---- audio devices ----------------------------------------------------------------------------

void AudioDeviceImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IAudioDevice::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

Result AudioDeviceImpl::getMicrophones(std::vector<Microphone>& out) {
  LOCK_AND_LOG("IAudioDevice::getMicrophones", "");
  out = c.listMicrophones();
  return kOk;
}

Microphone AudioDeviceImpl::getMicrophone(const DeviceId& id) {
  LOCK_AND_LOG_VOID("IAudioDevice::getMicrophone", Args().s("id", id).str());
  const DeviceId want = id.empty() ? c.currentMicrophone : id;
  for (const Microphone& m : c.listMicrophones())
    if (m.id == want) return m;
  return Microphone();
}

Microphone AudioDeviceImpl::getCurrentMicrophone() {
  LOCK_AND_LOG_VOID("IAudioDevice::getCurrentMicrophone", "");
  const auto list = c.listMicrophones();
  for (const Microphone& m : list)
    if (m.id == c.currentMicrophone) return m;
  return list.empty() ? Microphone() : list.front();
}

Result AudioDeviceImpl::selectMicrophone(const DeviceId& id) {
  LOCK_AND_LOG("IAudioDevice::selectMicrophone", Args().s("id", id).str());
  for (const Microphone& m : c.listMicrophones()) {
    if (m.id == id) {
      c.currentMicrophone = id;
      return kOk;
    }
  }
  return kErrDeviceNotFound;
}

DeviceId AudioDeviceImpl::getFakeMicrophoneId() {
  LOCK_AND_LOG_VOID("IAudioDevice::getFakeMicrophoneId", "");
  return Core::fakeMicrophoneId();
}

Result AudioDeviceImpl::getSpeakers(std::vector<Speaker>& out) {
  LOCK_AND_LOG("IAudioDevice::getSpeakers", "");
  out = c.speakers;
  return kOk;
}

Speaker AudioDeviceImpl::getCurrentSpeaker() {
  LOCK_AND_LOG_VOID("IAudioDevice::getCurrentSpeaker", "");
  for (const Speaker& s : c.speakers)
    if (s.id == c.currentSpeaker) return s;
  return c.speakers.empty() ? Speaker() : c.speakers.front();
}

Result AudioDeviceImpl::selectSpeaker(const DeviceId& id) {
  LOCK_AND_LOG("IAudioDevice::selectSpeaker", Args().s("id", id).str());
  for (const Speaker& s : c.speakers) {
    if (s.id == id) {
      c.currentSpeaker = id;
      return kOk;
    }
  }
  return kErrDeviceNotFound;
}

Result AudioDeviceImpl::setMicrophoneVolume(uint32 volume) {
  LOCK_AND_LOG("IAudioDevice::setMicrophoneVolume", Args()("volume", volume).str());
  if (volume > 255) return kErrInvalidParam;
  c.micVolume = volume;
  room->notifyAudioDevice([volume](IListener* l) { l->onMicrophoneVolumeChanged(volume); });
  return kOk;
}

Result AudioDeviceImpl::setSpeakerVolume(uint32 volume) {
  LOCK_AND_LOG("IAudioDevice::setSpeakerVolume", Args()("volume", volume).str());
  if (volume > 255) return kErrInvalidParam;
  c.speakerVolume = volume;
  room->notifyAudioDevice([volume](IListener* l) { l->onSpeakerVolumeChanged(volume); });
  return kOk;
}

int AudioDeviceImpl::getVolume() {
  LOCK_AND_LOG_VOID("IAudioDevice::getVolume", "");
  return int(c.micVolume);
}

int AudioDeviceImpl::getSpeakerVolume() {
  LOCK_AND_LOG_VOID("IAudioDevice::getSpeakerVolume", "");
  return int(c.speakerVolume);
}

// ---- audio ------------------------------------------------------------------------------------

void AudioImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IMAudio::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

bool AudioImpl::isSelf(const UserId& userId) {
  LOCK_AND_LOG_VOID("IMAudio::isSelf", Args().s("userId", userId).str());
  return !userId.empty() && userId == room->self.userId;
}

// One step of the local microphone. from1/from2: the statuses the step starts from
// (ms_unknown: any); openResult/closeResult: which result notice follows.
Result AudioImpl::setLocalMic(const char* call, MicrophoneStatus from1, MicrophoneStatus from2, MicrophoneStatus to,
                              bool openResult, bool closeResult) {
  LOCK_AND_LOG(call, "");
  SimUser* me = room->selfUser();
  if (!me) return kErrNotJoined;
  if (to == ms_opened && openResult && c.listMicrophones().empty()) return kErrNoDevice;
  if (from1 != ms_unknown && me->mic != from1 && me->mic != from2) return kErrInvalidStatus;
  Result outcome = kOk;
  if (openResult) outcome = c.takeForced("onOpenMicrophoneResult").value_or(kOk);
  if (closeResult) outcome = c.takeForced("onCloseMicrophoneResult").value_or(kOk);
  const bool changed = outcome == kOk && me->mic != to;
  if (outcome == kOk) me->mic = to;
  const UserId self = room->selfId();
  room->notifyAudio([=](IListener* l) {
    if (changed) l->onMicrophoneStatusNotify(to, self);
    if (openResult) l->onOpenMicrophoneResult(outcome);
    if (closeResult) l->onCloseMicrophoneResult(outcome);
  });
  return kOk;
}

Result AudioImpl::openMicrophone() { return setLocalMic("IMAudio::openMicrophone", ms_unknown, ms_unknown, ms_opened, true, false); }
Result AudioImpl::closeMicrophone() { return setLocalMic("IMAudio::closeMicrophone", ms_unknown, ms_unknown, ms_closed, false, true); }
Result AudioImpl::muteMicrophone() { return setLocalMic("IMAudio::muteMicrophone", ms_opened, ms_opened, ms_muted, false, false); }
Result AudioImpl::unmuteMicrophone() { return setLocalMic("IMAudio::unmuteMicrophone", ms_muted, ms_muted, ms_opened, false, false); }

MicrophoneStatus AudioImpl::getMicrophoneStatus() {
  LOCK_AND_LOG_VOID("IMAudio::getMicrophoneStatus", "");
  const SimUser* me = room->selfUser();
  return me ? me->mic : ms_closed;
}

MicrophoneStatus AudioImpl::getMicrophoneStatus(const UserId& userId) {
  LOCK_AND_LOG_VOID("IMAudio::getMicrophoneStatus", Args().s("userId", userId).str());
  const SimUser* u = room->joined() ? room->server().find(userId) : nullptr;
  return u ? u->mic : ms_unknown;
}

Result AudioImpl::remoteMic(const char* call, const UserId& userId, MicrophoneStatus required, MicrophoneStatus to) {
  LOCK_AND_LOG(call, Args().s("userId", userId).str());
  if (!room->joined()) return kErrNotJoined;
  ServerRoom& s = room->server();
  if (userId == room->selfId()) return kErrInvalidParam;
  if (s.hostId != room->selfId()) return kErrNotPermitted;
  SimUser* u = s.find(userId);
  if (!u) return kErrUserNotFound;
  if (u->mic != required) return kErrInvalidStatus;
  u->mic = to;
  room->notifyAudio([to, userId](IListener* l) { l->onMicrophoneStatusNotify(to, userId); });
  return kOk;
}

Result AudioImpl::openRemoteMicrophone(const UserId& userId) {
  return remoteMic("IMAudio::openRemoteMicrophone", userId, ms_closed, ms_opened);
}
Result AudioImpl::muteRemoteMicrophone(const UserId& userId) {
  return remoteMic("IMAudio::muteRemoteMicrophone", userId, ms_opened, ms_muted);
}
Result AudioImpl::unmuteRemoteMicrophone(const UserId& userId) {
  return remoteMic("IMAudio::unmuteRemoteMicrophone", userId, ms_muted, ms_opened);
}

Result AudioImpl::startAudioLevelMonitor() {
  LOCK_AND_LOG("IMAudio::startAudioLevelMonitor", "");
  if (!room->joined()) return kErrNotJoined;
  monitoring = true;
  return kOk;
}

Result AudioImpl::stopAudioLevelMonitor() {
  LOCK_AND_LOG("IMAudio::stopAudioLevelMonitor", "");
  monitoring = false;
  return kOk;
}

bool AudioImpl::isAudioLevelMonitoring() {
  LOCK_AND_LOG_VOID("IMAudio::isAudioLevelMonitoring", "");
  return monitoring;
}

// ---- camera devices ---------------------------------------------------------------------------

void CameraDeviceImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("ICameraDevice::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

const Camera& CameraDeviceImpl::getCamera(const DeviceId& id) {
  LOCK_AND_LOG_VOID("ICameraDevice::getCamera", Args().s("id", id).str());
  copy = Camera();
  for (const Camera& cam : c.cameras) {
    if (cam.id == id) {
      copy = cam;
      copy.ownerId = room->selfId();
      copy.status = room->video.inUse(id) ? cs_opened : cs_closed;
      copy.preferred = id == c.defaultCamera ? 1 : 0;
    }
  }
  auto it = room->video.published.find(id);
  if (it != room->video.published.end() && copy.id.empty()) copy = it->second.camera;
  return copy;
}

Result CameraDeviceImpl::getCameraCapabilities(const DeviceId& id, std::vector<CameraCapability>& out) {
  LOCK_AND_LOG("ICameraDevice::getCameraCapabilities", Args().s("id", id).str());
  out.clear();
  bool known = false;
  for (const Camera& cam : c.cameras) known = known || cam.id == id;
  if (!known) return kErrDeviceNotFound;
  const int sizes[][3] = {{1280, 720, 30}, {960, 540, 30}, {640, 480, 30}, {640, 360, 30}, {320, 240, 30}};
  for (auto& sz : sizes) {
    CameraCapability cap;
    cap.width = sz[0];
    cap.height = sz[1];
    cap.maxFPS = sz[2];
    out.push_back(cap);
  }
  return kOk;
}

Camera CameraDeviceImpl::getDefaultCamera() {
  LOCK_AND_LOG_VOID("ICameraDevice::getDefaultCamera", "");
  for (const Camera& cam : c.cameras)
    if (cam.id == c.defaultCamera) return cam;
  return c.cameras.empty() ? Camera() : c.cameras.front();
}

Result CameraDeviceImpl::setDefaultCamera(const DeviceId& id) {
  LOCK_AND_LOG("ICameraDevice::setDefaultCamera", Args().s("id", id).str());
  for (const Camera& cam : c.cameras) {
    if (cam.id == id) {
      c.defaultCamera = id;
      return kOk;
    }
  }
  return kErrDeviceNotFound;
}

int CameraDeviceImpl::getCameras(std::vector<Camera>& out) {
  LOCK_AND_LOG("ICameraDevice::getCameras", "");
  out.clear();
  for (Camera cam : c.cameras) {
    cam.ownerId = room->selfId();
    cam.status = room->video.inUse(cam.id) ? cs_opened : cs_closed;
    cam.preferred = cam.id == c.defaultCamera ? 1 : 0;
    out.push_back(cam);
  }
  return kOk;
}

Result CameraDeviceImpl::getUserCameras(const UserId& userId, std::vector<Camera>& out) {
  LOCK_AND_LOG("ICameraDevice::getUserCameras", Args().s("userId", userId).str());
  out.clear();
  if (!room->joined()) return kErrNotJoined;
  if (userId == room->selfId()) {
    for (auto& p : room->video.published) out.push_back(p.second.camera);
    return kOk;
  }
  const SimUser* u = room->server().find(userId);
  if (!u) return kErrUserNotFound;
  if (u->cameraPublished) out.push_back(u->camera);
  return kOk;
}

// ---- video ------------------------------------------------------------------------------------

void VideoImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IMVideo::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

bool VideoImpl::isSelf(const UserId& userId) {
  LOCK_AND_LOG_VOID("IMVideo::isSelf", Args().s("userId", userId).str());
  return !userId.empty() && userId == room->self.userId;
}

UserId VideoImpl::getOwnerId(const DeviceId& deviceId) {
  LOCK_AND_LOG_VOID("IMVideo::getOwnerId", Args().s("deviceId", deviceId).str());
  if (deviceId.empty()) return UserId();
  if (published.count(deviceId)) return room->selfId();
  for (const Camera& cam : c.cameras)
    if (cam.id == deviceId) return room->selfId();
  for (const SimUser& u : room->server().users) {
    if (u.cameraPublished && u.camera.id == deviceId) return u.user.userId;
    if (u.screenPublished && u.screen.id == deviceId) return u.user.userId;
  }
  return UserId();
}

Result VideoImpl::setVideoBitrate(const DeviceId& deviceId, int minBitrate, int maxBitrate) {
  LOCK_AND_LOG("IMVideo::setVideoBitrate", Args().s("deviceId", deviceId)("min", minBitrate)("max", maxBitrate).str());
  if (minBitrate <= 0 || maxBitrate < minBitrate || maxBitrate > 20000000) return kErrInvalidParam;
  auto it = published.find(deviceId);
  if (it == published.end()) return kErrDeviceNotFound;
  it->second.minBitrate = minBitrate;
  it->second.maxBitrate = maxBitrate;
  return kOk;
}

bool VideoImpl::isCameraBusy(const DeviceId& deviceId) {
  LOCK_AND_LOG_VOID("IMVideo::isCameraBusy", Args().s("deviceId", deviceId).str());
  return c.busyCameras.count(deviceId) > 0;
}

Result VideoImpl::publish(const char* call, const Camera& camera, FakeVideoCapturer* capturer) {
  Core& c = Core::get();
  if (!room->joined()) return kErrNotJoined;
  if (camera.id.empty() || camera.id.size() > kMaxIdBytes) return capturer ? kErrInvalidParam : kErrNoDevice;
  if (!capturer) {
    bool known = false;
    for (const Camera& cam : c.cameras) known = known || cam.id == camera.id;
    if (!known) return kErrDeviceNotFound;
    if (c.busyCameras.count(camera.id)) return kErrDeviceBusy;
  } else {
    for (auto& p : published)
      if (p.second.capturer == capturer) return kErrInvalidParam;   // one capturer feeds one camera
    for (const StreamOption& o : camera.options.streams)
      if (o.capability.width <= 0 || o.capability.height <= 0) return kErrInvalidParam;
  }
  if (published.count(camera.id)) return kErrAlreadyPublished;
  const Result outcome = c.takeForced("onPublishLocalResult").value_or(kOk);
  const DeviceId did = camera.id;
  if (outcome == kOk) {
    LocalPublication pub;
    pub.camera = camera;
    pub.camera.ownerId = room->selfId();
    pub.camera.status = cs_opened;
    if (pub.camera.name.empty())
      for (const Camera& cam : c.cameras)
        if (cam.id == did) pub.camera.name = cam.name;
    pub.source = did;
    pub.capturer = capturer;
    published[did] = pub;
    if (capturer && !startCapturer(capturer)) {
      // The capturer refused to start: nothing is published.
      published.erase(did);
      room->notifyVideo([did](IListener* l) { l->onPublishLocalResult(kErrFailed, did); });
      return kOk;
    }
  }
  (void)call;
  room->notifyVideo([did, outcome](IListener* l) {
    if (outcome == kOk) l->onCameraStatusNotify(cs_opened, did);
    l->onPublishLocalResult(outcome, did);
  });
  return kOk;
}

Result VideoImpl::publishLocalCamera() {
  LOCK_AND_LOG("IMVideo::publishLocalCamera", "");
  if (!room->joined()) return kErrNotJoined;
  if (c.cameras.empty()) return kErrNoDevice;
  Camera cam = c.cameras.front();
  for (const Camera& known : c.cameras)
    if (known.id == c.defaultCamera) cam = known;
  return publish("IMVideo::publishLocalCamera", cam, nullptr);
}

Result VideoImpl::publishLocalCamera(const Camera& camera, FakeVideoCapturer* capturer) {
  LOCK_AND_LOG("IMVideo::publishLocalCamera",
               Args().s("camera", camera.id)("capturer", capturer ? "set" : "null").str());
  if (!capturer) return kErrInvalidParam;
  return publish("IMVideo::publishLocalCamera", camera, capturer);
}

Result VideoImpl::unpublish(const char* call, const DeviceId& deviceId) {
  (void)call;
  const DeviceId id = deviceId;   // the caller may pass the key of the entry erased below
  auto it = published.find(id);
  if (it == published.end()) return kErrNotPublished;
  if (FakeVideoCapturer* cap = it->second.capturer) stopCapturer(cap);
  published.erase(it);
  room->mediaStats.erase(id);
  room->notifyVideo([id](IListener* l) {
    l->onCameraStatusNotify(cs_closed, id);
    l->onUnpublishLocalResult(kOk, id);
  });
  return kOk;
}

Result VideoImpl::unpublishCamera(const DeviceId& deviceId) {
  LOCK_AND_LOG("IMVideo::unpublishCamera", Args().s("deviceId", deviceId).str());
  if (!room->joined()) return kErrNotJoined;
  return unpublish("IMVideo::unpublishCamera", deviceId);
}

Result VideoImpl::unpublishLocalCamera() {
  LOCK_AND_LOG("IMVideo::unpublishLocalCamera", "");
  if (!room->joined()) return kErrNotJoined;
  for (auto& p : published)
    if (!p.second.capturer) return unpublish("IMVideo::unpublishLocalCamera", p.first);
  return kErrNotPublished;
}

Result VideoImpl::switchCamera(const DeviceId& deviceId, const Camera& camera) {
  LOCK_AND_LOG("IMVideo::switchCamera", Args().s("deviceId", deviceId).s("camera", camera.id).str());
  auto it = published.find(deviceId);
  if (it == published.end()) return kErrDeviceNotFound;
  for (const Camera& cam : c.cameras) {
    if (cam.id == camera.id) {
      if (c.busyCameras.count(cam.id)) return kErrDeviceBusy;
      it->second.source = cam.id;
      return kOk;
    }
  }
  return kErrDeviceNotFound;
}

Result VideoImpl::getPublishedCameras(std::vector<Camera>& out) {
  LOCK_AND_LOG("IMVideo::getPublishedCameras", "");
  out.clear();
  if (!room->joined()) return kErrNotJoined;
  for (auto& p : published) out.push_back(p.second.camera);
  for (const SimUser& u : room->server().users)
    if (!u.local && u.cameraPublished) out.push_back(u.camera);
  return kOk;
}

Result VideoImpl::subscribe(const DeviceId& deviceId, int quality) {
  LOCK_AND_LOG("IMVideo::subscribe", Args().s("deviceId", deviceId)("quality", quality).str());
  if (!room->joined()) return kErrNotJoined;
  const int q = normalQuality(quality);
  if (!q) return kErrInvalidParam;
  bool known = false;
  for (const SimUser& u : room->server().users) known = known || (!u.local && u.cameraPublished && u.camera.id == deviceId);
  if (!known) return kErrDeviceNotFound;
  const Result outcome = c.takeForced("onSubscribeResult").value_or(kOk);
  if (outcome == kOk) {
    subscriptions[deviceId] = q;
    room->lastFrameAt[deviceId] = c.simNow;
    room->keepAliveReported.erase(deviceId);
  }
  room->notifyVideo([deviceId, outcome](IListener* l) { l->onSubscribeResult(outcome, deviceId); });
  return kOk;
}

Result VideoImpl::setSubscribeQuality(const DeviceId& deviceId, int quality) {
  LOCK_AND_LOG("IMVideo::setSubscribeQuality", Args().s("deviceId", deviceId)("quality", quality).str());
  const int q = normalQuality(quality);
  if (!q) return kErrInvalidParam;
  auto it = subscriptions.find(deviceId);
  if (it == subscriptions.end()) return kErrNotPublished;
  it->second = q;
  return kOk;
}

Result VideoImpl::unsubscribe(const DeviceId& deviceId) {
  LOCK_AND_LOG("IMVideo::unsubscribe", Args().s("deviceId", deviceId).str());
  if (!subscriptions.erase(deviceId)) return kErrNotPublished;
  room->mediaStats.erase(deviceId);
  room->notifyVideo([deviceId](IListener* l) { l->onUnsubscribeResult(kOk, deviceId); });
  return kOk;
}

bool VideoImpl::isCameraInUse(const DeviceId& deviceId) {
  LOCK_AND_LOG_VOID("IMVideo::isCameraInUse", Args().s("deviceId", deviceId).str());
  return inUse(deviceId);
}

bool VideoImpl::inUse(const DeviceId& deviceId) const {
  return published.count(deviceId) > 0 || previews.count(deviceId) > 0;
}

Result VideoImpl::requestCamera(const char* call, const Camera& camera, const char* what) {
  Core& c = Core::get();
  if (!room->joined()) return kErrNotJoined;
  ServerRoom& s = room->server();
  if (s.hostId != room->selfId()) return kErrNotPermitted;
  UserId owner = camera.ownerId;
  if (owner.empty())
    for (const SimUser& u : s.users)
      if (u.cameraPublished && u.camera.id == camera.id) owner = u.user.userId;
  if (owner == room->selfId()) return kErrInvalidParam;
  SimUser* u = s.find(owner);
  if (!u) return kErrUserNotFound;
  u->inbox.push_back(what);
  (void)call;
  // A simulated participant does as the host asks.
  const RoomId rid = room->id;
  const bool open = std::string(what) == "request_open_camera";
  c.scheduleIn(200, [rid, owner, open] {
    test::participantDo(rid, owner, open ? test::Action::PublishCamera : test::Action::UnpublishCamera);
  });
  return kOk;
}

Result VideoImpl::requestOpenCamera(const Camera& camera) {
  LOCK_AND_LOG("IMVideo::requestOpenCamera", Args().s("camera", camera.id).s("owner", camera.ownerId).str());
  return requestCamera("IMVideo::requestOpenCamera", camera, "request_open_camera");
}

Result VideoImpl::requestCloseCamera(const Camera& camera) {
  LOCK_AND_LOG("IMVideo::requestCloseCamera", Args().s("camera", camera.id).s("owner", camera.ownerId).str());
  return requestCamera("IMVideo::requestCloseCamera", camera, "request_close_camera");
}

Result VideoImpl::startPreview(const DeviceId& deviceId, IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMVideo::startPreview", Args().s("deviceId", deviceId)("sink", sink ? "set" : "null").str());
  bool known = false;
  for (const Camera& cam : c.cameras) known = known || cam.id == deviceId;
  if (!known) return kErrDeviceNotFound;
  if (c.busyCameras.count(deviceId)) return kErrDeviceBusy;
  previews.insert(deviceId);
  if (sink) c.sinks[sink] = SinkBinding{room, nullptr, deviceId};
  return kOk;
}

Result VideoImpl::stopPreview(const DeviceId& deviceId) {
  LOCK_AND_LOG("IMVideo::stopPreview", Args().s("deviceId", deviceId).str());
  return previews.erase(deviceId) ? kOk : kErrNotPublished;
}

Result VideoImpl::attachRender(const DeviceId& deviceId, IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMVideo::attachRender", Args().s("deviceId", deviceId)("sink", sink ? "set" : "null").str());
  if (!sink || deviceId.empty()) return kErrInvalidParam;
  bool known = published.count(deviceId) > 0;
  for (const Camera& cam : c.cameras) known = known || cam.id == deviceId;
  for (const SimUser& u : room->server().users) known = known || (u.cameraPublished && u.camera.id == deviceId);
  if (!known) return kErrDeviceNotFound;
  c.sinks[sink] = SinkBinding{room, nullptr, deviceId};
  return kOk;
}

Result VideoImpl::detachRender(IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMVideo::detachRender", Args()("sink", sink ? "set" : "null").str());
  auto it = c.sinks.find(sink);
  if (it == c.sinks.end() || it->second.room != room) return kErrDeviceNotFound;
  c.sinks.erase(it);
  return kOk;
}

Result VideoImpl::detachAllRenders(const DeviceId& deviceId) {
  LOCK_AND_LOG("IMVideo::detachAllRenders", Args().s("deviceId", deviceId).str());
  for (auto it = c.sinks.begin(); it != c.sinks.end();)
    it = (it->second.room == room && it->second.deviceId == deviceId) ? c.sinks.erase(it) : std::next(it);
  return kOk;
}

// ---- screen sharing ---------------------------------------------------------------------------

void ScreenImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IMScreen::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

bool ScreenImpl::isSelf(const UserId& userId) {
  LOCK_AND_LOG_VOID("IMScreen::isSelf", Args().s("userId", userId).str());
  return !userId.empty() && userId == room->self.userId;
}

bool ScreenImpl::isLocalScreen(const DeviceId& deviceId) {
  LOCK_AND_LOG_VOID("IMScreen::isLocalScreen", Args().s("deviceId", deviceId).str());
  const SimUser* me = room->selfUser();
  return me && me->screenPublished && me->screen.id == deviceId;
}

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

Result ScreenImpl::publishLocalScreen(const ScreenWindow& source) {
  LOCK_AND_LOG("IMScreen::publishLocalScreen",
               Args().s("id", source.id).s("name", source.name)("type", source.type).str());
  SimUser* me = room->selfUser();
  if (!me) return kErrNotJoined;
  if (source.id.empty() || (source.type != 1 && source.type != 2)) return kErrInvalidParam;
  const ScreenWindowExt& e = source.ext;
  if (e.x < 0 || e.y < 0 || e.width < 0 || e.height < 0 || e.x + e.width > 100.01f || e.y + e.height > 100.01f)
    return kErrInvalidParam;
  if (me->screenPublished) return kErrAlreadyPublished;
  const Result outcome = c.takeForced("onPublishScreenResult").value_or(kOk);
  const DeviceId did = "screen:" + room->selfId();
  if (outcome == kOk) {
    me->screenPublished = true;
    me->screen = source;
    me->screen.id = did;
    me->screen.ownerId = room->selfId();
    if (me->screen.name.empty()) me->screen.name = source.type == 1 ? "Desktop" : "Window";
    startScreenFeed(room, source, did);
  }
  room->notifyScreen([did, outcome](IListener* l) {
    if (outcome == kOk) l->onScreenStatusNotify(ss_opened, did);
    l->onPublishScreenResult(outcome, did);
  });
  return kOk;
}

Result ScreenImpl::setExcludedWindows(const std::vector<NativeWindow>& windows) {
  LOCK_AND_LOG("IMScreen::setExcludedWindows", Args()("count", windows.size()).str());
  if (windows.size() > 256) return kErrInvalidParam;
  excluded = windows;
  return kOk;
}

Result ScreenImpl::unpublishLocalScreen() {
  LOCK_AND_LOG("IMScreen::unpublishLocalScreen", "");
  SimUser* me = room->selfUser();
  if (!me) return kErrNotJoined;
  if (!me->screenPublished) return kErrNotPublished;
  const DeviceId did = me->screen.id;
  me->screenPublished = false;
  me->screen = ScreenWindow();
  stopScreenFeed(room);
  if (annotating == did) {
    annotating.clear();
    hideAnnotationTools();
  }
  room->mediaStats.erase(did);
  // Being controlled ends with the share.
  room->remote.end.ctrlState = 0;
  room->remote.end.peer.clear();
  room->remote.end.pendingApplies.clear();
  room->notifyScreen([did](IListener* l) {
    l->onScreenStatusNotify(ss_closed, did);
    l->onUnpublishScreenResult(kOk, did);
  });
  return kOk;
}

Result ScreenImpl::subscribe(const ScreenWindow& sw) {
  LOCK_AND_LOG("IMScreen::subscribe", Args().s("id", sw.id).str());
  if (!room->joined()) return kErrNotJoined;
  bool known = false;
  for (const SimUser& u : room->server().users) known = known || (!u.local && u.screenPublished && u.screen.id == sw.id);
  if (!known) return kErrDeviceNotFound;
  const Result outcome = c.takeForced("onSubscribeScreenResult").value_or(kOk);
  if (outcome == kOk) subscriptions.insert(sw.id);
  const DeviceId did = sw.id;
  room->notifyScreen([did, outcome](IListener* l) { l->onSubscribeScreenResult(outcome, did); });
  return kOk;
}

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

Result ScreenImpl::startLocalAnnotation(const DeviceId& deviceId) {
  LOCK_AND_LOG("IMScreen::startLocalAnnotation", Args().s("deviceId", deviceId).str());
  const SimUser* me = room->selfUser();
  if (!me || !me->screenPublished || me->screen.id != deviceId) return kErrInvalidParam;
  annotating = deviceId;
  showAnnotationTools(shareSourceRect(me->screen), toolbarX, toolbarY);
  return kOk;
}

Result ScreenImpl::stopAnnotation(const DeviceId& deviceId) {
  LOCK_AND_LOG("IMScreen::stopAnnotation", Args().s("deviceId", deviceId).str());
  if (annotating.empty() || annotating != deviceId) return kErrInvalidStatus;
  annotating.clear();
  hideAnnotationTools();
  return kOk;
}

Result ScreenImpl::startRemoteAnnotation(const DeviceId& deviceId, IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMScreen::startRemoteAnnotation", Args().s("deviceId", deviceId)("sink", sink ? "set" : "null").str());
  if (!sink) return kErrInvalidParam;
  if (!subscriptions.count(deviceId)) return kErrDeviceNotFound;
  annotating = deviceId;
  c.sinks[sink] = SinkBinding{room, nullptr, deviceId};
  return kOk;
}

Result ScreenImpl::setAnnotationToolbarPos(int x, int y) {
  LOCK_AND_LOG("IMScreen::setAnnotationToolbarPos", Args()("x", x)("y", y).str());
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

Result ScreenImpl::attachRender(const DeviceId& deviceId, IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMScreen::attachRender", Args().s("deviceId", deviceId)("sink", sink ? "set" : "null").str());
  if (!sink || deviceId.empty()) return kErrInvalidParam;
  bool known = false;
  for (const SimUser& u : room->server().users) known = known || (u.screenPublished && u.screen.id == deviceId);
  if (!known) return kErrDeviceNotFound;
  c.sinks[sink] = SinkBinding{room, nullptr, deviceId};
  return kOk;
}

Result ScreenImpl::detachRender(IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMScreen::detachRender", Args()("sink", sink ? "set" : "null").str());
  auto it = c.sinks.find(sink);
  if (it == c.sinks.end() || it->second.room != room) return kErrDeviceNotFound;
  c.sinks.erase(it);
  return kOk;
}

bool ScreenImpl::isRemoteControllable(const DeviceId& deviceId) {
  LOCK_AND_LOG_VOID("IMScreen::isRemoteControllable", Args().s("deviceId", deviceId).str());
  for (const SimUser& u : room->server().users)
    if (!u.local && u.screenPublished && u.screen.id == deviceId)
      return u.screen.type == 1 && isPcPlatform(u.user.platform);
  return false;
}

void ScreenImpl::setRemoteCtrl(IRemoteCtrl* module) {
  LOCK_AND_LOG_VOID("IMScreen::setRemoteCtrl", Args()("remoteCtrl", module ? "set" : "null").str());
  remoteCtrl = module;
}

// ---- chat -------------------------------------------------------------------------------------

void ChatImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IMChat::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

Result ChatImpl::sendPublicMessage(const std::string& text) {
  LOCK_AND_LOG("IMChat::sendPublicMessage", Args().s("text", text).str());
  if (!room->joined()) return kErrNotJoined;
  if (text.empty() || text.size() > kMaxTextBytes) return kErrInvalidParam;
  for (SimUser& u : room->server().users)
    if (!u.local) u.inbox.push_back("chat:" + room->selfId() + ":" + text);
  return kOk;
}

Result ChatImpl::sendPrivateMessage(const std::string& text, const UserId& to) {
  LOCK_AND_LOG("IMChat::sendPrivateMessage", Args().s("text", text).s("to", to).str());
  if (!room->joined()) return kErrNotJoined;
  if (text.empty() || text.size() > kMaxTextBytes || to == room->selfId()) return kErrInvalidParam;
  SimUser* u = room->server().find(to);
  if (!u) return kErrUserNotFound;
  u->inbox.push_back("private_chat:" + room->selfId() + ":" + text);
  return kOk;
}

// ---- whiteboards ------------------------------------------------------------------------------

void WhiteboardImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IMWhiteboard::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

static Whiteboard* findBoard(ServerRoom& s, const BoardId& id) {
  for (Whiteboard& b : s.boards)
    if (b.id == id) return &b;
  return nullptr;
}

Result WhiteboardImpl::createBoard(const Whiteboard& board) {
  LOCK_AND_LOG("IMWhiteboard::createBoard", Args().s("id", board.id).s("name", board.name).str());
  if (!room->joined()) return kErrNotJoined;
  if (board.id.empty() || board.id.size() > kMaxIdBytes || board.name.size() > 256 || board.width < 0 ||
      board.height < 0 || board.width > 8192 || board.height > 8192)
    return kErrInvalidParam;
  ServerRoom& s = room->server();
  if (findBoard(s, board.id)) return kErrAlreadyPublished;
  Whiteboard b = board;
  if (b.ownerId.empty()) b.ownerId = room->selfId();
  s.boards.push_back(b);
  room->notifyBoard([b](IListener* l) { l->onCreateBoardNotify(b); });
  return kOk;
}

Result WhiteboardImpl::shareBoard(const BoardId& boardId) {
  LOCK_AND_LOG("IMWhiteboard::shareBoard", Args().s("boardId", boardId).str());
  if (!room->joined()) return kErrNotJoined;
  Whiteboard* b = findBoard(room->server(), boardId);
  if (!b) return kErrDeviceNotFound;
  const Whiteboard copy = *b;
  room->notifyBoard([copy](IListener* l) { l->onShareBoardNotify(copy); });
  showBoardPage(room, copy);
  return kOk;
}

Result WhiteboardImpl::removeBoard(const BoardId& boardId) {
  LOCK_AND_LOG("IMWhiteboard::removeBoard", Args().s("boardId", boardId).str());
  if (!room->joined()) return kErrNotJoined;
  ServerRoom& s = room->server();
  if (!findBoard(s, boardId)) return kErrDeviceNotFound;
  s.boards.erase(std::remove_if(s.boards.begin(), s.boards.end(), [&](const Whiteboard& b) { return b.id == boardId; }),
                 s.boards.end());
  s.annotations.erase(boardId);
  hideBoardPage(boardId);
  room->notifyBoard([boardId](IListener* l) { l->onRemoveBoardNotify(boardId); });
  return kOk;
}

Result WhiteboardImpl::closeBoard(const BoardId& boardId) {
  LOCK_AND_LOG("IMWhiteboard::closeBoard", Args().s("boardId", boardId).str());
  if (!room->joined()) return kErrNotJoined;
  if (!findBoard(room->server(), boardId)) return kErrDeviceNotFound;
  hideBoardPage(boardId);
  room->notifyBoard([boardId](IListener* l) { l->onCloseBoardNotify(boardId); });
  return kOk;
}

Result WhiteboardImpl::getBoards(std::vector<Whiteboard>& out) {
  LOCK_AND_LOG("IMWhiteboard::getBoards", "");
  out = room->joined() ? room->server().boards : std::vector<Whiteboard>();
  return room->joined() ? kOk : kErrNotJoined;
}

Result WhiteboardImpl::queryBoards(std::vector<Whiteboard>& out) {
  LOCK_AND_LOG("IMWhiteboard::queryBoards", "");
  out = room->joined() ? room->server().boards : std::vector<Whiteboard>();
  return room->joined() ? kOk : kErrNotJoined;
}

Result WhiteboardImpl::setBoardWindow(const Whiteboard& board, NativeWindow hwnd) {
  LOCK_AND_LOG("IMWhiteboard::setBoardWindow", Args().s("boardId", board.id)("hwnd", hwnd).str());
  Whiteboard* b = room->joined() ? findBoard(room->server(), board.id) : nullptr;
  if (!b) return kErrDeviceNotFound;
  b->hwnd = hwnd;
  if (boardPageShown(b->id)) showBoardPage(room, *b);
  return kOk;
}

Result WhiteboardImpl::saveBoardBmp(const BoardId& boardId, const std::string& path) {
  LOCK_AND_LOG("IMWhiteboard::saveBoardBmp", Args().s("boardId", boardId).s("path", path).str());
  Whiteboard* b = room->joined() ? findBoard(room->server(), boardId) : nullptr;
  if (!b) return kErrDeviceNotFound;
  if (path.empty()) return kErrInvalidParam;
  QImage img(std::max(16, b->width ? b->width : 800), std::max(16, b->height ? b->height : 600), QImage::Format_RGB32);
  img.fill(QColor(b->bgColor.r, b->bgColor.g, b->bgColor.b));
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QPainter p(&img);
    p.setPen(Qt::black);
    p.drawText(img.rect().adjusted(10, 10, -10, -10), Qt::AlignTop | Qt::AlignLeft, QString::fromStdString(b->name));
  }
  const bool ok = img.save(QString::fromStdString(path), "BMP");
  const Result r = ok ? kOk : kErrFailed;
  const std::string msg = ok ? path : "cannot write " + path;
  room->notifyBoard([r, msg](IListener* l) { l->onSaveBmpNotify(r, msg); });
  return kOk;
}

void AnnotationImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IMAnnotationInternal::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

Result AnnotationImpl::getAnnotations(const BoardId& boardId, std::vector<std::string>& out) {
  LOCK_AND_LOG("IMAnnotationInternal::getAnnotations", Args().s("boardId", boardId).str());
  out.clear();
  if (!room->joined() || !findBoard(room->server(), boardId)) return kErrDeviceNotFound;
  out = room->server().annotations[boardId];
  return kOk;
}

Result AnnotationImpl::requestAnnotationList(const BoardId& boardId) {
  LOCK_AND_LOG("IMAnnotationInternal::requestAnnotationList", Args().s("boardId", boardId).str());
  if (!room->joined() || !findBoard(room->server(), boardId)) return kErrDeviceNotFound;
  for (const std::string& a : room->server().annotations[boardId])
    room->notifyAnnotation([boardId, a](IListener* l) { l->onAnnotationAddNotifyStr(boardId, a); });
  return kOk;
}

// ---- remote control ---------------------------------------------------------------------------

void RemoteCtrlImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IRemoteCtrl::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

int RemoteCtrlImpl::getState() {
  LOCK_AND_LOG_VOID("IRemoteCtrl::getState", "");
  const SimUser* me = room->selfUser();
  if (!me) return 0;
  if (me->screenPublished || end.ctrlState == 1000) return 11;
  if (ctrllor.ctrlState == 1000) return 12;
  for (const DeviceId& d : room->screen.subscriptions)
    for (const SimUser& u : room->server().users)
      if (!u.local && u.screenPublished && u.screen.id == d && u.screen.type == 1 && isPcPlatform(u.user.platform))
        return 10;
  return 0;
}

void CtrllorImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IRemoteCtrllor::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

int CtrllorImpl::applyCtrl(std::string userId) {
  LOCK_AND_LOG("IRemoteCtrllor::applyCtrl", Args().s("userId", userId).str());
  if (!room->joined()) return kErrNotJoined;
  if (applyState == 2003) return 3;
  if (ctrlState == 1000) return kErrRemoteBusy;
  SimUser* u = room->server().find(userId);
  if (!u || u->local || !u->screenPublished || u->screen.type != 1 || !isPcPlatform(u->user.platform))
    return kErrRemoteNoUser;
  applyState = 2003;
  peer = userId;
  const uint64 seq = ++applySeq;
  const int64 delay = u->ctrlDelay;
  RoomImpl* r = room;
  const RoomId rid = room->id;
  c.scheduleIn(delay, [rid, r, seq, userId] {
    Core& core = Core::get();
    if (core.roomOf(rid) != r || !r->joined()) return;
    CtrllorImpl& self = r->remote.ctrllor;
    if (self.applySeq != seq || self.applyState != 2003) return;   // withdrawn meanwhile
    SimUser* target = r->server().find(userId);
    int rv = target ? target->ctrlAnswer : 4001;
    if (auto f = core.takeForced("onApplyCtrlResult")) rv = *f;
    self.applyState = 0;
    if (rv == 1) {
      self.ctrlState = 1000;
    } else {
      self.peer.clear();
    }
    const UserId me = r->selfId();
    r->notifyCtrllor([me, userId, rv](IListener* l) { l->onApplyCtrlResult(me, userId, rv); });
  });
  return kOk;
}

int CtrllorImpl::cancelApplyCtrl(std::string userId) {
  LOCK_AND_LOG("IRemoteCtrllor::cancelApplyCtrl", Args().s("userId", userId).str());
  if (applyState != 2003 || peer != userId) return kErrInvalidStatus;
  applyState = 0;
  peer.clear();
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

int CtrllorImpl::stopCtrl() {
  LOCK_AND_LOG("IRemoteCtrllor::stopCtrl", "");
  if (ctrlState != 1000) return kErrInvalidStatus;
  if (SimUser* u = room->server().find(peer)) u->inbox.push_back("control_stopped:" + room->selfId());
  ctrlState = 0;
  peer.clear();
  return kOk;
}

CtrlInfo CtrllorImpl::getCtrlInfo() {
  LOCK_AND_LOG_VOID("IRemoteCtrllor::getCtrlInfo", "");
  CtrlInfo info;
  info.peerUserId = peer;
  info.state = ctrlState;
  if (!peer.empty()) {
    info.sessionId = "ctrl-" + room->selfId() + "-" + peer;
    info.deviceId = "screen:" + peer;
  }
  return info;
}

void RemoteEndImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IRemoteEnd::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

int RemoteEndImpl::acceptApply(std::string userId, int value) {
  LOCK_AND_LOG("IRemoteEnd::acceptApply", Args().s("userId", userId)("value", value).str());
  if (value != 1 && value != 2) return kErrInvalidParam;
  if (!pendingApplies.count(userId)) return kErrInvalidStatus;
  pendingApplies.erase(userId);
  SimUser* u = room->server().find(userId);
  if (value == 1 && u) {
    ctrlState = 1000;
    peer = userId;
    u->inbox.push_back("control_granted");
  } else if (u) {
    u->inbox.push_back("control_refused");
  }
  return kOk;
}

int RemoteEndImpl::rejectApply(std::string userId, int value) {
  LOCK_AND_LOG("IRemoteEnd::rejectApply", Args().s("userId", userId)("value", value).str());
  if (!pendingApplies.erase(userId)) return kErrInvalidStatus;
  if (SimUser* u = room->server().find(userId)) u->inbox.push_back("control_refused");
  return kOk;
}

int RemoteEndImpl::stopCtrl() {
  LOCK_AND_LOG("IRemoteEnd::stopCtrl", "");
  if (ctrlState != 1000) return kErrInvalidStatus;
  if (SimUser* u = room->server().find(peer)) u->inbox.push_back("control_stopped:" + room->selfId());
  ctrlState = 0;
  peer.clear();
  return kOk;
}

int RemoteEndImpl::setCtrlRect(int x, int y, int width, int height) {
  LOCK_AND_LOG("IRemoteEnd::setCtrlRect", Args()("x", x)("y", y)("width", width)("height", height).str());
  if (width <= 0 || height <= 0 || x < 0 || y < 0) return kErrInvalidParam;
  rect[0] = x;
  rect[1] = y;
  rect[2] = width;
  rect[3] = height;
  return kOk;
}

int RemoteEndImpl::getApplyState() {
  LOCK_AND_LOG_VOID("IRemoteEnd::getApplyState", "");
  return pendingApplies.empty() ? 0 : 1002;
}

int RemoteEndImpl::getCtrlState() {
  LOCK_AND_LOG_VOID("IRemoteEnd::getCtrlState", "");
  return ctrlState;
}

int RemoteEndImpl::notifyUserLeave(std::string userId) {
  LOCK_AND_LOG("IRemoteEnd::notifyUserLeave", Args().s("userId", userId).str());
  pendingApplies.erase(userId);
  if (peer == userId) {
    peer.clear();
    ctrlState = 0;
  }
  return kOk;
}

int RemoteEndImpl::inviteCtrl(std::string userId) {
  LOCK_AND_LOG("IRemoteEnd::inviteCtrl", Args().s("userId", userId).str());
  const SimUser* me = room->selfUser();
  if (!me || !me->screenPublished) return kErrInvalidStatus;
  if (ctrlState == 1000) return kErrRemoteBusy;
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
    int st = target && target->ctrlAnswer == 1 ? 1 : 4000;
    if (auto f = core.takeForced("onInvitResult")) st = *f;
    RemoteEndImpl& self = r->remote.end;
    const SimUser* mine = r->selfUser();
    if (st == 1 && mine && mine->screenPublished) {
      self.ctrlState = 1000;
      self.peer = userId;
    }
    const UserId me = r->selfId();
    r->notifyRemoteEnd([userId, me, st](IListener* l) { l->onInvitResult(userId, me, st); });
  });
  return kOk;
}

int RemoteEndImpl::closeCtrl() {
  LOCK_AND_LOG("IRemoteEnd::closeCtrl", "");
  ctrlState = 0;
  peer.clear();
  pendingApplies.clear();
  return kOk;
}

CtrlInfo RemoteEndImpl::getCtrlInfo() {
  LOCK_AND_LOG_VOID("IRemoteEnd::getCtrlInfo", "");
  CtrlInfo info;
  info.peerUserId = peer;
  info.state = ctrlState;
  if (!peer.empty()) {
    info.sessionId = "ctrl-" + peer + "-" + room->selfId();
    info.deviceId = "screen:" + room->selfId();
  }
  return info;
}

// ---- local recording and stream export --------------------------------------------------------

void LocalRecordImpl::setListener(IListener* l) {
  LOCK_AND_LOG_VOID("IMLocalRecord::setListener", Args()("listener", l ? "set" : "null").str());
  listener = l;
}

Result LocalRecordImpl::startRecord(const std::string& path) {
  LOCK_AND_LOG("IMLocalRecord::startRecord", Args().s("path", path).str());
  if (path.empty()) return kErrInvalidParam;
  if (!room->joined()) return kErrNotJoined;
  return kErrFailed;   // the simulated engine encodes no media
}

Result LocalRecordImpl::stopRecord() {
  LOCK_AND_LOG("IMLocalRecord::stopRecord", "");
  return kErrInvalidStatus;
}

Result MixLayoutImpl::removeView(const DeviceId& deviceId) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  c.logCall("IMixLayout::removeView", Args().s("deviceId", deviceId).str());
  const size_t before = views.size();
  views.erase(std::remove_if(views.begin(), views.end(), [&](const MixLayoutView& v) { return v.deviceId == deviceId; }),
              views.end());
  if (views.size() == before) return kErrDeviceNotFound;
  if (media) media->setLayout(views);
  return kOk;
}

std::vector<MixLayoutView> MixLayoutImpl::getViews() {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  return views;
}

static bool validParams(const ExportVideoParams& p) {
  return p.width > 0 && p.height > 0 && p.width <= 7680 && p.height <= 4320 && p.bitrate >= 0 && p.frameRate >= 0 &&
         p.frameRate <= 60;
}

Result ExporterImpl::exportToFile(std::string& exporterId, const std::string& path, const ExportVideoParams& params) {
  LOCK_AND_LOG("IMStreamExporter::exportToFile",
               Args().s("path", path)("width", params.width)("height", params.height).str());
  if (!room->joined()) return kErrNotJoined;
  if (path.empty() || !validParams(params)) return kErrInvalidParam;
  if (exports.size() >= 8) return kErrNoCapacity;
  auto st = std::make_unique<ExportState>();
  st->media = std::make_unique<MediaExport>(room->getRoomId(), params);
  if (st->media->startFile(path) != kOk) return kErrFailed;   // the file cannot be created there
  st->layout.media = st->media.get();
  exporterId = "export-" + std::to_string(nextId++);
  st->info.exporterId = exporterId;
  st->info.target = path;
  st->info.state = 1;
  st->params = params;
  exports[exporterId] = std::move(st);
  return kOk;
}

Result ExporterImpl::exportToRtmp(std::string& exporterId, const std::string& url, const ExportVideoParams& params,
                                  ResultFunction onResult) {
  LOCK_AND_LOG("IMStreamExporter::exportToRtmp",
               Args().s("url", loggableUrl(url))("width", params.width)("height", params.height).str());
  if (!room->joined()) return kErrNotJoined;
  const bool rtmp = url.rfind("rtmp://", 0) == 0 || url.rfind("rtmps://", 0) == 0;
  if (!rtmp || url.size() <= 8 || !validParams(params)) return kErrInvalidParam;
  if (exports.size() >= 8) return kErrNoCapacity;
  exporterId = "export-" + std::to_string(nextId++);
  ExporterInfo info;
  info.exporterId = exporterId;
  info.target = url;
  if (auto forced = c.takeForced("exportToRtmp.result")) {
    // A result the test control dictates: the export keeps its state and pushes nothing.
    const Result outcome = *forced;
    if (outcome == kOk) {
      auto st = std::make_unique<ExportState>();
      st->info = info;
      st->info.state = 1;
      st->params = params;
      exports[exporterId] = std::move(st);
      info.state = 1;
    } else {
      info.state = 4;
    }
    if (onResult) room->post([onResult, outcome, info] { onResult(outcome, info); });
    return kOk;
  }
  auto st = std::make_unique<ExportState>();
  st->info = info;
  st->params = params;
  st->media = std::make_unique<MediaExport>(room->getRoomId(), params);
  st->layout.media = st->media.get();
  // The outcome comes from the worker once the server answered; it reaches the caller on the
  // engine's thread, unless the export was stopped or its room released meanwhile. A failed
  // export is forgotten, so that it holds no place.
  const RoomId roomId = room->getRoomId();
  st->media->startLive(url, [roomId, info, onResult](int outcome) {
    Core::get().post(nullptr, [roomId, info, onResult, outcome] {
      Core& core = Core::get();
      ExporterInfo done = info;
      std::unique_ptr<ExportState> failed;
      {
        std::lock_guard<std::recursive_mutex> lock(core.mu);
        auto r = core.rooms.find(roomId);
        if (r == core.rooms.end() || !r->second->alive) return;
        auto& exports = r->second->exporter.exports;
        auto it = exports.find(info.exporterId);
        if (it == exports.end()) return;
        done.state = outcome == kOk ? 1 : 4;
        it->second->info.state = done.state;
        if (outcome != kOk) {
          failed = std::move(it->second);
          exports.erase(it);
        }
      }
      failed.reset();
      if (onResult) onResult(outcome, done);
    });
  });
  exports[exporterId] = std::move(st);
  return kOk;
}

Result ExporterImpl::attachUser(const std::string& exporterId, const UserId& userId) {
  LOCK_AND_LOG("IMStreamExporter::attachUser", Args().s("exporterId", exporterId).s("userId", userId).str());
  auto it = exports.find(exporterId);
  if (it == exports.end()) return kErrDeviceNotFound;
  if (userId != OVK_userId_allUser && !room->server().find(userId)) return kErrUserNotFound;
  it->second->users.insert(userId);
  if (it->second->media) it->second->media->attach(userId);
  return kOk;
}

Result ExporterImpl::setLayout(const std::string& exporterId, const std::vector<MixLayoutView>& views) {
  LOCK_AND_LOG("IMStreamExporter::setLayout", Args().s("exporterId", exporterId)("views", views.size()).str());
  auto it = exports.find(exporterId);
  if (it == exports.end()) return kErrDeviceNotFound;
  for (const MixLayoutView& v : views) {
    const float eps = 0.001f;
    if (v.left < -eps || v.top < -eps || v.width <= 0 || v.height <= 0 || v.left + v.width > 1 + eps ||
        v.top + v.height > 1 + eps)
      return kErrInvalidParam;
  }
  it->second->layout.views = views;
  if (it->second->media) it->second->media->setLayout(views);
  return kOk;
}

IMixLayout* ExporterImpl::getLayout(const std::string& exporterId) {
  LOCK_AND_LOG_VOID("IMStreamExporter::getLayout", Args().s("exporterId", exporterId).str());
  auto it = exports.find(exporterId);
  return it == exports.end() ? nullptr : &it->second->layout;
}

Result ExporterImpl::enableExport(const std::string& exporterId, bool enable) {
  LOCK_AND_LOG("IMStreamExporter::enableExport", Args().s("exporterId", exporterId)("enable", enable).str());
  auto it = exports.find(exporterId);
  if (it == exports.end()) return kErrDeviceNotFound;
  it->second->info.state = enable ? 1 : 2;
  if (it->second->media) it->second->media->setEnabled(enable);
  return kOk;
}

Result ExporterImpl::stopExport(const std::string& exporterId) {
  LOCK_AND_LOG("IMStreamExporter::stopExport", Args().s("exporterId", exporterId).str());
  // Erasing ends the export: the file is complete (or the stream ended) when this returns.
  return exports.erase(exporterId) ? kOk : kErrDeviceNotFound;
}

int ExporterImpl::queryExport(std::string exporterId) {
  LOCK_AND_LOG_VOID("IMStreamExporter::queryExport", Args().s("exporterId", exporterId).str());
  auto it = exports.find(exporterId);
  if (it == exports.end()) return -1;
  if (it->second->media && it->second->media->failed()) return 4;
  return it->second->info.state;
}

}  // namespace sim

// ---- module getters ---------------------------------------------------------------------------

IMUserManager* IMUserManager::getUserManager(IRoom* room) { return room ? &sim::roomFrom(room)->users : nullptr; }
IMAudio* IMAudio::getAudio(IRoom* room) { return room ? &sim::roomFrom(room)->audio : nullptr; }
IMVideo* IMVideo::getVideo(IRoom* room) { return room ? &sim::roomFrom(room)->video : nullptr; }
IMScreen* IMScreen::getScreen(IRoom* room) { return room ? &sim::roomFrom(room)->screen : nullptr; }
IMChat* IMChat::getChat(IRoom* room) { return room ? &sim::roomFrom(room)->chat : nullptr; }
IMWhiteboard* IMWhiteboard::getWhiteboard(IRoom* room) { return room ? &sim::roomFrom(room)->board : nullptr; }
IRemoteCtrl* IRemoteCtrl::getRemoteCtrlModule(IRoom* room) { return room ? &sim::roomFrom(room)->remote : nullptr; }
IMLocalRecord* IMLocalRecord::getRecord(IRoom* room) { return room ? &sim::roomFrom(room)->record : nullptr; }
IMStreamExporter* IMStreamExporter::getExporter(IRoom* room) { return room ? &sim::roomFrom(room)->exporter : nullptr; }

int PublishVideoOptions::setStreamOptions(StreamType type, const CameraCapability& capability, VideoCodec codec) {
  if (capability.width <= 0 || capability.height <= 0 || capability.maxFPS <= 0 || capability.width > 7680 ||
      capability.height > 4320 || codec < vp8 || codec > i420 || (type != st_main && type != st_small))
    return kErrInvalidParam;
  for (StreamOption& o : streams) {
    if (o.type == type) {
      o.capability = capability;
      o.codec = codec;
      return kOk;
    }
  }
  StreamOption o;
  o.type = type;
  o.capability = capability;
  o.codec = codec;
  streams.push_back(o);
  return kOk;
}

}  // namespace ovk
}  // namespace vexo
