#pragma once
#include <mutex>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "audio/mixer/audio_mixer.h"
#include "audio/mixer/output_audio_interface.h"
#include "audio/transcoder/audio_transcoder.h"
#include "rtc/voice/voice_engine.h"
#include "rtc_base/critical_section.h"
#include "rtc_base/scoped_ref_ptr.h"

// The mixer over a receive-only voice engine: one engine channel per input key, the simulated
// sound card clocking the engine's playout mix, and the engine's playout recorder tapping the
// mix (and, on request, each channel) into this object.
class AudioMixerImp : public IAudioMixer, public webrtc::OutStream, public OutputAudioInterface {
 public:
  AudioMixerImp();
  ~AudioMixerImp() override;
  AudioMixerImp(const AudioMixerImp&) = delete;
  AudioMixerImp& operator=(const AudioMixerImp&) = delete;

  void setCb(const vexo::ovk::AudioCodecInst& outCodec, DataCb cb) override;
  int init(const vexo::ovk::AudioCodecInst& mixedCodec, bool flag) override;
  int start() override;
  void stop() override;
  int inputAudio(uint32_t key, const uint8_t* rtp, uint16_t len, int recordChannel) override;
  int removeChannel(uint32_t key) override;
  void setCbUserData(const uint8_t* userData) override;
  const uint8_t* getCbUserData() override;
  void setFlag(bool flag) override;
  void setStatsLog(bool on) override;
  std::string stats() override;
  void setCb4Channels(ChannelDataCb cb, const vexo::ovk::AudioCodecInst& codec) override;

  // Releases the engine and every channel; callers stop first.
  void uninit();

  // webrtc::OutStream: one block of the mix.
  bool Write(const void* buf, size_t len) override;
  // OutputAudioInterface
  bool getPlayoutFormat(int& sampleRate, int& channels, int& frameMs) override;
  void onPlayoutFrame(int, int, const void*, size_t) override {}
  bool mayPlayout(uint64_t playedMs) override;
  // Ties the sound card to the media's own clock: mediaMs tells how many milliseconds of media
  // the inputs have been given since the first packet (negative: no limit); a frame is played
  // only once the media reach leadMs beyond its end. Empty: the card follows the wall clock.
  void setMediaClock(std::function<int64_t()> mediaMs, int leadMs);
  // inputAudio with the packet arriving at arrivalMs on the media clock.
  int inputAudioAt(uint32_t key, const uint8_t* rtp, uint16_t len, int recordChannel, int64_t arrivalMs);

  static constexpr size_t kMaxBlockBytes = 16384;

 private:
  class ChannelSink;
  class VoeObserver;
  class VoeTransport;
  struct ChannelInfo {
    int channel = -1;
    uint32_t packets = 0;
  };

  int createChannel(uint32_t key, int recordChannel);
  void addTap(uint32_t key, int channel);
  void deliver(const uint8_t* data, size_t len, uint32_t ts);
  void logFailure(const char* method, int line);
  void updateCounts();

  const unsigned index_;

  // Serialises the host's calls: set-up, inputs, removal and tear-down. The engine's playout
  // thread never takes it (the host may hold it while it waits for the engine to finish a block).
  rtc::CriticalSection lock_;
  // guarded by lock_:
  vexo::ovk::AudioCodecInst outCodec_;
  vexo::ovk::AudioCodecInst channelCodec_;
  ChannelDataCb channelCb_;
  std::map<uint32_t, std::shared_ptr<ChannelSink>> taps_;
  webrtc::VoiceEngine* voe_ = nullptr;
  webrtc::VoERTP_RTCP* rtpRtcp_ = nullptr;
  webrtc::VoEFile* file_ = nullptr;
  webrtc::VoECodec* codec_ = nullptr;
  webrtc::VoEAudioProcessing* apm_ = nullptr;
  rtc::scoped_refptr<webrtc::AudioDeviceModuleImpl> adm_;
  std::unique_ptr<VoeObserver> observer_;
  std::unique_ptr<VoeTransport> transport_;

  // The host may set the output while the playout thread delivers: the thread takes a copy
  // under this lock and calls it without.
  std::mutex cbLock_;
  DataCb cb_;  // guarded by cbLock_

  // Changed with lock_ held but also read without it: before it is taken (initialised_,
  // started_), on the playout thread (mixedCodec_, frameMs_, transcoder_, framesPerPacket_;
  // set while it does not run) or after it is let go (channels_, base_, network_).
  vexo::ovk::AudioCodecInst mixedCodec_;
  int frameMs_ = 10;
  bool initialised_ = false;
  bool started_ = false;
  std::map<uint32_t, ChannelInfo> channels_;
  webrtc::VoEBase* base_ = nullptr;
  webrtc::VoENetwork* network_ = nullptr;
  std::unique_ptr<vexo::AudioTranscoder> transcoder_;
  uint16_t framesPerPacket_ = 1;

  // Set by the host without a lock; read on the playout thread.
  std::atomic<const uint8_t*> userData_{nullptr};
  std::atomic<bool> flag_{false};
  std::atomic<bool> statsLog_{true};

  // The sound card's pace asks the media clock on the playout thread while the host may set it.
  std::mutex mediaClockLock_;
  // guarded by mediaClockLock_:
  std::function<int64_t()> mediaClock_;
  int mediaLeadMs_ = 0;
  // On a media clock: where the packet being handed in arrived (the arrival inputAudioAt
  // gives, else the media read so far; -1 without a clock), and where the block being played
  // lies; each channel plays its packets from where they arrived on that clock.
  int64_t mediaNow();
  std::atomic<int64_t> playoutMs_{-1};

  // Counters that stats() reads on the playout thread without lock_; the written and delivered
  // blocks and the span change on that thread.
  std::atomic<size_t> channelCount_{0};
  std::atomic<size_t> tapCount_{0};
  std::atomic<uint32_t> blocksWritten_{0};
  std::atomic<uint32_t> blocksDelivered_{0};
  std::atomic<uint64_t> spanMs_{0};
  // Only the playout thread's (init sets lastStatsMs_ before the thread runs).
  uint32_t timestamp_ = 0;
  int64_t lastDeliveryMs_ = 0;
  int64_t lastStatsMs_ = 0;
};
