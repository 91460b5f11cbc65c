#include "kpx_spliter.h"

#include <algorithm>

#include "audio/codec/audio_codec_inst.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "log_safe_name.h"
#include "split_player_set.h"

namespace {

// The recording's own mixes of every user: they belong in the all-user file even when each
// user gets a file of their own.
bool isAllUserMix(const std::string& mid) { return mid == "userId2allUser" || mid == "mixedaudio"; }

const char* codecNameForFileType(const std::string& type) {
  if (type == "wav") return "L16";
  if (type == "webm") return "OPUS";
  return "AAC";
}

}  // namespace

// ---- creation

IKpxSpliter* IKpxSpliter::create(const std::string& path, bool isMemory) {
  CKpxTransferBase::setUpKitOnce();
  auto* spliter = new CKpxSpliter(path, isMemory);
  if (!spliter->init()) {
    KZM_LOG_FUNC(LS_ERROR, "IKpxSpliter::create") << "init failed. kpxfile:" << logSafeName(path);
    IKpxTransfer::destroy(spliter);
    return nullptr;
  }
  return spliter;
}

CKpxSpliter::CKpxSpliter(const std::string& path, bool isMemory) : BaseImp<IKpxSpliter>(path, isMemory) {
  name_ = "KpxSpliter" + vexo::uintToString(static_cast<unsigned>(index_));
  KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::CKpxSpliter") << "name:" << name_ << " idx:" << index_
                   << " cnt:" << liveCount();
  split_ = new SplitPlayerSet(&stats_);
  playerSet_.reset(split_);
}

CKpxSpliter::~CKpxSpliter() {
  KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::~CKpxSpliter");
  CKpxSpliter::uninit();
}

bool CKpxSpliter::beforeReadThread() {
  installSetCallbacks();
  split_->setAudioIsAac(aacInput_);
  attachUiLayoutCallback();
  return true;
}

void CKpxSpliter::installSetCallbacks() {
  split_->setVideoCodecFn([this](const std::string& mid) {
    VideoItem* item = findVideoItem(mid);
    return item ? item->codec : vexo::ovk::kH264;
  });
  split_->setInfoFn([this](const std::string& mid, std::string& info) {
    rtc::CritScope l(&lock_);
    VideoItem* item = findVideoItem(mid);
    if (!item) return KpxStats();
    info = item->description;
    return item->stats;
  });
  // In ms: a file's start and end are cut to whole seconds only once its length is added.
  split_->setClockFn([this] { return currentRecordTimeMs(); });
  split_->setAudioNameFn([](const std::string& mid) { return mid; });
  split_->setVideoNameFn([this](const std::string& mid) {
    rtc::CritScope l(&lock_);
    VideoItem* item = findVideoItem(mid);
    return item && !item->fileName.empty() ? item->fileName : mid;
  });
}

void CKpxSpliter::uninit() {
  if (!running_) return;
  KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::uninit") << "begin...";
  CKpxTransferBase::uninit();
  KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::uninit") << "end.";
}

// ---- options
//
// The set has its own lock and calls back into this converter (item lookups take the
// converter's lock) while it holds it, so the set is never called with the converter's lock
// held.

bool CKpxSpliter::setPath(const std::string& dir) { return split_->setPath(dir); }

bool CKpxSpliter::setFileHasAudio(bool on) {
  KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::setFileHasAudio") << "fileHasAudio=" << on;
  split_->setFileHasAudio(on);
  return true;
}

bool CKpxSpliter::setFileCloseNoVideo(bool on) {
  KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::setFileCloseNoVideo") << "fileCloseNoVideo=" << on;
  split_->setFileCloseNoVideo(on);
  return true;
}

bool CKpxSpliter::setFormt4Videos(const std::string& format) { return split_->setFormt4Videos(format); }

bool CKpxSpliter::setSingl4Audios(bool on) {
  rtc::CritScope l(&lock_);
  if (on == single4audios_) return true;
  KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::setSingl4Audios") << "single4audios=" << on;
  single4audios_ = on;
  return true;
}

bool CKpxSpliter::setAudioCodec(vexo::ovk::AudioCodecInst codec) {
  split_->setAudioCodec(codec);
  const std::string name = codec.plname;
  if (name != "aac" && name != "AAC") split_->setAudioIsAac(false);
  return true;
}

void CKpxSpliter::ensureAudioCodec() {
  if (audioCodecApplied_) return;
  const vexo::ovk::AudioCodecInst codec =
      makeAudioCodecInst(audioFileSampleRate_, codecNameForFileType(audioFileType_), audioFileChannels_);
  split_->setAudioCodec(codec);
  audioCodecApplied_ = true;
  KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::ensureAudioCodec") << "acodec=" << vexo::codecInstToString(codec);
}

// ---- read thread

void CKpxSpliter::onRunBegin() {
  std::string early;
  {
    rtc::CritScope l(&lock_);
    if (reader_) early = reader_->getMetaData("filecreatedearlie");
  }
  if (early != "true") return;
  // The read thread starts with the converter, before its owner has named the output folder:
  // the early files are made once the transfer starts, in the folder named by then.
  while (running_ && !transferring_) sleepMs(kEarlyFilesPollMs);
  if (!running_) return;
  split_->setPlaceholderVideo(true);
  ensureAudioCodec();
  createEarlyFiles();
}

void CKpxSpliter::createEarlyFiles() {
  std::vector<std::string> mids;
  {
    rtc::CritScope l(&lock_);
    if (!reader_) return;
    const uint16_t count = reader_->uiLayoutCount();
    for (uint16_t i = 0; i < count; ++i) {
      std::string type, value;
      uint32_t time = 0;
      if (reader_->getUiLayout(i, type, value, time) != 0 || type != "video-codec") continue;
      std::string mid;
      uint16_t codec = 0;
      IKpxFile::videotype4string(value, mid, codec);
      if (mid.empty()) continue;
      VideoItem* item = findVideoItem(mid);
      if (!item) {
        item = addVideoItem(mid, 0, 0, 0, 0, 0, std::string());
        item->codec = static_cast<vexo::ovk::VideoCodec>(codec);
      }
      mids.push_back(mid);
    }
  }
  for (const auto& mid : mids) split_->createFile(audioFileType_, mid);
}

void CKpxSpliter::uiLayoutEvent(const std::string& type, const std::string& value, unsigned time) {
  std::string mid;
  IKpxFile::idFromLayoutValue(value, mid);
  const std::string text = vexo::uiLayoutToText(time, type, value);
  if (type == "video-add") {
    onVideoAdd(value, text);
  } else if (type == "video-rmv") {
    // The stream lets go of its source and its file once the recording moves on (see
    // settleRemovals): the client hides and shows its views again with a "video-rmv" and a
    // "video-add" at one moment, and through them the stream was never off.
    rtc::CritScope l(&lock_);
    if (VideoItem* item = findVideoItem(mid)) item->enabled = false;
    if (std::find(pendingRemovals_.begin(), pendingRemovals_.end(), mid) == pendingRemovals_.end())
      pendingRemovals_.push_back(mid);
    pendingReturns_.erase(std::remove(pendingReturns_.begin(), pendingReturns_.end(), mid), pendingReturns_.end());
    KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::uiLayoutEvent") << text;
  } else if (type == "audio-add") {
    onAudioAdd(mid, value, text);
  } else if (type == "audio-rmv") {
    setAudioFlag(mid, 0);
    KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::uiLayoutEvent") << text;
  }
}

void CKpxSpliter::settleRemovals() {
  std::vector<std::string> due, back;
  {
    rtc::CritScope l(&lock_);
    if (pendingRemovals_.empty() && pendingReturns_.empty()) return;
    for (const auto& mid : pendingRemovals_) {
      VideoItem* item = findVideoItem(mid);
      if (item) item->disable();
    }
    due.swap(pendingRemovals_);
    back.swap(pendingReturns_);
  }
  if (!split_) return;
  for (const auto& mid : due) split_->closeVideo(mid);
  // A stream shown again whose file was closed goes on in its next file; one whose file is
  // still open (shown again at the moment it was removed) keeps it.
  for (const auto& mid : back) split_->reopenVideo(mid);
}

void CKpxSpliter::onItemOnLine(uint32_t, int) { settleRemovals(); }

bool CKpxSpliter::onReadError() {
  settleRemovals();
  return false;
}

void CKpxSpliter::onVideoAdd(const std::string& value, const std::string& text) {
  std::string mid, description;
  uint16_t index = 0;
  float x = 0, y = 0, w = 0, h = 0;
  // A value that does not decode leaves the zero place and an empty description.
  IKpxFile::videoadd4string(value, mid, index, x, y, w, h, description);
  rtc::CritScope l(&lock_);
  // Back at the moment it was removed: its file goes on.
  pendingRemovals_.erase(std::remove(pendingRemovals_.begin(), pendingRemovals_.end(), mid), pendingRemovals_.end());
  if (std::find(pendingReturns_.begin(), pendingReturns_.end(), mid) == pendingReturns_.end())
    pendingReturns_.push_back(mid);
  VideoItem* item = findVideoItem(mid);
  if (!item) item = addVideoItem(mid, index, x, y, w, h, description);
  item->place(index, x, y, w, h, description);
  item->enabled = true;
  KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::uiLayoutEvent") << "add item:" << item->id << text;
}

void CKpxSpliter::onAudioAdd(const std::string& mid, const std::string& value, const std::string& text) {
  rtc::CritScope l(&lock_);
  if (AudioItem* item = findAudioItem(mid)) {
    item->flag = 1;
  } else {
    std::string decodedMid, info;
    IKpxFile::audioadd4string(value, decodedMid, info);
    audioItems_.emplace_back(++itemCount_, decodedMid, info);
  }
  KZM_LOG(LS_INFO) << logPrefix("CKpxSpliter::uiLayoutEvent") << "add item:" << mid << text;
}

void CKpxSpliter::setAudioFlag(const std::string& mid, int flag) {
  rtc::CritScope l(&lock_);
  if (AudioItem* item = findAudioItem(mid)) item->flag = flag;
}

void CKpxSpliter::rawAudioData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid) {
  if (!transferring_ || !playerSet_) return;
  ensureAudioCodec();
  bool single;
  {
    rtc::CritScope l(&lock_);
    single = single4audios_;
  }
  if (single && !mid.empty() && !isAllUserMix(mid)) {
    soundHandedOn_ = true;
    if (aacInput_) {
      aacOnLine(mid, data, len, time, [this, &mid](const uint8_t* d, uint32_t n, uint32_t t) {
        split_->inputUserAudio(d, n, t, mid, audioFileType_);
      });
      return;
    }
    // The user's own file, and the sound of all users where the recording holds none.
    const bool mixed = mixesUserPcm();
    pcmOnLine(mid, data, len, time, [this, &mid, mixed](const uint8_t* d, uint32_t n, uint32_t t) {
      split_->inputUserAudio(d, n, t, mid, audioFileType_);
      if (mixed) mixUserPcm(mid, d, n, t);
    });
    return;
  }
  CKpxTransferBase::rawAudioData(data, len, time, mid);
}

void CKpxSpliter::i_rawVideoData(VideoItem* item, const uint8_t* data, uint32_t len, uint64_t time) {
  if (!item) {
    KZM_LOG_FAILED("CKpxSpliter::i_rawVideoData", "NULL == item");
    return;
  }
  if (overuseCountdown_ < 0) overuseCountdown_ = kOveruseFrames;
  --overuseCountdown_;
  ensureAudioCodec();
  split_->inputVideo(data, len, time, item->keyFrame, item->mid, audioFileType_);
}
