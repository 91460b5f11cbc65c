// The video modules: the cameras of this machine and of others, publishing and unpublishing a
// camera, subscribing to a remote one at a quality, the open/close requests sent to its owner,
// and the render sinks previews and subscriptions draw into.

#include "module_support.h"

namespace vexo {
namespace ovk {
namespace sim {

// ---- camera devices ---------------------------------------------------------------------------

const Camera& CameraDeviceImpl::getCamera(const DeviceId& id) {
  // The result refers to the member copy, which the next call overwrites; a caller that keeps it
  // longer has to copy it.
  LOCK_AND_LOG_VOID("ICameraDevice::getCamera", Args().s("id", id).str());
  copy = Camera();
  for (const Camera& cam : c.cameras) {
    if (cam.id == id) {
      copy = cam;
      copy.ownerId = room->selfId();
      // A camera counts as opened when it is published or merely previewed.
      copy.status = room->video.inUse(id) ? cs_opened : cs_closed;
      copy.preferred = id == c.defaultCamera ? 1 : 0;
    }
  }
  // A camera published through a capturer need not be among the machine's devices, so the
  // publications are searched too, but only when the device list had no match. An id found in
  // neither gives a blank Camera.
  auto it = room->video.published.find(id);
  if (it != room->video.published.end() && copy.id.empty()) copy = it->second.camera;
  return copy;
}

// Each known camera reports the same five sizes. The output is cleared before the id is checked,
// so a failed call leaves it empty.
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

// When the default is gone the first camera stands in, and with no cameras a blank one is
// returned. Owner, status and preferred are not filled in here, as they are by getCamera and
// getCameras.
Camera CameraDeviceImpl::getDefaultCamera() {
  LOCK_AND_LOG_VOID("ICameraDevice::getDefaultCamera", "");
  return currentDevice(c.cameras, c.defaultCamera);
}

Result CameraDeviceImpl::setDefaultCamera(const DeviceId& id) {
  LOCK_AND_LOG("ICameraDevice::setDefaultCamera", Args().s("id", id).str());
  return selectDevice(c.cameras, c.defaultCamera, id);
}

// Returns kOk, not the number of cameras; the caller takes that from out.
int CameraDeviceImpl::getCameras(std::vector<Camera>& out) {
  LOCK_AND_LOG("ICameraDevice::getCameras", "");
  out.clear();
  // The loop works on copies, so owner, status and preferred, which depend on the room, never
  // reach the list shared through the core.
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
  // This user's cameras come from the publications, which can be several; another user has at most
  // one. Someone without a published camera gives kOk and an empty list.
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

bool VideoImpl::isSelf(const UserId& userId) {
  LOCK_AND_LOG_VOID("IMVideo::isSelf", Args().s("userId", userId).str());
  return !userId.empty() && userId == room->self.userId;
}

// A machine camera belongs to this user even when it is not published. For other users a published
// camera or a shared screen matches, so screen ids are resolved as well.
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
  // The range must be positive and in order, and its top no more than 20000000; equal bounds are
  // allowed. It is checked before the device, so a bad range is reported even for an unknown id.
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

// Serves both public overloads, which have already taken the lock. Without a capturer the camera
// has to be a free device of this machine; with one, the id is the caller's choice and the
// capturer supplies the frames.
Result VideoImpl::publish(const char* call, const Camera& camera, FakeVideoCapturer* capturer) {
  Core& c = Core::get();
  if (!room->joined()) return kErrNotJoined;
  // The same bad id gives a different error by mode: an invalid parameter when the caller supplied
  // a capturer, no device otherwise.
  if (camera.id.empty() || camera.id.size() > kMaxIdBytes) return capturer ? kErrInvalidParam : kErrNoDevice;
  if (!capturer) {
    bool known = false;
    for (const Camera& cam : c.cameras) known = known || cam.id == camera.id;
    if (!known) return kErrDeviceNotFound;
    if (c.busyCameras.count(camera.id)) return kErrDeviceBusy;
  } else {
    for (auto& p : published)
      if (p.second.capturer == capturer) return kErrInvalidParam;   // one capturer feeds one camera
    // Each stream option needs a positive size; a camera without any options passes.
    for (const StreamOption& o : camera.options.streams)
      if (o.capability.width <= 0 || o.capability.height <= 0) return kErrInvalidParam;
  }
  if (published.count(camera.id)) return kErrAlreadyPublished;
  // A test control can dictate the outcome. If it is a failure nothing is stored, the call still
  // returns kOk, and the listener receives the error.
  const Result outcome = c.takeForced("onPublishLocalResult").value_or(kOk);
  const DeviceId did = camera.id;
  if (outcome == kOk) {
    LocalPublication pub;
    pub.camera = camera;
    pub.camera.ownerId = room->selfId();
    pub.camera.status = cs_opened;
    // A caller may leave the name out; it is then taken from the machine's camera with that id, or
    // stays empty if there is none.
    if (pub.camera.name.empty())
      for (const Camera& cam : c.cameras)
        if (cam.id == did) pub.camera.name = cam.name;
    pub.source = did;
    pub.capturer = capturer;
    // The entry is stored before the capturer is started, so it already exists while startCapturer
    // runs, and it has to be taken out again if the start is refused.
    published[did] = pub;
    if (capturer && !startCapturer(capturer)) {
      // The capturer refused to start: nothing is published.
      published.erase(did);
      // The refusal reaches the caller through the listener, like a dictated failure. No status
      // change is sent, since the camera never counted as opened.
      room->notifyVideo([did](IListener* l) { l->onPublishLocalResult(kErrFailed, did); });
      return kOk;
    }
  }
  (void)call;
  // On success the opened status is delivered before the publish result.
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
  // The first camera is the fallback for a default that is no longer in the list.
  Camera cam = c.cameras.front();
  for (const Camera& known : c.cameras)
    if (known.id == c.defaultCamera) cam = known;
  return publish("IMVideo::publishLocalCamera", cam, nullptr);
}

Result VideoImpl::publishLocalCamera(const Camera& camera, FakeVideoCapturer* capturer) {
  LOCK_AND_LOG("IMVideo::publishLocalCamera",
               Args().s("camera", camera.id)("capturer", capturer ? "set" : "null").str());
  // A null capturer would make publish treat the camera as a machine device, so it is refused
  // here.
  if (!capturer) return kErrInvalidParam;
  return publish("IMVideo::publishLocalCamera", camera, capturer);
}

Result VideoImpl::unpublish(const char* call, const DeviceId& deviceId) {
  (void)call;
  const DeviceId id = deviceId;   // the caller may pass the key of the entry erased below
  auto it = published.find(id);
  if (it == published.end()) return kErrNotPublished;
  // The capturer is stopped while the entry still exists, since the pointer is read from it.
  if (FakeVideoCapturer* cap = it->second.capturer) stopCapturer(cap);
  published.erase(it);
  // The statistics go with the publication, so a later one under the same id does not inherit
  // them.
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

// Ends the first publication found that has no capturer; those fed by a capturer are left for
// unpublishCamera.
Result VideoImpl::unpublishLocalCamera() {
  LOCK_AND_LOG("IMVideo::unpublishLocalCamera", "");
  if (!room->joined()) return kErrNotJoined;
  for (auto& p : published)
    if (!p.second.capturer) return unpublish("IMVideo::unpublishLocalCamera", p.first);
  return kErrNotPublished;
}

// Changes only where the frames come from. The publication keeps its device id, so with "cam1"
// switched to "cam2" it is still found as "cam1" and no listener is told.
Result VideoImpl::switchCamera(const DeviceId& deviceId, const Camera& camera) {
  LOCK_AND_LOG("IMVideo::switchCamera", Args().s("deviceId", deviceId).s("camera", camera.id).str());
  auto it = published.find(deviceId);
  if (it == published.end()) return kErrDeviceNotFound;
  for (const Camera& cam : c.cameras) {
    if (cam.id == camera.id) {
      // A busy target leaves the current source in place.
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
  // This user's publications come first, then the other users' cameras; the local user's server
  // entry is skipped so that none is listed twice.
  for (auto& p : published) out.push_back(p.second.camera);
  for (const SimUser& u : room->server().users)
    if (!u.local && u.cameraPublished) out.push_back(u.camera);
  return kOk;
}

Result VideoImpl::subscribe(const DeviceId& deviceId, int quality) {
  LOCK_AND_LOG("IMVideo::subscribe", Args().s("deviceId", deviceId)("quality", quality).str());
  if (!room->joined()) return kErrNotJoined;
  // The quality is mapped before it is stored: asking for 3 subscribes at 2, and a value such as 7
  // is refused.
  const int q = normalQuality(quality);
  if (!q) return kErrInvalidParam;
  bool known = false;
  // Only a camera another user has published now can be subscribed to, not one's own.
  for (const SimUser& u : room->server().users) known = known || (!u.local && u.cameraPublished && u.camera.id == deviceId);
  if (!known) return kErrDeviceNotFound;
  const Result outcome = c.takeForced("onSubscribeResult").value_or(kOk);
  if (outcome == kOk) {
    // Subscribing again to the same camera replaces its quality and adds no second entry.
    subscriptions[deviceId] = q;
    // The frame time starts at the present and any earlier keep-alive report is dropped, so
    // nothing from a previous subscription carries over to this one.
    room->lastFrameAt[deviceId] = c.simNow;
    room->keepAliveReported.erase(deviceId);
  }
  room->notifyVideo([deviceId, outcome](IListener* l) { l->onSubscribeResult(outcome, deviceId); });
  return kOk;
}

// Applies to an existing subscription only and takes effect without a listener call. An unfit
// quality is refused first, so the stored value stays one the engine serves.
Result VideoImpl::setSubscribeQuality(const DeviceId& deviceId, int quality) {
  LOCK_AND_LOG("IMVideo::setSubscribeQuality", Args().s("deviceId", deviceId)("quality", quality).str());
  const int q = normalQuality(quality);
  if (!q) return kErrInvalidParam;
  auto it = subscriptions.find(deviceId);
  if (it == subscriptions.end()) return kErrNotPublished;
  it->second = q;
  return kOk;
}

// The erase doubles as the check, so a second call returns kErrNotPublished and sends no result.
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

// Takes no lock itself: its callers here, isCameraInUse and the camera device methods, already
// hold it.
bool VideoImpl::inUse(const DeviceId& deviceId) const {
  return published.count(deviceId) > 0 || previews.count(deviceId) > 0;
}

// Only the host may ask, and only of somebody else. Returning kOk means the request was delivered;
// the owner's action follows later.
Result VideoImpl::requestCamera(const char* call, const Camera& camera, const char* what) {
  Core& c = Core::get();
  if (!room->joined()) return kErrNotJoined;
  ServerRoom& s = room->server();
  if (s.hostId != room->selfId()) return kErrNotPermitted;
  UserId owner = camera.ownerId;
  // An owner left empty is worked out from the published cameras. A camera that is not published
  // yet cannot be found this way, so a request to open one has to name its owner.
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
  // The text sent to the inbox also selects the action: anything other than this exact string is
  // carried out as closing.
  const bool open = std::string(what) == "request_open_camera";
  // The task captures ids, not the room or user pointers, because either may be gone by the time
  // it runs.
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

// Joining a room is not required, so a camera can be tried beforehand. A null sink is allowed and
// merely marks the camera as in use.
Result VideoImpl::startPreview(const DeviceId& deviceId, IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMVideo::startPreview", Args().s("deviceId", deviceId)("sink", sink ? "set" : "null").str());
  bool known = false;
  for (const Camera& cam : c.cameras) known = known || cam.id == deviceId;
  if (!known) return kErrDeviceNotFound;
  if (c.busyCameras.count(deviceId)) return kErrDeviceBusy;
  // Previews are a set, not a count: starting twice is ended by one stopPreview.
  previews.insert(deviceId);
  if (sink) room->bindSink(sink, deviceId);
  return kOk;
}

// Takes away the preview mark only; a sink bound by startPreview is not touched here.
Result VideoImpl::stopPreview(const DeviceId& deviceId) {
  LOCK_AND_LOG("IMVideo::stopPreview", Args().s("deviceId", deviceId).str());
  return previews.erase(deviceId) ? kOk : kErrNotPublished;
}

Result VideoImpl::attachRender(const DeviceId& deviceId, IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMVideo::attachRender", Args().s("deviceId", deviceId)("sink", sink ? "set" : "null").str());
  if (!sink || deviceId.empty()) return kErrInvalidParam;
  // Three sources make a device known: a publication of this user, a camera of this machine, and a
  // camera any listed user has published. No subscription is needed.
  bool known = published.count(deviceId) > 0;
  for (const Camera& cam : c.cameras) known = known || cam.id == deviceId;
  for (const SimUser& u : room->server().users) known = known || (u.cameraPublished && u.camera.id == deviceId);
  if (!known) return kErrDeviceNotFound;
  room->bindSink(sink, deviceId);
  return kOk;
}

Result VideoImpl::detachRender(IVideoRenderSink* sink) {
  LOCK_AND_LOG("IMVideo::detachRender", Args()("sink", sink ? "set" : "null").str());
  return room->unbindSink(sink);
}

// Returns kOk even when no sink was bound to the device.
Result VideoImpl::detachAllRenders(const DeviceId& deviceId) {
  LOCK_AND_LOG("IMVideo::detachAllRenders", Args().s("deviceId", deviceId).str());
  // The sinks of all rooms share one container, so the room is compared too. The iterator comes
  // from erase or from next, never from an entry already erased.
  for (auto it = c.sinks.begin(); it != c.sinks.end();)
    it = (it->second.room == room && it->second.deviceId == deviceId) ? c.sinks.erase(it) : std::next(it);
  return kOk;
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
