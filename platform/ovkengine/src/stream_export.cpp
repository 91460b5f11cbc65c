#include "stream_export.h"

#include "screen_share.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>

#include "ovkengine/ovk_test_control.h"
#include "recording_sink.h"
#include "room_impl.h"
#include "rtp_media.h"
#include "sim_core.h"

namespace vexo {
namespace ovk {
namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxSide = 4096;
constexpr int kMinSide = 16;
constexpr int kDefaultFps = 15;
constexpr int kMaxFps = 30;
constexpr int kDefaultBitrateKbps = 500;
// Each participant's picture as it reaches the server, before the merge scales it.
constexpr int kCameraWidth = 320;
constexpr int kCameraHeight = 180;
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 360;
constexpr int kToneAmplitude = 4000;
constexpr int kRtmpPort = 1935;
constexpr int kConnectTimeoutMs = 3000;
constexpr int kKindAudio = 1;
constexpr int kKindVideo = 2;
constexpr uint32_t kFirstVideoSsrc = 0x1000;
constexpr uint32_t kFirstAudioSsrc = 0x2000;

// Added to each picture's encoding by tests that play a slow machine.
std::atomic<int64_t> g_pictureDelayMs{0};

int evenClamp(int v) { return std::max(kMinSide, std::min(kMaxSide, v)) & ~1; }

// Host and port of an rtmp:// or rtmps:// address; false when it names no host.
bool rtmpHostPort(const std::string& url, std::string& host, int& port) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  std::string rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  port = kRtmpPort;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
  } else {
    const size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    rest = colon == std::string::npos ? std::string() : rest.substr(colon);
  }
  if (!rest.empty()) {
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
    for (size_t i = 1; i < rest.size(); ++i)
      if (rest[i] < '0' || rest[i] > '9') return false;
    port = std::stoi(rest.substr(1));
  }
  return !host.empty() && port > 0 && port < 65536;
}

// Whether a TCP connection to host:port opens within the time-out.
bool reachable(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof(err);
      ok = poll(&p, 1, kConnectTimeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return ok;
}

}  // namespace

// ---- what the worker reads of the room ---------------------------------------------------------

struct MediaExport::Snapshot {
  struct Video {
    DeviceId id;
    std::string label;
    std::string subLabel;
    uint32 seed = 0;
    bool screen = false;
    // The local user's share: where it leaves what it grabbed last, recorded in place of the
    // test pattern. Read at every picture, so a snapshot kept while the engine is busy still
    // records the share as it goes on.
    std::shared_ptr<const SharedPicture> picture;
  };
  struct Member {
    UserId id;
    bool micOpen = false;
    std::vector<Video> videos;
  };
  std::vector<Member> members;   // join order
};

struct MediaExport::VideoStream {
  DeviceId id;
  std::string mid;
  uint32_t ssrc = 0;
  std::unique_ptr<H264RtpEncoder> encoder;
  bool broken = false;
  bool placed = false;
  MixLayoutView view;
};

struct MediaExport::AudioStream {
  UserId id;
  std::string mid;
  uint32_t ssrc = 0;
  double toneHz = 0;
  std::unique_ptr<OpusRtpEncoder> encoder;
  bool broken = false;
};

bool MediaExport::readRoom(Snapshot& out) {
  Core& c = Core::get();
  std::unique_lock<std::recursive_mutex> engine(c.mu, std::try_to_lock);
  if (!engine.owns_lock()) return false;
  auto it = c.servers.find(roomId_);
  out.members.clear();
  if (it == c.servers.end()) return true;
  // The user's own cameras are published through the room object, not the server's list.
  const RoomImpl* own = c.roomOf(roomId_);
  for (const SimUser& u : it->second->users) {
    Snapshot::Member m;
    m.id = u.user.userId;
    m.micOpen = u.mic == ms_opened;
    if (u.cameraPublished)
      m.videos.push_back({u.camera.id, u.user.userName, u.camera.name, hashOf(u.user.userId), false, nullptr});
    if (u.local && own)
      for (const auto& p : own->video.published)
        m.videos.push_back({p.first, u.user.userName, p.second.camera.name, hashOf(u.user.userId + p.first), false, nullptr});
    if (u.screenPublished)
      m.videos.push_back({u.screen.id, u.user.userName + " is sharing", u.screen.name, hashOf(u.user.userId) + 97, true,
                          sharedPictureOf(roomId_, u.screen.id)});
    out.members.push_back(std::move(m));
  }
  return true;
}

// ---- life -------------------------------------------------------------------------------------

MediaExport::MediaExport(const RoomId& roomId, const ExportVideoParams& params)
    : roomId_(roomId),
      fps_(params.frameRate > 0 ? std::min(kMaxFps, params.frameRate) : kDefaultFps),
      bitrate_((params.bitrate > 0 ? params.bitrate : kDefaultBitrateKbps) * 1000),
      lastRoom_(std::make_unique<Snapshot>()) {
  pictureSize(params, width_, height_);
}

MediaExport::~MediaExport() { stop(); }

void MediaExport::pictureSize(const ExportVideoParams& params, int& width, int& height) {
  width = evenClamp(params.width);
  height = evenClamp(params.height);
}

int MediaExport::startFile(const std::string& path) {
  sink_ = openRecordingFile(path, roomId_, width_, height_);
  if (!sink_) {
    failed_ = true;
    return kErrFailed;
  }
  worker_ = std::thread([this] { run(std::string(), LiveOutcome()); });
  return kOk;
}

void MediaExport::startLive(const std::string& url, LiveOutcome onOutcome) {
  worker_ = std::thread([this, url, onOutcome] { run(url, onOutcome); });
}

void MediaExport::setLayout(const std::vector<MixLayoutView>& views) {
  std::lock_guard<std::mutex> g(lock_);
  layout_ = views;
}

void MediaExport::attach(const UserId& userId) {
  std::lock_guard<std::mutex> g(lock_);
  users_.insert(userId);
}

void MediaExport::setEnabled(bool enabled) { enabled_ = enabled; }

void MediaExport::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
    stopAt_ = Clock::now();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  finish();
}

void MediaExport::finish() {
  if (sink_) sink_->close();
  sink_.reset();
  videos_.clear();
  audios_.clear();
}

// ---- the worker --------------------------------------------------------------------------------

void MediaExport::run(std::string liveUrl, LiveOutcome onOutcome) {
  if (!liveUrl.empty()) {
    std::string host;
    int port = 0;
    int outcome = kOk;
    if (!rtmpHostPort(liveUrl, host, port))
      outcome = kErrInvalidParam;
    else if (!reachable(host, port) || !(sink_ = openLiveStream(liveUrl, roomId_, width_, height_)))
      outcome = kErrFailed;
    if (outcome != kOk) failed_ = true;
    if (onOutcome) onOutcome(outcome);
    if (outcome != kOk) return;
  }
  const Clock::time_point start = Clock::now();
  int64_t frame = 0, block = 0;
  Snapshot& room = *lastRoom_;
  while (!failed_) {
    const Clock::time_point videoDue = start + std::chrono::milliseconds(frame * 1000 / fps_);
    const Clock::time_point audioDue = start + std::chrono::milliseconds(block * kOpusPacketMs);
    Clock::time_point stopAt;
    {
      std::unique_lock<std::mutex> l(lock_);
      if (wake_.wait_until(l, std::min(videoDue, audioDue), [this] { return stop_; })) stopAt = stopAt_;
    }
    if (stopAt != Clock::time_point()) {
      // The sound up to the stop is the recording's, also when a slow picture kept the worker
      // from seeing the stop in time.
      for (Clock::time_point due = audioDue; stopAt >= due && !failed_;
           due = start + std::chrono::milliseconds(block * kOpusPacketMs)) {
        if (enabled_) audioStep(room, block);
        ++block;
      }
      break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= videoDue) readRoom(room);   // a busy engine leaves the last picture of the room
    // Every block of sound due is written before the next picture: on a machine too slow to
    // encode its pictures in time, a block per picture would leave the recording with a
    // fraction of the sound. The blocks then come late and together, as a server receives
    // them after a stall.
    for (Clock::time_point due = audioDue; now >= due && !failed_;
         due = start + std::chrono::milliseconds(block * kOpusPacketMs)) {
      if (enabled_) audioStep(room, block);
      ++block;
    }
    if (now >= videoDue) {
      if (enabled_) videoStep(room, frame * 1000 / fps_);
      // A picture that outlasted its interval drops those missed meanwhile, as a camera on a busy
      // machine does: one picture after another at the pace of a slow encoder would leave the
      // picture ever further behind the sound, which is written in full.
      const int64_t elapsedMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      frame = std::max(frame + 1, elapsedMs * fps_ / 1000);
    }
  }
  finish();
}

bool MediaExport::pushAll(const std::vector<std::string>& packets, uint32_t ssrc, int kind) {
  for (const std::string& p : packets) {
    if (sink_->push(ssrc, kind, reinterpret_cast<const uint8_t*>(p.data()), uint32_t(p.size())) != 0) {
      failed_ = true;
      return false;
    }
  }
  return true;
}

MediaExport::VideoStream& MediaExport::videoStream(const DeviceId& id) {
  for (auto& v : videos_)
    if (v->id == id) return *v;
  auto v = std::make_unique<VideoStream>();
  v->id = id;
  v->mid = "video" + std::to_string(videos_.size() + 1);
  v->ssrc = kFirstVideoSsrc + uint32_t(videos_.size());
  videos_.push_back(std::move(v));
  return *videos_.back();
}

MediaExport::AudioStream& MediaExport::audioStream(const UserId& id) {
  for (auto& a : audios_)
    if (a->id == id) return *a;
  auto a = std::make_unique<AudioStream>();
  a->id = id;
  a->mid = "audio" + std::to_string(audios_.size() + 1);
  a->ssrc = kFirstAudioSsrc + uint32_t(audios_.size());
  a->toneHz = participantToneHz(audios_.size());
  a->encoder = std::make_unique<OpusRtpEncoder>(a->ssrc);
  a->broken = !a->encoder->open() || sink_->addAudio(a->mid, a->ssrc) != 0;
  audios_.push_back(std::move(a));
  return *audios_.back();
}

void MediaExport::videoStep(const Snapshot& room, int64_t timeMs) {
  std::vector<MixLayoutView> layout;
  std::set<UserId> users;
  {
    std::lock_guard<std::mutex> g(lock_);
    layout = layout_;
    users = users_;
  }
  const bool everyone = users.count(OVK_userId_allUser) > 0;
  std::map<DeviceId, const Snapshot::Video*> shown;   // the attached participants' running videos
  std::vector<const Snapshot::Video*> order;
  for (const Snapshot::Member& m : room.members) {
    if (!everyone && !users.count(m.id)) continue;
    for (const Snapshot::Video& v : m.videos) {
      shown[v.id] = &v;
      order.push_back(&v);
    }
  }
  // Where each video goes: the layout's views, or a grid of all when there is no layout.
  std::map<DeviceId, MixLayoutView> wanted;
  if (!layout.empty()) {
    for (const MixLayoutView& v : layout)
      if (shown.count(v.deviceId)) wanted[v.deviceId] = v;
  } else if (!order.empty()) {
    const int n = int(order.size());
    const int cols = int(std::ceil(std::sqrt(double(n))));
    const int rows = (n + cols - 1) / cols;
    for (int i = 0; i < n; ++i) {
      MixLayoutView v;
      v.deviceId = order[size_t(i)]->id;
      v.width = 1.0f / float(cols);
      v.height = 1.0f / float(rows);
      v.left = float(i % cols) * v.width;
      v.top = float(i / cols) * v.height;
      v.zOrder = uint16(i);
      wanted[v.deviceId] = v;
    }
  }
  for (auto& s : videos_) {
    if (s->placed && !wanted.count(s->id)) {
      sink_->removeVideo(s->mid);
      s->placed = false;
    }
  }
  for (const auto& w : wanted) {
    VideoStream& s = videoStream(w.first);
    const MixLayoutView& v = w.second;
    const bool moved = !s.placed || s.view.left != v.left || s.view.top != v.top || s.view.width != v.width ||
                       s.view.height != v.height || s.view.zOrder != v.zOrder;
    if (moved && sink_->placeVideo(s.mid, s.ssrc, v.zOrder, v.left, v.top, v.width, v.height) == 0) {
      s.placed = true;
      s.view = v;
    }
    if (!s.placed || s.broken) continue;
    const Snapshot::Video& video = *shown[w.first];
    const int width = video.screen ? kScreenWidth : kCameraWidth;
    const int height = video.screen ? kScreenHeight : kCameraHeight;
    if (!s.encoder) {
      s.encoder = std::make_unique<H264RtpEncoder>(s.ssrc);
      if (!s.encoder->open(width, height, fps_, bitrate_)) {
        s.broken = true;
        continue;
      }
    }
    std::vector<uint8> picture;
    const std::shared_ptr<FrameCopy> shared = video.picture ? video.picture->get() : nullptr;
    if (shared)
      scaleI420(*shared, width, height, picture);
    else
      drawTestPattern(picture, width, height, video.label, video.subLabel, timeMs, video.seed);
    if (const int64_t delay = g_pictureDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::vector<std::string> packets;
    if (!s.encoder->encode(picture, timeMs, packets)) {
      s.broken = true;
      continue;
    }
    if (!pushAll(packets, s.ssrc, kKindVideo)) return;
  }
}

void MediaExport::audioStep(const Snapshot& room, int64_t block) {
  std::set<UserId> users;
  {
    std::lock_guard<std::mutex> g(lock_);
    users = users_;
  }
  const bool everyone = users.count(OVK_userId_allUser) > 0;
  int16_t pcm[kOpusPacketSamples];
  for (const Snapshot::Member& m : room.members) {
    if (!everyone && !users.count(m.id)) continue;
    AudioStream& a = audioStream(m.id);
    if (a.broken) continue;
    toneBlock(a.toneHz, kToneAmplitude, block, m.micOpen, pcm);
    std::vector<std::string> packets;
    if (!a.encoder->encode(pcm, block, packets)) {
      a.broken = true;
      continue;
    }
    if (!pushAll(packets, a.ssrc, kKindAudio)) return;
  }
}

}  // namespace sim

namespace test {

void setExportPictureDelay(int64 ms) { sim::g_pictureDelayMs = ms > 0 ? ms : 0; }

}  // namespace test
}  // namespace ovk
}  // namespace vexo
