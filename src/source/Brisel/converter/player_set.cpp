#include "player_set.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "comm/result_codes.h"
#include "live_output.h"
#include "log_safe_name.h"
#include "rtc_base/time_utils.h"

namespace {
uint32_t nowMs() { return rtc::Time32(); }

template <class T>
void put(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof(v));
}

constexpr uint32_t kAudioHeader = 1 + 4 + 8;
constexpr uint32_t kVideoExtra = 4 + 4 + 1 + 1 + 1;

uint64_t fileSizeOf(const std::string& name) {
  std::error_code ec;
  const uint64_t n = std::filesystem::file_size(name, ec);
  return ec ? 0 : n;
}
}  // namespace

const char* outputTypeName(int type) {
  switch (type) {
    case kOutputRecorder: return "recorder";
    case kOutputLivecast: return "livecast";
    case kOutputRawfiles: return "rawfiles";
    case kOutputCallback: return "output_callback";
    default: return "unknown";
  }
}

// ---- PlayerSet

PlayerSet::PlayerSet(IKpxTransfer::Stats* stats) : stats_(stats) {}

vexo::ovk::AudioCodecInst PlayerSet::aacOutputCodec() { return vexo::aacCodecInst(16000, 1); }

PlayerSet::~PlayerSet() {
  KZM_LOG(LS_INFO) << logPrefix("PlayerSet::~PlayerSet") << name_;
  if (initialised_) PlayerSet::uninit();
}

std::string PlayerSet::logPrefix(const char* method) const {
  std::ostringstream s;
  s << static_cast<const void*>(this) << ": " << method << ": ";
  return s.str();
}

void PlayerSet::onFileCreated(const char* fileName) {
  if (MediaFile::Listener* owner = owner_.load()) owner->onFileCreated(fileName);
  KZM_LOG(LS_INFO) << logPrefix("PlayerSet::onFileCreated") << "playset out filename:" << logSafeName(fileName ? fileName : "");
}

bool PlayerSet::init(MediaFile::Listener* owner) {
  if (initialised_) return true;
  initialised_ = true;
  {
    rtc::CritScope l(&lock_);
    spanCountdown_ = 0;
    owner_ = owner;
    // A set made ready again counts what comes from now on, not on top of its last use.
    audioStats_.reset();
    audioStats_.restartWindow(nowMs());
    running_ = true;
    draining_ = false;
    outputLost_ = false;
    writeFailed_ = false;
    fileWriteFailed_ = false;
    fileStartFailed_ = false;
    outputBusy_ = false;
    failedFiles_.clear();
    outputsFinished_ = false;
    framesDelivered_ = 0;
    closedTookMedia_ = false;
    committed_ = false;
    // Files of an earlier use that were given no name are no output of this one.
    finished_.clear();
    KZM_LOG(LS_INFO) << logPrefix("PlayerSet::init") << name_ << (buffering_ ? " use buf" : "");
  }
  {
    std::lock_guard<std::mutex> g(interruptLock_);
    outputsInterrupted_ = false;
  }
  if (buffering_) {
    char name[64];
    std::snprintf(name, sizeof(name), "buf_playerset_0x%lx", reinterpret_cast<unsigned long>(this));
    buffer_.open(name, std::ios::in | std::ios::out);
    thread_ = std::make_shared<rtc::Thread>();
    thread_->SetName("player:" + name_ + "out", this);
    thread_->Start(this);
  }
  return true;
}

void PlayerSet::stopBufferThread() {
  initialised_ = false;
  // What producers queued before the stop still reaches the outputs: the thread drains the
  // buffer before it ends, so the end of a conversion is not cut off.
  draining_ = true;
  {
    // Under the waits' lock, so that a thread about to wait sees the flag or hears the call.
    std::lock_guard<std::mutex> g(stopWaitLock_);
    running_ = false;
  }
  stopWait_.notify_all();
  if (thread_) {
    thread_->Stop();
    thread_.reset();
  }
}

void PlayerSet::uninit() {
  stopBufferThread();
  reader_ = nullptr;
  updateStats(true);
  updateStats(false);
  outputDir_.clear();
  rtc::CritScope l(&lock_);
  owner_ = nullptr;
  if (buffer_.isOpen()) buffer_.close();
  // What the owner did not commit goes with its files.
  finished_.clear();
}

bool PlayerSet::hasBufferedData() {
  rtc::CritScope l(&lock_);
  return buffering_ && running_ && buffer_.isOpen() && buffer_.size() > 0;
}

bool PlayerSet::onBufferThread() const { return thread_ && rtc::Thread::Current() == thread_.get(); }

void PlayerSet::setIaudioAac(bool isAac) {
  inputAac_ = isAac;
  KZM_LOG(LS_INFO) << logPrefix("PlayerSet::setIaudioAac") << name_ << " only output mp4 cs in audio is "
                   << (isAac ? "aac" : "pcm");
}

void PlayerSet::setAudioCodec(const vexo::ovk::AudioCodecInst& codec) {
  rtc::CritScope l(&lock_);
  audioCodec_ = codec;
}

void PlayerSet::setVideoSize(int width, int height) {
  rtc::CritScope l(&lock_);
  width_ = width;
  height_ = height;
}

void PlayerSet::updateStats(bool audio) {
  if (!audio || !stats_) return;
  rtc::CritScope l(&lock_);
  const uint32_t now = nowMs();
  const uint32_t window = audioStats_.windowStart ? now - audioStats_.windowStart : 0;
  stats_->audioFps = window ? static_cast<uint32_t>(uint64_t(audioStats_.windowPackets) * 1000 / window) : 0;
  stats_->audioBytes = window ? static_cast<uint32_t>(uint64_t(audioStats_.windowBytes) * 8000 / window) : 0;
  stats_->audioFrames = audioStats_.packets;
  if (window >= 3001) audioStats_.restartWindow(now);
}

uint32_t PlayerSet::videoStatsToRecord(const vexo::StreamStats& video, uint32_t now) {
  const uint32_t window = video.windowStart ? now - video.windowStart : 0;
  stats_->videoFps = window ? static_cast<uint32_t>(uint64_t(video.windowPackets) * 1000 / window) + 1 : 0;
  stats_->videoBytes = window ? static_cast<uint32_t>(uint64_t(video.windowBytes) * 8000 / window) : 0;
  stats_->videoFrames = video.packets;
  stats_->duration = static_cast<uint32_t>(std::max(playedMs(audioStats_), playedMs(video)));
  return window;
}

void PlayerSet::setPlaceholderVideo(bool on) {
  rtc::CritScope l(&lock_);
  placeholder_ = on;
}

void MixedPlayerSet::setPlaceholderVideo(bool on) {
  rtc::CritScope l(&lock_);
  PlayerSet::setPlaceholderVideo(on);
  for (auto& s : slots_)
    if (s.file) s.file->SetPlaceholderVideo(on);
}

int64_t PlayerSet::playedMs(const vexo::StreamStats& s) { return playedMs(s.firstTs, s.prevTs, s.lastTs, s.packets); }

int64_t PlayerSet::playedMs(int64_t first, int64_t prev, int64_t last, uint32_t frames) {
  const int64_t between = last - first;
  if (frames < 2 || between <= 0) return 0;
  // The last frame lasts as long as the spacing before it, or the mean spacing when that one
  // was a pause; rounded, as frame times are whole ms.
  const double mean = double(between) / (frames - 1);
  const double lastFrame = std::min(mean, double(std::max<int64_t>(0, last - prev)));
  return static_cast<int64_t>(std::llround(double(between) + lastFrame));
}

// An output that cannot tell is taken to hold media.
bool PlayerSet::tookMedia(MediaFile& file) {
  uint64_t frames = 0;
  return file.GetFramesWritten(&frames) != 0 || frames > 0;
}

void PlayerSet::stopFile(MediaFile& file) {
  const int result = file.Stop();
  if (result == 0) {
    if (!ownerCommits_) commitFile(file);
    return;
  }
  writeFailed_ = true;
  if (!dynamic_cast<LiveOutput*>(&file)) fileWriteFailed_ = true;
  char name[512] = {0};
  file.GetFileName(name, sizeof(name));
  {
    rtc::CritScope l(&lock_);
    failedFiles_.push_back(name);
  }
  KZM_LOG(LS_ERROR) << logPrefix("PlayerSet::stopFile") << "the file could not be written whole, ret=" << result
                    << " file:" << logSafeName(name);
}

bool PlayerSet::commitFile(MediaFile& file) {
  const int result = file.Commit();
  if (result == 0) return true;
  noteUnnamed(file, result);
  return false;
}

void PlayerSet::noteUnnamed(MediaFile& file, int result) {
  writeFailed_ = true;
  if (result == vexo::kResultOutputBusy) outputBusy_ = true;
  char name[512] = {0};
  file.GetFileName(name, sizeof(name));
  {
    rtc::CritScope l(&lock_);
    failedFiles_.push_back(name);
  }
  KZM_LOG(LS_ERROR) << logPrefix("PlayerSet::commitFile") << "the file could not take its name, ret=" << result
                    << " file:" << logSafeName(name);
}

void PlayerSet::dropFile(MediaFile& file) {
  file.Stop();
  file.Discard();
}

void PlayerSet::keepFinished(std::shared_ptr<MediaFile> file) {
  if (!file || !ownerCommits_) return;
  rtc::CritScope l(&lock_);
  finished_.push_back(std::move(file));
}

bool PlayerSet::outputFailed(const std::string& name) {
  rtc::CritScope l(&lock_);
  if (ownerCommits_ && !committed_) return true;
  return std::find(failedFiles_.begin(), failedFiles_.end(), name) != failedFiles_.end();
}

bool PlayerSet::commitOutputs() {
  rtc::CritScope l(&lock_);
  outputsFinished_ = true;
  std::vector<MediaFile*> files;
  openFiles(files);
  for (MediaFile* f : files) stopFile(*f);
  std::vector<MediaFile*> all = files;
  for (const auto& f : finished_) all.push_back(f.get());
  // A name not taken makes the conversion's files no whole set: none takes its name. Each is
  // asked first, as a name already given cannot be taken back: a companion named before its
  // main file's name turned out to be another writer's would lie beside a file not its own.
  bool named = true;
  for (MediaFile* f : all) {
    const int ready = f->CheckCommit();
    if (ready == 0) continue;
    noteUnnamed(*f, ready);
    named = false;
    break;
  }
  for (MediaFile* f : all) {
    if (named) {
      named = commitFile(*f);
      continue;
    }
    f->Discard();
    // Neither the summary nor the playlist names it.
    char name[512] = {0};
    f->GetFileName(name, sizeof(name));
    if (std::find(failedFiles_.begin(), failedFiles_.end(), name) == failedFiles_.end()) failedFiles_.push_back(name);
  }
  finished_.clear();
  committed_ = true;
  KZM_LOG(LS_INFO) << logPrefix("PlayerSet::commitOutputs") << name_ << " files:" << files.size()
                   << (named ? "" : ", a file could not take its name");
  return named && !writeFailed_;
}

void PlayerSet::discardOutputs() {
  rtc::CritScope l(&lock_);
  outputsFinished_ = true;
  std::vector<MediaFile*> files;
  openFiles(files);
  for (MediaFile* f : files) dropFile(*f);
  for (const auto& f : finished_) f->Discard();
  finished_.clear();
  KZM_LOG(LS_INFO) << logPrefix("PlayerSet::discardOutputs") << name_ << " files:" << files.size();
}

bool PlayerSet::finishOutputs() {
  flush();
  // Measured while the files still run: a stopped file no longer knows its length.
  updateSpans();
  outputsFinished_ = true;
  std::vector<MediaFile*> files;
  rtc::CritScope l(&lock_);
  openFiles(files);
  for (MediaFile* f : files) stopFile(*f);
  return !writeFailed_;
}

void PlayerSet::closeSlot(Slot& slot, bool counts) {
  if (!slot.file) return;
  stopFile(*slot.file);
  if (counts && tookMedia(*slot.file)) closedTookMedia_ = true;
  keepFinished(std::move(slot.file));
  slot.file.reset();
  slot.name.clear();
}

bool PlayerSet::outputReset(Slot& slot, const std::string& name, MediaFormat format, MediaType type,
                            vexo::ovk::VideoCodec codec, vexo::ovk::AudioCodecInst audio) {
  if (name.empty()) {
    closeSlot(slot);
    return true;
  }
  if (format == webm && inputAac_)
    KZM_LOG(LS_WARNING) << logPrefix("PlayerSet::outputReset")
                        << "invalid status, need more imp. in audio is aac, but webm need opus.";
  int result = -1;
  MediaFile* made = MediaFile::Create(name.c_str(), format, codec, type, false);
  // An output to the network waits for its server on a thread of its own, never on the one
  // that feeds every output. A live stream's Start only begins its connection, so it need not
  // be waited for; a file at a network address opens in its Start, whose failure its caller
  // is told.
  if (made && LiveOutput::isNetworkOutput(name, format)) made = new LiveOutput(made, format == rtmp);
  slot.file.reset();
  if (made) {
    slot.file = std::shared_ptr<MediaFile>(made, [](MediaFile* f) { MediaFile::Destroy(f); });
    {
      // Known before its Start, which may wait for the network.
      std::lock_guard<std::mutex> g(interruptLock_);
      madeFiles_.erase(std::remove_if(madeFiles_.begin(), madeFiles_.end(),
                                      [](const std::weak_ptr<MediaFile>& f) { return f.expired(); }),
                       madeFiles_.end());
      madeFiles_.push_back(slot.file);
      if (outputsInterrupted_) slot.file->Interrupt();
    }
    // A stopped file takes its name through stopFile or the owner's commit, never by itself.
    slot.file->SetHoldFinished(true);
    slot.file->SetAudioCodec(audio);
    slot.file->SetVideoSize(width_, height_);
    slot.file->SetPlaceholderVideo(placeholder_);
    result = slot.file->Start();
    if (result != 0 && !LiveOutput::isNetworkOutput(name, format)) {
      fileStartFailed_ = true;
      if (result == vexo::kResultOutputBusy) outputBusy_ = true;
    }
    if (result != 0) closeSlot(slot);
  }
  KZM_LOG(LS_INFO) << logPrefix("PlayerSet::outputReset") << "filename=" << logSafeName(name) << " ret=" << result;
  return result == 0;
}

void PlayerSet::interruptOutputs() {
  std::vector<std::shared_ptr<MediaFile>> files;
  {
    std::lock_guard<std::mutex> g(interruptLock_);
    outputsInterrupted_ = true;
    for (const auto& f : madeFiles_)
      if (auto file = f.lock()) files.push_back(file);
  }
  KZM_LOG(LS_INFO) << logPrefix("PlayerSet::interruptOutputs") << name_ << " outputs:" << files.size();
  for (const auto& f : files) f->Interrupt();
}

void PlayerSet::countFrame(vexo::StreamStats& s, uint64_t time, uint32_t length, bool key, bool audio) {
  // Audio and video may be handed over on two threads: the counts are theirs in turn.
  rtc::CritScope l(&lock_);
  ++framesDelivered_;
  if (s.windowStart == 0) s.windowStart = nowMs() - 10;
  s.update(static_cast<int64_t>(time), length, key);
  if (nowMs() - s.windowStart > 3000) updateStats(audio);
  if (stats_) stats_->fileSize += length;
  if (spanCountdown_ <= 0) {
    updateSpans();
    spanCountdown_ = 30;
  }
  --spanCountdown_;
}

void PlayerSet::writeRecInfoJson() {
  if (outputDir_.empty() || !stats_) return;
  flush();
  // The duration comes from the rate windows, which a short conversion may not have closed.
  updateStats(true);
  updateStats(false);
  Json::Value root = recInfoRoot(*stats_, reader_);
  addRecInfo(root);
  writeRecInfoFile(outputDir_, root);
}

void PlayerSet::flush() {
  if (!buffering_ || onBufferThread()) return;
  for (int i = 0; i < 200 && running_; ++i) {
    {
      rtc::CritScope l(&lock_);
      if (buffer_.size() == 0 && !delivering_) return;
    }
    waitUnlessStopped(10);
  }
}

void PlayerSet::waitUnlessStopped(int ms) {
  std::unique_lock<std::mutex> l(stopWaitLock_);
  stopWait_.wait_for(l, std::chrono::milliseconds(ms), [this] { return !running_; });
}

void PlayerSet::Run(rtc::Thread* thread) {
  const std::string threadName = thread ? thread->name() : name_;
  KZM_LOG(LS_INFO) << logPrefix("PlayerSet::Run") << "Thread: " << threadName << " begin...";
  std::vector<uint8_t> scratch(kScratch);
  while (running_ || draining_) {
    lock_.Enter();
    if (buffer_.size() < kAudioHeader) {
      lock_.Leave();
      if (!running_) break;
      rtc::Thread::SleepMs(20);
      continue;
    }
    uint8_t kind = 0;
    uint32_t length = 0;
    uint64_t time = 0;
    delivering_ = true;
    buffer_.read(&kind, 1);
    buffer_.read(reinterpret_cast<uint8_t*>(&length), 4);
    buffer_.read(reinterpret_cast<uint8_t*>(&time), 8);
    if (length > kScratch) {
      KZM_LOG(LS_ERROR) << logPrefix("PlayerSet::Run") << "block playset, invalid data, len:" << length
                        << " buf:" << buffer_.freeCapacity() << " " << buffer_.size();
      lock_.Leave();
      running_ = false;
      delivering_ = false;
      break;
    }
    if (kind == 0) {
      const bool ok = buffer_.read(scratch.data(), length);
      lock_.Leave();
      if (ok) deliverAudio(scratch.data(), length, time);
    } else {
      // The rest of the record is read before producers may write again: a write that finds
      // the buffer full at its limit empties it, and would take the rest of this record with
      // it, leaving the reader out of step with every later record.
      readBufferedVideo(buffer_, scratch.data(), length, time);
      lock_.Leave();
    }
    delivering_ = false;
  }
  running_ = false;
  draining_ = false;
  KZM_LOG(LS_INFO) << logPrefix("PlayerSet::Run") << "Thread: " << threadName << " end.";
}

// ---- CbMediaFile

CbMediaFile::CbMediaFile(void* app, AudioCb audio, VideoCb video)
    : app_(app), audio_(std::move(audio)), video_(std::move(video)) {
  // The application data is an opaque pointer; only its address is logged.
  if (app_) KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": CbMediaFile: appdata:" << app_;
}

CbMediaFile::~CbMediaFile() {
  audio_ = nullptr;
  video_ = nullptr;
}

int CbMediaFile::IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts, int sampleRate, int channels) {
  if (audio_) audio_(static_cast<uint32_t>(ts), data, len, sampleRate, channels, app_);
  return 0;
}
int CbMediaFile::IncomingAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels) {
  return IncomingAudioData(data, len, uint64_t(0), sampleRate, channels);
}
int CbMediaFile::IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts) {
  return IncomingAudioData(data, len, ts, 16000, 1);
}
int CbMediaFile::IncomingAudioData(const uint8_t* data, uint32_t len) {
  return IncomingAudioData(data, len, uint64_t(0), 16000, 1);
}
int CbMediaFile::IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height,
                                   int rotation, bool keyFrame, int last) {
  if (video_) video_(static_cast<uint32_t>(ts), data, len, width, height, rotation, keyFrame, uint8_t(last), app_);
  return 0;
}
int CbMediaFile::IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height,
                                   bool keyFrame) {
  return IncomingVideoData(data, len, ts, width, height, 0, keyFrame, 0);
}
int CbMediaFile::IncomingVideoData(const uint8_t* data, uint32_t len, int width, int height, bool keyFrame) {
  return IncomingVideoData(data, len, uint64_t(0), width, height, 0, keyFrame, 0);
}
int CbMediaFile::IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts) {
  return IncomingVideoData(data, len, ts, 0, 0, 0, false, 0);
}
int CbMediaFile::IncomingVideoData(const uint8_t* data, uint32_t len) {
  return IncomingVideoData(data, len, uint64_t(0), 0, 0, 0, false, 0);
}

// ---- MixedPlayerSet

MixedPlayerSet::MixedPlayerSet(IKpxTransfer::Stats* stats) : PlayerSet(stats) {
  name_ = "mix";
  buffering_ = true;
}

MixedPlayerSet::~MixedPlayerSet() { MixedPlayerSet::uninit(); }

bool MixedPlayerSet::init(MediaFile::Listener* owner) {
  if (initialised_) return true;
  PlayerSet::init(owner);
  bool allOpened = true;
  rtc::CritScope l(&lock_);
  pcmStarted_ = false;
  startRefused_ = busyRefused_ = 0;
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i].name.empty() || slots_[i].file) continue;
    // A named output that cannot be made fails the set, so the converter does not report a
    // conversion into nothing as a success.
    if (!openOutput(i / 3, i % 3, audioCodec_, std::string())) allOpened = false;
  }
  segments_.clear();
  segmentName_.clear();
  segFrames_ = 0;
  segFirstVideo_ = segPrevVideo_ = segLastVideo_ = 0;
  videoStats_.reset();
  videoStats_.restartWindow(nowMs());
  return allOpened;
}

bool MixedPlayerSet::openOutput(int ot, int mt, const vexo::ovk::AudioCodecInst& codec, const std::string& format) {
  if (ot < 0 || ot > 3 || mt < 0 || mt > 2) return false;
  const int index = ot * 3 + mt;
  if (slots_[index].name.empty()) return false;
  // The set's flags are read for what this open alone tells, then hold every slot's again.
  const bool busyBefore = outputBusy_.exchange(false);
  fileStartFailed_ = false;
  const bool ok = openSlot(ot, mt, codec, format);
  const bool busy = outputBusy_.exchange(busyBefore);
  noteStartRefusal(index, fileStartFailed_, busy);
  return ok;
}

bool MixedPlayerSet::openSlot(int ot, int mt, const vexo::ovk::AudioCodecInst& codec, const std::string& format) {
  Slot& slot = slots_[ot * 3 + mt];
  static const MediaType kTypes[3] = {audio, video, audio_video};
  const auto vc = static_cast<vexo::ovk::VideoCodec>(videoCodec_);
  switch (ot) {
    case kOutputRecorder: {
      MediaFormat f;
      if (mt == kOutputAudio)
        f = format == "wav" ? wav : mp4;
      else if (vc == vexo::ovk::kVp8 || vc == vexo::ovk::kVp9)
        f = webm;
      else
        f = inputAac_ ? mp4_aac : mp4;
      // A file that could not be started frees its slot; one that could not be made at all
      // keeps the slot named, and the next init tries it again.
      const std::string name = slot.name;
      if (!outputReset(slot, name, f, kTypes[mt], vc, codec)) return false;
      if (mt != kOutputAudio) {
        recorder_ = slot.file;
        recorderListening_ = false;
        recorderName_ = slot.name;
        outputDir_ = folderOf(slot.name);
      }
      return true;
    }
    case kOutputLivecast:
      return outputReset(slot, slot.name, rtmp, kTypes[mt], vc, audioCodec_);
    case kOutputRawfiles:
      return outputReset(slot, slot.name, raw, kTypes[mt], vc, audioCodec_);
    case kOutputCallback:
      return true;
    default:
      return false;
  }
}

void MixedPlayerSet::noteStartRefusal(int index, bool startFailed, bool busy) {
  const uint16_t bit = static_cast<uint16_t>(1u << index);
  startRefused_ = static_cast<uint16_t>(startFailed ? (startRefused_ | bit) : (startRefused_ & ~bit));
  busyRefused_ = static_cast<uint16_t>(busy ? (busyRefused_ | bit) : (busyRefused_ & ~bit));
  fileStartFailed_ = startRefused_ != 0;
  // A name found taken when the files take theirs (at the end) stays told.
  if (!committed_) outputBusy_ = busyRefused_ != 0;
}

bool MixedPlayerSet::addOutput(int ot, int mt, const std::string& fileName, vexo::ovk::AudioCodecInst codec,
                               std::string format) {
  if (ot < 0 || ot > 3 || mt < 0 || mt > 2) {
    KZM_LOG(LS_WARNING) << logPrefix("MixedPlayerSet::addOutput") << "no such output. ot=" << ot << ", mt=" << mt;
    return false;
  }
  if (fileName.empty()) {
    KZM_LOG(LS_WARNING) << logPrefix("MixedPlayerSet::addOutput") << "filename is empty. ot=" << outputTypeName(ot)
                        << ", mt=" << mt;
    return false;
  }
  char created[512] = {0};
  bool ok = true;
  {
    rtc::CritScope l(&lock_);
    Slot& slot = slots_[ot * 3 + mt];
    if (!slot.name.empty()) {
      KZM_LOG(LS_WARNING) << logPrefix("MixedPlayerSet::addOutput") << "has the output before. ot="
                          << outputTypeName(ot) << ", mt=" << mt << ", filename now=" << logSafeName(fileName)
                          << ", cur=" << logSafeName(slot.name);
      return false;
    }
    KZM_LOG(LS_INFO) << logPrefix("MixedPlayerSet::addOutput") << "ot=" << outputTypeName(ot) << ", mt=" << mt
                     << ", filename=" << logSafeName(fileName);
    slot.name = fileName;
    if (!running_) return true;
    if (mt == kOutputAudioVideo) codec = audioCodec_;
    ok = openOutput(ot, mt, codec, format);
    if (ok && ot == kOutputRecorder && mt == kOutputAudio && slot.file)
      slot.file->GetFileName(created, sizeof(created));
  }
  // Told outside the set's lock: the converter tells its owner under its callback lock, and an
  // owner's progress callback, run under that lock, may remove an output (which takes the set's
  // lock): the two locks taken in both orders could deadlock.
  if (created[0]) onFileCreated(created);
  return ok;
}

bool MixedPlayerSet::removeOutput(int ot, int mt) {
  rtc::CritScope l(&lock_);
  if (ot < 0 || ot > 3 || mt < 0 || mt > 2 || slots_[ot * 3 + mt].name.empty()) {
    KZM_LOG(LS_WARNING) << logPrefix("MixedPlayerSet::removeOutput") << "no output. ot=" << outputTypeName(ot)
                        << ", mt=" << mt;
    return false;
  }
  KZM_LOG(LS_INFO) << logPrefix("MixedPlayerSet::removeOutput") << "ot=" << outputTypeName(ot) << ", mt=" << mt;
  Slot& slot = slots_[ot * 3 + mt];
  if (slot.file == recorder_) recorder_.reset();
  closeSlot(slot, countsAsOutput(ot * 3 + mt));
  slot.name.clear();  // a slot whose file was never made is freed as well
  noteStartRefusal(ot * 3 + mt, false, false);  // what it failed to start is no longer asked for
  return true;
}

bool MixedPlayerSet::addOutputCb(void* appData, CbMediaFile::AudioCb audio, CbMediaFile::VideoCb video) {
  if (!audio && !video) {
    KZM_LOG(LS_WARNING) << logPrefix("MixedPlayerSet::addOutputCb") << "cba cbv is null.";
    return false;
  }
  rtc::CritScope l(&lock_);
  Slot& slot = slots_[kOutputCallback * 3];
  slot.name = "output_callback";
  slot.file = std::make_shared<CbMediaFile>(appData, std::move(audio), std::move(video));
  KZM_LOG(LS_INFO) << logPrefix("MixedPlayerSet::addOutputCb") << "output cb. appdata= " << appData;
  return true;
}

bool MixedPlayerSet::getOutputName(int ot, std::string& name) {
  if (ot < 0 || ot > 3) return false;
  rtc::CritScope l(&lock_);
  name = slots_[ot * 3 + 2].name;
  return !name.empty();
}

bool MixedPlayerSet::countsAsOutput(int index) const {
  if (index != kOutputRecorder * 3 + kOutputAudio) return true;
  for (int i = 0; i < kSlots; ++i)
    if (i != index && i / 3 != kOutputCallback && !slots_[i].name.empty()) return false;
  return true;
}

bool MixedPlayerSet::outputsTookMedia(bool finish) {
  if (closedTookMedia_) return true;
  rtc::CritScope l(&lock_);
  for (int i = 0; i < kSlots; ++i)
    if (slots_[i].file && countsAsOutput(i) && tookMedia(*slots_[i].file)) return true;
  if (!finish) return false;
  // Only files that can tell are left here; the set's own close later finds them stopped.
  for (const auto& s : slots_)
    if (s.file) stopFile(*s.file);
  for (int i = 0; i < kSlots; ++i)
    if (slots_[i].file && countsAsOutput(i) && tookMedia(*slots_[i].file)) return true;
  // Nothing reached any output: the muxer gave no file its name, and the summary names none.
  for (const auto& s : slots_) {
    if (!s.file) continue;
    char name[512] = {0};
    s.file->GetFileName(name, sizeof(name));
    failedFiles_.push_back(name);
  }
  return false;
}

int64_t MixedPlayerSet::pictureShortfallMs() {
  rtc::CritScope l(&lock_);
  bool file = false;  // a file (not a callback) takes pictures and sound
  for (int ot = kOutputRecorder; ot < kOutputCallback; ++ot)
    file = file || slots_[ot * 3 + kOutputAudioVideo].file != nullptr;
  if (!file || videoStats_.packets == 0 || audioStats_.packets == 0) return 0;
  const int64_t soundEnd = audioStats_.firstTs + playedMs(audioStats_);
  const int64_t pictureEnd = videoStats_.firstTs + playedMs(videoStats_);
  return std::max<int64_t>(0, videoStats_.firstTs - audioStats_.firstTs) + std::max<int64_t>(0, soundEnd - pictureEnd);
}

bool MixedPlayerSet::hasOutput() {
  rtc::CritScope l(&lock_);
  for (const auto& s : slots_)
    if (s.file) return true;
  return false;
}

bool MixedPlayerSet::appendRecord(const std::string& record) {
  rtc::CritScope l(&lock_);
  if (!running_) return false;
  // One write per record: when the buffer is full and starts afresh, it drops whole records
  // and never leaves a header without its payload.
  return buffer_.write(reinterpret_cast<const uint8_t*>(record.data()), static_cast<uint32_t>(record.size()));
}

void MixedPlayerSet::inputAudio(const uint8_t* data, uint32_t length, uint64_t time, const std::string&) {
  if (!running_ || !data || length == 0) return;
  if (buffering_ && !onBufferThread()) {
    if (!buffer_.good() || length > kScratch) {
      KZM_LOG(LS_WARNING) << logPrefix("MixedPlayerSet::inputAudio") << "out audio: invalid buf! ats:" << time
                          << " len:" << length << " buf:" << buffer_.size() << " " << buffer_.freeCapacity();
      return;
    }
    std::string rec;
    rec.reserve(kAudioHeader + length);
    put<uint8_t>(rec, 0);
    put<uint32_t>(rec, length);
    put<uint64_t>(rec, time);
    rec.append(reinterpret_cast<const char*>(data), length);
    appendRecord(rec);
    return;
  }
  deliverAudio(data, length, time);
}

void MixedPlayerSet::setTimeOrigin(uint64_t time) {
  rtc::CritScope l(&lock_);
  videoBase_ = time - 10;
  videoBaseSet_ = true;
}

uint64_t MixedPlayerSet::outputTime(uint64_t time) {
  if (!videoBaseSet_) {
    videoBase_ = time - 10;
    videoBaseSet_ = true;
  }
  const int64_t rel = static_cast<int64_t>(time - videoBase_);
  return rel > 0 ? static_cast<uint64_t>(rel) : 1;
}

void MixedPlayerSet::deliverAudio(const uint8_t* data, uint32_t length, uint64_t time) {
  countFrame(audioStats_, time, length, false, true);
  rtc::CritScope l(&lock_);
  // Sound and pictures on the one time line of the outputs. Coded sound goes with its times,
  // and so does all sound to callbacks; PCM, which the files encode, is one continuous sound
  // from the files' start (time 0), so silence up to its first time goes first.
  const uint64_t rel = outputTime(time);
  auto isFile = [this](const Slot& s) { return &s < &slots_[kOutputCallback * 3]; };
  // A coded frame is stamped where its sound ends: one that ends before the files' time 0
  // stays out of them, as at time 0 it would push all the sound after it later.
  const bool codedBeforeStart = inputAac_ && static_cast<int64_t>(time - videoBase_) <= 0;
  if (!inputAac_ && !pcmStarted_) {
    pcmStarted_ = true;
    const uint64_t frame = 2u * uint64_t(std::max(1, audioCodec_.channels));
    uint64_t left = rel * uint64_t(std::max(1, audioCodec_.plfreq)) / 1000 * frame;
    const std::vector<uint8_t> silence(static_cast<size_t>(std::min<uint64_t>(left, kScratch / frame * frame)), 0);
    while (left > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, silence.size()));
      for (auto& s : slots_)
        if (s.file && isFile(s)) s.file->IncomingAudioData(silence.data(), n, 0);
      left -= n;
    }
  }
  for (auto& s : slots_)
    if (s.file && !(codedBeforeStart && isFile(s)))
      s.file->IncomingAudioData(data, length, inputAac_ || !isFile(s) ? rel : 0);
}

int MixedPlayerSet::inputVideo(const uint8_t* data, uint32_t length, uint64_t time, uint32_t width, uint32_t height,
                               int rotation, bool keyFrame, uint8_t lastFlag) {
  if (!running_) return kKpxInvalidStatus;
  if (!data || length == 0) {
    KZM_LOG(LS_WARNING) << logPrefix("MixedPlayerSet::inputVideo") << "out video: invalid buf!";
    return kKpxInvalidParam;
  }
  {
    std::shared_ptr<MediaFile> rec;
    {
      rtc::CritScope l(&lock_);
      if (recorder_ && !recorderListening_) {
        rec = recorder_;
        recorderListening_ = true;
      }
    }
    if (rec) rec->SetListener(this);
  }
  if (buffering_ && !onBufferThread()) {
    if (!buffer_.good() || length > kScratch) {
      KZM_LOG(LS_WARNING) << logPrefix("MixedPlayerSet::inputVideo") << "out video: invalid buf! ats:" << time
                          << " len:" << length << " buf:" << buffer_.size() << " " << buffer_.freeCapacity();
      return kKpxNoCapacity;
    }
    std::string rec;
    rec.reserve(kAudioHeader + kVideoExtra + length);
    put<uint8_t>(rec, 1);
    put<uint32_t>(rec, length);
    put<uint64_t>(rec, time);
    put<uint32_t>(rec, width);
    put<uint32_t>(rec, height);
    put<uint8_t>(rec, static_cast<uint8_t>(rotation));
    put<uint8_t>(rec, keyFrame ? 1 : 0);
    put<uint8_t>(rec, lastFlag);
    rec.append(reinterpret_cast<const char*>(data), length);
    return appendRecord(rec) ? 0 : kKpxNoCapacity;
  }
  deliverVideo(data, length, time, width, height, rotation, keyFrame, lastFlag);
  return 0;
}

void MixedPlayerSet::readBufferedVideo(KpxStream& buffer, uint8_t* scratch, uint32_t length, uint64_t time) {
  uint32_t width = 0, height = 0;
  uint8_t rotation = 0, key = 0, last = 0;
  bool ok;
  {
    rtc::CritScope l(&lock_);
    ok = buffer.read(reinterpret_cast<uint8_t*>(&width), 4) && buffer.read(reinterpret_cast<uint8_t*>(&height), 4) &&
         buffer.read(&rotation, 1) && buffer.read(&key, 1) && buffer.read(&last, 1) && buffer.read(scratch, length);
  }
  if (ok) deliverVideo(scratch, length, time, width, height, rotation, key != 0, last);
}

void MixedPlayerSet::deliverVideo(const uint8_t* data, uint32_t length, uint64_t time, uint32_t width,
                                  uint32_t height, int rotation, bool keyFrame, uint8_t lastFlag) {
  countFrame(videoStats_, time, length, keyFrame, false);
  rtc::CritScope l(&lock_);
  const uint64_t rel = outputTime(time);
  for (auto& s : slots_)
    if (s.file)
      s.file->IncomingVideoData(data, length, rel, static_cast<int>(width), static_cast<int>(height), rotation,
                                keyFrame, lastFlag);
  if (recorder_) {
    if (segFrames_++ == 0) segFirstVideo_ = time;
    segPrevVideo_ = segLastVideo_;
    segLastVideo_ = time;
  }
}

std::string MixedPlayerSet::statsText() {
  if (!buffering_) return std::string();
  rtc::CritScope l(&lock_);
  const uint32_t now = nowMs();
  auto fps = [now](const vexo::StreamStats& s) {
    const uint32_t w = s.windowStart ? now - s.windowStart : 0;
    return w ? int(uint64_t(s.windowPackets) * 1000 / w) : 0;
  };
  char b[128];
  vexo::formatToBuffer(b, sizeof(b), "pset:[%llu all:a-%u v-%u fps:a-%d v-%d v-I:%u %u]",
                       static_cast<unsigned long long>(buffer_.size()), audioStats_.packets, videoStats_.packets,
                       fps(audioStats_), fps(videoStats_),
                       static_cast<uint32_t>(videoStats_.lastKeyTs - videoStats_.prevKeyTs),
                       static_cast<uint32_t>(videoStats_.lastTs - videoStats_.lastKeyTs));
  return b;
}

void MixedPlayerSet::setAudioCodec(const vexo::ovk::AudioCodecInst& codec) {
  if (codec.pltype == audioCodec_.pltype && codec.plfreq == audioCodec_.plfreq &&
      codec.pacsize == audioCodec_.pacsize && codec.channels == audioCodec_.channels && codec.rate == audioCodec_.rate)
    return;
  rtc::CritScope l(&lock_);
  audioCodec_ = codec;
  for (auto& s : slots_)
    if (s.file) s.file->SetAudioCodec(codec);
}

void MixedPlayerSet::setVideoSize(int width, int height) {
  if (width == width_ && height == height_) return;
  rtc::CritScope l(&lock_);
  width_ = width;
  height_ = height;
  for (auto& s : slots_)
    if (s.file) s.file->SetVideoSize(width, height);
}

void MixedPlayerSet::updateStats(bool audioSide) {
  if (audioSide) {
    PlayerSet::updateStats(true);
    return;
  }
  if (!stats_) return;
  rtc::CritScope l(&lock_);
  const uint32_t now = nowMs();
  const uint32_t window = videoStatsToRecord(videoStats_, now);
  if (window >= 3001) videoStats_.restartWindow(now);
}

void MixedPlayerSet::openFiles(std::vector<MediaFile*>& files) {
  for (auto& s : slots_)
    if (s.file) files.push_back(s.file.get());
}

void MixedPlayerSet::updateSpans() {
  if (!stats_ || outputsFinished_) return;
  rtc::CritScope l(&lock_);
  for (auto& s : slots_) {
    if (!s.file) continue;
    int a = 0, v = 0;
    if (s.file->GetDuration(&a, &v) == 0) {
      stats_->audioSpan = static_cast<uint32_t>(a);
      stats_->videoSpan = static_cast<uint32_t>(v);
    }
    return;
  }
}

void MixedPlayerSet::getFileNames(std::vector<std::string>& names) {
  rtc::CritScope l(&lock_);
  if (!recorder_) return;
  char name[512] = {0};
  recorder_->GetFileName(name, sizeof(name));
  names.push_back(name);
}

void MixedPlayerSet::setOutputVideoCodec(const int& codec) {
  if (codec == videoCodec_) return;
  videoCodec_ = codec;
  reopenRecorder();
}

void MixedPlayerSet::reopenRecorder() {
  rtc::CritScope l(&lock_);
  // A recorder its owner removed stays removed: made again under its name, it would
  // overwrite the finished file.
  if (recorderName_.empty() || !recorder_) return;
  segments_.clear();
  const std::string kept = recorderName_;
  // What the old recorder wrote is thrown away; a file of its name from before stays.
  Slot& old = slots_[kOutputRecorder * 3 + kOutputAudioVideo];
  if (old.file) dropFile(*old.file);
  old.file.reset();
  old.name.clear();
  recorder_.reset();
  recorderName_.clear();
  if (!addOutput(kOutputRecorder, kOutputAudioVideo, kept, audioCodec_, std::string())) {
    KZM_LOG(LS_WARNING) << logPrefix("MixedPlayerSet::reopenRecorder") << "recorder lost, cannot reopen for vcodec="
                        << vexo::videoCodecName(static_cast<vexo::ovk::VideoCodec>(videoCodec_)) << " file=" << logSafeName(kept);
    outputLost_ = true;
  }
}

void MixedPlayerSet::onFileCreated(const char* fileName) {
  PlayerSet::onFileCreated(fileName);
  rtc::CritScope l(&lock_);
  if (!recorder_ || !fileName) return;
  const std::string name = fileName;
  // The sound-only companion is a file of its own beside the recording, no segment of it.
  if (const auto& companion = slots_[kOutputRecorder * 3 + kOutputAudio].file) {
    char own[512] = {0};
    companion->GetFileName(own, sizeof(own));
    if (name == own) return;
  }
  for (const auto& s : segments_)
    if (s.file == name) return;
  closeSegment();
  segments_.push_back({name, 10});
  segmentName_ = name;
  segFrames_ = 0;
}

void MixedPlayerSet::closeSegment() {
  rtc::CritScope l(&lock_);
  if (segmentName_.empty()) return;
  for (auto& s : segments_) {
    if (s.file != segmentName_) continue;
    // Its frames to the end of the last one, as the split's files are measured; a segment
    // that got no frame has no measure of its own. Measured again (the summary, then the
    // set's uninit), it keeps its frames: the next segment's measure starts with its name.
    const int64_t played = playedMs(static_cast<int64_t>(segFirstVideo_), static_cast<int64_t>(segPrevVideo_),
                                    static_cast<int64_t>(segLastVideo_), segFrames_);
    s.span = std::max(static_cast<int>(played / 1000), 2);
    return;
  }
}

std::vector<RecSegment> MixedPlayerSet::segments() {
  rtc::CritScope l(&lock_);
  return segments_;
}

void MixedPlayerSet::addRecInfo(Json::Value& root) {
  closeSegment();
  rtc::CritScope l(&lock_);
  Json::Value files(Json::nullValue);
  for (const auto& s : segments_) {
    if (outputFailed(s.file)) continue;
    Json::Value f;
    f["file"] = s.file;
    f["span"] = s.span;
    files.append(f);
  }
  root["files"] = files;
}

void MixedPlayerSet::writeM3u8() {
  rtc::CritScope l(&lock_);
  std::vector<RecSegment> written;
  for (const auto& s : segments_)
    if (!outputFailed(s.file)) written.push_back(s);
  if (written.size() < 2) return;
  if (writePlaylist(written)) segments_.clear();
}

void MixedPlayerSet::uninit() {
  if (!initialised_) return;
  const std::string kept = recorderName_;
  updateSpans();
  KZM_LOG(LS_INFO) << logPrefix("MixedPlayerSet::uninit") << name_ << " videos:" << segments_.size();
  stopBufferThread();
  KZM_LOG(LS_INFO) << logPrefix("MixedPlayerSet::uninit") << name_ << " after bufs worker stop. buf u:"
                   << buffer_.size() << " c:" << buffer_.freeCapacity();
  {
    rtc::CritScope l(&lock_);
    for (auto& s : slots_)
      if (s.file) closeSlot(s);
    recorder_.reset();
    recorderName_.clear();
    KZM_LOG(LS_INFO) << logPrefix("MixedPlayerSet::uninit") << name_ << " after output clear";
    // Files that took no name are no output: what lies under their names is older.
    if (stats_) {
      stats_->fileSize = 0;
      if (!ownerCommits_ || committed_) {
        if (segments_.empty()) {
          if (!outputFailed(kept)) stats_->fileSize = fileSizeOf(kept);
        } else {
          for (const auto& s : segments_)
            if (!outputFailed(s.file)) stats_->fileSize += fileSizeOf(s.file);
        }
      }
    }
    KZM_LOG(LS_INFO) << logPrefix("MixedPlayerSet::uninit") << name_ << " after file size calc";
    closeSegment();
    PlayerSet::uninit();
    KZM_LOG(LS_INFO) << logPrefix("MixedPlayerSet::uninit") << name_ << " after player uninit";
  }
  if (!kept.empty()) writeM3u8();
  KZM_LOG(LS_INFO) << logPrefix("MixedPlayerSet::uninit") << "end.";
}
