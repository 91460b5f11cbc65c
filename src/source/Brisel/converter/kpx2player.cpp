#include "kpx2player.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "audio/codec/audio_codec_inst.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "comm/media_helpers.h"
#include "log_safe_name.h"
#include "player_set.h"

namespace {

uint16_t sizeFromText(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (!end || *end != 0 || v > 0xffff) return 0;
  return static_cast<uint16_t>(v);
}

const char* yesNo(bool v) { return v ? "1" : "0"; }

// The sound-only companion of a file output takes a name of its own, the main output's with
// the extension of its format (".wav", or ".mp3" for AAC in MP4, as the muxer names an MP4
// without video): "meet.mp4", "meet.ts" and "meet" go with "meet.wav" or "meet.mp3". Under one
// name both would write the same working file and destroy the meeting. A main output that
// already bears that name leaves the companion "<base>_audio" and the extension.
std::string companionName(const std::string& main, const std::string& format) {
  const std::string extension = format == "wav" ? ".wav" : ".mp3";
  const size_t slash = main.find_last_of('/');
  const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = main.find_last_of('.');
  const std::string base = dot != std::string::npos && dot > fileStart ? main.substr(0, dot) : main;
  return base + extension == main ? base + "_audio" + extension : base + extension;
}

}  // namespace

std::string CKpx2Player::addressPrefix() const {
  std::ostringstream s;
  // The same address as the object's other lines (those of the transfer base's prefix).
  s << static_cast<const void*>(static_cast<const CKpxTransferBase*>(this)) << ": ";
  return s.str();
}

// ---- creation

vexo::ovk::AudioCodecInst CKpx2Player::aacAloneCodec() { return PlayerSet::aacOutputCodec(); }

IKpx2Player* IKpx2Player::create(const std::string& path, bool isMemory) {
  CKpxTransferBase::setUpKitOnce();
  auto* player = new CKpx2Player(path, isMemory);
  if (!player->init()) {
    KZM_LOG_FUNC(LS_ERROR, "IKpx2Player::create")
        << "init failed. kpxfile:" << logSafeName(path) << ", isMemory:" << (isMemory ? 1 : 0);
    IKpxTransfer::destroy(player);
    return nullptr;
  }
  return player;
}

CKpx2Player::CKpx2Player(const std::string& path, bool isMemory) : BaseImp<IKpx2Player>(path, isMemory) {
  name_ = "Kpx2Player" + vexo::uintToString(static_cast<unsigned>(index_));
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::CKpx2Player") << "name:" << name_ << " idx:" << index_
                   << " cnt:" << liveCount();
  mixed_ = new MixedPlayerSet(&stats_);
  playerSet_.reset(mixed_);
}

CKpx2Player::~CKpx2Player() {
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::~CKpx2Player");
  // The merger calls back into this object: it goes while the object is still whole.
  CKpx2Player::uninit();
  uninitVideoMixer();
  {
    std::lock_guard<std::mutex> g(yuvLock_);
    yuvCallback_ = nullptr;
  }
  viewsBgImage_.clear();
  videoBgImage_.clear();
  mainVideo_.clear();
}

bool CKpx2Player::beforeReadThread() {
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::init") << "video is " << (soleVideo_ ? "sole," : "multi,")
                   << (crop_ ? " corp," : " fit,") << (autoLayout_ ? " auto," : " manual,")
                   << (mixSoleVideo_ ? " must mix sole. " : " noneed mix sole. ")
                   << vexo::videoCodecName(outputVCodec_) << (audioAlone_ ? " has" : " no") << " audio alone file.";
  mixed_->setOutputVideoCodec(outputVCodec_);
  i_updateviewwh();
  updateMixSole();
  if (readAborted_) return false;  // the merger a multi-video recording needs could not be made
  attachUiLayoutCallback();
  {
    rtc::CritScope l(&lock_);
    if (reader_)
      reader_->setLaterMetaDataCb(
          [this](const std::string& key, const std::string& value) { onLaterMetaData(key, value); });
  }
  return true;
}

void CKpx2Player::readMetaData() {
  CKpxTransferBase::readMetaData();
  if (!reader_) return;
  const std::string scale = reader_->getMetaData("scaletype");
  if (scale == "fit") crop_ = false;
  if (scale == "corp") crop_ = true;
  if (reader_->getMetaData("timestamp") == "true") timestamp_ = true;
  if (reader_->getMetaData("autolayout") == "true") autoLayout_ = true;
  soleVideo_ = stats_.videoStreams <= 1;
  if (reader_->getMetaData("audiofile") == "true") audioAlone_ = true;
}

void CKpx2Player::onLaterMetaData(const std::string& key, const std::string& value) {
  if (!isTransferring()) return;
  if (key == "audiofile") {
    setAudioAloneOutput(value == "true", mp4, aacAloneCodec());
  } else if (key == "scaletype") {
    setVideoCrop(value == "corp");
  } else if (key == "timestamp") {
    setTimestamp(value == "true");
  } else if (key == "autolayout") {
    autoLayout_ = value == "true";
  }
}

// ---- the merger

std::shared_ptr<VideoMerger> CKpx2Player::currentMerger() {
  rtc::CritScope l(&lock_);
  return merger_;
}

void CKpx2Player::setLiveOnMediaTimes() {
  CKpxTransferBase::setLiveOnMediaTimes();
  rtc::CritScope l(&lock_);
  if (merger_) merger_->setRealTime(false);
}

bool CKpx2Player::init_vMixer() {
  if (merger_) return true;
  rtc::CritScope l(&lock_);
  // A view size the layout gave already is the mixer's from the start: its default view would
  // only be painted and replaced below.
  merger_.reset(viewWidth_ != 0 && viewHeight_ != 0 ? VideoMerger::create(viewWidth_, viewHeight_)
                                                    : VideoMerger::create());
  if (!merger_ ||
      merger_->setTransport(outputKind_ == 0, outputVCodec_, static_cast<EncodedFrameTransport*>(this)) != 0) {
    KZM_LOG(LS_WARNING) << prefix("CKpx2Player::init_vMixer") << "merger create failed.";
    merger_.reset();
    // The read loop is told to end with an error, so the owner hears of the failure through
    // the finished callback and its cancel or destroy releases the rest. Tearing down here
    // would join the read thread, which cannot join itself and, during a transfer, may be
    // waiting for the lock held here.
    readAborted_ = true;
    return false;
  }
  // A live recording is composed by the wall clock, unless its items carry their media's times.
  merger_->setRealTime(isMemory_ && !liveOnMediaTimes_);
  applyTimestampBegin();
  YUVMixer* mixer = merger_->getMixer();
  if (mixer) {
    if (!viewsBgImage_.empty()) mixer->setViewsBgImage(viewsBgImage_);
    if (viewsBgColor_ != 0) mixer->setViewsBgColor(viewsBgColor_);
    if (!videoBgImage_.empty()) mixer->setVideoBgImage(videoBgImage_);
    if (viewWidth_ != 0 && viewHeight_ != 0) mixer->setViewSize(viewWidth_, viewHeight_);
    mixer->setVideoCrop(crop_);
    mixer->setAutoLayout(autoLayout_);
  }
  for (auto& item : videoItems_)
    if (item->enabled) createVideoSource(item.get(), item->codec);
  if (videoBitrate_ != 0) merger_->setBitrate(videoBitrate_);
  if (keyframeSpan_ != 5000) merger_->setKeyspan(keyframeSpan_);
  if (VideoEncoder* encoder = merger_->getEncoder()) {
    encoder->setMostCompatibility(mostCompatibility_);
    encoder->setVideoCombinedData(videoCombinedData_);
  }
  if (mixer) {
    bool withYuv;
    {
      std::lock_guard<std::mutex> g(yuvLock_);
      withYuv = static_cast<bool>(yuvCallback_);
    }
    if (withYuv) mixer->setTransport(static_cast<YUVFrameTransport*>(this));
    if (!mainVideo_.empty()) mixer->setMainVideo(mainVideo_);
  }
  if (viewWidth_ != 0 && viewHeight_ != 0) mixed_->setVideoSize(viewWidth_, viewHeight_);
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::init_vMixer") << "video mix: " << viewWidth_ << "x" << viewHeight_
                   << " video:" << (crop_ ? "crop" : "no corp") << " layout:" << (autoLayout_ ? "auto" : "manual")
                   << (mainVideo_.empty() ? std::string() : " main:" + mainVideo_);
  return true;
}

void CKpx2Player::applyTimestampBegin() {
  std::shared_ptr<VideoMerger> m = currentMerger();
  if (!m || !m->getMixer()) return;
  m->getMixer()->setBegins4ts(timestamp_ && recordStart_ >= 1 ? recordStart_ : 0);
  // Each picture then shows the start plus its own time on the line, whichever view the composer
  // made first (a composer made mid-recording, a camera that starts late).
  const int64_t origin = stampOrigin_.load();
  if (origin >= 0) m->getMixer()->setTimeOrigin4ts(origin);
}

void CKpx2Player::uninitVideoMixer() {
  std::shared_ptr<VideoMerger> gone;
  {
    rtc::CritScope l(&lock_);
    if (!merger_) return;
    merger_->clearVideo();
    gone.swap(merger_);
    for (auto& item : videoItems_) {
      item->setFirst(nullptr);
      item->screenSlot = kNoSlot;
    }
    placements_.clear();
    // A merger built later starts from the recording's own layout and enters the screen
    // arrangement again for a shared screen (see updateMixSole), instead of believing it is
    // still shown.
    screenMode_ = false;
    videosOnScreen_ = 0;
  }
  // The merger's threads call back into this object: they are joined outside the lock, which
  // those calls may need.
  gone.reset();
}

// ---- view size

bool CKpx2Player::i_updateviewwh() {
  const uint16_t oldW = viewWidth_, oldH = viewHeight_;
  if (scaleScreen_) {
    uint16_t sw = 0, sh = 0;
    {
      rtc::CritScope l(&lock_);
      if (reader_) {
        sw = sizeFromText(reader_->getMetaData("scrnwidth"));
        sh = sizeFromText(reader_->getMetaData("scrnheight"));
      }
    }
    // A damaged or hostile size would otherwise ask the composer for frames of gigabytes.
    if ((sw != 0 || sh != 0) && !usableViewSize(sw, sh)) {
      KZM_LOG(LS_WARNING) << prefix("CKpx2Player::i_updateviewwh") << "screen size out of range, not used: " << sw
                          << "x" << sh;
      sw = sh = 0;
    }
    viewWidth_ = std::max(viewWidth_, sw);
    viewHeight_ = std::max(viewHeight_, sh);
    KZM_LOG(LS_INFO) << prefix("CKpx2Player::i_updateviewwh") << "screenScale view:" << viewWidth_ << "x"
                     << viewHeight_ << " screen:" << sw << "x" << sh;
  } else {
    viewWidth_ = layoutWidth_;
    viewHeight_ = layoutHeight_;
    KZM_LOG(LS_INFO) << prefix("CKpx2Player::i_updateviewwh") << "screenScale no screen, resotre view:" << viewWidth_
                     << "x" << viewHeight_;
  }
  return viewWidth_ != oldW || viewHeight_ != oldH;
}

// ---- settings

bool CKpx2Player::setVideoCrop(bool on) {
  rtc::CritScope l(&lock_);
  if (on == crop_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setVideoCrop") << "corp=" << yesNo(on);
  crop_ = on;
  if (running_ && merger_ && merger_->getMixer()) merger_->getMixer()->setVideoCrop(on);
  return true;
}

bool CKpx2Player::setTimestamp(bool on) {
  rtc::CritScope l(&lock_);
  if (on == timestamp_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setTimestamp") << "show=" << yesNo(on);
  timestamp_ = on;
  if (running_ && merger_) applyTimestampBegin();
  return true;
}

bool CKpx2Player::setMixSoleVideo(bool on) {
  if (on == mixSoleVideo_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setMixSoleVideo") << "videomxSole=" << yesNo(on);
  mixSoleVideo_ = on;
  updateMixSole();
  return true;
}

bool CKpx2Player::setScaleScreenv(bool on) {
  rtc::CritScope l(&lock_);
  if (on == scaleScreen_) return true;
  if (isTransferring()) {
    KZM_LOG(LS_WARNING) << prefix("CKpx2Player::setScaleScreenv")
                        << "cann't config when transfering. screenScale=" << yesNo(on);
    return false;
  }
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setScaleScreenv") << "screenScale=" << yesNo(on);
  scaleScreen_ = on;
  i_updateviewwh();
  return true;
}

bool CKpx2Player::setScreenAsMain(bool on) {
  if (on == screenAsMain_) return true;
  if (isTransferring()) {
    KZM_LOG(LS_WARNING) << prefix("CKpx2Player::setScreenAsMain")
                        << "cann't config when transfering. screenaMain_=" << yesNo(on);
    return false;
  }
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setScreenAsMain") << "screenaMain=" << yesNo(on);
  screenAsMain_ = on;
  return true;
}

bool CKpx2Player::setViewsBgImage(const std::string& path) {
  rtc::CritScope l(&lock_);
  if (path == viewsBgImage_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setViewsBgImage") << "img=" << path;
  viewsBgImage_ = path;
  viewsBgColor_ = 0;
  if (merger_ && merger_->getMixer()) merger_->getMixer()->setViewsBgImage(path);
  return true;
}

bool CKpx2Player::setViewsBgColor(uint32_t rgba) {
  rtc::CritScope l(&lock_);
  if (rgba == viewsBgColor_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setViewsBgColor") << "rgba=" << rgba;
  viewsBgColor_ = rgba;
  viewsBgImage_.clear();
  if (merger_ && merger_->getMixer()) merger_->getMixer()->setViewsBgColor(rgba);
  return true;
}

bool CKpx2Player::setVideoBgImage(const std::string& path) {
  rtc::CritScope l(&lock_);
  if (path == videoBgImage_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setVideoBgImage") << "img=" << path;
  videoBgImage_ = path;
  if (merger_ && merger_->getMixer()) merger_->getMixer()->setVideoBgImage(path);
  return true;
}

bool CKpx2Player::setVideoBitrate(int bitrate) {
  if (bitrate == videoBitrate_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setVideoBitrate") << "bitrate=" << bitrate;
  videoBitrate_ = bitrate;
  std::shared_ptr<VideoMerger> m = currentMerger();
  if (m && bitrate != 0) m->setBitrate(bitrate);
  return true;
}

bool CKpx2Player::setCodecThreadNum(int count) {
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setCodecThreadNum") << "threadNum=" << count;
  std::shared_ptr<VideoMerger> m = currentMerger();
  if (m && count != 0) m->setCodecThreadNum(count);
  return true;
}

bool CKpx2Player::setVideoKeyframeSpan(int ms) {
  if (ms == keyframeSpan_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setVideoKeyframeSpan") << "videoKeyspan=" << ms;
  keyframeSpan_ = ms;
  std::shared_ptr<VideoMerger> m = currentMerger();
  if (m && ms != 0) m->setKeyspan(ms);
  return true;
}

bool CKpx2Player::setOutputVCodec(vexo::ovk::VideoCodec codec) {
  if (codec < vexo::ovk::kVp8 || codec > vexo::ovk::kI420) {
    // The plain function passes any number: one that names no codec changes nothing.
    KZM_LOG(LS_WARNING) << prefix("CKpx2Player::setOutputVCodec") << "unknown vcodec=" << static_cast<int>(codec);
    return false;
  }
  rtc::CritScope l(&lock_);
  if (codec == outputVCodec_ && outputVCodecSet_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setOutputVCodec") << "vcodec=" << vexo::videoCodecName(codec);
  outputVCodec_ = codec;
  outputVCodecSet_ = true;
  if (merger_) merger_->setTransport(outputKind_ == 0, codec, static_cast<EncodedFrameTransport*>(this));
  mixed_->setOutputVideoCodec(codec);
  return true;
}

bool CKpx2Player::setOutputACodec(const vexo::ovk::AudioCodecInst& codec) {
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setOutputACodec") << "acodec=" << vexo::codecInstToString(codec);
  mixed_->setAudioCodec(codec);
  // The description reached the outputs: that is a success.
  return true;
}

bool CKpx2Player::setMostCompatibility(bool on) {
  if (on == mostCompatibility_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setMostCompatibility") << "most_compatibility=" << yesNo(on);
  mostCompatibility_ = on;
  std::shared_ptr<VideoMerger> m = currentMerger();
  if (m && m->getEncoder()) m->getEncoder()->setMostCompatibility(on);
  return true;
}

bool CKpx2Player::setVideoCombinedData(bool on) {
  if (on == videoCombinedData_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setVideoCombinedData") << "video_combineddata=" << yesNo(on);
  videoCombinedData_ = on;
  std::shared_ptr<VideoMerger> m = currentMerger();
  if (m && m->getEncoder()) m->getEncoder()->setVideoCombinedData(on);
  return true;
}

// ---- outputs

void CKpx2Player::useOutputKind(int kind) {
  rtc::CritScope l(&lock_);
  if (kind == outputKind_) return;
  outputKind_ = kind;
  if (merger_) merger_->setTransport(outputKind_ == 0, outputVCodec_, static_cast<EncodedFrameTransport*>(this));
}

bool CKpx2Player::setOutputFile(const std::string& name, bool audioOnly) {
  useOutputKind(0);
  return addOutput(name, kOutputRecorder, audioOnly ? kOutputAudio : kOutputAudioVideo);
}

bool CKpx2Player::setOutputRtmp(const std::string& url) {
  useOutputKind(1);
  if (url.empty()) return false;
  setMixSoleVideo(true);
  setOutputVCodec(vexo::ovk::kH264);
  if (keyframeSpan_ == 5000) setVideoKeyframeSpan(2000);
  return addOutput(url, kOutputLivecast, kOutputAudioVideo);
}

bool CKpx2Player::setOutputRawf(const std::string& name, bool audio) {
  useOutputKind(2);
  return addOutput(name, kOutputRawfiles, audio ? kOutputAudio : kOutputVideo);
}

bool CKpx2Player::addOutput(const std::string& fileName, OutputType ot, OutputMedia mt) {
  if (fileName.empty()) return false;
  std::string name = fileName;
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".kpx") == 0) name.resize(name.size() - 4);
  rtc::CritScope l(&lock_);
  // The files encode PCM themselves; a recording's AAC goes in as it is, whose frames hold 1024
  // samples each, as the split describes it.
  const vexo::ovk::AudioCodecInst audio =
      makeAudioCodecInst(audioFileSampleRate_, aacInput_ ? "AAC" : "L16", audioFileChannels_);
  if (mt == kOutputAudioVideo && !isMemory_) mixed_->setAudioCodec(audio);
  const std::string format = mt == kOutputAudio ? audioFileType_ : std::string();
  const bool ok = mixed_->addOutput(ot, mt, name, audio, format);
  if (ok && audioAlone_ && mt == kOutputAudioVideo)
    mixed_->addOutput(ot, kOutputAudio, ot == kOutputRecorder ? companionName(name, audioFileType_) : name, audio,
                      audioFileType_);
  return ok;
}

bool CKpx2Player::removeOutput(OutputType ot, OutputMedia mt) { return mixed_->removeOutput(ot, mt); }

bool CKpx2Player::setAudioAloneOutput(bool on, MediaFormat format, vexo::ovk::AudioCodecInst codec) {
  if (on == audioAlone_) return true;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::setAudioAloneOutput") << "audio alone=" << yesNo(on);
  rtc::CritScope l(&lock_);
  audioAlone_ = on;
  if (!on || !running_) return true;
  std::string name;
  const std::string formatText = format == wav ? "wav" : "mp3";
  if (mixed_->getOutputName(kOutputRecorder, name))
    name = companionName(name, formatText);
  else if (!mixed_->getOutputName(kOutputLivecast, name) && !mixed_->getOutputName(kOutputRawfiles, name))
    return true;
  mixed_->addOutput(kOutputRecorder, kOutputAudio, name, codec, formatText);
  return true;
}

void CKpx2Player::setPlaceholderVideo(bool on) { mixed_->setPlaceholderVideo(on); }

bool CKpx2Player::addOutputCb(void* appData, AudioCb audio, VideoCb video) {
  useOutputKind(3);
  return mixed_->addOutputCb(appData, std::move(audio), std::move(video));
}

bool CKpx2Player::setYuvFrameCb(void* userData, YuvFrameCb cb) {
  rtc::CritScope l(&lock_);
  const bool any = static_cast<bool>(cb);
  {
    std::lock_guard<std::mutex> g(yuvLock_);
    yuvUserData_ = userData;
    yuvCallback_ = std::move(cb);
  }
  if (merger_ && merger_->getMixer())
    merger_->getMixer()->setTransport(any ? static_cast<YUVFrameTransport*>(this) : nullptr);
  return true;
}

// ---- transports

int CKpx2Player::onEncodedFrame(vexo::ovk::VideoCodec, const uint8_t* data, uint32_t length, int width, int height,
                                int rotation, uint64_t timestamp, bool key, uint8_t flag) {
  if (!isTransferring()) return 0;
  return mixed_->inputVideo(data, length, timestamp, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                            rotation, key, flag);
}

int CKpx2Player::onFrame(const webrtc::VideoFrame& frame, bool) {
  if (!isTransferring() || frame.IsZeroSize() || frame.native_handle()) return 0;
  const auto& buffer = frame.video_frame_buffer();
  const int stride = buffer->StrideY();
  const uint32_t size = static_cast<uint32_t>(stride * frame.height() +
                                              ((stride + 1) / 2) * ((frame.height() + 1) / 2) * 2);
  return onFrame(buffer->DataY(), size, frame.width(), frame.height(), static_cast<int>(frame.rotation()), stride,
                 static_cast<uint64_t>(frame.render_time_ms()), true);
}

int CKpx2Player::onFrame(const uint8_t* data, uint32_t size, int width, int height, int rotation, int stride,
                         uint64_t timestamp, bool valid) {
  if (!isTransferring() || !data || !valid) return 0;
  std::lock_guard<std::mutex> g(yuvLock_);
  if (!yuvCallback_) return 0;
  const uint32_t expected = static_cast<uint32_t>(stride * height + ((stride + 1) / 2) * ((height + 1) / 2) * 2);
  if (size < expected) return 0;
  yuvCallback_(static_cast<uint32_t>(timestamp), data, expected, width, height, vexo::validRotation(rotation), 0, 0,
               yuvUserData_);
  return 0;
}

// ---- hooks of the transfer base

bool CKpx2Player::onReadError() {
  layoutAtReadEnd();
  readEnded_ = true;
  // Upstream first: a view the composer hands on after it was asked is in the buffer by the
  // time the buffer is asked.
  std::shared_ptr<VideoMerger> m = currentMerger();
  if (m && m->isProcessing()) return true;
  if (mixed_->hasBufferedData()) {
    KZM_LOG(LS_INFO) << addressPrefix() << "failedWaitting buff has data, need wait ";
    return true;
  }
  return false;
}

void CKpx2Player::rawAudioData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid) {
  // Only the audio mixer's output comes without a stream id.
  if (mid.empty() && needsAudioMixing_ && mixerCodec_.plfreq > 0 && mixerCodec_.channels > 0) {
    if (readEnded_ && !isMemory_) {
      const uint64_t span = recordedAudioSpanMs();
      // Past the recorded span the mixer may still be playing packets it got late (the read
      // thread can stall while decoders start); once it plays silence the recording is over.
      if (mixedAudioMs_ >= span && (mixedAudioMs_ >= span + kAudioDrainMs || isSilent(data, len))) return;
    }
    mixedAudioMs_ += uint64_t(len) * 1000 / (2u * mixerCodec_.channels * mixerCodec_.plfreq);
  }
  CKpxTransferBase::rawAudioData(data, len, time, mid);
}

uint64_t CKpx2Player::recordedAudioSpanMs() {
  uint32_t first = 0, last = 0;
  bool any = false;
  rtc::CritScope l(&lock_);
  for (const auto& a : audioItems_) {
    if (!a.anyPacket) continue;
    if (!any || int32_t(a.firstTime - first) < 0) first = a.firstTime;
    if (!any || int32_t(a.lastTime - last) > 0) last = a.lastTime;
    any = true;
  }
  return any ? uint64_t(last - first) + kAudioPacketMs : 0;
}

bool CKpx2Player::isSilent(const uint8_t* data, uint32_t len) {
  for (uint32_t i = 0; i + 1 < len; i += 2) {
    const int16_t v = static_cast<int16_t>(data[i] | (data[i + 1] << 8));
    if (v > kSilenceLevel || v < -kSilenceLevel) return false;
  }
  return true;
}

bool CKpx2Player::isOverused() {
  std::shared_ptr<VideoMerger> m = currentMerger();
  return m && m->isOverused();
}

bool CKpx2Player::hasBacklog() {
  std::shared_ptr<VideoMerger> m = currentMerger();
  return m && m->getMixer() && m->getMixer()->hasCachedFrames();
}

void CKpx2Player::onRunBegin() {
  std::string early;
  {
    rtc::CritScope l(&lock_);
    if (reader_) early = reader_->getMetaData("filecreatedearlie");
  }
  if (early == "true") mixed_->setPlaceholderVideo(true);
}

bool CKpx2Player::isFreeRunning() { return soleVideo_; }

bool CKpx2Player::hasFrameCallback() {
  std::lock_guard<std::mutex> g(yuvLock_);
  return static_cast<bool>(yuvCallback_);
}

bool CKpx2Player::framesOnRtpClock() {
  rtc::CritScope l(&lock_);
  return isMemory_ && soleVideo_ && !mixSoleVideo_;
}

bool CKpx2Player::outputBehind() {
  std::shared_ptr<VideoMerger> m = currentMerger();
  // An input holding two pictures drops the oldest when the third comes.
  return m && ((m->getMixer() && m->getMixer()->mostCachedFrames() >= 2) || m->isOverused());
}

std::string CKpx2Player::statusText(bool full) {
  std::string text = CKpxTransferBase::statusText(full);
  std::shared_ptr<VideoMerger> m = currentMerger();
  if (m) {
    const std::string s = m->stats(true);
    if (!s.empty()) text += " " + s;
  }
  if (screenMode_) text += " screen";
  if (autoLayout_) text += " autoui";
  return text;
}

void CKpx2Player::uninit() {
  if (!running_) return;
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::uninit") << "begin...";
  CKpxTransferBase::uninit();
  autoLayout_ = false;
  soleVideo_ = false;
  timestamp_ = false;
  mixSoleVideo_ = false;
  crop_ = false;
  videoBitrate_ = 0;
  keyframeSpan_ = 5000;
  viewsBgImage_.clear();
  videoBgImage_.clear();
  mainVideo_.clear();
  viewsBgColor_ = 0;
  layoutWidth_ = layoutHeight_ = 0;
  readEnded_ = false;
  mixedAudioMs_ = 0;
  line_ = LineClock();
  stampOrigin_ = -1;
  {
    std::lock_guard<std::mutex> g(yuvLock_);
    yuvCallback_ = nullptr;
  }
  KZM_LOG(LS_INFO) << prefix("CKpx2Player::uninit") << "end.";
}
