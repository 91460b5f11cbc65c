#include "rtps2player.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "kpx2player.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace {

std::atomic<int> g_sinkIds{0};

constexpr const char* kRoomId = "rtp2player";
constexpr uint16_t kMainVideo = 2;
// The last record's sound runs on past its time by up to two packets.
constexpr uint32_t kMixTailMs = 40;
// How long the end waits for a mix that makes no way.
constexpr int kMixStillMs = 2000;

// The memory recording's name: the converter's name and the local time, and a number for a
// further recording made in the same second, whose name would otherwise be taken.
std::string uniqueRecordingName(const std::string& base) {
  static std::mutex lock;
  // guarded by lock:
  static std::string lastTime;
  static int sameSecond = 0;
  const std::string time = vexo::time2String(vexo::utcsec4now(), true);
  std::lock_guard<std::mutex> g(lock);
  std::string name = base + "_" + time;
  if (time == lastTime) {
    name += "_" + std::to_string(++sameSecond);
  } else {
    lastTime = time;
    sameSecond = 0;
  }
  return name;
}

}  // namespace

// ---- PlayerProxy

#define KPX2PLAYER_FORWARD_SETTING(name, params, args) \
  bool PlayerProxy::name params { return callPlayer([&](IKpx2Player* p) { return p->name args; }); }
KPX2PLAYER_SETTINGS(KPX2PLAYER_FORWARD_SETTING)
#undef KPX2PLAYER_FORWARD_SETTING
bool PlayerProxy::setAudioAloneOutput(bool on, MediaFormat, vexo::ovk::AudioCodecInst) {
  return callPlayer([on](IKpx2Player* p) { return p->setAudioAloneOutput(on, mp4, CKpx2Player::aacAloneCodec()); });
}
bool PlayerProxy::addOutputCb(void* appData, AudioCb audio, VideoCb video) {
  return callPlayer([&](IKpx2Player* p) { return p->addOutputCb(appData, std::move(audio), std::move(video)); });
}
bool PlayerProxy::setYuvFrameCb(void* userData, YuvFrameCb cb) {
  return callPlayer([&](IKpx2Player* p) { return p->setYuvFrameCb(userData, std::move(cb)); });
}

// ---- ReplayClock

void ReplayClock::follow(FileReader* reader, uint32_t firstTime) {
  std::lock_guard<std::mutex> g(lock_);
  readers_.emplace_back(reader, firstTime);
}

void ReplayClock::start(int64_t startMs) { startMs_ = startMs; }

void ReplayClock::allStarted() {
  std::lock_guard<std::mutex> g(lock_);
  started_ = true;
}

void ReplayClock::forget() {
  std::lock_guard<std::mutex> g(lock_);
  readers_.clear();
}

uint32_t ReplayClock::itemTime(uint32_t recordTime) const {
  return static_cast<uint32_t>(startMs_.load() + (int64_t(recordTime) - int64_t(origin_)));
}

uint32_t ReplayClock::mediaTime() {
  std::lock_guard<std::mutex> g(lock_);
  // Until every reader runs, nothing is known to be in but what lies before the first record.
  int64_t reached = origin_;
  if (started_) {
    reached = int64_t(origin_) + (rtc::TimeMillis() - startMs_.load());
    for (const auto& r : readers_) {
      if (!r.first->isRunning()) continue;  // read to its end: nothing more comes from it
      uint32_t handedOn = r.second;
      r.first->timeHandedOn(&handedOn);
      reached = std::min<int64_t>(reached, handedOn);
    }
  }
  reached_ = std::max(reached_, reached);
  return itemTime(static_cast<uint32_t>(reached_));
}

void ReplayClock::holdIfDue(int kind, uint32_t recordTime, bool& held) {
  const int64_t at = holdAtMs_.load();
  const int holdKind = holdKind_.load();
  if (at < 0 || held || (holdKind != 0 && holdKind != kind) || int64_t(recordTime) - int64_t(origin_) < at) return;
  held = true;
  const int64_t wait = startMs_.load() + at + holdForMs_.load() - rtc::TimeMillis();
  if (wait > 0) rtc::Thread::SleepMs(static_cast<int>(wait));
}

void ReplayClock::holdForTesting(uint32_t atMs, int forMs, int kind) {
  holdForMs_ = forMs;
  holdKind_ = kind;
  holdAtMs_ = atMs;
}

// ---- MediaRtpSink

MediaRtpSink::MediaRtpSink(const std::string& fileName, int kind, StreamExporter* exporter)
    : fileName_(fileName), kind_(kind), exporter_(exporter), id_(++g_sinkIds), idText_(std::to_string(id_)) {
  reader_.reset(RtpFileReader::create(fileName.c_str(), false));
  if (reader_) reader_->setListener(this);
}

MediaRtpSink::~MediaRtpSink() {
  if (!reader_) return;
  reader_->stop();
  reader_->clearListeners();
  reader_.reset();
}

void MediaRtpSink::onRtpRecord(const uint8_t* data, int len) {
  if (len <= 0) return;
  uint32_t time = 0;
  if (clock_ && reader_ && reader_->timeHandedOn(&time)) {
    clock_->holdIfDue(kind_, time, held_);
    exporter_->push_data(static_cast<uint32_t>(id_), kind_, data, static_cast<uint32_t>(len), clock_->itemTime(time));
    return;
  }
  exporter_->push_data(static_cast<uint32_t>(id_), kind_, data, static_cast<uint32_t>(len));
}

// ---- Rtps2Player

IKpx2Player* IKpx2Player::create4rtps(const std::vector<std::string>& audioFiles,
                                      const std::vector<std::string>& videoFiles) {
  if (audioFiles.empty() && videoFiles.empty()) return nullptr;
  CKpxTransferBase::setUpKitOnce();
  auto* player = new Rtps2Player(audioFiles, videoFiles);
  if (!player->init()) {
    KZM_LOG_FUNC(LS_ERROR, "IKpx2Player::create4rtps")
        << "init failed. audios:" << audioFiles.size() << ", videos:" << videoFiles.size();
    delete player;
    return nullptr;
  }
  return player;
}

Rtps2Player::Rtps2Player(const std::vector<std::string>& audioFiles, const std::vector<std::string>& videoFiles)
    : audioFiles_(audioFiles), videoFiles_(videoFiles) {
  exporter_.setDelayTransfer();
}

Rtps2Player::~Rtps2Player() {
  // The writer's mix may still ask the time line: it no longer looks at the readers.
  if (clock_) clock_->forget();
  av_for_each([](MediaRtpSink* sink) { delete sink; });
  audioSinks_.clear();
  videoSinks_.clear();
  // Readers are gone: the exporter closes the recording and lets the converter finish it.
  exporter_.uninit();
}

bool Rtps2Player::init() {
  recordingName_ = uniqueRecordingName(name());
  int ret = exporter_.initWithPath(recordingName_, kRoomId, 0, 0, std::string());
  if (ret == 0) ret = exporter_.start();
  if (ret != 0) {
    KZM_LOG_FAILED("Rtps2Player::init", "(RT_FAILED(ret))");
    return false;
  }
  initSinks();
  initTimeLine();
  return true;
}

void Rtps2Player::initTimeLine() {
  // Every dump with times is replayed on one time line, from the earliest first record of them
  // all: a stream whose dump begins later (a camera turned on during the meeting) comes that
  // much later, and each record is due at its own time from the common start.
  std::vector<std::pair<MediaRtpSink*, uint32_t>> timed;
  uint32_t origin = 0;
  av_for_each([&](MediaRtpSink* sink) {
    uint32_t first = 0;
    if (!sink->reader() || !sink->reader()->firstRecordTime(&first)) return;
    origin = timed.empty() ? first : std::min(origin, first);
    timed.emplace_back(sink, first);
  });
  if (timed.empty()) return;
  clock_ = std::make_shared<ReplayClock>(origin);
  for (const auto& t : timed) {
    t.first->setTimeLine(clock_);
    timedReaders_.push_back(t.first->reader());
    if (t.first->kind() == kKpxMediaAudio) clock_->follow(t.first->reader(), t.second);
  }
  // Items carry their records' times, the writer's mix waits for the audio to come and stamps
  // its sound by the same times, and the converter keeps them: a stall of the replay delays
  // the output but moves nothing in it.
  std::shared_ptr<ReplayClock> clock = clock_;
  exporter_.setMixClock([clock] { return clock->mediaTime(); });
  if (auto* base = dynamic_cast<CKpxTransferBase*>(wrappedPlayer())) base->setLiveOnMediaTimes();
}

void Rtps2Player::initSinks() {
  KZM_LOG(LS_INFO) << this << ": Rtps2Player::initSinks: audios:" << audioFiles_.size()
                   << ", videos:" << videoFiles_.size();
  // Each stream is entered under the sink's id, which the sink's packets carry as their
  // stream id; a file that cannot be opened still has its (empty) stream.
  for (const auto& file : audioFiles_) {
    auto* sink = new MediaRtpSink(file, kKpxMediaAudio, &exporter_);
    exporter_.addAudio(static_cast<uint32_t>(sink->id()), sink->idText(), std::string());
    audioSinks_.push_back(sink);
    if (sink->reader()) sink->reader()->setReadPercent(stopPercent_);
    KZM_LOG(LS_INFO) << this << ": Rtps2Player::initSinks: audio: " << file;
  }
  for (const auto& file : videoFiles_) {
    auto* sink = new MediaRtpSink(file, kKpxMediaVideo, &exporter_);
    exporter_.addVideo(static_cast<uint32_t>(sink->id()), 0, 0, 0, 1, 1, kMainVideo, sink->idText(), std::string());
    videoSinks_.push_back(sink);
    if (sink->reader()) sink->reader()->setReadPercent(stopPercent_);
    KZM_LOG(LS_INFO) << this << ": Rtps2Player::initSinks: video: " << file;
  }
}

void Rtps2Player::av_for_each(const std::function<void(MediaRtpSink*)>& f) {
  KZM_LOG(LS_INFO) << this << ": Rtps2Player::av_for_each: audios:" << audioSinks_.size()
                   << ", videos:" << videoSinks_.size();
  for (auto* sink : audioSinks_) f(sink);
  for (auto* sink : videoSinks_) f(sink);
}

bool Rtps2Player::transfer(IKpxTransfer::ProgressCb progress, int cpuLevel) {
  IKpx2Player* inner = wrappedPlayer();
  if (!inner || !inner->transfer(std::move(progress), cpuLevel)) return false;
  started_ = true;
  if (clock_) {
    const int64_t start = rtc::TimeMillis();
    clock_->start(start);
    for (FileReader* reader : timedReaders_) reader->setPaceOrigin(start, clock_->origin());
  }
  av_for_each([](MediaRtpSink* sink) {
    if (sink->reader()) sink->reader()->start();
  });
  if (clock_) clock_->allStarted();
  return true;
}

void Rtps2Player::closeRecording() {
  if (recordingClosed_) return;
  recordingClosed_ = true;
  if (clock_) {
    // The mix plays behind the media it waits for: it is let reach the last record's sound.
    bool any = false;
    uint32_t last = 0;
    for (FileReader* reader : timedReaders_) {
      uint32_t t = 0;
      if (!reader->timeHandedOn(&t)) continue;
      if (!any || static_cast<int32_t>(t - last) > 0) last = t;
      any = true;
    }
    if (any) exporter_.waitForMix(clock_->itemTime(last) + kMixTailMs, kMixStillMs);
  }
  exporter_.closeRecording();
}

bool Rtps2Player::replayEnded() {
  bool ended = true;
  for (auto* list : {&audioSinks_, &videoSinks_})
    for (auto* sink : *list)
      if (!sink->reader() || sink->reader()->isRunning()) ended = false;
  return ended;
}

bool Rtps2Player::isTransferring() {
  IKpx2Player* inner = wrappedPlayer();
  if (!inner || !inner->isTransferring()) return false;
  bool anyReader = false, allReaders = true, running = false;
  for (auto* list : {&audioSinks_, &videoSinks_})
    for (auto* sink : *list) {
      if (!sink->reader()) {
        allReaders = false;
        continue;
      }
      anyReader = true;
      if (sink->reader()->isRunning()) running = true;
    }
  // A file that could not be opened gives nothing to wait for.
  if (!allReaders || !anyReader) return false;
  if (running) return true;
  // Every file was replayed: nothing more comes, and the converter ends once it has read the
  // rest of the recording.
  if (started_) closeRecording();
  return inner->isTransferring();
}

void Rtps2Player::cancel() {
  const bool finished = started_ && replayEnded();
  av_for_each([](MediaRtpSink* sink) {
    if (sink->reader()) sink->reader()->stop();
  });
  IKpx2Player* inner = wrappedPlayer();
  if (!inner) return;
  if (finished) {
    // Nothing was cut short: what the recording holds is converted before the converter stops.
    closeRecording();
    exporter_.waitForConverter();
  }
  inner->cancel();
}

void Rtps2Player::setStopPercent(int percent) {
  if (percent < 1) return;
  stopPercent_ = percent;
  av_for_each([percent](MediaRtpSink* sink) {
    if (sink->reader()) sink->reader()->setReadPercent(percent);
  });
  if (IKpx2Player* inner = wrappedPlayer()) inner->setStopPercent(percent);
}
