// The periodic steps of the simulation: frames for the render sinks, audio levels, statistics
// and keep-alive checks.

#include <algorithm>
#include <cmath>

#include "room_impl.h"
#include "screen_share.h"

namespace vexo {
namespace ovk {
namespace sim {

// Hands a frame to a sink when the run comes, if the sink still shows that device.
void deliverFrame(RoomImpl* room, void* owner, IVideoRenderSink* sink, const DeviceId& did,
                  std::shared_ptr<FrameCopy> frame) {
  // The checks run when the posted call executes, not when it is queued, because the sink may have
  // been unbound or moved to another device in between. The lock covers only that lookup and is
  // released before renderFrame, so the engine's lock is not held while a listener is called.
  // Capturing the shared frame keeps its planes alive until every sink that was handed it has
  // drawn.
  auto run = [room, owner, sink, did, frame] {
    Core& c = Core::get();
    {
      std::lock_guard<std::recursive_mutex> lock(c.mu);
      auto it = c.sinks.find(sink);
      if (it == c.sinks.end() || it->second.room != room || it->second.owner != owner || it->second.deviceId != did)
        return;
    }
    sink->renderFrame(frameOver(frame->data, frame->width, frame->height, frame->time));
  };
  if (room)
    room->post(run);
  else
    Core::get().post(nullptr, run);
}

namespace {

// The top step of the level meter the engine reports voices on.
constexpr int kMaxReportedLevel = 9;

// The sine swings the base between 10% and 100%, and the jitter adds -5 to 5. A base of 45 gives 4
// to 45 before jitter, so 0 to 50 after clamping. Each call draws one number from the shared
// generator, so an extra call shifts all later draws.
int levelNow(const SimUser& u, int64 now, Core& c) {
  const double wave = 0.55 + 0.45 * std::sin(double(now) / 700.0 + u.phase);
  const int jitter = int(c.rand() % 11) - 5;
  return std::max(0, std::min(100, int(u.baseLevel * wave) + jitter));
}

// Voices are simulated on a 0..100 scale; the engine reports them on the ten steps of a level
// meter, which the participants list draws and the host's voice activation judges. Any sound
// at all stays above 0: a quiet voice is not reported as silence.
int reportedLevel(int raw) {
  // Adding 99 rounds the division up: 1 gives 108 / 100 = 1, 50 gives 549 / 100 = 5 and 100 gives
  // 999 / 100 = 9.
  return raw <= 0 ? 0 : std::min(kMaxReportedLevel, (raw * kMaxReportedLevel + 99) / 100);
}

}  // namespace

// Decides whether the simulation draws pictures for this device. The order of the checks matters:
// a stall overrules everything else once joined, and a published camera is decided by its capturer
// before previews are looked at.
bool RoomImpl::deviceRunning(const DeviceId& id) {
  if (!joined()) {
    return video.previews.count(id) > 0;
  }
  if (stalled.count(id)) return false;
  auto pub = video.published.find(id);
  if (pub != video.published.end()) return pub->second.capturer == nullptr;   // fed by the client otherwise
  if (video.previews.count(id)) return true;
  if (video.subscriptions.count(id)) return true;
  if (screen.subscriptions.count(id)) return true;
  if (const SimUser* me = selfUser())
    if (me->screenPublished && me->screen.id == id) return !screenFeedRunning(this, id);
  return false;
}

// A camera's picture names its owner in the middle and keeps its bottom for the clock alone:
// the tile that shows it has its own name label and toolbar along the bottom, so a caption
// there would read twice. A shared screen still says which screen it is.
std::string RoomImpl::deviceLabel(const DeviceId& id, std::string& subLabel, uint32& seed) {
  // The seed starts from the device id and is replaced by one from the user id once an owner is
  // found, so a participant keeps the same seed whichever camera is published.
  seed = hashOf(id);
  subLabel.clear();
  for (const SimUser& u : server().users) {
    if (u.cameraPublished && u.camera.id == id) {
      seed = hashOf(u.user.userId);
      return u.user.userName;
    }
    if (u.screenPublished && u.screen.id == id) {
      subLabel = u.screen.name;
      // The offset separates the share's seed from that of the same user's camera.
      seed = hashOf(u.user.userId) + 97;
      return u.user.userName + " is sharing";
    }
  }
  // Reached when no participant in the server's list publishes the device, as with the user's own
  // cameras, which are published through the room object.
  Core& c = Core::get();
  for (const Camera& cam : c.cameras) {
    if (cam.id == id) {
      seed = hashOf(self.userId.empty() ? id : self.userId);
      return self.userName.empty() ? std::string("Preview") : self.userName;
    }
  }
  if (video.published.count(id)) return self.userName;
  subLabel = id;
  return id;
}

void RoomImpl::deviceSize(const DeviceId& id, int& w, int& h) {
  Core& c = Core::get();
  auto sub = video.subscriptions.find(id);
  if (sub != video.subscriptions.end()) {
    // The subscription's value picks the size: 4 is the largest, 2 the middle one, and any other
    // value falls to 320x180.
    switch (sub->second) {
      case 4: w = 960, h = 540; break;
      case 2: w = 640, h = 360; break;
      default: w = 320, h = 180; break;
    }
    return;
  }
  if (screen.subscriptions.count(id) || id.rfind("screen:", 0) == 0) {
    w = 960;
    h = 540;
    return;
  }
  const CameraCapability cap = c.captureCapability();
  // Clearing the lowest bit makes both sides even, since I420 stores colour at half the width and
  // height: 641 becomes 640.
  w = std::min(1280, std::max(16, cap.width)) & ~1;
  h = std::min(720, std::max(16, cap.height)) & ~1;
}

void Core::frameTick() {
  // Looping over copies of this map and of the sinks keeps the iterators valid if an entry is
  // added or removed during the pass. The copy holds plain pointers, so it does not keep a room
  // alive.
  for (auto& entry : std::map<RoomId, RoomImpl*>(rooms)) {
    RoomImpl* room = entry.second;
    if (!room->alive) continue;
    // One picture per device per tick, shared by the sinks that show it.
    std::map<DeviceId, std::shared_ptr<FrameCopy>> made;
    for (auto& s : std::map<IVideoRenderSink*, SinkBinding>(sinks)) {
      if (s.second.room != room) continue;
      const DeviceId& did = s.second.deviceId;
      if (!room->deviceRunning(did)) continue;
      auto it = made.find(did);
      if (it == made.end()) {
        auto f = std::make_shared<FrameCopy>();
        room->deviceSize(did, f->width, f->height);
        std::string sub;
        uint32 seed = 0;
        const std::string label = room->deviceLabel(did, sub, seed);
        f->time = simNow;
        drawTestPattern(f->data, f->width, f->height, label, sub, simNow, seed);
        it = made.emplace(did, f).first;
      }
      deliverFrame(room, nullptr, s.first, did, it->second);
    }
    // This check comes after the drawing because a room that is not joined can still show camera
    // previews; only the keep-alive needs a joined room.
    if (!room->joined()) continue;
    // Streams flow whether or not something shows them; a stalled one trips the keep-alive.
    auto watch = [&](const DeviceId& did, int mediaType) {
      // A flowing stream refreshes its time on every tick, so the time left behind is that of the
      // last tick before the stall. With keepAliveMs at 10000 and a last frame at 5000, the report
      // goes out on the first tick at or after 15000. A device with no recorded frame counts from
      // 0.
      if (!room->stalled.count(did)) {
        room->lastFrameAt[did] = simNow;
        return;
      }
      if (room->keepAliveReported.count(did)) return;
      auto last = room->lastFrameAt.find(did);
      const int64 since = last == room->lastFrameAt.end() ? 0 : last->second;
      if (simNow - since < keepAliveMs) return;
      // Remembering the device limits this to one report per stall; without it every later tick
      // would notify again.
      room->keepAliveReported.insert(did);
      std::string uid, name;
      for (const SimUser& u : room->server().users) {
        if ((u.cameraPublished && u.camera.id == did) || (u.screenPublished && u.screen.id == did)) {
          uid = u.user.userId;
          name = u.user.userName;
        }
      }
      // The mask drops the top bit so that the hash stays non-negative as an int.
      const int ssrc = int(hashOf(did) & 0x7fffffff);
      room->notifyRoom([uid, name, mediaType, did, ssrc](IRoom::IListener* l) {
        l->onStreamKeepAliveTimeoutNotify(uid, name, mediaType, did, ssrc);
      });
    };
    for (auto& sub : std::map<DeviceId, int>(room->video.subscriptions)) watch(sub.first, mk_video);
    for (const DeviceId& did : std::set<DeviceId>(room->screen.subscriptions)) watch(did, mk_screen);
  }
}

void Core::audioTick() {
  for (auto& entry : rooms) {
    RoomImpl* room = entry.second;
    if (!room->alive || !room->joined()) continue;
    AudioInfo info;
    // Starting at -1 lets even a level of 0 become the loudest. The comparison below is strict, so
    // on a tie the participant who joined earlier wins.
    int loudest = -1, mixed = 0;
    UserId loudestId;
    for (const SimUser& u : room->server().users) {
      if (u.mic != ms_opened) continue;
      int level;
      // The fake level applies only when the fake microphone is both selected and enabled; any
      // other microphone yields half the simulated level.
      if (u.local)
        level = currentMicrophone == fakeMicrophoneId() && fakeAudioEnabled ? fakeAudioLevel : levelNow(u, simNow, *this) / 2;
      else
        level = levelNow(u, simNow, *this);
      if (u.local) {
        info.selfLevel = reportedLevel(level);
      } else {
        UserAudioLevel e;
        e.userId = u.user.userId;
        e.level = reportedLevel(level);
        info.levels.push_back(e);
      }
      // The mix is the loudest single voice, not a sum, so it stays on the same scale as the
      // voices.
      mixed = std::max(mixed, level);
      if (level > loudest) {
        loudest = level;
        loudestId = u.user.userId;
      }
    }
    info.mixedLevel = reportedLevel(mixed);
    if (room->audio.monitoring)
      room->notifyAudio([info](IMAudio::IListener* l) { l->onAudioLevelMonitorNotify(info); });
    // The threshold is on the raw 0..100 scale, where 20 is reported as 2. lastSpeaker is kept
    // through silence, so someone who pauses and resumes is not announced again unless another
    // speaker came between. This runs even with level monitoring off.
    if (!loudestId.empty() && loudestId != room->audio.lastSpeaker && loudest >= 20) {
      room->audio.lastSpeaker = loudestId;
      const int reported = reportedLevel(loudest);
      room->notifyAudio([loudestId, reported](IMAudio::IListener* l) { l->onActiveSpeakerNotify(loudestId, reported); });
    }
  }
}

// The arithmetic treats each call as one second: a rate in bits is divided by 8 and added to the
// byte totals, and the frame rate is added to the frame count. Calling it at another interval
// would skew the totals against the rates.
void Core::statsTick() {
  for (auto& entry : rooms) {
    RoomImpl* room = entry.second;
    if (!room->alive || !room->joined()) continue;
    RoomStats& st = room->stats;
    uint32 down = 0, up = 0;
    int streams = 0;
    // Scales a base rate by 0.85 up to just under 1.15, so 550000 becomes roughly 467500 to
    // 632500.
    auto vary = [this](double base) { return uint32(base * (0.85 + 0.3 * rand01())); };
    for (auto& sub : room->video.subscriptions) {
      MediaStats& m = room->mediaStats[sub.first];
      const bool flowing = !room->stalled.count(sub.first);
      room->deviceSize(sub.first, m.width, m.height);
      const double base = sub.second == 4 ? 1200000 : (sub.second == 2 ? 550000 : 180000);
      // A stalled stream stays in the list and in the stream count, but shows zero rate and 100%
      // loss, and its totals stop growing.
      m.recvBitrate = flowing ? vary(base) : 0;
      m.sendBitrate = 0;
      m.frameRate = flowing ? 14 + int(rand() % 3) : 0;
      m.lossRate = flowing ? rand() % 3 : 100;
      m.frames += uint64(m.frameRate);
      m.bytes += m.recvBitrate / 8;
      down += m.recvBitrate;
      ++streams;
    }
    for (const DeviceId& did : room->screen.subscriptions) {
      MediaStats& m = room->mediaStats[did];
      const bool flowing = !room->stalled.count(did);
      m.width = 960;
      m.height = 540;
      m.recvBitrate = flowing ? vary(900000) : 0;
      m.frameRate = flowing ? 8 + int(rand() % 4) : 0;
      m.frames += uint64(m.frameRate);
      m.bytes += m.recvBitrate / 8;
      down += m.recvBitrate;
      ++streams;
    }
    for (auto& pub : room->video.published) {
      MediaStats& m = room->mediaStats[pub.first];
      const CameraCapability cap = captureCapability();
      m.width = cap.width;
      m.height = cap.height;
      m.sendBitrate = vary((pub.second.minBitrate + pub.second.maxBitrate) / 2.0);
      m.recvBitrate = 0;
      // The rate is capped at 15 and then lowered by 0 or 1, so a 30 fps camera shows 14 or 15.
      m.frameRate = std::min(cap.maxFPS, 15) - int(rand() % 2);
      // A capability of 0 fps could give -1 here, which would wrap to a huge number when cast to
      // uint64.
      m.frames += uint64(std::max(0, m.frameRate));
      m.bytes += m.sendBitrate / 8;
      up += m.sendBitrate;
    }
    if (const SimUser* me = room->selfUser()) {
      if (me->screenPublished) {
        MediaStats& m = room->mediaStats[me->screen.id];
        m.width = 1920;
        m.height = 1080;
        m.sendBitrate = vary(1000000);
        m.frameRate = 10;
        m.frames += 10;
        m.bytes += m.sendBitrate / 8;
        up += m.sendBitrate;
      }
      // Open microphones count only towards the room's totals, at a flat 32000 each; they get no
      // media entry and are not in streamCount.
      if (me->mic == ms_opened) up += 32000;
    }
    for (const SimUser& u : room->server().users)
      if (!u.local && u.mic == ms_opened) down += 32000;
    st.recvBitrate = down;
    st.sendBitrate = up;
    st.streamCount = streams;
    st.rtt = 20 + rand() % 40;
    // A forced loss of 0 or more replaces the random one, and a negative value means none is
    // forced. A forced value also skips the draw, which changes the numbers that follow.
    st.recvLossRate = room->forcedRecvLoss >= 0 ? uint32(room->forcedRecvLoss) : rand() % 4;
    st.sendLossRate = room->forcedSendLoss >= 0 ? uint32(room->forcedSendLoss) : rand() % 3;
    st.totalRecvBytes += down / 8;
    st.totalSentBytes += up / 8;
    st.participants = uint32(room->server().users.size());
    st.durationMs = uint64(simNow - room->joinedAt);
  }
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
