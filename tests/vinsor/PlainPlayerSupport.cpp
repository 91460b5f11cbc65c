/*
 * Drives one player through its plain functions and records what comes back. The callbacks are
 * static, so they find their collector by the user number in a shared map, where each collector
 * enters itself under a fresh number. Frames and sound are stored under the collector's own lock,
 * and the getters return copies taken under it. The end of a play goes through two atomics that
 * waitEnd polls. Call clear() before playing again, or waitEnd returns at once on the earlier end.
 */
#include "PlainPlayerSupport.h"

#include <map>

#include "VinsorTestSupport.h"

namespace vinsortest {

namespace {

const uint8_t kApp[] = "plain-test";
std::mutex g_collectors_lock;
std::map<int, PlainCollector*> g_collectors;  // guarded by g_collectors_lock
int g_next_user = 1;

}  // namespace

PlainCollector* PlainCollector::of(int user) {
  std::lock_guard<std::mutex> lock(g_collectors_lock);
  auto it = g_collectors.find(user);
  return it == g_collectors.end() ? nullptr : it->second;
}

PlainCollector::PlainCollector(const std::string& name) {
  {
    // Registered before the player is made, so a callback that comes as soon as it is set already
    // finds this collector.
    std::lock_guard<std::mutex> lock(g_collectors_lock);
    user_ = g_next_user++;
    g_collectors[user_] = this;
  }
  player_ = createPlayer(name.c_str(), user_);
  setResultPlay(&player_, &PlainCollector::onResult);
  setAudioDataOutpu(&player_, kApp, &PlainCollector::onAudio);
  setVideoDataOutpu(&player_, kApp, &PlainCollector::onVideo);
}

PlainCollector::~PlainCollector() {
  // The player is stopped and destroyed before the map entry goes, so a callback made during the
  // stop still finds this collector.
  if (player_) {
    stopFile(&player_);
    IJvk2Player::destroy(player_);
  }
  std::lock_guard<std::mutex> lock(g_collectors_lock);
  g_collectors.erase(user_);
}

bool PlainCollector::play(const std::string& path) { return playFile(&player_, path.c_str()); }

bool PlainCollector::waitEnd(int limit_ms) {
  return waitFor([this] { return ends_.load() > 0; }, std::chrono::milliseconds(limit_ms));
}

void PlainCollector::onResult(int user, void*, int code, const char*) {
  PlainCollector* c = of(user);
  if (!c) return;
  // The code is stored before the count goes up, because waitEnd watches the count: once it sees
  // an end, endCode() already holds its code.
  c->end_code_.store(code);
  c->ends_.fetch_add(1);
}

int PlainCollector::onAudio(int user, unsigned ts, const unsigned char*, unsigned len, unsigned rate,
                            unsigned channels, const unsigned char*) {
  PlainCollector* c = of(user);
  if (!c) return 0;
  std::lock_guard<std::mutex> lock(c->lock_);
  c->audio_bytes_ += len;
  ++c->audio_callbacks_;
  c->audio_rate_ = rate;
  c->audio_channels_ = channels;
  c->audio_times_.push_back(ts);
  c->audio_.push_back(AudioPacketSeen{ts, len, rate, channels});
  return 0;
}

int PlainCollector::onVideo(int user, unsigned ts, const unsigned char* data, unsigned len, unsigned w, unsigned h,
                            int, bool key, unsigned char, const unsigned char*) {
  PlainCollector* c = of(user);
  if (!c) return 0;
  std::lock_guard<std::mutex> lock(c->lock_);
  // Only the first frame's bytes are kept; later frames leave just their times and sizes.
  if (c->video_.empty()) c->first_picture_.assign(reinterpret_cast<const char*>(data), len);
  c->video_.push_back(VideoFrameSeen{ts, len, w, h, key, std::chrono::steady_clock::now()});
  return 0;
}

std::vector<VideoFrameSeen> PlainCollector::video() const {
  std::lock_guard<std::mutex> lock(lock_);
  return video_;
}
uint64_t PlainCollector::audioBytes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return audio_bytes_;
}
size_t PlainCollector::audioCallbacks() const {
  std::lock_guard<std::mutex> lock(lock_);
  return audio_callbacks_;
}
unsigned PlainCollector::audioRate() const {
  std::lock_guard<std::mutex> lock(lock_);
  return audio_rate_;
}
unsigned PlainCollector::audioChannels() const {
  std::lock_guard<std::mutex> lock(lock_);
  return audio_channels_;
}
std::vector<uint32_t> PlainCollector::audioTimes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return audio_times_;
}
std::vector<AudioPacketSeen> PlainCollector::audio() const {
  std::lock_guard<std::mutex> lock(lock_);
  return audio_;
}
void PlainCollector::clear() {
  std::lock_guard<std::mutex> lock(lock_);
  // Emptying video_ also makes the next frame the first picture again. The audio rate and channels
  // keep their last values.
  video_.clear();
  first_picture_.clear();
  audio_bytes_ = 0;
  audio_callbacks_ = 0;
  audio_times_.clear();
  audio_.clear();
  end_code_.store(-1);
  ends_.store(0);
}

std::string PlainCollector::firstPicture() const {
  std::lock_guard<std::mutex> lock(lock_);
  return first_picture_;
}

}  // namespace vinsortest
