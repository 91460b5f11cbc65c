// The converter's media paths: video packets and frames into their sources and the outputs, audio
// packets into the mixer and the mixer's (or the recording's own) mix into the outputs. Each is
// called from the read thread of kpx_transfer_read_loop.cpp, the mixer's output from its own thread.
#include "kpx_transfer_base.h"

#include <algorithm>
#include <memory>
#include <string>

#include "audio/mixer/audio_mixer.h"
#include "comm/comm_log.h"
#include "player_set.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "video_source.h"

namespace {
// The stream of the sound of all users that a client keeps beside each user's own.
constexpr const char* kAllUserId = "userId2allUser";
// The stream into which the recording's writer puts the audio it mixed itself.
constexpr const char* kWriterMixId = "mixedaudio";

bool isAllUserSound(const std::string& mid) { return mid == kAllUserId || mid == kWriterMixId; }

uint32_t nowMs() { return rtc::Time32(); }
}  // namespace

void CKpxTransferBase::rtpVideoData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid) {
  if (!transferring_ || !playerSet_) return;
  VideoItem* item = findVideoItem(mid);
  if (!item) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::rtpVideoData") << "rtp no mId related video. mId=" << mid
                        << " ts:" << time << " len:" << len;
    return;
  }
  if (!item->enabled) return;
  if (!item->second) {
    const int pt = len >= 12 ? (data[1] & 0x7f) : 0;
    createVideoSource(item, vexo::videoCodecFromPayloadType(pt));
  }
  // The source delivers every frame the packet completes before it returns, on the time line
  // of the items (paced by the stream's RTP clock), which the sound follows as well.
  const int seq = item->second ? item->second->inputRtp(data, len, time, 0) : -1;
  if (!item->anyPacket) {
    item->lastPacketTime = time;
    item->firstTime = time;
    item->anyPacket = true;
  }
  const uint32_t gap = time - item->lastPacketTime;
  if (gap > 400)
    KZM_LOG_LOGIC() << "rtp video: ssrc=" << item->id << " in fts:" << time << " seq=" << seq << " kpx_dur=" << gap
                    << " idx=" << item->packets << " nal=0x" << std::hex << (len > 12 ? int(data[12]) : 0) << std::dec
                    << " len=" << len;
  item->lastPacketTime = time;
  ++item->packets;
  item->bytes += len;
  const uint32_t now = nowMs();
  if (item->rateStart == 0 || now - item->rateStart > 3000) {
    item->rateStart = now - 10;
    item->ratePackets = 0;
    item->rateFrames = 0;
  }
  ++item->ratePackets;
}

void CKpxTransferBase::createVideoSource(VideoItem* item, vexo::ovk::VideoCodec codec) {
  if (!videoIsRtp_ || !item || item->second) return;
  std::shared_ptr<VideoSource> source(VideoSource::create(VideoSource::kRtpJitter, item->idText()));
  if (!source) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::createVideoSource") << "create video source failed. ssrc="
                        << item->id;
    return;
  }
  source->setTransport(item);
  source->setCodec(codec, videoNoError_);
  source->setUseRtpTimestamp(framesOnRtpClock());
  item->setSource(std::move(source));
}

void CKpxTransferBase::rawVideoData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid,
                                    const std::string& params) {
  if (!transferring_ || !playerSet_) return;
  VideoItem* item = findVideoItem(mid);
  if (!item) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::rawVideoData") << "raw no mId related video. mId=" << mid;
    return;
  }
  vexo::ovk::VideoCodec codec = item->codec;
  uint16_t w = 0, h = 0, third = 0;
  bool key = false;
  IKpxFile::videoparm4string(params, codec, w, h, third, key);
  ++item->packets;
  item->bytes += len;
  item->onEncodedFrame(codec, data, len, w, h, third, time, key, 0);
}

bool CKpxTransferBase::startMixer() {
  if (mixer_) return true;
  if (mixerFailed_) return false;
  IAudioMixer* mixer = IAudioMixer::create();
  int ret = -1;
  if (mixer) {
    // A disk recording is read faster or slower than real time as the machine allows: the
    // mix is clocked by what was read, so its length and timing are the recording's.
    if (!isMemory_) IAudioMixer::setMediaClock(mixer, [this] { return audioMediaMs_.load(); }, kAudioLeadMs);
    mixer->setCb(mixerCodec_, [this](const uint8_t* d, uint16_t n, uint32_t, const uint8_t*) { mixerOutput(d, n); });
    ret = mixer->init(mixerCodec_, false);
    if (ret == 0) ret = mixer->start();
  }
  if (ret != 0) {
    // Not tried again: every further packet would make another engine and thread.
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::rtpAudioData") << "IAudioMixer init failed, ret=" << ret;
    if (mixer) IAudioMixer::destroy(mixer);
    mixerFailed_ = true;
    return false;
  }
  mixer_ = mixer;
  mixerBlocks_ = MixerBlocks();
  mixedMs_ = 0;
  mixPositionMs_ = 0;
  return true;
}

void CKpxTransferBase::stopMixer() {
  if (!mixer_) return;
  audioMediaMs_ = -1;
  mixer_->stop();
  sleepMs(30);
  IAudioMixer::destroy(mixer_);
  mixer_ = nullptr;
}

bool CKpxTransferBase::mixRtpAudio(int id, int channel, const uint8_t* data, uint32_t len) {
  if (!startMixer() || len > 0xffff) return false;
  return mixer_->inputAudio(static_cast<uint32_t>(id), data, static_cast<uint16_t>(len), channel) == 0;
}

void CKpxTransferBase::rtpAudioData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid) {
  if (!transferring_ || !playerSet_) return;
  int id = 0, channel = 0;
  {
    rtc::CritScope l(&lock_);
    AudioItem* item = findAudioItem(mid);
    if (!item) {
      audioItems_.emplace_back(++itemCount_, mid, std::string());
      item = &audioItems_.back();
    }
    if (!audioClockSet_) {
      audioClockSet_ = true;
      audioClockStart_ = time;
    }
    id = item->id;
    channel = item->channel;
    if (!item->anyPacket) {
      item->prevTime = time;
      item->firstTime = time;
      item->anyPacket = true;
    }
    const uint32_t gap = time - item->prevTime;
    if (gap > 80)
      KZM_LOG_LOGIC() << "rtp audio: ssrc=" << item->id << " in fts:" << time << " kpx_dur=" << gap
                      << " idx=" << item->packets << " len=" << len;
    item->prevTime = time;
    item->lastTime = time;
    item->lastLength = len;
    ++item->packets;
    const uint32_t now = nowMs();
    if (item->rateStart == 0 || now - item->rateStart > 3000) {
      item->rateStart = now - 10;
      item->ratePackets = 0;
      item->rateBytes = 0;
    }
    ++item->ratePackets;
    item->rateBytes += len;
  }
  // Every packet of a stream is mixed, its first one included. Not under lock_: the mixer's
  // thread delivers under the mixer's own locks into this converter, which then takes it.
  mixRtpAudio(id, channel, data, len);
}

void CKpxTransferBase::mixerOutput(const uint8_t* data, uint16_t len) {
  if (!transferring_ || !playerSet_) return;
  // The mix starts where the first mixed packet lies on the time line and runs on without a
  // break (a pause is mixed as silence).
  const int64_t blockMs =
      mixerCodec_.channels > 0 && mixerCodec_.plfreq > 0 ? int64_t(len) * 500 / mixerCodec_.channels / mixerCodec_.plfreq
                                                          : 0;
  rawAudioData(data, len, audioClockStart_ + static_cast<uint32_t>(mixPositionMs_), std::string());
  mixPositionMs_ += blockMs;
  if (!isMemory_ && blockMs > 0) {
    mixerBlocks_.mixed += len * 50 / mixerCodec_.channels / mixerCodec_.plfreq;
    mixedMs_ += blockMs;
  }
}

void CKpxTransferBase::rawAudioData(const uint8_t* data, uint32_t len, uint32_t time, const std::string& mid) {
  if (!transferring_ || !playerSet_) return;
  // Besides the mixer's output, the recording's own mix of all users: the one a client
  // stores, or the one the container's writer mixed while recording. A user's own sound is
  // summed with the others' where the recording holds no such mix.
  if (!mid.empty() && !isAllUserSound(mid)) {
    if (mixesUserPcm())
      pcmOnLine(mid, data, len, time,
                [this, &mid](const uint8_t* d, uint32_t n, uint32_t t) { mixUserPcm(mid, d, n, t); });
    return;
  }
  // The recording's own sum of all users, come before any user's sound: it is the sound.
  if (!mid.empty()) userMixDecided_ = true;
  if (!mid.empty() && userMix_) {
    // A mix of all users the stream table did not name. Before any of the users' sum went on
    // it is the sound; after that the sum is, and the two are never heard together.
    if (userMix_->started()) {
      if (!userMixOutrun_)
        KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::rawAudioData") << "the sound of all users (" << mid
                            << ") comes after the users' own sound was mixed; it is left out.";
      userMixOutrun_ = true;
      return;
    }
    KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::rawAudioData") << "the recording holds the sound of all users ("
                     << mid << "): the users' own sound is not mixed.";
    userMix_.reset();
  }
  // The recording's own sound goes on the time line: a pause in its PCM becomes silence; its
  // AAC frames follow one another.
  auto toAllUsers = [this](const uint8_t* d, uint32_t n, uint32_t t) { soundOfAllUsers(d, n, t); };
  if (!mid.empty() && !aacInput_) {
    pcmOnLine(mid, data, len, time, toAllUsers);
    return;
  }
  if (!mid.empty()) {
    aacOnLine(mid, data, len, time, toAllUsers);
    return;
  }
  soundOfAllUsers(data, len, time);
}

void CKpxTransferBase::soundOfAllUsers(const uint8_t* data, uint32_t len, uint32_t time) {
  traceRawAudio(time);
  soundHandedOn_ = true;
  playerSet_->inputAudio(data, len, time, audioFileType_);
}

bool CKpxTransferBase::mixesUserPcm() {
  if (userMixDecided_) return userMix_ != nullptr;
  userMixDecided_ = true;
  bool named = false, writerMixes = false;
  {
    rtc::CritScope l(&lock_);
    if (!reader_) return false;
    writerMixes = reader_->isAudioMixed();
    const uint16_t count = reader_->mid2ssrcCount();
    for (uint16_t i = 0; i < count && !named; ++i) {
      std::string mid, info;
      uint32_t ssrc = 0;
      named = reader_->getMid2Ssrc(i, mid, ssrc, info) == 0 && isAllUserSound(mid);
    }
  }
  // Coded (AAC) sound cannot be summed: such a recording's users' sound reaches the sound of
  // all users only through a stream of its own.
  if (needsAudioMixing_ || aacInput_ || writerMixes || named) return false;
  userMix_.reset(new PcmUserMix(audioFileSampleRate_, audioFileChannels_));
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::mixesUserPcm")
                   << "the recording keeps each user's sound but not that of all users: the users' sound is mixed, "
                   << audioFileSampleRate_ << " Hz, " << audioFileChannels_ << " channel(s).";
  return true;
}

void CKpxTransferBase::mixUserPcm(const std::string& mid, const uint8_t* data, uint32_t len, uint32_t time) {
  if (!userMix_) return;
  userMix_->add(mid, data, len, time,
                [this](const uint8_t* d, uint32_t n, uint32_t t) { soundOfAllUsers(d, n, t); });
}

void CKpxTransferBase::flushUserMix() {
  if (!userMix_ || !transferring_ || !playerSet_) return;
  userMix_->flush([this](const uint8_t* d, uint32_t n, uint32_t t) { soundOfAllUsers(d, n, t); });
  if (userMix_->lateMs() > 0)
    KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::flushUserMix") << userMix_->users() << " users' sound mixed into "
                     << userMix_->handedMs() << " ms; " << userMix_->lateMs()
                     << " ms came after the mix had passed it (silence of a user gone a while included).";
}

void CKpxTransferBase::traceRawAudio(uint32_t time) {
  if (rawAudio_.lastTime == 0) rawAudio_.lastTime = time;
  const uint32_t gap = time - rawAudio_.lastTime;
  if (gap >= 81)
    KZM_LOG_LOGIC() << "raw audio: w in fts:" << time << " kpx_dur=" << gap << " sum=" << rawAudio_.count;
  if (rawAudio_.count > 720000 && rawAudio_.count % 6001 == 0)
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::rawAudioData")
                        << "raw audio: pls check if transfer is working! in fts:" << time << " kpx_dur=" << gap
                        << " sum=" << rawAudio_.count;
  ++rawAudio_.count;
  rawAudio_.lastTime = time;
}

void CKpxTransferBase::pcmOnLine(const std::string& mid, const uint8_t* data, uint32_t len, uint32_t time,
                                 const std::function<void(const uint8_t*, uint32_t, uint32_t)>& deliver) {
  const uint32_t bytesPerSecond =
      2u * static_cast<uint32_t>(std::max(1, audioFileChannels_)) * static_cast<uint32_t>(std::max(1, audioFileSampleRate_));
  const uint32_t frameBytes = 2u * static_cast<uint32_t>(std::max(1, audioFileChannels_));
  PcmLine& line = pcmLines_[mid];
  if (!line.started) {
    line.started = true;
    line.end = time;
    line.carryBytes = 0;
  }
  const int32_t pause = static_cast<int32_t>(time - line.end);
  if (pause > kPcmPauseMs) {
    // Whole samples of silence up to the item's time, handed on in pieces of a second at most.
    uint64_t bytes = uint64_t(pause) * bytesPerSecond / 1000 / frameBytes * frameBytes;
    if (silence_.size() < bytesPerSecond) silence_.assign(bytesPerSecond / frameBytes * frameBytes, 0);
    uint32_t at = line.end;
    while (bytes > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, silence_.size()));
      deliver(silence_.data(), n, at);
      at += static_cast<uint32_t>(uint64_t(n) * 1000 / bytesPerSecond);
      bytes -= n;
    }
    line.end = time;
    line.carryBytes = 0;
  }
  deliver(data, len, line.end);
  // Where the sound handed on ends, in whole ms (the rest carried to the next item).
  const uint64_t total = uint64_t(line.carryBytes) + len;
  line.end += static_cast<uint32_t>(total * 1000 / bytesPerSecond);
  line.carryBytes = static_cast<uint32_t>(total - (total * 1000 / bytesPerSecond) * bytesPerSecond / 1000);
}

namespace {

// The sample rate and the samples of an ADTS frame; false for anything else.
bool adtsFrame(const uint8_t* data, uint32_t len, uint32_t& rate, uint32_t& samples) {
  static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
  if (len < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return false;
  const uint32_t index = (data[2] >> 2) & 0x0F;
  if (index >= sizeof(kRates) / sizeof(kRates[0])) return false;
  rate = kRates[index];
  samples = 1024u * ((data[6] & 0x03u) + 1u);
  return true;
}

}  // namespace

void CKpxTransferBase::aacOnLine(const std::string& mid, const uint8_t* data, uint32_t len, uint32_t time,
                                 const std::function<void(const uint8_t*, uint32_t, uint32_t)>& deliver) {
  uint32_t rate = 0, samples = 0;
  if (!adtsFrame(data, len, rate, samples)) {
    // Raw frames tell nothing of themselves: the recording's rate, one frame each.
    rate = static_cast<uint32_t>(std::max(1, audioFileSampleRate_));
    samples = 1024;
  }
  AacLine& line = aacLines_[mid];
  auto msOf = [](uint64_t n, uint32_t r) { return static_cast<uint32_t>((n * 1000 + r / 2) / r); };
  // Where the stamp says the frame's sound ends, and where the line has it end.
  const uint32_t ends = time - msOf(uint64_t(kAacFramesBehind) * samples, rate);
  const uint32_t lineEnds = line.start + msOf(line.samples + samples, std::max<uint32_t>(1, line.rate));
  const int32_t off = static_cast<int32_t>(ends - lineEnds);
  if (!line.started || line.rate != rate || off > kAacOffLineMs || off < -kAacOffLineMs) {
    if (line.started)
      KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::aacOnLine") << "the AAC of " << mid << " stands " << off
                          << " ms off its line at item time " << time << "; its line starts afresh there.";
    line.started = true;
    line.start = ends - msOf(samples, rate);
    line.samples = 0;
    line.rate = rate;
  }
  line.samples += samples;
  deliver(data, len, line.start + msOf(line.samples, rate));
}
