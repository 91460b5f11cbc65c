/*
 * Mixes the playout of receive channels into 10 ms blocks that the audio device pulls. Application
 * calls arrive through several interfaces, all served by one object, which finds the channel by
 * its id and hands it the work. Channels can be created only after Init has taken a device. The
 * device's playout thread then calls NeedMorePlayData, which copies the list of playing channels
 * under the lock, adds up their blocks, clips the sum and passes it to the mix recorder. Terminate
 * stops the device before it drops the channels, and Delete succeeds only once the interfaces
 * fetched have been released.
 */
#include "rtc/voice/voice_engine.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/audio/acm_codec_database.h"
#include "rtc/voice/channel.h"

namespace webrtc {
namespace {

// Null stands for the kit's set. Create reads it once, so a change reaches only engines made
// afterwards.
std::atomic<const VoiceCodecSet*> g_codec_set{nullptr};

const VoiceCodecSet& kitCodecSet() {
  static const VoiceCodecSet kKit;
  return kKit;
}

// Mixing with saturation warns the observer at most once per this many clipped blocks.
constexpr int kSaturationWarningEvery = 500;

// The one object behind the engine and its interfaces. It is also the device's audio callback, so
// its methods run both on application threads and on the playout thread.
class VoiceEngineImpl : public VoiceEngine,
                        public VoEBase,
                        public VoENetwork,
                        public VoERTP_RTCP,
                        public VoEFile,
                        public VoECodec,
                        public VoEAudioProcessing,
                        public AudioTransport {
 public:
  // Keeps a reference, not a copy: the codec set must outlive the engine.
  explicit VoiceEngineImpl(const VoiceCodecSet& codecs) : codecs_(codecs) {}
  // Ends an engine that was not terminated; after an explicit Terminate adm_ is null and this call
  // does nothing.
  ~VoiceEngineImpl() override { Terminate(); }

  // The count starts at 0 and covers interfaces only, not the engine pointer itself. Release never
  // destroys the object; that is left to VoiceEngine::Delete.
  void AddRef() { ++refs_; }
  int Release() override { return --refs_; }
  int refs() const { return refs_.load(); }

  // VoEBase
  int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) override {
    std::lock_guard<std::mutex> guard(lock_);
    // A second observer is refused, even the same one again, until the first is deregistered.
    if (observer_) return error(VE_INVALID_ARGUMENT);
    observer_ = &observer;
    return 0;
  }
  int DeRegisterVoiceEngineObserver() override {
    std::lock_guard<std::mutex> guard(lock_);
    observer_ = nullptr;
    return 0;
  }
  int Init(AudioDeviceModule* adm, void*) override {
    std::lock_guard<std::mutex> guard(lock_);
    // A repeated Init succeeds and keeps the first device; the one passed now is ignored.
    if (adm_) return 0;
    if (!adm) return error(VE_AUDIO_DEVICE_MODULE_ERROR);
    if (adm->RegisterAudioCallback(this) != 0 || adm->Init() != 0) {
      // Takes the callback back, so that a device which failed to start up does not keep a pointer
      // to this engine.
      adm->RegisterAudioCallback(nullptr);
      return error(VE_AUDIO_DEVICE_MODULE_ERROR);
    }
    // The engine's own reference, taken only on success and given back by Terminate.
    adm->AddRef();
    adm_ = adm;
    return 0;
  }
  int Terminate() override {
    AudioDeviceModule* adm;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Taking the pointer out under the lock lets just one of several Terminate calls shut the
      // device down; the others find null and return 0.
      adm = adm_;
      adm_ = nullptr;
    }
    if (!adm) return 0;
    // Outside the lock: the device's playout thread takes it while it mixes.
    adm->StopPlayout();
    adm->StopRecording();
    adm->RegisterAudioCallback(nullptr);
    adm->Terminate();
    adm->Release();
    std::lock_guard<std::mutex> guard(lock_);
    // Dropped only after the device was told to stop and its callback removed. Ids are not reset,
    // so channels made after a new Init go on counting.
    channels_.clear();
    mix_recorder_.stop();
    return 0;
  }
  int CreateChannel() override { return CreateChannel(Config()); }
  int CreateChannel(const Config& config) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!adm_) return error(VE_NOT_INITED);
    // Ids are not reused: after deleting channel 0 the next one is 1, so a stale id cannot reach a
    // newer channel.
    const int id = next_channel_++;
    channels_[id] = std::make_shared<voe::Channel>(id, config, codecs_);
    return id;
  }
  int DeleteChannel(int channel) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Removes only the table's share. A playout block or call that already holds the channel keeps
    // it alive until it is done.
    if (channels_.erase(channel) == 0) return error(VE_CHANNEL_NOT_VALID);
    return 0;
  }
  int StartReceive(int channel) override { return onChannel(channel, &voe::Channel::StartReceive); }
  int StopReceive(int channel) override { return onChannel(channel, &voe::Channel::StopReceive); }
  int StartPlayout(int channel) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto ch = find(channel);
    if (!ch) return error(VE_CHANNEL_NOT_VALID);
    // The first channel to play starts the device; StopPlayout stops a channel alone and leaves
    // the device running.
    if (!adm_->Playing() && (adm_->InitPlayout() != 0 || adm_->StartPlayout() != 0)) {
      return error(VE_CANNOT_START_PLAYOUT);
    }
    return ch->StartPlayout();
  }
  int StopPlayout(int channel) override { return onChannel(channel, &voe::Channel::StopPlayout); }
  int GetVersion(char* version, size_t size) override {
    if (!version || size == 0) return error(VE_INVALID_ARGUMENT);
    std::snprintf(version, size, "VoiceEngine 4.1.0 receive-only, %d codecs", acm2::ACMCodecDB::kNumCodecs);
    return 0;
  }
  int LastError() override { return last_error_.load(); }

  // VoENetwork
  int RegisterExternalTransport(int channel, Transport& transport) override {
    auto ch = channelFor(channel);
    if (!ch) return error(VE_CHANNEL_NOT_VALID);
    return ch->RegisterExternalTransport(&transport) == 0 ? 0 : error(VE_INVALID_ARGUMENT);
  }
  int DeRegisterExternalTransport(int channel) override {
    return onChannel(channel, &voe::Channel::DeRegisterExternalTransport);
  }
  int ReceivedRTPPacket(int channel, const void* data, size_t length) override {
    auto ch = channelFor(channel);
    if (!ch) return error(VE_CHANNEL_NOT_VALID);
    if (ch->ReceivedRTPPacket(static_cast<const uint8_t*>(data), length) != 0) {
      return error(VE_INVALID_ARGUMENT);
    }
    return 0;
  }
  int ReceivedRTCPPacket(int channel, const void*, size_t) override {
    // The packet's content is ignored; only the channel id is checked.
    return channelFor(channel) ? 0 : error(VE_CHANNEL_NOT_VALID);
  }

  // VoERTP_RTCP: header extensions, NACK and RTCP have no receive-side work here.
  int SetReceiveAudioLevelIndicationStatus(int channel, bool, unsigned char) override { return valid(channel); }
  int SetReceiveAbsoluteSenderTimeStatus(int channel, bool, unsigned char) override { return valid(channel); }
  int SetNACKStatus(int channel, bool, int) override { return valid(channel); }
  int SetRTCPStatus(int channel, bool) override { return valid(channel); }

  // VoEFile
  int StartRecordingPlayout(int channel, OutStream* stream, CodecInst* compression, int) override {
    if (!stream) return error(VE_BAD_FILE);
    CodecInst codec{};
    if (compression) {
      codec = *compression;
    } else {
      // Without a description the recording takes the format of the mix block played last, or 48
      // kHz stereo before the first one.
      std::snprintf(codec.plname, sizeof codec.plname, "L16");
      codec.plfreq = mix_rate_.load();
      codec.channels = static_cast<int>(mix_channels_.load());
    }
    // Channel -1 stands for the whole mix, here and in StopRecordingPlayout.
    if (channel == -1) {
      return mix_recorder_.start(stream, codec, codecs_) == 0 ? 0 : error(VE_BAD_FILE);
    }
    auto ch = channelFor(channel);
    if (!ch) return error(VE_CHANNEL_NOT_VALID);
    return ch->StartRecordingPlayout(stream, codec) == 0 ? 0 : error(VE_BAD_FILE);
  }
  int StopRecordingPlayout(int channel) override {
    if (channel == -1) {
      mix_recorder_.stop();
      return 0;
    }
    return onChannel(channel, &voe::Channel::StopRecordingPlayout);
  }

  // VoECodec
  int NumOfCodecs() override { return acm2::ACMCodecDB::kNumCodecs; }
  int GetCodec(int index, CodecInst& codec) override {
    return acm2::ACMCodecDB::Codec(index, &codec) == 0 ? 0 : error(VE_INVALID_ARGUMENT);
  }
  int SetRecPayloadType(int channel, const CodecInst& codec) override {
    auto ch = channelFor(channel);
    if (!ch) return error(VE_CHANNEL_NOT_VALID);
    return ch->SetRecPayloadType(codec) == 0 ? 0 : error(VE_INVALID_PLNAME);
  }

  // VoEAudioProcessing: a receive-only engine processes nothing; the switches are accepted.
  int SetNsStatus(bool, NsModes) override { return 0; }
  int SetAgcStatus(bool, AgcModes) override { return 0; }
  int SetEcStatus(bool, EcModes) override { return 0; }
  int SetEcMetricsStatus(bool) override { return 0; }
  int EnableHighPassFilter(bool) override { return 0; }
  int EnableDriftCompensation(bool) override { return 0; }
  int SetTypingDetectionStatus(bool) override { return 0; }
  void EnableStereoChannelSwapping(bool) override {}

  // AudioTransport: one 10 ms block of the mix, on the device's playout thread.
  int32_t NeedMorePlayData(size_t nSamples, size_t, size_t nChannels, uint32_t samplesPerSec,
                           void* audioSamples, size_t& nSamplesOut) override {
    nSamplesOut = 0;
    const int rate = static_cast<int>(samplesPerSec);
    // Only exact 10 ms blocks in mono or stereo pass: at 48000 Hz nSamples must be 480. On refusal
    // nSamplesOut stays 0 and the output is not touched.
    if (nChannels < 1 || nChannels > 2 || rate < 100 || rate % 100 != 0 ||
        nSamples != static_cast<size_t>(rate / 100)) {
      return -1;
    }
    mix_rate_.store(rate);
    mix_channels_.store(nChannels);
    std::vector<std::shared_ptr<voe::Channel>> playing;
    VoiceEngineObserver* observer;
    {
      // Held just for copying: the shared pointers keep the channels alive through the mixing even
      // if DeleteChannel runs meanwhile.
      std::lock_guard<std::mutex> guard(lock_);
      observer = observer_;
      for (auto& entry : channels_) {
        if (entry.second->Playing()) playing.push_back(entry.second);
      }
    }
    const size_t total = nSamples * nChannels;
    // Sums are 32 bits wide and clipped only after the last channel: 30000 + 30000 - 30000 ends as
    // 30000, where clipping at each step would give 2767. With no channel playing the zeros come
    // out as silence.
    sum_.assign(total, 0);
    frame_.resize(total);
    for (auto& ch : playing) {
      ch->GetPlayoutFrame(rate, nChannels, frame_.data());
      for (size_t i = 0; i < total; ++i) sum_[i] += frame_[i];
    }
    int16_t* out = static_cast<int16_t*>(audioSamples);
    bool clipped = false;
    for (size_t i = 0; i < total; ++i) {
      int32_t v = sum_[i];
      if (v > 32767) {
        v = 32767;
        clipped = true;
      } else if (v < -32768) {
        v = -32768;
        clipped = true;
      }
      out[i] = static_cast<int16_t>(v);
    }
    // Recorded after clipping, so the recording holds the same samples the device gets.
    mix_recorder_.record(out, rate, nChannels);
    // The counter moves only when a block clipped and an observer is set, since && stops early.
    // Counting from 0, the 1st, 501st and 1001st such blocks are reported.
    if (clipped && observer && saturated_blocks_++ % kSaturationWarningEvery == 0) {
      observer->CallbackOnError(-1, VE_SATURATION_WARNING);
    }
    nSamplesOut = nSamples;
    return 0;
  }
  int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t) override {
    return 0;  // nothing is sent
  }

 private:
  // Returns -1 so that callers can store the code and fail in one statement. Success does not
  // reset the code, so LastError tells the latest failure, not the state of the latest call.
  int error(int code) {
    last_error_.store(code);
    return -1;
  }
  // Expects lock_ held.
  std::shared_ptr<voe::Channel> find(int channel) {
    auto it = channels_.find(channel);
    return it == channels_.end() ? nullptr : it->second;
  }
  // Returns a share of the channel and lets go of lock_, so the caller's work on the channel does
  // not hold up the table or the playout thread.
  std::shared_ptr<voe::Channel> channelFor(int channel) {
    std::lock_guard<std::mutex> guard(lock_);
    return find(channel);
  }
  int valid(int channel) { return channelFor(channel) ? 0 : error(VE_CHANNEL_NOT_VALID); }
  // Runs a channel method that takes no arguments. Its own result is passed on as it is, and
  // last_error_ is set only when the id is unknown.
  int onChannel(int channel, int (voe::Channel::*op)()) {
    auto ch = channelFor(channel);
    if (!ch) return error(VE_CHANNEL_NOT_VALID);
    return ((*ch).*op)();
  }

  const VoiceCodecSet& codecs_;
  std::atomic<int> refs_{0};
  std::atomic<int> last_error_{0};
  // Held for the channel table, the observer and the device (StartPlayout starts the device
  // under it); the playout thread copies what it needs under it, then mixes and calls the
  // observer without it.
  std::mutex lock_;
  // guarded by lock_:
  AudioDeviceModule* adm_ = nullptr;
  VoiceEngineObserver* observer_ = nullptr;
  std::map<int, std::shared_ptr<voe::Channel>> channels_;
  int next_channel_ = 0;

  // Has its own lock.
  PlayoutRecorder mix_recorder_;
  // Written by the playout thread and read by StartRecordingPlayout without lock_, hence atomic.
  std::atomic<int> mix_rate_{48000};
  std::atomic<size_t> mix_channels_{2};
  // Used on the playout thread only.
  std::vector<int32_t> sum_;
  std::vector<int16_t> frame_;
  uint64_t saturated_blocks_ = 0;
};

// The cast is valid only for engines made by VoiceEngine::Create.
VoiceEngineImpl* impl(VoiceEngine* engine) { return static_cast<VoiceEngineImpl*>(engine); }

// Adds one reference for each interface handed out, to be matched by one Release. The return
// converts the object's pointer to its T base; a null engine gives null and counts nothing.
template <typename T>
T* getInterface(VoiceEngine* engine) {
  if (!engine) return nullptr;
  impl(engine)->AddRef();
  return impl(engine);
}

}  // namespace

VoiceEngine* VoiceEngine::Create() {
  const VoiceCodecSet* codecs = g_codec_set.load();
  // Null when memory runs out, instead of an exception.
  return new (std::nothrow) VoiceEngineImpl(codecs ? *codecs : kitCodecSet());
}

bool VoiceEngine::Delete(VoiceEngine*& voiceEngine) {
  if (!voiceEngine) return false;
  // Refused while an interface is still held, because that pointer leads into the object about to
  // be destroyed. On success the caller's pointer is cleared too.
  if (impl(voiceEngine)->refs() > 0) return false;
  delete impl(voiceEngine);
  voiceEngine = nullptr;
  return true;
}

// Stores the bare pointer without taking ownership; null brings back the kit's set for later
// engines.
void VoiceEngine::SetCodecSet(const VoiceCodecSet* codecs) { g_codec_set.store(codecs); }

VoEBase* VoEBase::GetInterface(VoiceEngine* e) { return getInterface<VoEBase>(e); }
VoENetwork* VoENetwork::GetInterface(VoiceEngine* e) { return getInterface<VoENetwork>(e); }
VoERTP_RTCP* VoERTP_RTCP::GetInterface(VoiceEngine* e) { return getInterface<VoERTP_RTCP>(e); }
VoEFile* VoEFile::GetInterface(VoiceEngine* e) { return getInterface<VoEFile>(e); }
VoECodec* VoECodec::GetInterface(VoiceEngine* e) { return getInterface<VoECodec>(e); }
VoEAudioProcessing* VoEAudioProcessing::GetInterface(VoiceEngine* e) {
  return getInterface<VoEAudioProcessing>(e);
}

}  // namespace webrtc
