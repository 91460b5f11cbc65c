/*
 * Mixes the RTP audio of many inputs through a voice engine whose only sound card is simulated,
 * and hands the mix to a callback. A packet finds or opens its key's channel and goes to the
 * engine; on the playout thread the engine passes each mixed block to Write, which delivers it
 * directly or through a transcoder whose listener delivers. The order is init, then start; the
 * output codec set by setCb is taken up at start, and a media clock must be set before a channel
 * is made. Callers share channels and taps under lock_, while the playout path keeps to atomics
 * and two small mutexes.
 */
#include "audio/mixer/audio_mixer_imp.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/codec/audio_codec_inst.h"
#include "audio/mixer/audio_device_sim.h"
#include "audio/mixer/voice_codec_set.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "comm/media_helpers.h"
#include "comm/result_codes.h"
#include "rtc_base/time_utils.h"

namespace {

// g_created only grows and gives each mixer its index for the log; g_alive falls again in the
// destructor, so the two differ once a mixer is gone.
std::atomic<unsigned> g_created{0};
std::atomic<unsigned> g_alive{0};

// An input key the mixer does not know.
constexpr int kUnknownInput = 1011;

// Gives a voice-engine interface back and forgets it.
template <class Interface>
void releaseInterface(Interface*& engineInterface) {
  // Setting the pointer to null makes a second release harmless, and lets the null checks
  // elsewhere tell whether the engine is still there.
  if (engineInterface) engineInterface->Release();
  engineInterface = nullptr;
}

// Comparing four characters takes in the terminating zero, so "l16" matches but a longer name such
// as "L16x" does not.
bool isL16(const vexo::ovk::AudioCodecInst& c) { return strncasecmp(c.plname, "L16", 4) == 0; }

// The arrival of the packet this thread is handing to the engine (inputAudioAt), which the
// engine's channel asks for on the same thread; -1: the media clock's value.
thread_local int64_t t_arrivalMs = -1;

}  // namespace

IAudioMixer::IAudioMixer() = default;
IAudioMixer::IAudioMixer(const IAudioMixer&) {}
IAudioMixer& IAudioMixer::operator=(const IAudioMixer&) { return *this; }
IAudioMixer::~IAudioMixer() = default;

IAudioMixer* IAudioMixer::create() { return new (std::nothrow) AudioMixerImp(); }

void IAudioMixer::setMediaClock(IAudioMixer* mixer, std::function<int64_t()> mediaMs, int leadMs) {
  // The downcast relies on the mixer having come from create, which makes nothing but
  // AudioMixerImp objects.
  if (mixer) static_cast<AudioMixerImp*>(mixer)->setMediaClock(std::move(mediaMs), leadMs);
}

int IAudioMixer::inputAudioAt(IAudioMixer* mixer, uint32_t key, const uint8_t* rtp, uint16_t len, int recordChannel,
                              int64_t arrivalMs) {
  if (!mixer) return vexo::kResultBadStream;
  return static_cast<AudioMixerImp*>(mixer)->inputAudioAt(key, rtp, len, recordChannel, arrivalMs);
}

void IAudioMixer::destroy(IAudioMixer* mixer) {
  if (!mixer) return;
  AudioMixerImp* imp = static_cast<AudioMixerImp*>(mixer);
  // The destructor calls uninit as well; the second call finds voe_ null and returns at once.
  imp->uninit();
  delete imp;
}

int IAudioMixer::setLogParams(const std::string& params, const std::string& filename) {
  return vexo::setLogParamsFile(params, filename);
}

int IAudioMixer::setLogParams(const std::string& params, std::function<void(const std::string&)> sink) {
  return vexo::setLogParamsSink(params, std::move(sink));
}

void IAudioMixer::enableLogicLog(bool on) { vexo::enableLogicLog(on); }

// One input's decoded playout, written by the engine on the playout thread.
class AudioMixerImp::ChannelSink : public webrtc::OutStream {
 public:
  ChannelSink(AudioMixerImp* mixer, ChannelDataCb cb, uint32_t key, int channel)
      : mixer_(mixer), cb_(std::move(cb)), key_(key), channel_(channel) {}
  // Runs on the engine's thread for each decoded block of this input. The length is narrowed to 16
  // bits, so only blocks below 65536 bytes keep their true length. The user data is read afresh
  // for each block, so setCbUserData takes effect from the next one.
  bool Write(const void* buf, size_t len) override {
    ++writes_;
    if (cb_) cb_(key_, static_cast<const uint8_t*>(buf), static_cast<uint16_t>(len), ts_, mixer_->userData_.load());
    return true;
  }
  int channel() const { return channel_; }

 private:
  // Not owned: the mixer holds its sinks in taps_ and drops them in removeChannel or uninit, so a
  // sink stays within the mixer's life.
  AudioMixerImp* mixer_;
  ChannelDataCb cb_;
  uint32_t key_;
  int channel_;
  uint32_t ts_ = 0;
  std::atomic<uint32_t> writes_{0};
};

// Turns the engine's numeric events into log lines. A code missing from the switch is dropped
// without a trace, so a new event needs a case here before it shows up in the log.
class AudioMixerImp::VoeObserver : public webrtc::VoiceEngineObserver {
 public:
  void CallbackOnError(int channel, int errCode) override {
    const char* text = nullptr;
    switch (errCode) {
      case 8035: text = "  RECEIVE PACKET TIMEOUT "; break;
      case 8082: text = "  PACKET RECEIPT RESTARTED "; break;
      case 8098: text = "  RUNTIME PLAY WARNING "; break;
      case 8099: text = "  RUNTIME RECORD WARNING "; break;
      case 8107: text = "  TYPING NOISE DETECTED "; break;
      case 8108: text = "  SATURATION WARNING "; break;
      case 8116: text = "  TYPING NOISE OFF DETECTED "; break;
      case 10019: text = "  RUNTIME PLAY ERROR "; break;
      case 10020: text = "  RUNTIME RECORD ERROR "; break;
      case 10023: text = "  RECORD DEVICE REMOVED "; break;
      default: return;
    }
    KZM_LOG_THIS(LS_INFO, "AudioMixerImp::VoeObserver::CallbackOnError") << "channel:" << channel << text;
  }
};

// Every channel's transport: the mixer only receives, so nothing is ever sent.
class AudioMixerImp::VoeTransport : public webrtc::Transport {
 public:
  int SendPacket(int, const void*, size_t) override { return 0; }
  int SendRTCPPacket(int, const void*, size_t) override { return 0; }
};

AudioMixerImp::AudioMixerImp()
    : index_(++g_created),
      outCodec_(vexo::defaultAudioCodecInst()),
      channelCodec_(vexo::defaultAudioCodecInst()),
      mixedCodec_(vexo::defaultAudioCodecInst()) {
  ++g_alive;
  // The default mix block is 30 ms long: at 48000 Hz, 3 * 48000 / 100 gives 1440 samples. init
  // replaces the whole codec with the caller's.
  mixedCodec_.pacsize = 3 * mixedCodec_.plfreq / 100;
  KZM_LOG_THIS(LS_INFO, "AudioMixerImp::AudioMixerImp") << "idx:" << index_ << " cnt:" << g_alive.load();
}

AudioMixerImp::~AudioMixerImp() {
  // An object deleted without uninit must not leave the engine's threads writing into it.
  uninit();
  KZM_LOG_THIS(LS_INFO, "AudioMixerImp::~AudioMixerImp") << "idx:" << index_ << " cnt:" << g_alive.load();
  --g_alive;
}

// Reports the engine's last error, or -1 when there is no base interface to ask. The calling
// method goes on; nothing is undone here.
void AudioMixerImp::logFailure(const char* method, int line) {
  KZM_LOG_THIS(LS_WARNING, method) << "*** Error at line " << line;
  KZM_LOG_THIS(LS_WARNING, method) << "*** Error code = " << (base_ ? base_->LastError() : -1);
}

// Copies the map sizes into atomics so that stats can read them without lock_. Call it with lock_
// held after each change to channels_ or taps_, or the logged counts go stale.
void AudioMixerImp::updateCounts() {
  channelCount_.store(channels_.size());
  tapCount_.store(taps_.size());
}

void AudioMixerImp::setCb(const vexo::ovk::AudioCodecInst& outCodec, DataCb cb) {
  rtc::CritScope scope(&lock_);
  // start compares this codec with the mix codec to decide on a transcoder, so a change made while
  // running applies from the next start. The callback below is replaced at once.
  outCodec_ = outCodec;
  {
    // The playout thread takes only cbLock_ to read the callback. Were it to need lock_, it could
    // wait for a stop that is itself waiting for that thread.
    std::lock_guard<std::mutex> guard(cbLock_);
    cb_ = std::move(cb);
  }
  KZM_LOG_THIS(LS_INFO, "AudioMixerImp::setCb") << vexo::codecInstToString(outCodec_);
}

int AudioMixerImp::init(const vexo::ovk::AudioCodecInst& mixedCodec, bool) {
  const char* const kMethod = "AudioMixerImp::init";
  // A repeated init succeeds without looking at the codec; uninit has to come first for another
  // mix format.
  if (initialised_) return 0;
  rtc::CritScope scope(&lock_);
  KZM_LOG_THIS(LS_INFO, kMethod) << "begin... mixedCodec:" << mixedCodec.plname << ",cbCodec:" << outCodec_.plname
                                 << (channelCb_ ? " need cb channel data" : "") << " idx:" << index_
                                 << " cnt:" << g_alive.load();
  mixedCodec_ = mixedCodec;
  webrtc::VoiceEngine::SetCodecSet(&vexo::aacVoiceCodecSet());
  voe_ = webrtc::VoiceEngine::Create();
  if (!voe_) {
    KZM_LOG_THIS(LS_WARNING, kMethod) << "VoiceEngine::Create() failed.";
    return vexo::kResultOpenFailed;
  }
  initialised_ = true;
  // Each interface is requested only if the one before was obtained, so the first null in this
  // order is the one that failed and those after it stay null.
  base_ = webrtc::VoEBase::GetInterface(voe_);
  network_ = base_ ? webrtc::VoENetwork::GetInterface(voe_) : nullptr;
  rtpRtcp_ = network_ ? webrtc::VoERTP_RTCP::GetInterface(voe_) : nullptr;
  file_ = rtpRtcp_ ? webrtc::VoEFile::GetInterface(voe_) : nullptr;
  codec_ = file_ ? webrtc::VoECodec::GetInterface(voe_) : nullptr;
  // The first three interfaces are the engine's core and their loss a warning; the file and
  // codec interfaces are reported at info.
  const char* missing = !base_       ? "VoEBase::GetInterface failed."
                        : !network_  ? "VoENetwork::GetInterface failed."
                        : !rtpRtcp_  ? "VoERTP_RTCP::GetInterface failed."
                        : !file_     ? "VoEFile::GetInterface failed."
                        : !codec_    ? "VoECodec::GetInterface failed."
                                     : nullptr;
  if (missing) {
    if (rtpRtcp_) {
      KZM_LOG_THIS(LS_INFO, kMethod) << missing;
    } else {
      KZM_LOG_THIS(LS_WARNING, kMethod) << missing;
    }
    // uninit takes lock_ again on this thread, which the re-entrant lock allows. No channel exists
    // yet, so its loop never reaches a network interface that could not be obtained.
    uninit();
    return vexo::kResultOpenFailed;
  }
  // The mixer passes itself to the simulated card, which asks it for the format through
  // getPlayoutFormat and for permission to play through mayPlayout.
  adm_ = vexo::AudioDeviceModuleSim::Create(0, this);
  if (!adm_.get() || base_->Init(adm_.get(), nullptr) != 0) {
    KZM_LOG_THIS(LS_WARNING, kMethod) << "ptrVoEBase_ Init failed. err:" << base_->LastError();
    uninit();
    return vexo::kResultOpenFailed;
  }
  // The engine is handed references to these two objects, so they are members and remain in place
  // until the engine has been torn down.
  observer_ = std::make_unique<VoeObserver>();
  transport_ = std::make_unique<VoeTransport>();
  if (base_->RegisterVoiceEngineObserver(*observer_) != 0) logFailure(kMethod, __LINE__);
  char version[128] = {0};
  if (base_->GetVersion(version, sizeof version) != 0) logFailure(kMethod, __LINE__);
  KZM_LOG_THIS(LS_INFO, kMethod) << "voe version:" << version;
  apm_ = webrtc::VoEAudioProcessing::GetInterface(voe_);
  if (!apm_) {
    KZM_LOG_THIS(LS_INFO, kMethod) << "VoEAudioProcessing::GetInterface failed.";
    uninit();
    return vexo::kResultOpenFailed;
  }
  // These stages work on captured audio, and nothing captured here is sent, so they would only
  // cost time.
  apm_->SetNsStatus(false);
  apm_->EnableHighPassFilter(false);
  apm_->SetAgcStatus(false);
  apm_->SetEcStatus(false);
  apm_->SetEcMetricsStatus(false);
  apm_->EnableDriftCompensation(false);
  apm_->SetTypingDetectionStatus(false);
  apm_->EnableStereoChannelSwapping(false);
  // The length of one mix block in ms, from samples per packet: 960 at 48000 Hz gives 20. Shorter
  // results are raised to 10, and a rate of zero also yields 10 instead of a division by zero.
  frameMs_ = mixedCodec_.plfreq > 0 ? mixedCodec_.pacsize * 1000 / mixedCodec_.plfreq : 10;
  if (frameMs_ < 10) frameMs_ = 10;
  lastStatsMs_ = rtc::TimeMillis();
  return 0;
}

int AudioMixerImp::start() {
  const char* const kMethod = "AudioMixerImp::start";
  if (!initialised_) return vexo::kResultBadStream;
  if (started_) return 0;
  rtc::CritScope scope(&lock_);
  // The transcoder comes first: the mix reaches it as soon as the recording runs.
  std::unique_ptr<vexo::AudioTranscoder> transcoder;
  uint16_t framesPerPacket = 1;
  // With equal codecs transcoder_ stays null, which is how Write knows to deliver the engine's
  // blocks unchanged.
  if (outCodec_ != mixedCodec_) {
    transcoder.reset(vexo::AudioTranscoder::Create(mixedCodec_, outCodec_));
    // The listener captures this without owning it. That holds because the mixer owns the
    // transcoder and resets it in stop and uninit, after the engine has stopped writing.
    if (!transcoder || transcoder->SetListener([this](const uint8_t* data, uint16_t len, uint32_t ts) {
          deliver(data, len, ts);
        }) != 0) {
      KZM_LOG_THIS(LS_WARNING, kMethod) << "AudioTranscoder::Create failed. codec:" << outCodec_.plname;
      return vexo::kResultOpenFailed;
    }
    framesPerPacket = transcoder->Max10MsFramesInAPacket();
  }
  transcoder_ = std::move(transcoder);
  // A packet is counted as at least one 10 ms frame, since deliver multiplies by this to get its
  // limit for late blocks.
  framesPerPacket_ = framesPerPacket ? framesPerPacket : 1;
  // A stopped mixer plays its inputs again.
  for (auto& entry : channels_) {
    if (entry.second.channel < 0) continue;
    // createChannel already starts receiving and playout, so this matters for channels that stop
    // has halted. Keys without an engine channel are passed over.
    base_->StartReceive(entry.second.channel);
    base_->StartPlayout(entry.second.channel);
  }
  // Reset so that the time spent stopped does not count as a gap before the first block.
  lastDeliveryMs_ = rtc::TimeMillis();
  if (file_) {
    webrtc::CodecInst codec = vexo::engineCodecInst(mixedCodec_);
    // Channel -1 stands for the mix of all channels; from here on the engine calls Write of this
    // object with blocks in the mix codec.
    if (file_->StartRecordingPlayout(-1, this, &codec) != 0) {
      // Not started: a second start must try again, not report success.
      KZM_LOG_THIS(LS_WARNING, kMethod) << "StartRecordingPlayout kTbPcm16 failed.";
      transcoder_.reset();
      return vexo::kResultOpenFailed;
    }
  }
  started_ = true;
  KZM_LOG_THIS(LS_INFO, kMethod) << "AudioMixer Start, out " << outCodec_.plname << " max10ms in apkt:" << framesPerPacket_
                                 << " cb in per:" << frameMs_ << "ms.";
  return 0;
}

void AudioMixerImp::stop() {
  const char* const kMethod = "AudioMixerImp::stop";
  if (!initialised_ || !started_) return;
  rtc::CritScope scope(&lock_);
  KZM_LOG_THIS(LS_INFO, kMethod) << "channels size:" << channels_.size() << " outstreams size:" << taps_.size();
  // The channels keep their entries and engine channels, so start can resume them without waiting
  // for a new packet. Only removeChannel and uninit delete them.
  started_ = false;
  for (auto& entry : channels_) {
    if (entry.second.channel < 0) continue;
    if (base_->StopPlayout(entry.second.channel) != 0) logFailure(kMethod, __LINE__);
    if (base_->StopReceive(entry.second.channel) != 0) logFailure(kMethod, __LINE__);
  }
  for (auto& tap : taps_) {
    if (file_->StopRecordingPlayout(tap.second->channel()) != 0) logFailure(kMethod, __LINE__);
  }
  // After this the engine writes no more blocks, so the transcoder can go.
  if (file_ && file_->StopRecordingPlayout(-1) != 0) logFailure(kMethod, __LINE__);
  transcoder_.reset();
}

// Makes and starts the engine channel for one key and returns its number, or -1 with nothing left
// behind in the engine. inputAudio calls it with lock_ held.
int AudioMixerImp::createChannel(uint32_t key, int recordChannel) {
  const char* const kMethod = "AudioMixerImp::createChannel";
  KZM_LOG_THIS(LS_INFO, kMethod) << "create channel:" << key << ",recordChannel:" << recordChannel
                                 << " channels size:" << channels_.size();
  webrtc::Config config;
  // Config takes ownership of the objects set on it, so the bare new expressions here need no
  // delete.
  config.Set<webrtc::NetEqCapacityConfig>(new webrtc::NetEqCapacityConfig(true, 200));
  config.Set<webrtc::MixInfoConfig>(new webrtc::MixInfoConfig(true, key, recordChannel));
  bool onMediaClock;
  {
    std::lock_guard<std::mutex> guard(mediaClockLock_);
    // Decided once per channel: a channel made before a media clock was set stays without one. The
    // functions given to the channel go through mediaNow and playoutMs_, so a clock replaced later
    // still reaches channels that were made with one.
    onMediaClock = static_cast<bool>(mediaClock_);
  }
  // On a media clock each channel plays its packets from where they arrived on it; the block
  // it plays is where the sound card's count of frames stands (of frameMs_, 10 ms in a
  // recording's conversion).
  if (onMediaClock)
    config.Set<webrtc::MediaTimeConfig>(
        new webrtc::MediaTimeConfig([this] { return mediaNow(); }, [this] { return playoutMs_.load(); }));
  const int channel = base_->CreateChannel(config);
  if (channel < 0) {
    KZM_LOG_THIS(LS_WARNING, kMethod) << "CreateChannel failed. err:" << base_->LastError();
    return -1;
  }
  // Packets of payload type 111 are decoded as stereo Opus at 48000 Hz; 960 samples are 20 ms.
  webrtc::CodecInst opus{111, "opus", 48000, 960, 2, 64000};
  const char* failed = nullptr;
  // The steps form one chain, so the first failure skips the rest and names itself. The last step
  // turns off header extensions, NACK and RTCP, as this side sends nothing.
  if (network_->RegisterExternalTransport(channel, *transport_) != 0) {
    failed = "RegisterExternalTransport failed. err:";
  } else if (codec_->SetRecPayloadType(channel, opus) != 0) {
    failed = "SetRecPayloadType failed. err:";
  } else if (base_->StartReceive(channel) != 0) {
    failed = "StartReceive failed. err:";
  } else if (base_->StartPlayout(channel) != 0) {
    failed = "StartPlayout failed. err:";
  } else if (rtpRtcp_->SetReceiveAudioLevelIndicationStatus(channel, false, 1) != 0 ||
             rtpRtcp_->SetReceiveAbsoluteSenderTimeStatus(channel, false, 0) != 0 ||
             rtpRtcp_->SetNACKStatus(channel, false, 0) != 0 || rtpRtcp_->SetRTCPStatus(channel, false) != 0) {
    failed = "SetReceiveAudioLevelIndicationStatus failed. err:";
  }
  if (failed) {
    // Read before DeleteChannel, so that the logged code belongs to the step that failed.
    const int err = base_->LastError();
    base_->DeleteChannel(channel);
    KZM_LOG_THIS(LS_WARNING, kMethod) << failed << err;
    return -1;
  }
  return channel;
}

// Starts a separate recording of one input for the per-channel callback; without such a callback
// it does nothing. A failure costs only this tap, and the input is still mixed.
void AudioMixerImp::addTap(uint32_t key, int channel) {
  if (!channelCb_ || !file_) return;
  auto sink = std::make_shared<ChannelSink>(this, channelCb_, key, channel);
  webrtc::CodecInst codec = vexo::engineCodecInst(channelCodec_);
  if (file_->StartRecordingPlayout(channel, sink.get(), &codec) != 0) {
    KZM_LOG_THIS(LS_WARNING, "AudioMixerImp::addTap") << "StartRecordingPlayout kTbPcm16 for channel failed. cId:" << channel;
    return;
  }
  // The engine was given a bare pointer, so this entry is what keeps the sink alive; stop the
  // recording before erasing it.
  taps_[key] = sink;
  updateCounts();
}

int AudioMixerImp::inputAudio(uint32_t key, const uint8_t* rtp, uint16_t len, int recordChannel) {
  if (!initialised_) return vexo::kResultBadStream;
  // Returns before the lookup, so a null packet does not open a channel.
  if (!rtp) return 0;
  int channel;
  {
    rtc::CritScope scope(&lock_);
    // Checked again because uninit may have cleared the flag while this thread waited for lock_.
    if (!initialised_) return vexo::kResultBadStream;
    auto it = channels_.find(key);
    if (it == channels_.end()) {
      // A key whose channel could not be made keeps its entry and is not tried again.
      ChannelInfo info;
      // recordChannel is used only here, when the key is new; the value passed with later packets
      // has no effect.
      info.channel = createChannel(key, recordChannel);
      it = channels_.emplace(key, info).first;
      updateCounts();
      if (info.channel >= 0) addTap(key, info.channel);
    }
    ++it->second.packets;
    channel = it->second.channel;
  }
  // The engine takes the packet with lock_ released, so inputs on several threads do not hold each
  // other up here. Its result is not passed on: 0 is returned even when it refuses the packet or
  // the key has no channel.
  if (channel >= 0) network_->ReceivedRTPPacket(channel, rtp, len);
  return 0;
}

int AudioMixerImp::removeChannel(uint32_t key) {
  const char* const kMethod = "AudioMixerImp::removeChannel";
  ChannelInfo info;
  {
    rtc::CritScope scope(&lock_);
    auto it = channels_.find(key);
    if (it == channels_.end()) {
      KZM_LOG_THIS(LS_WARNING, kMethod) << "remove cann't find channel:" << key << " channels size:" << channels_.size();
      return kUnknownInput;
    }
    info = it->second;
    // The entry goes first, so packets arriving from now on no longer find this channel.
    channels_.erase(it);
    updateCounts();
  }
  if (!base_) return vexo::kResultBadStream;
  if (base_->StopPlayout(info.channel) != 0) logFailure(kMethod, __LINE__);
  if (base_->StopReceive(info.channel) != 0) logFailure(kMethod, __LINE__);
  size_t taps;
  {
    rtc::CritScope scope(&lock_);
    auto tap = taps_.find(key);
    if (file_ && tap != taps_.end()) {
      // The recording ends before the entry is erased, since erasing it frees the sink the engine
      // writes to.
      if (file_->StopRecordingPlayout(info.channel) != 0) logFailure(kMethod, __LINE__);
      taps_.erase(tap);
      updateCounts();
    }
    taps = taps_.size();
  }
  network_->DeRegisterExternalTransport(info.channel);
  const int result = base_->DeleteChannel(info.channel);
  if (result != 0) logFailure(kMethod, __LINE__);
  KZM_LOG_THIS(LS_INFO, kMethod) << "remove cId:" << key << " channel:" << info.channel << " rtp:" << info.packets
                                 << " channels size:" << channels_.size() << " outstreams size:" << taps;
  return result;
}

void AudioMixerImp::setCbUserData(const uint8_t* userData) { userData_ = userData; }
const uint8_t* AudioMixerImp::getCbUserData() { return userData_; }
void AudioMixerImp::setFlag(bool flag) { flag_ = flag; }

void AudioMixerImp::setStatsLog(bool on) {
  if (statsLog_ == on) return;
  statsLog_ = on;
  KZM_LOG_THIS(LS_INFO, "AudioMixerImp::setStatsLog") << "enable_statslog:" << on;
}

std::string AudioMixerImp::stats() {
  // Also called on the playout thread, which must never wait for the lock: the caller may
  // hold it while it waits for the engine to finish a block.
  char buf[256];
  // In the text, i- counts blocks the engine wrote and o- counts blocks delivered. With a
  // transcoder that packs three 10 ms blocks into a packet, 300 in appear as 100 out.
  const size_t taps = tapCount_.load();
  const size_t chs = channelCount_.load();
  std::string text;
  vexo::formatToBuffer(buf, sizeof buf, "amixer:[chs:%u pcm:i-%u %s o-%u", static_cast<unsigned>(chs),
                       blocksWritten_.load(), vexo::durationToString(static_cast<uint32_t>(spanMs_.load())).c_str(),
                       blocksDelivered_.load());
  text = buf;
  if (taps > 0) {
    vexo::formatToBuffer(buf, sizeof buf, " out:%u", static_cast<unsigned>(taps));
    text += buf;
  }
  return text + "]";
}

void AudioMixerImp::setCb4Channels(ChannelDataCb cb, const vexo::ovk::AudioCodecInst& codec) {
  rtc::CritScope scope(&lock_);
  channelCb_ = std::move(cb);
  channelCodec_ = codec;
  KZM_LOG_THIS(LS_INFO, "AudioMixerImp::setCb4Channels") << (channelCb_ ? "" : "clear") << " cbcodec4channels:"
                                                         << vexo::codecInstToString(channelCodec_)
                                                         << " cur channels:" << channels_.size();
  // While the mixer runs, the new callback serves only channels made later; before start, existing
  // channels get their taps right here. Each sink keeps the copy of the callback it was made with.
  if (started_ || channels_.empty() || !initialised_) return;
  for (auto& entry : channels_) {
    if (entry.second.channel >= 0) addTap(entry.first, entry.second.channel);
  }
}

void AudioMixerImp::uninit() {
  const char* const kMethod = "AudioMixerImp::uninit";
  rtc::CritScope scope(&lock_);
  // Tests voe_ and not initialised_, so that it also clears up after an init that failed halfway,
  // and so that a repeated call does nothing.
  if (!voe_) return;
  initialised_ = false;
  started_ = false;
  KZM_LOG_THIS(LS_INFO, kMethod) << "idx:" << index_ << " cnt:" << g_alive.load() << " audiomixer chs:" << channels_.size()
                                 << " pcm cnt:" << blocksWritten_.load()
                                 << " span:" << vexo::durationToString(static_cast<uint32_t>(spanMs_.load()))
                                 << " out frame:" << blocksDelivered_.load() << " zero:" << 0 << " sum:" << 0
                                 << " prev:" << 0;
  if (base_) {
    // Keys whose channel could not be made are listed too: the engine refuses their deletion.
    for (auto& entry : channels_) {
      network_->DeRegisterExternalTransport(entry.second.channel);
      if (base_->DeleteChannel(entry.second.channel) != 0) logFailure(kMethod, __LINE__);
      KZM_LOG_THIS(LS_INFO, kMethod) << "cId:" << entry.first << " channel:" << entry.second.channel
                                     << " rtp:" << entry.second.packets;
    }
    if (base_->DeRegisterVoiceEngineObserver() != 0) logFailure(kMethod, __LINE__);
    // Terminating stops the sound card's playout thread: no callback runs after this.
    if (base_->Terminate() != 0) logFailure(kMethod, __LINE__);
  }
  // All interfaces go back before the engine itself is deleted, and the device module is let go
  // only after the engine that used it.
  releaseInterface(apm_);
  releaseInterface(codec_);
  releaseInterface(file_);
  releaseInterface(rtpRtcp_);
  releaseInterface(network_);
  releaseInterface(base_);
  webrtc::VoiceEngine::Delete(voe_);
  voe_ = nullptr;
  adm_ = nullptr;
  channels_.clear();
  transcoder_.reset();
  // The sinks are freed last, when no engine remains that could write to them.
  taps_.clear();
  updateCounts();
}

bool AudioMixerImp::getPlayoutFormat(int& sampleRate, int& channels, int& frameMs) {
  sampleRate = mixedCodec_.plfreq;
  channels = mixedCodec_.channels;
  frameMs = frameMs_;
  return true;
}

// Receives each block of the mix on the playout thread. It returns true in every case, so a block
// that is too large or fails to transcode is lost without ending the recording.
bool AudioMixerImp::Write(const void* buf, size_t len) {
  ++blocksWritten_;
  // The span grows by what the block holds: 10 ms of PCM, or one packet of a coded mix.
  if (isL16(mixedCodec_)) {
    // For L16 at 48000 Hz in stereo this is 48 * 2 * 2 = 192 bytes, so a block of 1920 bytes adds
    // 10 ms. It is 0 for a rate below 1000 Hz, hence the check before dividing.
    const int bytesPerMs = mixedCodec_.plfreq / 1000 * mixedCodec_.channels * 2;
    spanMs_ += bytesPerMs > 0 ? len / static_cast<size_t>(bytesPerMs) : 0;
  } else if (mixedCodec_.plfreq > 0) {
    spanMs_ += static_cast<uint64_t>(mixedCodec_.pacsize) * 1000 / static_cast<uint64_t>(mixedCodec_.plfreq);
  }
  if (len > kMaxBlockBytes) return true;
  if (!transcoder_) {
    deliver(static_cast<const uint8_t*>(buf), len, timestamp_);
    timestamp_ += static_cast<uint32_t>(len / 2);
    return true;
  }
  // The output does not come back here but through the listener set in start, which calls deliver.
  const int ret = transcoder_->Transcodec(0, static_cast<const uint8_t*>(buf), static_cast<uint16_t>(len));
  if (ret != 0) KZM_LOG_THIS(LS_WARNING, "AudioMixerImp::Write") << "transcoder1 failed. ret:" << ret << " rawlen:" << len;
  return true;
}

void AudioMixerImp::deliver(const uint8_t* data, size_t len, uint32_t ts) {
  // Counted before the callback is looked up, so blocks nobody receives are included.
  ++blocksDelivered_;
  DataCb cb;
  {
    std::lock_guard<std::mutex> guard(cbLock_);
    // The callback is copied and then run without cbLock_, so a slow one does not block setCb. A
    // replaced callback can therefore still get a block that was already under way.
    cb = cb_;
  }
  if (!cb) return;
  cb(data, static_cast<uint16_t>(len), ts, userData_.load());
  const int64_t now = rtc::TimeMillis();
  if (statsLog_ && now - lastStatsMs_ > 5000) {
    lastStatsMs_ = now;
    KZM_LOG_THIS(LS_INFO, "AudioMixerImp::deliver") << stats();
  }
  const int64_t gap = now - lastDeliveryMs_;
  // The limit is twice the audio a packet may hold: 20 ms for single 10 ms blocks, 120 ms for
  // packets of up to six.
  if (gap > 20 * static_cast<int64_t>(framesPerPacket_)) {
    KZM_LOG_THIS(LS_VERBOSE, "AudioMixerImp::deliver")
        << "audiomixer chs:" << channelCount_.load() << " past biger:" << gap << " pcm cnt:" << blocksWritten_.load()
        << " span:" << spanMs_.load() << " ms, out frame:" << blocksDelivered_.load() << " zero:" << 0;
  }
  lastDeliveryMs_ = now;
}

// Lets the card play its next block only once the media clock has passed the end of that block
// plus the lead. With 100 ms played, 10 ms blocks and a lead of 50, the clock must show at least
// 160. Without a clock, or while it is negative, playout is not held back.
bool AudioMixerImp::mayPlayout(uint64_t playedMs) {
  std::lock_guard<std::mutex> guard(mediaClockLock_);
  bool may = true;
  if (mediaClock_) {
    // The clock function runs under mediaClockLock_, which is not re-entrant, so it must not call
    // back into setMediaClock.
    const int64_t media = mediaClock_();
    may = media < 0 || int64_t(playedMs) + frameMs_ + mediaLeadMs_ <= media;
  }
  // Stored only when the block may play, so channels on the media clock never see a position that
  // was refused.
  if (may) playoutMs_ = int64_t(playedMs);
  return may;
}

int AudioMixerImp::inputAudioAt(uint32_t key, const uint8_t* rtp, uint16_t len, int recordChannel, int64_t arrivalMs) {
  // Raised to 0 because a negative value means that no arrival is set, and mediaNow would then use
  // the clock.
  t_arrivalMs = std::max<int64_t>(0, arrivalMs);
  const int ret = inputAudio(key, rtp, len, recordChannel);
  // Cleared so that a later plain inputAudio on this thread is placed by the media clock and not
  // by this old arrival.
  t_arrivalMs = -1;
  return ret;
}

int64_t AudioMixerImp::mediaNow() {
  // The arrival is local to the thread, so packets fed in parallel do not see each other's times,
  // and other threads get the clock, or -1 without one.
  if (t_arrivalMs >= 0) return t_arrivalMs;
  std::lock_guard<std::mutex> guard(mediaClockLock_);
  return mediaClock_ ? mediaClock_() : -1;
}

void AudioMixerImp::setMediaClock(std::function<int64_t()> mediaMs, int leadMs) {
  std::lock_guard<std::mutex> guard(mediaClockLock_);
  mediaClock_ = std::move(mediaMs);
  mediaLeadMs_ = leadMs;
}
