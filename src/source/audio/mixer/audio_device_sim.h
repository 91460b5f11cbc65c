#pragma once
// A sound card without hardware for the voice engine: its playout thread pulls the engine's
// mix at a fixed pace, which is what clocks the audio mixer; its capture thread feeds blocks
// nobody sends. Its clock can be replaced, so that the pace can be driven faster than real
// time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/audio_export.h"
#include "audio/mixer/output_audio_interface.h"
#include "rtc/voice/audio_device.h"
#include "rtc_base/scoped_ref_ptr.h"
#include "rtc_base/thread.h"

namespace vexo {

// The time base of the simulated device's threads.
class SimDeviceClock {
 public:
  virtual ~SimDeviceClock() {}
  virtual int64_t TimeMillis() = 0;
  // Sleeps up to ms; returns early once keepRunning is false and Wake was called.
  virtual void SleepMs(const void* sleeper, int ms, const std::atomic<bool>& keepRunning) = 0;
  // A thread of sleeper starts or has ended.
  virtual void Attach(const void* sleeper) {}
  virtual void Detach(const void* sleeper) {}
  virtual void Wake() {}
};

// The kit's millisecond clock and real sleeps.
class RealSimDeviceClock : public SimDeviceClock {
 public:
  int64_t TimeMillis() override;
  void SleepMs(const void* sleeper, int ms, const std::atomic<bool>& keepRunning) override;
};

class TbAudioDeviceSim : public webrtc::AudioDeviceGeneric {
 public:
  // The clock of devices made from now on (null: the real one). Not for production code.
  // Exported for test programs that reach the mixer only through this library.
  BRISEL_AUDIO_API static void setClockForTesting(std::shared_ptr<SimDeviceClock> clock);

  explicit TbAudioDeviceSim(OutputAudioInterface* output);
  ~TbAudioDeviceSim() override;

  int32_t ActiveAudioLayer() const override { return -1; }
  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  bool Initialized() const override { return true; }

  int16_t PlayoutDevices() override { return 1; }
  int16_t RecordingDevices() override { return 1; }
  int32_t PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                            char guid[webrtc::kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                              char guid[webrtc::kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(WindowsDeviceType) override { return -1; }
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType) override { return -1; }

  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override { return true; }
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override { return true; }

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override { return playing_.load(); }
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override { return recording_.load(); }

  int32_t SetAGC(bool) override { return -1; }
  bool AGC() const override { return false; }
  int32_t SetWaveOutVolume(uint16_t, uint16_t) override { return -1; }
  int32_t WaveOutVolume(uint16_t&, uint16_t&) const override { return -1; }

  int32_t InitSpeaker() override { return -1; }
  bool SpeakerIsInitialized() const override { return false; }
  int32_t InitMicrophone() override { return 0; }
  bool MicrophoneIsInitialized() const override { return true; }

  // No volume, mute or boost controls.
  int32_t SpeakerVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerVolume(uint32_t) override { return -1; }
  int32_t SpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MicrophoneVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
  int32_t MicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t SpeakerMuteIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerMute(bool) override { return -1; }
  int32_t SpeakerMute(bool&) const override { return -1; }
  int32_t MicrophoneMuteIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneMute(bool) override { return -1; }
  int32_t MicrophoneMute(bool&) const override { return -1; }
  int32_t MicrophoneBoostIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneBoost(bool) override { return -1; }
  int32_t MicrophoneBoost(bool&) const override { return -1; }

  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool) override { return 0; }
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool) override { return 0; }
  int32_t StereoRecording(bool& enabled) const override;

  int32_t SetPlayoutBuffer(int) override { return 0; }
  int32_t PlayoutDelay(uint16_t&) const override { return -1; }
  int32_t RecordingDelay(uint16_t&) const override { return -1; }
  int32_t CPULoad(uint16_t&) const override { return -1; }

  bool PlayoutWarning() const override { return false; }
  bool PlayoutError() const override { return false; }
  bool RecordingWarning() const override { return false; }
  bool RecordingError() const override { return false; }
  void ClearPlayoutWarning() override {}
  void ClearPlayoutError() override {}
  void ClearRecordingWarning() override {}
  void ClearRecordingError() override {}

  bool BuiltInAECIsAvailable() const override { return false; }
  int32_t EnableBuiltInAEC(bool) override { return -1; }

  // Speaker loopback needs a render endpoint; the simulated card has none.
  int32_t SpeakerLoopbackIsAvailable(bool& available) override;
  int32_t InitSpeakerLoopback() override { return -1; }
  bool SpeakerLoopbackIsInitialized() const override { return false; }
  int32_t StartSpeakerLoopback() override { return -1; }
  int32_t StopSpeakerLoopback() override { return -1; }
  bool SpeakerLoopbackIsRunning() const override { return false; }
  bool EnableSpeakerLoopback(bool, bool) override { return false; }

  void AttachAudioBuffer(webrtc::AudioDeviceBuffer* audioBuffer) override;

  // Frames played since playout started; the name of the last playout thread.
  uint64_t framesPlayed() const;
  std::string playThreadName() const;

 private:
  class Runner;
  bool playThreadProcess();
  bool captureThreadProcess();

  OutputAudioInterface* const output_;
  const std::shared_ptr<SimDeviceClock> clock_;
  // Attached by the module before anything starts; Init* read it without lock_, the threads
  // under it.
  webrtc::AudioDeviceBuffer* buffer_ = nullptr;
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};
  // Made and reset with lock_ held; read without it by their own thread, which runs only in
  // between (Stop* ends the thread before the reset).
  std::unique_ptr<Runner> play_runner_;
  std::unique_ptr<Runner> capture_runner_;

  // Guards the format, the buffers and the threads between the callers and the two threads of
  // the card; never held while the engine is called (RequestPlayoutData, mayPlayout).
  mutable std::mutex lock_;
  // guarded by lock_:
  int play_rate_ = 48000;
  int play_channels_ = 2;
  int frame_ms_ = 10;
  size_t samples_10ms_ = 480;
  size_t bytes_10ms_ = 0;
  std::vector<int16_t> frame_;
  bool play_unavailable_ = false;
  bool rec_unavailable_ = false;
  uint64_t due_ms_ = 0;
  uint64_t frames_played_ = 0;
  std::vector<int16_t> rec_block_;
  int64_t last_capture_ms_ = -1;
  std::unique_ptr<rtc::Thread> play_thread_;
  std::unique_ptr<rtc::Thread> capture_thread_;
  std::string play_thread_name_;
};

// The kit's audio-device module with the simulated card as its device.
class AudioDeviceModuleSim {
 public:
  // Null when the module cannot be made.
  static rtc::scoped_refptr<webrtc::AudioDeviceModuleImpl> Create(int32_t id, OutputAudioInterface* output);
};

}  // namespace vexo
