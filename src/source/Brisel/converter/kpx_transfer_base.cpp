// The converter's set-up and bookkeeping: its construction and opening of the recording, the
// owner's settings and callbacks, the records of the streams it has met, its status text and its
// closing. The read loop lives in kpx_transfer_read_loop.cpp and the media paths in
// kpx_transfer_media.cpp; all three implement the one class of kpx_transfer_base.h.
#include "kpx_transfer_base.h"

#include <json/reader.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "audio/mixer/audio_mixer.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "log_safe_name.h"
#include "player_set.h"
#include "rtc_base/field_trial.h"
#include "rtc_base/logging.h"
#include "rtc/video/video_frame_buffer.h"
#include "rtc_base/time_utils.h"
#include "video_source.h"

namespace {
// Only ever goes up, so each converter gets its own index_ for the log. g_live beside it falls
// again in the destructor and is what liveCount() reports.
std::atomic<int> g_instances{0};
std::atomic<int> g_live{0};

// The 32-bit millisecond count wraps after about 49.7 days. Compare two values only by unsigned
// subtraction, as the callers here do, because the difference stays right across the wrap.
uint32_t nowMs() { return rtc::Time32(); }

// Strips both ends and leaves inner white space alone, so " a b\n" gives "a b". Text made of white
// space only gives an empty string.
std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Reads the machine's and this process's busy times; loads are fractions of the time since
// the previous sample.
struct CpuSampler {
  // False until the first good sample, which has nothing to be compared with and so leaves both
  // loads as the caller passed them.
  bool sampled = false;
  unsigned long long lastTotal = 0, lastIdle = 0, lastProc = 0;
  bool sample(CKpxTransferBase::CpuLoad& out) {
    std::ifstream st("/proc/stat");
    std::string cpu;
    unsigned long long v[8] = {};
    // On Linux the first line of /proc/stat sums all processors: the label "cpu", then the busy
    // and idle times since boot.
    if (!(st >> cpu) || cpu != "cpu") return false;
    for (auto& x : v) st >> x;
    const unsigned long long total = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
    // Time spent waiting for input or output (v[4]) counts as idle, so a machine held up by its
    // disk does not look busy.
    const unsigned long long idle = v[3] + v[4];
    std::ifstream ps("/proc/self/stat");
    std::string line;
    std::getline(ps, line);
    // The command name stands in parentheses and may itself hold blanks or a ')', so fields are
    // counted from the last ')'. Skipping that and the blank after it makes the first one read
    // field 3, and fields 14 and 15 are the user and system time.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    const unsigned long long proc = utime + stime;
    // maxCpus counts the processors configured, currentCpus those online now, which may be fewer.
    out.maxCpus = static_cast<int>(sysconf(_SC_NPROCESSORS_CONF));
    out.currentCpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    // Without a tick since the last sample the division would be by zero, so the earlier loads
    // stay in out.
    if (sampled && total > lastTotal) {
      // With total up by 400 ticks, idle by 300 and this process by 40, the system load is 0.25
      // and the process load 0.10. Both are shares of all processors together, so one fully busy
      // thread on four processors shows as about 0.25.
      const double dt = double(total - lastTotal);
      out.systemLoad = static_cast<float>(1.0 - double(idle - lastIdle) / dt);
      out.processLoad = static_cast<float>(double(proc - lastProc) / dt);
    }
    lastTotal = total;
    lastIdle = idle;
    lastProc = proc;
    sampled = true;
    return true;
  }
};
}  // namespace

// All converters of the process share one sampler and one cached result under the lock. Separate
// samplers would each need their own interval to measure over. The very first call returns the
// processor counts with both loads still 0.
CKpxTransferBase::CpuLoad CKpxTransferBase::CpuLoad::get() {
  static rtc::CriticalSection lock;
  static CpuSampler sampler;
  static CpuLoad values;
  static uint32_t lastTick = 0;
  rtc::CritScope l(&lock);
  const uint32_t now = nowMs();
  // A failed sample leaves lastTick alone, so the next call tries again at once. It returns before
  // writing anything, so the caller gets the last good values.
  if (lastTick == 0 || now - lastTick >= 1000) {
    if (sampler.sample(values))
      lastTick = now;
    else
      KZM_LOG_FUNC(LS_WARNING, "CpuLoad::get_load") << "CpuSampler init failed.";
  }
  return values;
}

// ---- stream records

CKpxTransferBase::VideoItem::VideoItem(CKpxTransferBase* o, int i, const std::string& m, uint16_t idx, float px,
                                       float py, float pw, float ph, const std::string& desc)
    : owner(o), id(i), mid(m), index(idx), x(px), y(py), w(pw), h(ph), description(desc) {
  parseDescription();
}

void CKpxTransferBase::VideoItem::parseDescription() {
  // The text and the file name belong to one description; a colour channel it does not give
  // keeps the one the item had.
  osdText.clear();
  // Cleared before any of the early returns below, so an empty or malformed description cannot
  // leave the previous text or file name in place.
  fileName.clear();
  if (description.empty()) return;
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::istringstream in(description);
  if (!Json::parseFromStream(b, in, &v, &errors) || !v.isObject()) return;
  if (v["osd"].isString()) osdText = v["osd"].asString();
  const Json::Value& c = v["font_color"];
  if (c.isObject()) {
    auto channel = [&c](const char* key, uint8_t& out) {
      // A value out of range is ignored, not clamped: {"r":300,"g":10} changes green to 10 and
      // leaves red and blue as they were.
      if (c[key].isInt() && c[key].asInt() >= 0 && c[key].asInt() <= 255) out = static_cast<uint8_t>(c[key].asInt());
    };
    channel("r", osdRed);
    channel("g", osdGreen);
    channel("b", osdBlue);
  }
  if (v["filename"].isString()) {
    // Trimming comes before the replacement, so only inner blanks turn into '0': " cam 1 " becomes
    // "cam01".
    fileName = trimmed(v["filename"].asString());
    for (char& ch : fileName)
      if (ch == ' ') ch = '0';
  }
}

// Lets go of first before second. Left to the language, members go in reverse order of declaration
// and second would be released first.
CKpxTransferBase::VideoItem::~VideoItem() {
  first.reset();
  second.reset();
}

std::string CKpxTransferBase::VideoItem::idText() const { return vexo::uintToString(static_cast<unsigned>(id)); }

// Replaces only the position and the description. The id, the codec, the counters and the attached
// objects carry on, so a layout change does not interrupt the stream.
void CKpxTransferBase::VideoItem::place(uint16_t idx, float px, float py, float pw, float ph,
                                        const std::string& desc) {
  index = idx;
  x = px;
  y = py;
  w = pw;
  h = ph;
  description = desc;
  parseDescription();
}

// The item stays in videoItems_, so findVideoItem still returns it and pointers to it remain
// valid. Only the attached objects are let go, and statusText then passes it over.
void CKpxTransferBase::VideoItem::disable() {
  enabled = false;
  first.reset();
  second.reset();
}

// Brings the item up to date with the frame first and hands the frame to the converter last, so
// that i_rawVideoData already finds the new codec, size, rotation and key flag in the item.
int CKpxTransferBase::VideoItem::onEncodedFrame(vexo::ovk::VideoCodec c, const uint8_t* data, uint32_t length,
                                                int fw, int fh, int rot, uint64_t time, bool key, uint8_t) {
  rotation = rot;
  keyFrame = key;
  if (c == codec) {
    // A frame that does not give its size keeps the last known one: 0x0 after 1280x720 stays
    // 1280x720. On a codec change below the size is taken as given, even 0, because the old one
    // belonged to the old codec.
    if (fw > 0) width = static_cast<uint16_t>(fw);
    if (fh > 0) height = static_cast<uint16_t>(fh);
    codecChanged = false;
  } else {
    KZM_LOG(LS_INFO) << "video data, ssrc=" << id << " codec:" << vexo::videoCodecName(c)
                     << " codec changed. prev is:" << vexo::videoCodecName(codec);
    // codecChanged is true only for the first frame of the new codec, as the next frame of that
    // codec clears it. The item starts out as H.264, so a stream that begins with another codec
    // reports a change on its first frame.
    codec = c;
    width = static_cast<uint16_t>(fw);
    height = static_cast<uint16_t>(fh);
    codecChanged = true;
  }
  // The window is rolled before the frame is counted, so the frame falls into the current window
  // and not the one just ended.
  stats.rollWindow(nowMs());
  stats.update(static_cast<int64_t>(time), length, key);
  ++frames;
  ++rateFrames;
  KZM_LOG_LOGIC() << "raw video: ssrc=" << id << " in " << stats.toString() << " wh:" << width << "x" << height << " "
                  << rotation << " " << (key ? "I" : "P");
  if (owner) owner->i_rawVideoData(this, data, length, time);
  return 0;
}

namespace {
// Events per second since start: 45 in 1500 ms gives 30. The product is formed in 64 bits because
// count * 1000 would overflow 32 bits above about 4.29 million. An empty span gives 0.
uint32_t rate(uint32_t count, uint32_t start, uint32_t now) {
  const uint32_t span = now - start;
  return span == 0 ? 0 : static_cast<uint32_t>(uint64_t(count) * 1000 / span);
}
}  // namespace

// Gives, for example, "{3 p:120 5000 f:25 900}": item 3 at 120 packets a second with 5000 in all,
// and 25 frames a second with 900 in all.
std::string CKpxTransferBase::VideoItem::shortText(uint32_t now) const {
  char b[96];
  vexo::formatToBuffer(b, sizeof(b), "{%d p:%d %d f:%d %d}", id, int(rate(ratePackets, rateStart, now)), int(packets),
                       int(rate(rateFrames, rateStart, now)), int(frames));
  return b;
}

std::string CKpxTransferBase::VideoItem::longText() const {
  char b[256];
  vexo::formatToBuffer(b, sizeof(b), "v:%s ssrc:%d pkt:%d %s wh:%dx%d %s", mid.c_str(), id, int(packets),
                       vexo::videoCodecName(codec).c_str(), width, height, isScreen ? "screen" : "video");
  return b;
}

CKpxTransferBase::AudioItem::AudioItem(int i, const std::string& m, const std::string& info)
    : id(i), mid(m), channel(info.empty() ? 0 : vexo::channelsFromMediaInfo(info)) {}

std::string CKpxTransferBase::AudioItem::shortText(uint32_t now) const {
  char b[64];
  vexo::formatToBuffer(b, sizeof(b), "{%d p:%d %d}", id, int(rate(ratePackets, rateStart, now)), int(packets));
  return b;
}

std::string CKpxTransferBase::AudioItem::longText() const {
  char b[256];
  vexo::formatToBuffer(b, sizeof(b), "a:%s ssrc:%d pkt:%d", mid.c_str(), id, int(packets));
  return b;
}

// ---- the converter

CKpxTransferBase::CKpxTransferBase(const std::string& path, bool isMemory)
    : index_(++g_instances), path_(path), isMemory_(isMemory) {
  ++g_live;
}

// By now the derived part is gone and virtual calls reach only the base's versions, so a running
// converter must have had uninit called before its destruction began. The uninit here then returns
// at once. The two steps after it also serve a converter whose init never succeeded, for which
// uninit does nothing.
CKpxTransferBase::~CKpxTransferBase() {
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::~CKpxTransferBase");
  CKpxTransferBase::uninit();
  stopMixer();
  playerSet_.reset();
  --g_live;
}

int CKpxTransferBase::liveCount() { return g_live.load(); }

// call_once also makes a second caller wait until the first has finished, so no converter is built
// on a half-made set-up.
void CKpxTransferBase::setUpKitOnce() {
  static std::once_flag kitOnce;
  std::call_once(kitOnce, [] {
    webrtc::field_trial::InitFieldTrialsFromString("");
    rtc::LogMessage::LogTimestamps(true);
    rtc::LogMessage::LogThreads(true);
  });
}

// The object's address opens each line, which tells apart the lines of converters running side by
// side.
std::string CKpxTransferBase::logPrefix(const char* method) const {
  std::ostringstream s;
  s << static_cast<const void*>(this) << ": " << method << ": ";
  return s.str();
}

// An empty function brings back the thread's own sleep.
void CKpxTransferBase::setSleepFunction(std::function<void(int ms)> sleep) {
  rtc::CritScope c(&callbackLock_);
  sleep_ = std::move(sleep);
}

// The function is copied under callbackLock_ and called without it, so a long pause does not hold
// up an owner who sets a callback meanwhile.
void CKpxTransferBase::sleepMs(int ms) {
  if (ms <= 0) return;
  std::function<void(int ms)> sleep;
  {
    rtc::CritScope c(&callbackLock_);
    sleep = sleep_;
  }
  // A stop waits for a pause under way: the read thread sees it at the next pass (at most the
  // 100 ms idle pause), then ends with its own 300 ms pause.
  if (sleep)
    sleep(ms);
  else
    rtc::Thread::SleepMs(ms);
}

std::string CKpxTransferBase::t_name() {
  rtc::CritScope l(&lock_);
  return name_;
}

// Opens the recording, reads its formats and metadata, opens the outputs, lets the derived
// converter set itself up, and starts the read thread last. False means that nothing is left open
// and no thread runs.
bool CKpxTransferBase::init() {
  if (path_.empty()) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::init") << "invalid params. kpxfile=" << logSafeName(path_);
    return false;
  }
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::init") << name_ << " kpxfile=" << logSafeName(path_);
  {
    rtc::CritScope l(&lock_);
    IKpxReader* reader = IKpxReader::create(path_, isMemory_);
    if (!reader) {
      KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::init") << "invalid params. kpxfile=" << logSafeName(path_);
      return false;
    }
    reader_ = reader;
    file_ = IKpxReader::getFile(reader);
  }
  const int audioFormat = reader_->getMediaFormat(kKpxMediaAudio);
  const int videoFormat = reader_->getMediaFormat(kKpxMediaVideo);
  // Format 1 is RTP. Only RTP sound that the recording does not already hold as a mix goes through
  // the audio mixer.
  needsAudioMixing_ = audioFormat == 1 && !reader_->isAudioMixed();
  videoIsRtp_ = videoFormat == 1;
  // Must follow the two flags above, which it copies into stats_. The log line below in turn needs
  // the stream counts it reads.
  readMetaData();
  aacInput_ = reader_->getMetaData("audioenaac") == "1";
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::init") << "audio is " << (audioFormat == 1 ? "rtp" : "raw")
                   << (needsAudioMixing_ ? " need mixed" : aacInput_ ? " aac" : " pcm") << ", video is "
                   << (videoIsRtp_ ? "rtp" : "raw") << " channels audio:" << stats_.audioStreams
                   << " video:" << stats_.videoStreams;
  // running_ is still false at this point, so uninit would return without doing anything, and a
  // failure after the recording was opened has to be undone here. The player set is closed before
  // lock_ is taken, because it calls into this converter under its own locks.
  auto closeAfterFailure = [this] {
    if (playerSet_) playerSet_->uninit();
    rtc::CritScope l(&lock_);
    IKpxFile::release(file_);
    file_ = nullptr;
    reader_ = nullptr;
  };
  // The outputs open before the read thread starts, so an output that cannot be made fails
  // the converter instead of letting it run into nothing.
  if (playerSet_) {
    // The files take their names only once the whole conversion succeeded (Run's end).
    playerSet_->setOwnerCommits(true);
    if (!playerSet_->init(this)) {
      KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::init") << "outputs could not be opened. kpxfile=" << logSafeName(path_);
      closeAfterFailure();
      return false;
    }
    // The player set only borrows the reader; uninit takes it back before the file is released.
    playerSet_->setReader(reader_);
    playerSet_->setIaudioAac(aacInput_);
  }
  if (!beforeReadThread()) {
    closeAfterFailure();
    return false;
  }
  // Set only when nothing can fail any more. From here on uninit has work to do, beginning with
  // stopping the thread.
  running_ = true;
  // A derived converter's own name is kept. IKpxTransfer::destroy goes by how the name begins, and
  // this default has neither of the beginnings it looks for.
  if (name_.empty()) name_ = "KpxTrans";
  thread_ = std::make_shared<rtc::Thread>();
  thread_->SetName(name_, this);
  thread_->Start(this);
  return true;
}

// Does nothing until init has opened the recording. The callback holds a bare this, so it must not
// be called once the converter is gone.
void CKpxTransferBase::attachUiLayoutCallback() {
  rtc::CritScope l(&lock_);
  if (!reader_) return;
  reader_->setCb([this](const std::string& type, const std::string& value, uint32_t time) {
    uiLayoutEvent(type, value, time);
  });
}

void CKpxTransferBase::readMetaData() {
  if (!reader_) return;
  stats_.room = reader_->getMetaData("roomid");
  stats_.audioRtp = needsAudioMixing_ ? 1 : 0;
  stats_.videoRtp = videoIsRtp_ ? 1 : 0;
  uint16_t a = 0, v = 0;
  reader_->getStreamCounts(a, v);
  stats_.audioStreams = a;
  stats_.videoStreams = v;
  const std::string start = reader_->getMetaData("starttime");
  char* end = nullptr;
  long long parsed = start.empty() ? 0 : std::strtoll(start.c_str(), &end, 10);
  // The text must be a number to its last character: "1000" gives 1000, while "1000x", like a
  // missing value, gives the present second.
  recordStart_ = static_cast<int32_t>(!start.empty() && end && *end == 0 ? parsed : int64_t(vexo::utcsec4now()));
  stats_.start = recordStart_;
  // The three output settings from here on replace their defaults (mp3, one channel, 16000 Hz)
  // only where the recording names them.
  const std::string type = reader_->getMetaData("audiofiletype");
  if (!type.empty()) audioFileType_ = type;
  const std::string ch = reader_->getMetaData("audiofileaudiochannels");
  if (!ch.empty()) audioFileChannels_ = std::atoi(ch.c_str());
  const std::string sr = reader_->getMetaData("audiofAudioSamples");
  if (!sr.empty()) audioFileSampleRate_ = std::atoi(sr.c_str());
}

// Starts no thread: the read thread has been running since init. The callback, the clamped level
// and the cleared cancelled_ are in place before transferring_ turns true.
bool CKpxTransferBase::t_transfer(IKpxTransfer::ProgressCb progress, int cpuLevel) {
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::transfer") << "cpulevel=" << cpuLevel;
  rtc::CritScope l(&lock_);
  {
    rtc::CritScope c(&callbackLock_);
    progress_ = std::move(progress);
  }
  // Keeps the level within 10..100: 5 becomes 10 and 250 becomes 100.
  cpuLevel_ = std::max(10, std::min(100, cpuLevel));
  cancelled_ = false;
  transferring_ = true;
  transferStart_ = nowMs();
  return true;
}

// Does nothing unless a transfer is on. It ends in uninit, which waits for the read thread, so it
// must not be called on that thread.
void CKpxTransferBase::t_cancel() {
  if (!transferring_) return;
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::cancel") << "cancel transfer.";
  // Before any lock: the thread that holds one may be waiting for the network.
  if (playerSet_) playerSet_->interruptOutputs();
  {
    rtc::CritScope l(&lock_);
    // Set before transferring_ falls, so whoever sees the transfer ended can already tell a cancel
    // from a normal end.
    cancelled_ = true;
    transferring_ = false;
  }
  {
    // Not nested in lock_: a progress call in flight may itself ask the converter something.
    rtc::CritScope c(&callbackLock_);
    progress_ = nullptr;
  }
  uninit();
}

void CKpxTransferBase::t_setFinishedCallback(IKpxTransfer::FinishedCb cb) {
  rtc::CritScope c(&callbackLock_);
  finished_ = std::move(cb);
}

// The callback is stored and the earlier name looked up under one lock, the one onFileCreated also
// takes, so a file is told either here or there and not missed in between. Only the latest name is
// kept. An empty callback just removes the old one.
void CKpxTransferBase::t_setFileCreatedCallback(IKpxTransfer::FileCreatedCb cb) {
  std::string created;
  {
    rtc::CritScope c(&callbackLock_);
    fileCreated_ = cb;
    if (!fileCreated_ || createdFileName_.empty()) return;
    created = createdFileName_;
  }
  // A file made before the callback was set is told now, with the callback given here.
  cb(userData_, created);
}

void CKpxTransferBase::t_setUserData(void* userData) { userData_ = userData; }
void CKpxTransferBase::t_setStopPercent(int percent) { stopPercent_ = percent; }

bool CKpxTransferBase::t_setVideoNoError(bool on) {
  rtc::CritScope l(&lock_);
  // Asking for the value already set succeeds even during a transfer; only a real change is
  // refused then.
  if (on == videoNoError_) return true;
  if (transferring_) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::setVideoNoError")
                        << "cann't config when transfering. videoNoErr_=" << on;
    return false;
  }
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::setVideoNoError") << "videoNoErr_=" << on;
  videoNoError_ = on;
  return true;
}

// uninit reads this setting when it closes the outputs, so a change made during the transfer still
// counts.
bool CKpxTransferBase::t_setJsonDescfile(bool on) {
  rtc::CritScope l(&lock_);
  if (on == jsonDescfile_) return true;
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::setJsonDescfile") << "jsonDescfile_=" << on;
  jsonDescfile_ = on;
  return true;
}

bool CKpxTransferBase::t_setAudioDropped(bool on) {
  rtc::CritScope l(&lock_);
  if (on == audioDropped_) return true;
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::setAudioDropped") << "audioDropped_=" << on;
  audioDropped_ = on;
  return true;
}

bool CKpxTransferBase::t_setVideoNonh265(bool on) {
  rtc::CritScope l(&lock_);
  if (on == videoNonh265_) return true;
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::setVideoNonh265") << "videoNonh265_=" << on;
  videoNonh265_ = on;
  return true;
}

// The list holds pointers, so an item stays where it is when others are added. The result is valid
// until uninit empties the list.
CKpxTransferBase::VideoItem* CKpxTransferBase::findVideoItem(const std::string& mid) {
  rtc::CritScope l(&lock_);
  for (auto& v : videoItems_)
    if (v->mid == mid) return v.get();
  return nullptr;
}

// These items lie in the vector itself, unlike the video items, so adding one may move them all.
// Do not keep the pointer across an addition.
CKpxTransferBase::AudioItem* CKpxTransferBase::findAudioItem(const std::string& mid) {
  rtc::CritScope l(&lock_);
  for (auto& a : audioItems_)
    if (a.mid == mid) return &a;
  return nullptr;
}

CKpxTransferBase::VideoItem* CKpxTransferBase::addVideoItem(const std::string& mid, uint16_t index, float x, float y,
                                                            float w, float h, const std::string& description) {
  rtc::CritScope l(&lock_);
  // Ids start at 1 and begin again after uninit, which puts itemCount_ back to 0.
  videoItems_.emplace_back(new VideoItem(this, ++itemCount_, mid, index, x, y, w, h, description));
  return videoItems_.back().get();
}

uint64_t CKpxTransferBase::currentRecordTimeMs() const {
  // A start of 1000 s and an offset of 2500 ms give 1002500. The step through unsigned keeps a
  // start above the signed 32-bit range from turning into a huge number by sign extension.
  return uint64_t(static_cast<unsigned>(recordStart_)) * 1000 + itemOffset_.load();
}

// Keeps the name even when no callback is set, so that t_setFileCreatedCallback can tell it later.
// The callback runs without the lock and may therefore call back into the converter.
void CKpxTransferBase::onFileCreated(const char* fileName) {
  // Names are kept as given: on this system '\' is an ordinary character of a file name.
  const std::string name = fileName ? fileName : "";
  IKpxTransfer::FileCreatedCb cb;
  {
    rtc::CritScope c(&callbackLock_);
    createdFileName_ = name;
    cb = fileCreated_;
  }
  if (cb) cb(userData_, name);
}

std::string CKpxTransferBase::statusText(bool full) {
  // Gives the per-stream detail on every other call: from 0 the countdown drops to -1 and is set
  // to 2, the next call brings it to 1 (no detail), the one after to 0 (detail again).
  if (--statusCountdown_ < 1) {
    statusCountdown_ = 2;
    statusDetail_ = true;
  } else {
    statusDetail_ = false;
  }
  std::string text;
  bool withProgress;
  {
    rtc::CritScope c(&callbackLock_);
    withProgress = static_cast<bool>(progress_);
  }
  // The percentage appears only when someone follows the progress of a file on disk; a memory
  // recording is shown without one.
  if (withProgress && !isMemory_) {
    char b[16];
    vexo::formatToBuffer(b, sizeof(b), "%02d ", lastPercent_);
    text = b;
  }
  text += IKpxTransfer::toString(playerSet_ ? playerSet_->record() : stats_, full);
  if (statusDetail_) {
    rtc::CritScope l(&lock_);
    const uint32_t now = nowMs();
    std::string br = " [";
    if (!audioItems_.empty()) br += "a";
    for (const auto& a : audioItems_) br += (br.size() > 3 ? "," : "") + a.shortText(now);
    bool anyVideo = false;
    for (const auto& v : videoItems_) {
      if (!v->enabled) continue;
      if (!anyVideo) br += "v";
      anyVideo = true;
      br += (br.size() > 3 ? "," : "") + v->shortText(now);
    }
    br += "]";
    // With no stream to show, br is just " []", three characters, and is left out.
    if (br.size() > 4) text += br;
  }
  if (file_) {
    if (playerSet_) text += " " + playerSet_->statsText();
    text += " " + IKpxFile::toString(file_->getStats(), statusDetail_);
    if (isMemory_ && file_->getStats().size > 524288) text += " trans slow!";
  }
  return text;
}

// Takes the converter down in a fixed order: read thread, summary, recording, stream items, audio
// mixer, outputs, video mixer. running_ lets it through once, so the repeated calls from t_cancel,
// destroy and the destructor do no harm. It must not be called on the read thread, which cannot
// wait for its own end.
void CKpxTransferBase::uninit() {
  if (!running_) return;
  running_ = false;
  transferring_ = false;
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << "after unactive";
  if (thread_) {
    // Comes before everything else: the read thread uses the reader, the items and the outputs,
    // none of which may go while it still runs.
    thread_->Stop();
    thread_.reset();
  }
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << "after worker stop";
  // lock_ is held only for what it guards: the player set, the audio mixer and the video
  // sources call into this converter under their own locks, and the mixer's thread is joined.
  IKpxReader* reader;
  bool jsonDescfile;
  {
    rtc::CritScope l(&lock_);
    KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << "after crit_ in";
    reader = reader_;
    jsonDescfile = jsonDescfile_;
  }
  {
    rtc::CritScope c(&callbackLock_);
    progress_ = nullptr;
  }
  if (reader && playerSet_) {
    // A failed conversion's files are still open here: they are finished first, so that the
    // summary knows which could not be written whole and does not name them.
    if (jsonDescfile && !isMemory_) playerSet_->finishOutputs();
    // Written while the player set still has the reader, which the next line takes away.
    if (jsonDescfile) playerSet_->writeRecInfoJson();
    playerSet_->setReader(nullptr);
  }
  std::vector<std::unique_ptr<VideoItem>> videoItems;
  {
    rtc::CritScope l(&lock_);
    if (reader_) {
      // Only the file is released; the reader came with it, and its pointer is just dropped.
      IKpxFile::release(file_);
      file_ = nullptr;
      reader_ = nullptr;
    }
    KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << "audio video media info:";
    for (auto& v : videoItems_) KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << "item:" << v->longText();
    // The items are moved out under the lock and destroyed after it, because destroying one may
    // release its video source, which must not be called with lock_ held.
    videoItems.swap(videoItems_);
    for (auto& a : audioItems_) KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << "item:" << a.longText();
    audioItems_.clear();
  }
  videoItems.clear();
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << "after kpxreader";
  stopMixer();
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << "after video and audios item. frame:"
                   << webrtc::I420Buffer::liveCount() << " " << webrtc::I420Buffer::createdCount();
  if (playerSet_) playerSet_->uninit();
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << "after players";
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << "after amixer. mix all:" << mixerBlocks_.mixed
                   << " pad:" << mixerBlocks_.padded;
  uninitVideoMixer();
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << "after vmixer. ";
  rtc::CritScope l(&lock_);
  // Only what belongs to this recording is reset. The owner's settings, the user data and the
  // finished and file-created callbacks stay.
  recordStart_ = 0;
  itemCount_ = 0;
  videoIsRtp_ = false;
  needsAudioMixing_ = false;
  transferStart_ = 0;
  mixerFailed_ = false;
  audioClockSet_ = false;
  audioClockStart_ = 0;
  mixerBlocks_ = MixerBlocks();
  rawAudio_ = RawAudioTrace();
  statusCountdown_ = 0;
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::uninit") << name_ << " end idx:" << index_
                   << " cnt:" << liveCount() << " " << IKpxTransfer::toString(stats_, true);
  // Comes after the last log line that prints them. t_stats() hands out a pointer to this very
  // object, so an owner who wants the figures must read them before uninit.
  stats_ = IKpxTransfer::Stats();
}

// ---- IKpxTransfer statics that need the base

void IKpxTransfer::destroy(IKpxTransfer* t) {
  if (!t) return;
  // Ends only a transfer under way. A converter that was opened but is not transferring still has
  // its read thread, which the uninit below stops.
  t->cancel();
  const std::string name = t->name();
  // rfind with position 0 tests how the name begins: "KpxSpliter2" passes, "MyKpxSpliter" does
  // not.
  if (name.rfind("KpxSpliter", 0) == 0 || name.rfind("Kpx2Player", 0) == 0) {
    // Called before the delete, while the derived hooks still exist for the read thread and the
    // closing steps. The cast goes sideways, since the interface and the base are separate parents
    // of BaseImp.
    if (auto* base = dynamic_cast<CKpxTransferBase*>(t)) base->uninit();
  } else {
    KZM_LOG_FUNC(LS_WARNING, "IKpxTransfer::destroy")
        << "invalid transfer name! name:" << name << " transf:" << static_cast<const void*>(t);
  }
  // Reached for an unknown name too: the object is deleted after the warning.
  delete t;
}
