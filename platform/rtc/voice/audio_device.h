#pragma once
// The audio-device side of the engine: the transport through which a device pulls playout and
// pushes recorded audio, the buffer between device and engine, the generic device interface
// a platform device implements, and the module that wraps one device for the engine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc_base/ref_count.h"

namespace webrtc {

static const int kAdmMaxDeviceNameSize = 128;
static const int kAdmMaxGuidSize = 128;

// The engine's face towards the device. Both calls work on 10 ms of 16-bit samples.
class AudioTransport {
 public:
  // Fills audioSamples with nSamples samples per channel; nSamplesOut gets the count.
  virtual int32_t NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, size_t nChannels,
                                   uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut) = 0;
  virtual int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples,
                                          size_t nBytesPerSample, size_t nChannels,
                                          uint32_t samplesPerSec) = 0;

 protected:
  virtual ~AudioTransport() {}
};

// Holds one 10 ms block each way and the formats the device announced.
class AudioDeviceBuffer {
 public:
  AudioDeviceBuffer() = default;
  AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
  AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;

  int32_t RegisterAudioCallback(AudioTransport* transport);
  int32_t SetPlayoutSampleRate(uint32_t hz);
  int32_t SetPlayoutChannels(size_t channels);
  int32_t SetRecordingSampleRate(uint32_t hz);
  int32_t SetRecordingChannels(size_t channels);
  uint32_t PlayoutSampleRate() const;
  size_t PlayoutChannels() const;
  uint32_t RecordingSampleRate() const;
  size_t RecordingChannels() const;

  // Asks the engine for samplesPerChannel of playout; the samples per channel obtained (a
  // block of silence when no engine is attached), or -1 for an unusable format.
  int32_t RequestPlayoutData(size_t samplesPerChannel);
  // Copies the block obtained by RequestPlayoutData; the samples per channel copied.
  int32_t GetPlayoutData(void* audioBuffer);

  int32_t SetRecordedBuffer(const void* audioBuffer, size_t samplesPerChannel);
  // Hands the recorded block to the engine; 0, or -1 without one.
  int32_t DeliverRecordedData();

 private:
  // Taken by each call for its own reads and writes, never across a call into the engine: the
  // device's threads and the engine's thread meet here.
  mutable std::mutex lock_;
  // guarded by lock_:
  AudioTransport* transport_ = nullptr;
  uint32_t play_rate_ = 0;
  size_t play_channels_ = 0;
  uint32_t rec_rate_ = 0;
  size_t rec_channels_ = 0;
  std::vector<int16_t> play_buffer_;
  size_t play_samples_ = 0;
  std::vector<int16_t> rec_buffer_;
  size_t rec_samples_ = 0;
};

// The kit's generic audio device, as a platform device implements it.
class AudioDeviceGeneric {
 public:
  enum WindowsDeviceType { kDefaultCommunicationDevice = -1, kDefaultDevice = -2 };

  virtual ~AudioDeviceGeneric() {}

  virtual int32_t ActiveAudioLayer() const = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;

  virtual int32_t PlayoutIsAvailable(bool& available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool& available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;

  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;

  virtual int32_t SetAGC(bool enable) = 0;
  virtual bool AGC() const = 0;
  virtual int32_t SetWaveOutVolume(uint16_t left, uint16_t right) = 0;
  virtual int32_t WaveOutVolume(uint16_t& left, uint16_t& right) const = 0;

  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;

  virtual int32_t SpeakerVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t& volume) const = 0;
  virtual int32_t MicrophoneVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t& volume) const = 0;
  virtual int32_t SpeakerMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool& enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool& enabled) const = 0;
  virtual int32_t MicrophoneBoostIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneBoost(bool enable) = 0;
  virtual int32_t MicrophoneBoost(bool& enabled) const = 0;

  virtual int32_t StereoPlayoutIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool& enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool& enabled) const = 0;

  virtual int32_t SetPlayoutBuffer(int typeOrSizeMs) = 0;
  virtual int32_t PlayoutDelay(uint16_t& delayMs) const = 0;
  virtual int32_t RecordingDelay(uint16_t& delayMs) const = 0;
  virtual int32_t CPULoad(uint16_t& load) const = 0;

  virtual bool PlayoutWarning() const = 0;
  virtual bool PlayoutError() const = 0;
  virtual bool RecordingWarning() const = 0;
  virtual bool RecordingError() const = 0;
  virtual void ClearPlayoutWarning() = 0;
  virtual void ClearPlayoutError() = 0;
  virtual void ClearRecordingWarning() = 0;
  virtual void ClearRecordingError() = 0;

  virtual bool BuiltInAECIsAvailable() const = 0;
  virtual int32_t EnableBuiltInAEC(bool enable) = 0;

  // Speaker loopback: what the computer plays, captured beside (or instead of) the
  // microphone. Only a device with a render endpoint can offer it.
  virtual int32_t SpeakerLoopbackIsAvailable(bool& available) = 0;
  virtual int32_t InitSpeakerLoopback() = 0;
  virtual bool SpeakerLoopbackIsInitialized() const = 0;
  virtual int32_t StartSpeakerLoopback() = 0;
  virtual int32_t StopSpeakerLoopback() = 0;
  virtual bool SpeakerLoopbackIsRunning() const = 0;
  virtual bool EnableSpeakerLoopback(bool enable, bool withMicrophone) = 0;

  virtual void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) = 0;
};

// What the engine uses of an audio-device module. Reference counted: the engine holds one
// reference while it is initialised with the module.
class AudioDeviceModule : public rtc::RefCountInterface {
 public:
  enum AudioLayer { kPlatformDefaultAudio = 0, kDummyAudio = 8 };

  virtual int32_t RegisterAudioCallback(AudioTransport* transport) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;
  virtual int16_t PlayoutDevices() = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t InitRecording() = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;

  virtual bool EnableSpeakerLoopback(bool enable, bool withMicrophone) = 0;
  virtual int32_t SpeakerLoopbackIsAvailable(bool& available) = 0;
  virtual int32_t InitSpeakerLoopback() = 0;
  virtual bool SpeakerLoopbackIsInitialized() const = 0;
  virtual int32_t StartSpeakerLoopback() = 0;
  virtual int32_t StopSpeakerLoopback() = 0;
  virtual bool SpeakerLoopbackIsRunning() const = 0;

 protected:
  ~AudioDeviceModule() override {}
};

// The module over one generic device: every operation is forwarded to the device, and the
// device talks to the engine through the module's audio buffer.
class AudioDeviceModuleImpl : public AudioDeviceModule {
 public:
  AudioDeviceModuleImpl(int32_t id, AudioLayer layer);
  ~AudioDeviceModuleImpl() override;

  int32_t id() const { return id_; }
  AudioLayer layer() const { return layer_; }
  // Takes the device and attaches the module's buffer to it; -1 when one is attached already.
  int32_t AttachDevice(std::unique_ptr<AudioDeviceGeneric> device);
  AudioDeviceGeneric* device() const { return device_.get(); }
  AudioDeviceBuffer* audioBuffer() { return &buffer_; }

  int32_t RegisterAudioCallback(AudioTransport* transport) override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t InitPlayout() override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t InitRecording() override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;

  bool EnableSpeakerLoopback(bool enable, bool withMicrophone) override;
  int32_t SpeakerLoopbackIsAvailable(bool& available) override;
  int32_t InitSpeakerLoopback() override;
  bool SpeakerLoopbackIsInitialized() const override;
  int32_t StartSpeakerLoopback() override;
  int32_t StopSpeakerLoopback() override;
  bool SpeakerLoopbackIsRunning() const override;

 private:
  const int32_t id_;
  const AudioLayer layer_;
  AudioDeviceBuffer buffer_;
  std::unique_ptr<AudioDeviceGeneric> device_;
};

}  // namespace webrtc
